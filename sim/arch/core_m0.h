// The board's Cortex-M0 core: Unicorn runs the Thumb code; this class does
// what Unicorn leaves out on this core, and keeps the board's virtual time.
//
// Memory map: flash 0x10000000-0x1000FFFF (read and execute; the image from
// 0x10001000, the word at 0x10000000 is the board's return trap for calls),
// RAM 16 KB at 0x20000000, the peripheral areas 0x40000000-0x4FFFFFFF and the
// private peripheral bus 0xE0000000-0xE00FFFFF as memory-mapped I/O through
// one dispatcher (register blocks by address range; everything else there
// reads 0, ignores writes and is reported once per word).  All other
// addresses are unmapped.
//
// Reset: Thread mode on the main stack, SP (MSP) from word 0 and PC from
// word 1 of the vector table at 0x10001000, EPSR.T from bit 0 of that word.
//
// Stacks: two banked stack pointers, MSP and PSP.  Handler mode always runs
// on MSP; Thread mode on PSP while CONTROL.SPSEL is set (MSR CONTROL in
// Thread mode switches; in Handler mode the write is ignored and CONTROL
// reads 0).  MSR and MRS reach MSP and PSP by name.
//
// Exceptions enter through the RAM veneers at 0x20000000 + 4 n, in the
// Thumb state: the core pushes r0-r3, r12, LR, the return address and xPSR
// (flags, EPSR.T and the interrupted IPSR; on an 8-byte boundary, bit 9
// telling whether a word was skipped) on the stack in use, clears SPSEL,
// puts EXC_RETURN in LR (0xFFFFFFF1 from Handler mode, 0xFFFFFFF9 from Thread
// mode on MSP, 0xFFFFFFFD on PSP) and the exception number in IPSR.
// Branching to EXC_RETURN in a handler unstacks the frame from the stack it
// names and restores SPSEL, the flags, EPSR.T and IPSR.  Any other value in
// that range, a return to Thread mode while other exceptions are active, or
// a frame whose IPSR does not match the mode returned to, is a HardFault
// (the architecture leaves these unpredictable) with the returning branch
// stacked.
//
// EPSR.T: this core has only the Thumb state.  A BX, BLX or POP to an even
// address, an exception return to a frame with T clear, or a reset vector
// with bit 0 clear leaves T clear, and the next instruction takes a
// HardFault (invalid state) before it runs, with that instruction's address
// and T clear in the frame.
//
// Faults: an undefined instruction, an unaligned load or store (checked by a
// memory hook when BoardOptions.check_alignment; without it, unaligned RAM
// and flash accesses complete and Unicorn splits unaligned peripheral
// accesses into aligned pieces), an access to an
// unmapped address, a write to flash, a byte or halfword access to the
// system control space (the priority registers among it), BKPT, SVC at a
// priority that cannot take it, an invalid exception return and the invalid
// state enter the HardFault exception with the faulting instruction's
// address stacked.  A
// fault while the HardFault (or NMI) handler runs, or a frame that cannot be
// stacked, locks the core up: it stops for good.  A handler that branches to
// itself for ever (the firmware's Default_handler) stops the run as well.
//
// The memory hook (core_m0_hook.cpp) sends every access the slow way through
// Unicorn, so it is only there while it is needed.  Each block is analysed once
// (thumb_reach.h) and judged when it starts: if none of its accesses can be
// unaligned and all but at most one stay inside RAM (or flash, for loads),
// it may run without the hook.  After 4096 such blocks in a row the core
// drops the hook (longer, after stretches that ended soon); the first block
// that cannot be judged so brings it back before it runs, and the code
// translated meanwhile is translated again.  Without the hook, the one
// access left open is the only one that can reach a peripheral or fault,
// so the access log and fault addresses stay exact.
//
// Time: the core counts cycles at MCLK.  Each translated block is decoded
// once (thumb.h gives the costs); the block hook adds its cycles, and when
// the next event of the queue falls due it runs the events between blocks.
// It runs them there itself, without leaving the emulation, unless the run
// has to end (its time limit, its condition met, a stop asked for) or an
// exception has become deliverable: then the emulation stops before the
// block, the run loop runs the events and delivers the exception.  Exception
// entry and return cost 16 cycles each.  A peripheral access happens at the
// cycle of its instruction within the block.  Idle stretches are skipped:
// a block that branches to itself without storing anything and is entered
// again with the same registers while no peripheral state has changed can
// only repeat itself until the next event, so time jumps to that event (a
// loop that steps a register by a constant is never looked at).  After an
// event, such a loop whose last pass made at most one peripheral read, and
// whose read would now give the same value (peeked without side effects)
// and cannot change with no event (MmioDevice::read_changes_alone()),
// makes the same pass again: the block hook makes it in Unicorn's place
// (the read at its cycle, logged and traced as the core's, the pass's
// cycles and instructions counted) and goes on skipping.  Both shortcuts
// change the speed only (stay_in_emulation()).  WFI
// and WFE sleep until an exception is pending.  Nothing here looks at the
// host's clock except the statistics of wall time spent running, and where
// the host stops a run changes nothing the firmware does: a run ends at a
// block boundary (or where a skip reaches its limit) and the next goes on
// there with the same state, the loop being watched included, so a loop
// skipped up to the end of one run is skipped on at once in the next.
//
// Every stop names the instruction the core goes on with (a block that was
// about to start, the breakpoint, the one after a store): Unicorn's own PC
// is not trusted there, since with a code hook in place it can still hold
// the start of an earlier block.
//
// A debugger's breakpoints, watchpoints, single steps, halts and faults held
// for it are in core_debug_state.h: a run that meets one returns StopReason::Debug.
//
// Exceptions are delivered between blocks (an exception pended by a store to
// the system control space right after that store), so an interrupt is
// taken at most one block late.  Flash outside the image reads 0xFF (erased).
//
// Trace lines: `exc: enter SysTick (15), return to 0x10001C64` and
// `exc: return from SysTick (15) to 0x10001C64`; `fault: HardFault at
// 0x10001234 (unaligned access)`, `fault: lock-up at ... (...)`, `fault:
// stuck in the HardFault handler's endless loop at ...` (the last only when
// no HardFault line came before it), or instead of each of these the
// Context's fault reporter (the board's fault report), called with the
// registers noted in FaultInfo; `mmio: rd4 USIC0_CH1.TRBSR ->
// 0x00000808 (pc 0x100012A4 <uart_print+8>)` and `mmio: wr4 ... = ...` for
// every peripheral access (named by the trace, from the tables its owner
// gives it: Trace::set_names(); the hex address where no register is).
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "arch/core_debug_state.h"
#include "arch/core_types.h"
#include "arch/system_control.h"
#include "arch/thumb.h"
#include "base/device.h"

namespace sim {

class CoreM0 : public CoreClock {
 public:
  static constexpr uint32_t kFlashBase = 0x10000000;
  static constexpr uint32_t kFlashSize = 0x10000;
  static constexpr uint32_t kImageBase = 0x10001000;   // vector table
  static constexpr uint32_t kReturnTrap = 0x10000000;  // where call() returns to
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 0x4000;
  static constexpr uint32_t kPeriphBase = 0x40000000;
  static constexpr uint32_t kPeriphSize = 0x10000000;
  static constexpr uint32_t kPpbBase = 0xE0000000;
  static constexpr uint32_t kPpbSize = 0x100000;
  static constexpr uint32_t kScsBase = 0xE000E000;
  static constexpr uint32_t kExceptionCycles = 16;  // entry, and again return

  CoreM0(Context& ctx, bool check_alignment);
  ~CoreM0() override;
  CoreM0(const CoreM0&) = delete;
  CoreM0& operator=(const CoreM0&) = delete;

  // --- memory ------------------------------------------------------------------
  uint8_t* flash() { return settle(), flash_.data(); }
  uint8_t* ram() { return settle(), ram_.data(); }
  const uint8_t* flash() const { return settle(), flash_.data(); }
  const uint8_t* ram() const { return settle(), ram_.data(); }
  // Host-side memory (flash or RAM), nullptr elsewhere.
  uint8_t* host_ptr(uint32_t address, size_t n);
  const uint8_t* host_ptr(uint32_t address, size_t n) const;
  // Tells the core that memory bytes changed behind its back (host writes):
  // the code translated from them goes, and an idle loop is looked at again.
  void invalidate_code(uint32_t address, uint32_t length);

  // A register block of the bus; the system control space is mapped by the core.
  void map_device(uint32_t base, uint32_t size, MmioDevice* device);
  SystemControl& system_control() { return sc_; }

  // --- reset and running --------------------------------------------------------
  // Power-on reset of the core (memory is the board's): time 0, SP and PC from
  // the vector table, thread mode, no fault.
  void reset();

  // Runs until simulated time `limit`, `done()` (checked after every event and,
  // with `poll_done`, at least every simulated millisecond), `breakpoint`
  // (the core about to execute that address), a fault or lock-up.
  StopReason run(Time limit, const std::function<bool()>* done = nullptr,
                 std::optional<uint32_t> breakpoint = std::nullopt, bool poll_done = true);
  std::optional<uint32_t> call(uint32_t address, std::initializer_list<uint32_t> args, Time timeout);

  // --- time ----------------------------------------------------------------------
  Time now() const { return time_of_cycle(cycles_now()); }
  uint64_t cycles() const { return settle(), cycles_; }
  uint64_t instructions() const { return settle(), instructions_; }
  uint64_t skipped_cycles() const { return settle(), skipped_cycles_; }
  double wall_seconds() const { return wall_seconds_; }
  uint64_t cycles_now() const final { return in_access_ ? access_cycles_ : cycles_; }
  Time time_of_cycle(uint64_t cycle) const final;
  uint64_t cycle_at(Time t) const;  // first cycle at or after t

  // --- registers -------------------------------------------------------------------
  // r0-r15 as the running code sees them: r13 is the stack pointer in use
  // (the process stack in Thread mode with CONTROL.SPSEL set, else the main
  // stack).  Writing r15 keeps EPSR.T.
  uint32_t reg(int r) const;
  void set_reg(int r, uint32_t value);
  // xPSR: the flags (31:28), EPSR.T (24) and IPSR (5:0).
  uint32_t xpsr() const;
  int ipsr() const { return ipsr_; }
  // The banked stack pointers, whichever is in use (bits 1:0 are always 0).
  uint32_t msp() const;
  void set_msp(uint32_t value);
  uint32_t psp() const;
  void set_psp(uint32_t value);
  // CONTROL: only SPSEL (bit 1) exists on this core (nPRIV reads 0).  It
  // reads 0 in Handler mode; set_control() there leaves it so, as an MSR
  // does; in Thread mode setting it switches r13 to the process stack.
  uint32_t control() const;
  void set_control(uint32_t value);
  // PRIMASK: 1 masks every exception of configurable priority.
  uint32_t primask() const;
  void set_primask(uint32_t value);

  // --- bus ---------------------------------------------------------------------------
  // A peripheral access as the core would make it (logged, with side effects).
  uint32_t bus_read(uint32_t address, unsigned size);
  void bus_write(uint32_t address, uint32_t value, unsigned size);
  void set_mmio_log(bool on) { log_on_ = on; }
  const std::vector<MmioAccess>& mmio_log() const { return log_; }
  void clear_mmio_log() { log_.clear(); }

  // Keeps the memory hook (hook_mem) on for every access from now on, or
  // lets the core drop it again where it is not needed (see "Faults"); for
  // a debugger's watchpoints.  Between runs only.
  void pin_mem_hook(bool on);
  // Keeps the memory hook that the alignment check needs for good instead
  // of dropping it in stretches of proven blocks: for short runs from
  // snapshots that spend their time in events rather than computing, where
  // the proofs and the code translated again cost more than they save.
  // Changes the speed only.  Between runs only.
  void keep_mem_hook(bool on);
  // On (from construction): events that fall due while the emulation runs
  // are run at the block boundary without stopping it, and an idle loop's
  // pass that would read what its last one read is made without Unicorn
  // (see "Time").  Off: every event stops the emulation and every pass runs
  // in Unicorn, the slow way that the shortcuts are held against.  Changes
  // the speed only.  Between runs only.
  void stay_in_emulation(bool on) { shortcuts_ = on; }

  const FaultInfo& fault() const { return fault_; }
  uint32_t faults() const { return faults_; }
  bool halted() const { return halted_; }

  // --- snapshots ---------------------------------------------------------------------
  // The core between runs as one value: Unicorn's registers (its CPU
  // context: both stack pointers, CONTROL and PRIMASK among them), RAM and
  // flash, time and counts, exception, sleep and fault state, the idle
  // watch, where a debugger holds the core, the system control space, the
  // access log and the words reported.  Not in it: the decoded blocks and
  // Unicorn's translated code, which are caches (restore() drops the code
  // translated from bytes that differ), the memory hook and its proofs,
  // which change the speed only, a debugger's breakpoints and watchpoints,
  // and the wall time, which is the host's.  Taken and restored only
  // between runs.
  struct Snapshot;
  Snapshot snapshot() const;
  void restore(const Snapshot& s);

  // --- a stretch the core computes on its own ----------------------------------------
  // From a snapshot the core often computes for a while without looking at
  // anything outside it (start-up arithmetic, a search for a divider): no
  // register of a peripheral or of the system control space read or
  // written, no exception, no sleep, no fault, no change of PRIMASK or
  // CONTROL, no idle time skipped.  Such a course goes the same way whatever
  // the peripherals do meanwhile.
  //
  // course_stops() runs the core from the snapshot restored last, stopping
  // at every block boundary up to `limit`, and gives the cycle counts of the
  // boundaries up to the last one before the core first met the outside
  // (the first is where it started).  make_course() keeps them with the
  // core's state at the last one (taken by the caller, who ran there again
  // from the same snapshot).  After that snapshot is restored again, with
  // nothing done to the core since (the peripherals may be told anything),
  // follow() lets the runs take the core's part from the course: a run that
  // ends inside it runs the events only and stops at the boundary the core
  // would have stopped at; a run past its end puts the recorded state in
  // place there (keeping the system control space and the access log as
  // the events left them) and goes on as usual.  Whatever needs the core's
  // own state before that (its registers, memory or counts, a snapshot, a
  // run with a condition or a breakpoint), and an exception becoming
  // pending, first brings the core to where the board stands, running it
  // alone from the course's start.  Time, the fault state and the
  // peripherals are current all along.  Changes nothing the firmware does.
  struct Course;
  std::vector<uint64_t> course_stops(Time limit);
  std::shared_ptr<const Course> make_course(std::vector<uint64_t> stops, Snapshot end) const;
  bool follow(std::shared_ptr<const Course> course);

  // --- debugging (core_debug.cpp; see core_debug_state.h) ---------------------------------
  // Breakpoints on instruction addresses in flash or RAM, watchpoints on
  // address ranges.  False when the address cannot hold one, or when there
  // is no such point to remove.  A run that reaches one returns
  // StopReason::Debug.
  bool add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address);
  bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  bool remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void clear_debug_points();
  // A fault stops the core at the faulting instruction, before the HardFault
  // is taken (StopReason::Debug, DebugStop::Kind::Fault); the next run or
  // step takes it, unless discard_held_fault() dropped it.
  void set_halt_on_fault(bool on) { debug_.halt_on_fault = on; }
  void discard_held_fault() { debug_.held.reset(); }
  // One instruction, its cycles on the clock; or, with an exception pending
  // that may preempt, that exception's entry (the core stops at the
  // handler's first instruction).  Returns StopReason::Debug (or Fault for a
  // core that is locked up or stuck).
  StopReason step();
  // Stops the core: now when it is not running, at the end of the block it
  // is in otherwise.
  void request_halt();
  bool debug_stopped() const { return debug_.stopped; }
  const DebugStop& debug_stop() const { return debug_.stop; }
  void set_xpsr_flags(uint32_t value);  // N, Z, C, V; the exception number stays the core's

 private:
  struct Block {
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t cycles = 0;
    uint32_t count = 0;        // instructions
    bool cond_end = false;     // ends in a conditional branch
    bool self_loop = false;    // ends in a branch to its own start
    bool uncond_loop = false;  // ... an unconditional one
    bool has_store = false;
    bool system = false;          // CPS or MSR inside
    bool writes_control = false;  // an MSR to CONTROL inside (it ends the block)
    bool never_idle = false;      // a self loop that steps a register on every pass
    // What on_block() has to look at beyond counting: the idle watch (a self
    // loop that may be idle, or ends a handler), CPS/MSR, an MSR to CONTROL.
    static constexpr uint8_t kWatch = 1, kSystem = 2, kWritesControl = 4;
    uint8_t attention = 0;
    uint32_t unchecked_stretch = 0;       // the last stretch without the memory hook it ran in
    mutable uint32_t failed_stretch = 0;  // the last stretch with the hook in which a proof failed
    bool may_be_fast = false;             // a loop in flash that on_block() may leave to hook_block() alone
    // A self loop: the registers it reads or writes (Unicorn's ids, xPSR
    // last), all that an idle check needs to compare.
    uint8_t loop_reg_count = 0;
    std::array<int, 16> loop_regs{};
    // How prove() judges it: Free needs no registers, Entry the ones named
    // in checks, Never cannot run without the memory hook.
    enum class Proof : uint8_t { Never, Free, Entry };
    struct Check {  // an access: [sum of base + lo, ... + hi_end], `align` needed
      int8_t base[2] = {-1, -1};
      int64_t lo = 0, hi_end = 0;
      uint8_t align = 1;
      bool store = false;
      int16_t access = 0;  // index of its first access within the block
    };
    Proof proof = Proof::Never;
    bool proof_cacheable = false;  // checks read no register the block writes
    int16_t fixed_open = -1;       // the access left open whatever the registers
    uint8_t fixed_open_count = 0;
    uint8_t check_reg_count = 0;
    std::array<uint8_t, 14> check_reg{};
    std::array<int, 14> check_ids{};  // Unicorn's ids of check_reg
    std::vector<Check> checks;
    std::vector<thumb::Insn> insns;
    std::vector<uint8_t> code;  // the bytes it was decoded from (RAM blocks)
  };
  enum class Stop : uint8_t {
    None,
    Deadline,
    Request,
    AfterStore,
    Trap,
    Breakpoint,
    Stuck,
    Fault,
    ExcReturn,
    Svc,
    Debug,
    Hook
  };
  enum class HookChange : uint8_t { None, On, Off };
  static constexpr uint32_t kProvenRun = 4096;         // proven blocks in a row before the hook goes ...
  static constexpr uint32_t kProvenRunMax = 1u << 22;  // ... or more, after short stretches without it
  static constexpr uint32_t kProvenReads = 16;         // ... and before proofs may read registers
  enum class FaultKind : uint8_t { None, Unaligned, Unmapped, FlashWrite, ScsWidth, Insn };
  struct PendingFault {
    FaultKind kind = FaultKind::None;
    uint32_t address = 0;
    int access = -1;  // index of the faulting access within the block, -1 unknown
    bool write = false;
    std::string cause;
  };

  // Unicorn's id of core register r0-r15.
  static constexpr int uc_reg_id(int r) {
    return r >= 0 && r <= 12 ? UC_ARM_REG_R0 + r : r == 13 ? UC_ARM_REG_SP : r == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
  }

  static void hook_block(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_code(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static bool hook_bad(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static void hook_intr(uc_engine*, uint32_t number, void* self);
  static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t ppb_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void ppb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static void hook_debug_code(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_debug_step(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_debug_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);

  // The debugger's hook points in the run (core_debug.cpp).
  bool debug_hold_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                        std::optional<uint32_t> address);
  void debug_resume();
  bool debug_stop_due();
  void debug_reset();
  bool debug_skips(const thumb::Insn* insn, uint32_t address, bool watch) const;
  void debug_stop_before(DebugStop stop, const thumb::Insn* insn);
  void debug_stop_here(DebugStop stop);
  const thumb::Insn* block_insn(uint32_t address) const;
  StopReason step_stopped();

  void on_block(uint32_t address, uint32_t size);
  bool plain_block(uint32_t address, uint32_t size);
  bool check_loop(const Block& b);
  bool idle_pass(const Block& b, bool same_regs);
  bool repeat_idle_pass(const Block& b);
  bool events_in_emulation();
  int deliverable() const;  // the exception the core would take now, 0 for none
  uint32_t bus_peek(uint32_t address, unsigned size);
  bool bus_read_is_pure(uint32_t address) const;
  bool bus_read_changes_alone(uint32_t address) const;
  bool debug_watching() const;  // a breakpoint, watchpoint or step of a debugger
  void plan_proof(Block& b, const std::vector<uint16_t>& halfwords) const;
  static bool inside_memory(int64_t lo, int64_t hi, bool store);
  bool prove(const Block& b, bool may_read);
  void set_mem_hook(bool on);
  void change_hook(bool on, const Block& b);  // stops before `b` to add or remove the memory hook
  void forget_idle();                         // the host changed the core's state: a watched loop starts over
  Block* lookup(uint32_t address, uint32_t size);
  Block decode_block(uint32_t address, uint32_t size) const;
  void stop(Stop why);
  void stop_at(Stop why, uint32_t pc);  // stops with `pc` the next instruction
  uint32_t access(uint32_t address, unsigned size, bool write, uint32_t value);
  // The access of the instruction at `pc`, made at `cycle`.
  uint32_t access_at(uint64_t cycle, uint32_t pc, uint32_t address, unsigned size, bool write, uint32_t value);
  uint32_t dispatch(uint32_t address, unsigned size, bool write, uint32_t value, bool& ok);
  void mem_fault(FaultKind kind, uint32_t address, bool write, int access_index, std::string cause);
  void run_events();
  // The course being followed: a run along it, the core brought to where
  // the board stands on it (settle() when there is a course), the state at
  // its end put in place.
  StopReason along(Time limit);
  void settle() const {
    if (course_) const_cast<CoreM0*>(this)->catch_up();
  }
  void catch_up();
  void take_course_end(const Snapshot& end);
  void put_back(const Snapshot& x);  // restore() without its checks
  void clock_changed();
  void set_mclk(uint64_t hz);
  void update_deadline();

  void begin_emulation();
  // After uc_emu_start returned: what happened, and what the core does about it.
  void finish_run(uc_err err);
  const thumb::Insn* faulting_insn(const PendingFault& f) const;
  void unwind_block_after(const thumb::Insn* insn, bool include_it);
  void take_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                  std::optional<uint32_t> address = std::nullopt);
  void lock_up(uint32_t pc, const std::string& why);
  void note_fault_state(uint32_t pc);  // the registers into fault_, for the report
  bool enter_exception(int n, uint32_t return_address);
  void exception_return(uint32_t exc_return);
  void deliver_exceptions();
  const char* exception_name(int n) const;
  uint32_t read_uc(int id) const;
  void write_uc(int id, uint32_t value);
  void put_reg(int r, uint32_t value);  // set_reg() without forgetting a watched loop
  bool thumb() const;                   // EPSR.T
  void set_mode(uint32_t xpsr, uint32_t control, uint32_t msp, uint32_t psp);
  void settle_control();
  template <class Core, class Snap, class F>
  static void kept_fields(Core& c, Snap& x, F&& f);

  Context& ctx_;
  bool check_alignment_;
  uc_engine* uc_ = nullptr;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> ram_;
  SystemControl sc_;

  struct Region {
    uint32_t base, size;
    MmioDevice* device;
  };
  std::vector<Region> regions_;
  mutable const Region* last_region_ = nullptr;  // where region_at() found the last address
  const Region* region_at(uint32_t address) const;
  std::unordered_set<uint32_t> reported_words_;

  // Time: cycles at MCLK, anchored where the clock last changed.
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t skipped_cycles_ = 0;
  uint64_t anchor_cycles_ = 0;
  Time anchor_time_ = 0;
  uint64_t mclk_ = 8'000'000;
  uint64_t ps_per_cycle_ = 125'000;  // the period when it is whole picoseconds, else 0
  uint64_t anchor_epoch_ = 1;        // counts the clock's re-anchorings
  double wall_seconds_ = 0;

  // The current run.
  bool running_ = false;
  Time deadline_time_ = kNever;
  Time limit_time_ = kNever;
  uint64_t deadline_cycles_ = UINT64_MAX;
  uint64_t deadline_anchor_ = 0;  // anchor_epoch_ when deadline_cycles_ was computed
  bool stop_request_ = false;
  bool shortcuts_ = true;                        // stay_in_emulation()
  bool events_inside_ = false;                   // this run may run events inside the emulation
  const std::function<bool()>* done_ = nullptr;  // this run's condition
  void request_stop() {                          // at the next block boundary
    stop_request_ = true;
    fast_block_ = nullptr;
  }
  const Block* fast_block_ = nullptr;  // may run again with only its cycles counted (hook_block())
  Stop stop_ = Stop::None;
  bool trap_armed_ = false;
  std::optional<uint32_t> breakpoint_;
  bool breakpoint_skip_ = false;
  std::optional<uint32_t> resume_pc_;  // where the core goes on after this stop
  uc_hook code_hook_ = 0;
  const Block* cur_ = nullptr;
  int access_count_ = 0;
  bool prev_cond_end_ = false;
  uint32_t prev_end_ = 0;
  bool in_access_ = false;
  const thumb::Insn* access_insn_ = nullptr;  // the instruction of the access being made
  uint64_t access_cycles_ = 0;
  PendingFault pending_fault_;
  uint8_t undo_bytes_[4] = {};
  uint32_t undo_address_ = 0;
  unsigned undo_size_ = 0;
  uint32_t exc_return_ = 0;
  uint32_t intr_pc_ = 0;
  uint32_t intr_ = 0;
  bool sleeping_ = false;

  // Idle detection: the self-looping block watched, how often it has run
  // since it was entered from elsewhere, and the state it was last entered
  // with (idle_valid_); last_block_ is the block that ran last.
  const Block* idle_block_ = nullptr;
  const Block* last_block_ = nullptr;
  std::array<uint32_t, 16> idle_regs_{};
  uint64_t idle_epoch_ = 0;
  uint32_t idle_misses_ = 0;
  uint32_t idle_runs_ = 0;
  bool idle_valid_ = false;
  // The watched loop's last pass from idle_regs_, for repeat_idle_pass():
  // whether it ran to its end, and its peripheral accesses (counted up to
  // 2; of a single read: where, its width, the instruction and its cycle
  // within the block, and the value it gave).
  struct IdlePass {
    bool recording = false;  // under way
    bool done = false;
    uint8_t accesses = 0;
    uint8_t size = 0;
    uint32_t address = 0, value = 0, pc = 0, offset = 0;
  };
  IdlePass idle_pass_;

  // Exception state kept by the core.
  int ipsr_ = 0;
  bool control_written_ = false;  // the block running writes CONTROL

  // The memory hook and the blocks proven to run without it.
  uc_hook mem_hook_ = 0;
  bool unchecked_ = false;    // no memory hook: only proven blocks run
  bool hook_pinned_ = false;  // pin_mem_hook()
  bool hook_kept_ = false;    // keep_mem_hook()
  HookChange hook_change_ = HookChange::None;
  const Block* hook_block_ = nullptr;  // the block the change stopped before
  static constexpr size_t kUncheckedBlocks = 256;
  std::vector<const Block*> unchecked_ran_;  // blocks run in this stretch without the hook
  uint32_t unchecked_stretch_ = 1;
  uint32_t proven_run_ = 0;  // proven blocks in a row with the hook on
  uint32_t proven_run_needed_ = kProvenRun;
  uint64_t stretch_start_ = 0;          // instructions_ when the hook went
  int16_t open_access_ = -1;            // the block running: its one access not proven inside memory
  const Block* proof_block_ = nullptr;  // a loop proven for all its passes ...
  int16_t proof_open_ = -1;             // ... and its open access
  const char* thumb_clear_cause_ = "";  // why EPSR.T is clear, for the fault it leads to

  // Decoded blocks, by address (flash and RAM halfwords).
  std::deque<Block> blocks_;
  std::vector<Block*> flash_index_;
  std::vector<Block*> ram_index_;

  FaultInfo fault_;
  uint32_t faults_ = 0;
  bool halted_ = false;

  bool log_on_ = false;
  std::vector<MmioAccess> log_;

  // Snapshots: which stretches of RAM code was decoded from (so that a
  // restore drops only the translations it must), and which flash contents
  // the core runs (a new version at every host write to flash).
  static constexpr uint32_t kRamChunk = 64;
  std::bitset<kRamSize / kRamChunk> ram_code_chunks_;
  uint64_t flash_version_ = 0;
  uint64_t flash_writes_ = 0;
  bool in_run_ = false;  // inside run(): its events and listeners included

  CoreDebug debug_;

  // Courses: the snapshot restored last while nothing else has changed the
  // core (its serial, 0 for none), how often the core has dealt with the
  // outside (bus accesses and exception entries), the course followed and
  // the boundary of it the board stands at.
  uint64_t pristine_ = 0;
  uint64_t outside_ = 0;
  std::shared_ptr<const Course> course_;
  size_t course_at_ = 0;
  bool along_events_ = false;  // along() runs the events of a boundary
};

struct UcContextFree {
  void operator()(uc_context* c) const { uc_context_free(c); }
};

struct CoreM0::Snapshot {
  uint64_t serial = 0;                              // names it (restore() keeps it for follow())
  std::unique_ptr<uc_context, UcContextFree> regs;  // r0-r15, xPSR, PRIMASK, CONTROL, MSP, PSP
  std::vector<uint8_t> ram, flash;
  uint64_t flash_version = 0;
  uint64_t cycles = 0, instructions = 0, skipped_cycles = 0;
  uint64_t anchor_cycles = 0;
  Time anchor_time = 0;
  uint64_t mclk = 0, ps_per_cycle = 0, anchor_epoch = 0;
  int ipsr = 0;
  bool sleeping = false, halted = false;
  FaultInfo fault;
  uint32_t faults = 0;
  const char* thumb_clear_cause = "";
  // The idle watch: the loop watched and the block that ran last, by
  // address and size (the blocks themselves belong to the cache).
  struct BlockRef {
    uint32_t address = 0, size = 0;
    bool set = false;
  };
  BlockRef idle_block, last_block;
  std::array<uint32_t, 16> idle_regs{};
  uint64_t idle_epoch = 0;
  uint32_t idle_misses = 0, idle_runs = 0;
  bool idle_valid = false;
  IdlePass idle_pass;
  // Where a debugger holds the core (its breakpoints and watchpoints are
  // the debugger's and stay).
  bool debug_stopped = false;
  DebugStop debug_stop;
  std::optional<CoreDebug::HeldFault> debug_held;
  std::optional<DebugStop> debug_late;
  bool debug_halt_requested = false;
  bool debug_skip_armed = false, debug_skip_watch = false;
  uint64_t debug_skip_at = 0;
  uint32_t debug_skip_pc = 0;
  SystemControl::Snapshot sc;
  std::unordered_set<uint32_t> reported_words;
  std::vector<MmioAccess> log;
};

struct CoreM0::Course {
  uint64_t from = 0;            // the serial of the snapshot it starts from
  std::vector<uint64_t> stops;  // cycle counts of the boundaries, the start first
  SystemControl::Snapshot sc;   // the system control space at the start
  Snapshot end;                 // the core at the last boundary
};

}  // namespace sim
