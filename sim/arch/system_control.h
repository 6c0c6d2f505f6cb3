// The Cortex-M0's system control space (0xE000E000, 4 KB): the SysTick core
// timer (0xE000E010), the interrupt controller (NVIC, 0xE000E100) and the
// system control block (SCB, 0xE000ED00), with the exception state that the
// core's exception entry and return work on (pending, active, enabled,
// priorities).
//
// SysTick counts the core clock (MCLK), one count per core cycle; the count
// is computed from the core's cycle counter on read, and each zero crossing
// is one event in the board's queue (no stepping).  Reaching zero sets
// COUNTFLAG (cleared by reading CTRL or writing VAL) and, with TICKINT, pends
// the SysTick exception.  The pending state is one bit: crossings while the
// exception is already pending (for instance while its handler still runs)
// collapse into that one pending run.  The cycle of the next crossing that
// pends it is told to the core ahead (CoreClock::pend_at()), so that it is
// taken at the instruction where it falls due.
//
// Choices where the core's description leaves room:
// - There is no reference clock: CALIB reads 0x80000000 (NOREF, no
//   calibration value), CLKSOURCE reads as one and ignores writes (writing 0
//   is reported), and the counter counts the core clock.
// - Priorities: two bits per priority byte (bits 7:6), the other bits read 0.
// - Every register here is word-accessible only; the bus turns a byte or
//   halfword access into a HardFault before it reaches this model.
// - AIRCR: SYSRESETREQ is not modelled (reported); VECTCLRACTIVE ignored.
// - VTOR does not exist on this core (0xE000ED08 reads 0).
// - SCR keeps SLEEPONEXIT, SLEEPDEEP and SEVONPEND; only WFI/WFE use them
//   (the core sleeps until the next event either way).
// - Reserved words read 0, ignore writes and are reported once each.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>

#include "arch/system_control_regs.h"
#include "base/device.h"

namespace sim {

// Exception numbers of the core.
namespace exc {
constexpr int kNmi = 2;
constexpr int kHardFault = 3;
constexpr int kSvc = 11;
constexpr int kPendSv = 14;
constexpr int kSysTick = 15;
constexpr int kIrq0 = 16;
constexpr int kCount = 48;  // 32 device interrupts
}  // namespace exc

// Register offsets within the system control space, from its register
// table (system_control_regs.h).
namespace scs {
constexpr uint32_t kSystCsr = offset("SysTick", "CTRL");
constexpr uint32_t kSystRvr = offset("SysTick", "LOAD");
constexpr uint32_t kSystCvr = offset("SysTick", "VAL");
constexpr uint32_t kSystCalib = offset("SysTick", "CALIB");
constexpr uint32_t kIser = offset("NVIC", "ISER");
constexpr uint32_t kIcer = offset("NVIC", "ICER");
constexpr uint32_t kIspr = offset("NVIC", "ISPR");
constexpr uint32_t kIcpr = offset("NVIC", "ICPR");
constexpr uint32_t kIpr0 = offset("NVIC", "IP");  // IP[0..7]
constexpr uint32_t kIpr7 = kIpr0 + 4 * (regs::reg(regs::block(kBlocks, "NVIC").regs, "IP").count - 1);
constexpr uint32_t kCpuid = offset("SCB", "CPUID");
constexpr uint32_t kIcsr = offset("SCB", "ICSR");
constexpr uint32_t kVtor = 0xD08;  // not on this core: reads 0
constexpr uint32_t kAircr = offset("SCB", "AIRCR");
constexpr uint32_t kScr = offset("SCB", "SCR");
constexpr uint32_t kCcr = offset("SCB", "CCR");
constexpr uint32_t kShpr2 = offset("SCB", "SHP");  // SHP[0]
constexpr uint32_t kShpr3 = kShpr2 + 4;            // SHP[1]
constexpr uint32_t kShcsr = offset("SCB", "SHCSR");

constexpr uint32_t kCsrEnable = 1u << 0, kCsrTickint = 1u << 1, kCsrClksource = 1u << 2, kCsrCountflag = 1u << 16;
constexpr uint32_t kIcsrNmiPendSet = 1u << 31, kIcsrPendSvSet = 1u << 28, kIcsrPendSvClr = 1u << 27,
                   kIcsrPendStSet = 1u << 26, kIcsrPendStClr = 1u << 25, kIcsrIsrPending = 1u << 22;
constexpr uint32_t kCalibValue = regs::reset_value(kSysTickRegs, "CALIB");  // NOREF; TENMS 0: not known
constexpr uint32_t kCpuidValue = regs::reset_value(kScbRegs, "CPUID");      // Arm Cortex-M0 r0p0
constexpr uint32_t kCcrValue = regs::reset_value(kScbRegs, "CCR");          // STKALIGN, UNALIGN_TRP: fixed on this core
constexpr uint32_t kAircrRead = regs::reset_value(kScbRegs, "AIRCR");       // VECTKEYSTAT, little endian
constexpr uint32_t kPrioMask = 0xC0;                                        // implemented bits of a priority byte

// True for the priority registers (SHP and IP words).
constexpr bool is_priority_register(uint32_t off) {
  return off == kShpr2 || off == kShpr3 || (off >= kIpr0 && off <= kIpr7 + 3);
}
}  // namespace scs

// What the system control space needs from the core: its cycle counter now
// (the cycle of the access being made while the core runs) and the time of
// a future cycle; and what it tells the core: the cycle at which an
// exception next becomes pending by itself (a SysTick zero crossing with
// TICKINT set; UINT64_MAX for none), whenever that changes, so that the
// core can take it at the instruction where it falls due.
class CoreClock {
 public:
  virtual ~CoreClock() = default;
  virtual uint64_t cycles_now() const = 0;
  virtual Time time_of_cycle(uint64_t cycle) const = 0;
  virtual void pend_at(uint64_t /*cycle*/) {}
};

class SystemControl : public MmioDevice {
 public:
  SystemControl(Context& ctx, CoreClock& clock);

  const char* name() const override { return "SCS"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  // VAL, while SysTick counts.  (The core knows the system control space
  // and does not ask it.)
  bool read_changes_alone(uint32_t offset) const override { return offset == scs::kSystCvr && counting(); }
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // --- exception state, for the core -------------------------------------
  // Priority of exception n: -2 NMI, -1 HardFault, else 0..255 (lower wins).
  int priority(int n) const;
  void set_pending(int n);
  void clear_pending(int n) { s_.pending &= ~bit(n); }
  bool pending(int n) const { return (s_.pending & bit(n)) != 0; }
  bool active(int n) const { return (s_.active & bit(n)) != 0; }
  void activate(int n);
  void deactivate(int n) { s_.active &= ~bit(n); }
  uint64_t active_mask() const { return s_.active; }
  void set_active_mask(uint64_t m) { s_.active = m; }
  // The priority the core runs at: the highest of its active exceptions,
  // 0 with PRIMASK set, 256 (none) in thread mode with nothing active.
  int execution_priority(bool primask) const;
  // The pending and enabled exception that would preempt at `exec_priority`
  // (0 if none): highest priority first, the lower number among equals.
  int preempting(int exec_priority) const;
  // The highest-priority pending and enabled exception, masked or not (0 if none).
  int highest_pending() const;
  // IPSR as the core keeps it (for ICSR.VECTACTIVE).
  void set_current(int n) { current_ = n; }

  // Called when an exception becomes pending or a register write may let
  // one be taken: the core then stops at the next block to deliver it.
  void on_pending(std::function<void()> l) { pending_listener_ = std::move(l); }

  // The core clock changed: the times of the cycles to come moved (the core
  // calls this after it has re-anchored its clock).
  void clock_changed() { reschedule(); }

  // SysTick's current count (for tests and traces).
  uint32_t systick_value() const { return value_at(clock_.cycles_now()); }

  // The registers and the exception state.
  struct State {
    uint64_t pending = 0;  // bit n: exception n pending
    uint64_t active = 0;
    uint32_t enabled = 0;            // ISER bits (device interrupts)
    uint8_t prio[exc::kCount] = {};  // priority bytes (bits 7:6)
    uint32_t scr = 0;
    // SysTick
    uint32_t csr = scs::kCsrClksource;  // ENABLE and TICKINT as written; CLKSOURCE always one
    bool countflag = false;
    uint32_t load = 0;
    uint32_t frozen = 0;      // the count while not counting
    uint64_t zero_cycle = 0;  // counting: cycle at which the count is (or was last) 0
  };
  // All of the model's state as one value, for the board's snapshots:
  // restored together with the event queue, so the handle of the scheduled
  // zero crossing stays valid.  The pending listener is the core's and stays.
  struct Snapshot {
    State s;
    int current = 0;
    EventQueue::Id zero_event = 0;
    uint64_t next_zero = 0;
    std::unordered_set<uint32_t> reported;
  };
  Snapshot snapshot() const { return Snapshot{s_, current_, zero_event_, next_zero_, reported_}; }
  void restore(const Snapshot& x) {
    s_ = x.s;
    current_ = x.current;
    zero_event_ = x.zero_event;
    next_zero_ = x.next_zero;
    reported_ = x.reported;
    tell_pend();
  }
  // The same for the board's list of parts (the core keeps this one itself).
  std::any save() const override { return snapshot(); }
  void load(const std::any& s) override { restore(std::any_cast<const Snapshot&>(s)); }
  SIM_STATE_BYTES(Snapshot)
  EventQueue::Action event_action(const EventTag& tag) override {
    return tag.kind == 0 ? EventQueue::Action([this] { on_zero(); }) : nullptr;
  }

 private:
  static constexpr uint64_t bit(int n) { return 1ull << n; }

  bool counting() const { return (s_.csr & scs::kCsrEnable) != 0; }
  uint32_t value_at(uint64_t cycle) const;
  void start_count(uint64_t cycle, uint32_t value);
  void schedule_zero(uint64_t cycle);
  void on_zero();
  void reschedule();
  void tell_pend() {
    const bool ticks = zero_event_ != 0 && (s_.csr & scs::kCsrTickint) && counting();
    clock_.pend_at(ticks ? next_zero_ : UINT64_MAX);
  }
  void notify() {
    if (pending_listener_) pending_listener_();
  }
  void report(uint32_t offset, const char* what);
  uint32_t read_word(uint32_t offset, bool effects);

  Context& ctx_;
  CoreClock& clock_;
  State s_;
  int current_ = 0;
  EventQueue::Id zero_event_ = 0;
  uint64_t next_zero_ = 0;  // cycle of the scheduled zero crossing
  std::function<void()> pending_listener_;
  std::unordered_set<uint32_t> reported_;
};

SIM_BYTE_FIELDS(SystemControl::Snapshot, s.s, s.current, s.zero_event, s.next_zero, s.reported)

}  // namespace sim
