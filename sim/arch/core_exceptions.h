// The core's exception and NVIC state: the mode it runs in (IPSR, the
// banked stack pointers and CONTROL.SPSEL), the system control space with
// the NVIC, exception entry and return, sleep, and the faults: what the
// core records of a HardFault, a lock-up or a handler stuck for good.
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
// stacked.  Entry and return cost 16 cycles each.
//
// EPSR.T: this core has only the Thumb state.  A BX, BLX or POP to an even
// address, an exception return to a frame with T clear, or a reset vector
// with bit 0 clear leaves T clear, and the next instruction takes a
// HardFault (invalid state) before it runs, with that instruction's address
// and T clear in the frame; thumb_clear_cause() says which it was.
//
// Faults: a HardFault is taken with the faulting instruction's address
// stacked.  A fault while the HardFault (or NMI) handler runs, or a frame
// that cannot be stacked, locks the core up: it stops for good.  A handler
// that branches to itself for ever (the firmware's Default_handler) stops it
// as well ("stuck").  Each is noted in FaultInfo with the registers of that
// moment, and then either recorded (set_records(): a FaultRecord with the
// stack the report walks, for the caller) or traced in one line: `fault:
// HardFault at 0x10001234 (unaligned access)`, `fault: lock-up at ...
// (...)`, `fault: stuck in the HardFault handler's endless loop at ...` (the
// last only when no HardFault came before it).  Entry and return are traced
// as `exc: enter SysTick (15), return to 0x10001C64` and `exc: return from
// SysTick (15) to 0x10001C64`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arch/core_blocks.h"
#include "arch/core_bus.h"
#include "arch/core_registers.h"
#include "arch/core_types.h"
#include "arch/system_control.h"
#include "base/device.h"

namespace sim {

class CoreExceptions {
 public:
  static constexpr uint32_t kExceptionCycles = 16;  // entry, and again return

  // `bus` may be constructed later: it is used only once the core runs.
  CoreExceptions(Context& ctx, CycleClock& clock, CoreBus& bus, Registers& regs);
  CoreExceptions(const CoreExceptions&) = delete;
  CoreExceptions& operator=(const CoreExceptions&) = delete;

  SystemControl& system_control() { return sc_; }
  const SystemControl& system_control() const { return sc_; }

  // --- the mode ----------------------------------------------------------
  int ipsr() const { return ipsr_; }
  // Puts the core in the mode of `xpsr` (IPSR 0: Thread mode) with the
  // stack pointers and CONTROL given.
  void set_mode(uint32_t xpsr, uint32_t control, uint32_t msp, uint32_t psp);
  uint32_t control() const { return regs_.read(UC_ARM_REG_CONTROL) & kControlSpsel; }
  void set_control(uint32_t value);  // as MSR CONTROL: Handler mode leaves SPSEL 0
  // The block starting writes CONTROL (or not): after it, settle_control()
  // undoes what Unicorn did to SPSEL in Handler mode.
  void note_control_write(bool writes) { control_written_ = writes; }
  bool control_written() const { return control_written_; }
  void settle_control();

  // --- exceptions ----------------------------------------------------------
  // The exception the core would take now, 0 for none.
  int deliverable() const;
  // Whether exception n, becoming pending now, would be taken at once: it
  // is not pending already and would preempt what runs.
  bool would_preempt(int n) const {
    return !sc_.pending(n) && sc_.priority(n) < sc_.execution_priority(regs_.primask());
  }
  // Enters exception n, returning to `return_address`; false when the frame
  // cannot be stacked (the core locked up instead).
  bool enter(int n, uint32_t return_address);
  // A fault the core has to take: where, what it returns to, why.
  struct Fault {
    uint32_t pc = 0, return_address = 0;
    std::string cause;
  };
  // The branch at `branch` to `exc_return` in a handler: the return, or
  // the fault it is instead.
  std::optional<Fault> exception_return(uint32_t exc_return, uint32_t branch);
  bool sleeping() const { return sleeping_; }
  void set_sleeping(bool on) { sleeping_ = on; }
  const char* thumb_clear_cause() const { return thumb_clear_cause_; }
  void set_thumb_clear_cause(const char* cause) { thumb_clear_cause_ = cause; }

  // --- faults ----------------------------------------------------------------
  // A HardFault at `pc`, before its entry: noted, and false when it locks
  // the core up instead (in the HardFault or NMI handler).  Then, after the
  // entry succeeded, hardfault_entered() notes its frame.
  bool begin_fault(uint32_t pc, const std::string& cause, std::optional<uint32_t> address);
  void hardfault_entered();
  // The handler of the current exception branches to itself at `pc` for ever.
  void found_stuck(uint32_t pc);
  const FaultInfo& fault() const { return fault_; }
  uint32_t faults() const { return faults_; }
  bool halted() const { return halted_; }
  void set_halted(bool on) { halted_ = on; }
  void set_records(bool on) { records_on_ = on; }
  bool has_records() const { return !records_.empty(); }
  std::vector<FaultRecord> take_records() { return std::exchange(records_, {}); }

  // --- snapshots ---------------------------------------------------------------
  struct Snapshot {
    int ipsr = 0;
    bool sleeping = false, halted = false;
    FaultInfo fault;
    uint32_t faults = 0;
    const char* thumb_clear_cause = "";
    SystemControl::Snapshot sc;
  };
  Snapshot snapshot() const;
  void restore(const Snapshot& x);
  void reset();  // the mode is set_mode()'s, from the vector table

 private:
  void lock_up(uint32_t pc, const std::string& why);
  void note_state(uint32_t pc);  // the registers into fault_
  void record();                 // fault_ as it stands, for the caller's report

  Context& ctx_;
  CycleClock& clock_;
  CoreBus& bus_;
  Registers& regs_;
  int ipsr_ = 0;
  bool control_written_ = false;  // the block running writes CONTROL
  bool sleeping_ = false;
  SystemControl sc_;
  const char* thumb_clear_cause_ = "";  // why EPSR.T is clear, for the fault it leads to
  FaultInfo fault_;
  uint32_t faults_ = 0;
  bool halted_ = false;
  bool records_on_ = false;
  std::vector<FaultRecord> records_;
};

// (The cause of a clear EPSR.T is kept as one of the core's own texts.)
inline void byte_fields(const CoreExceptions::Snapshot& s, ByteWriter& w) {
  w(s, s.ipsr, s.sleeping, s.halted, s.fault, s.faults, std::string(s.thumb_clear_cause), s.sc);
}
inline void byte_fields(CoreExceptions::Snapshot& s, ByteReader& r) {
  std::string cause;
  r(s, s.ipsr, s.sleeping, s.halted, s.fault, s.faults, cause, s.sc);
  s.thumb_clear_cause = interned_text(cause);
}

}  // namespace sim
