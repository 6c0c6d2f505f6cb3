// The core's exception and NVIC state; see core_exceptions.h.
#include "arch/core_exceptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr uint32_t kXpsrAlign = 1u << 9;
constexpr uint32_t kIpsrMask = 0x3F;

const char* exception_name(int n) {
  switch (n) {
    case 0: return "thread";
    case exc::kNmi: return "NMI";
    case exc::kHardFault: return "HardFault";
    case exc::kSvc: return "SVCall";
    case exc::kPendSv: return "PendSV";
    case exc::kSysTick: return "SysTick";
    default: break;
  }
  static thread_local char buf[32];
  std::snprintf(buf, sizeof buf, n >= exc::kIrq0 ? "interrupt %d" : "exception %d",
                n >= exc::kIrq0 ? n - exc::kIrq0 : n);
  return buf;
}

}  // namespace

CoreExceptions::CoreExceptions(Context& ctx, CycleClock& clock, CoreBus& bus, Registers& regs)
    : ctx_(ctx), clock_(clock), bus_(bus), regs_(regs), sc_(ctx, clock) {}

// --- the mode ----------------------------------------------------------------------

// Unicorn swaps the banked SP itself when SPSEL or the mode changes, so the
// order matters: on the main stack first, then the mode, the two stack
// pointers, and SPSEL last (Thread mode only).
void CoreExceptions::set_mode(uint32_t xpsr, uint32_t control, uint32_t msp, uint32_t psp) {
  regs_.write(UC_ARM_REG_CONTROL, 0);
  regs_.write(UC_ARM_REG_XPSR, xpsr);
  regs_.write(UC_ARM_REG_MSP, msp);
  regs_.write(UC_ARM_REG_PSP, psp);
  ipsr_ = static_cast<int>(xpsr & kIpsrMask);
  sc_.set_current(ipsr_);
  if (ipsr_ == 0 && (control & kControlSpsel)) regs_.write(UC_ARM_REG_CONTROL, kControlSpsel);
}

void CoreExceptions::set_control(uint32_t value) {
  if (ipsr_ == 0) regs_.write(UC_ARM_REG_CONTROL, value & kControlSpsel);  // in Handler mode SPSEL stays 0
}

// An MSR to CONTROL in Handler mode leaves SPSEL alone; Unicorn sets it (it
// takes effect only on the return to Thread mode, but MRS would show it).
// MSR ends a translated block, so this runs before the next instruction.
void CoreExceptions::settle_control() {
  control_written_ = false;
  if (ipsr_ != 0 && (regs_.read(UC_ARM_REG_CONTROL) & kControlSpsel)) regs_.write(UC_ARM_REG_CONTROL, 0);
}

// --- exceptions -------------------------------------------------------------------

// PRIMASK only masks, so it is read from Unicorn only when an exception
// would preempt without it.
int CoreExceptions::deliverable() const {
  if (sc_.preempting(sc_.execution_priority(false)) == 0) return 0;
  return sc_.preempting(sc_.execution_priority(regs_.primask()));
}

bool CoreExceptions::enter(int n, uint32_t return_address) {
  // The frame goes on the stack in use: the process stack in Thread mode
  // with SPSEL set, else the main stack.
  const bool on_psp = ipsr_ == 0 && (regs_.read(UC_ARM_REG_CONTROL) & kControlSpsel) != 0;
  uint32_t r[5];
  for (int i = 0; i < 4; ++i) r[i] = regs_.reg(i);
  r[4] = regs_.reg(12);
  const uint32_t lr = regs_.reg(14), sp = regs_.reg(13), psr = regs_.xpsr();
  const bool align = (sp & 4) != 0;
  const uint32_t frame = (sp - 32) & ~7u;
  uint8_t* p = bus_.host_ptr(frame, 32);
  if (!p || frame > sp) {
    char why[96];
    std::snprintf(why, sizeof why, "cannot stack the %s frame: SP 0x%08X", exception_name(n), sp);
    ++faults_;
    lock_up(return_address, why);
    return false;
  }
  // xPSR as it stands: the flags, EPSR.T (clear only when the exception is
  // the fault of an instruction in the ARM state) and the IPSR of the
  // interrupted code, with bit 9 telling whether a word was skipped.
  const uint32_t stacked_psr =
      (psr & (kXpsrFlags | kXpsrThumb)) | static_cast<uint32_t>(ipsr_) | (align ? kXpsrAlign : 0);
  const uint32_t words[8] = {r[0], r[1], r[2], r[3], r[4], lr, return_address & ~1u, stacked_psr};
  std::memcpy(p, words, sizeof words);
  const uint32_t exc_lr = ipsr_ != 0 ? kExcReturnHandler : on_psp ? kExcReturnThreadPsp : kExcReturnThread;
  regs_.write(UC_ARM_REG_SP, frame);
  // Handler mode runs on the main stack: SPSEL cleared (still in Thread
  // mode, so that the banked SP follows), then the exception number.  The
  // entry address of every exception is a Thumb address.
  if (on_psp) regs_.write(UC_ARM_REG_CONTROL, 0);
  regs_.write(UC_ARM_REG_XPSR, (psr & kXpsrFlags) | kXpsrThumb | static_cast<uint32_t>(n));
  regs_.write(UC_ARM_REG_LR, exc_lr);
  regs_.put(15, CoreBus::kRamBase + 4u * static_cast<uint32_t>(n));
  sc_.activate(n);
  ipsr_ = n;
  sc_.set_current(n);
  clock_.add(kExceptionCycles);
  if (ctx_.trace.enabled(TraceCat::Exc))
    ctx_.trace.emit(TraceCat::Exc, clock_.now(), "enter %s (%d), return to 0x%08X", exception_name(n), n,
                    return_address);
  return true;
}

std::optional<CoreExceptions::Fault> CoreExceptions::exception_return(uint32_t exc_return, uint32_t branch) {
  const int n = ipsr_;
  char why[96];
  const auto fault = [&](uint32_t at, std::string cause) { return Fault{at, at, std::move(cause)}; };
  if (n == 0) {  // not an exception return in thread mode: a branch into the never-executable area
    std::snprintf(why, sizeof why, "instruction fetch from a non-executable address at 0x%08X", exc_return & ~1u);
    return fault(exc_return & ~1u, why);
  }
  const bool to_handler = exc_return == kExcReturnHandler;
  const bool to_psp = exc_return == kExcReturnThreadPsp;
  if (!to_handler && !to_psp && exc_return != kExcReturnThread) {
    std::snprintf(why, sizeof why, "invalid exception return 0x%08X", exc_return);
    return fault(branch, why);
  }
  // Thread mode is only returned to from the last active exception.
  const int active = __builtin_popcountll(sc_.active_mask());
  if (!to_handler && active != 1) {
    std::snprintf(why, sizeof why, "exception return 0x%08X to Thread mode with %d exceptions active", exc_return,
                  active);
    return fault(branch, why);
  }
  const uint32_t msp = regs_.read(UC_ARM_REG_MSP), psp = regs_.read(UC_ARM_REG_PSP);
  const uint32_t sp = to_psp ? psp : msp;
  const uint8_t* p = bus_.host_ptr(sp, 32);
  if (!p) {
    std::snprintf(why, sizeof why, "exception return with %s 0x%08X outside RAM", to_psp ? "PSP" : "MSP", sp);
    return fault(branch, why);
  }
  uint32_t w[8];
  std::memcpy(w, p, sizeof w);
  const int to = static_cast<int>(w[7] & kIpsrMask);
  if (to_handler != (to != 0)) {
    std::snprintf(why, sizeof why, "exception return 0x%08X to a frame of exception %d", exc_return, to);
    return fault(branch, why);
  }
  sc_.deactivate(n);
  const uint32_t new_sp = sp + 32 + ((w[7] & kXpsrAlign) ? 4 : 0);
  for (int i = 0; i < 4; ++i) regs_.put(i, w[i]);
  regs_.put(12, w[4]);
  regs_.put(14, w[5]);
  // The flags, EPSR.T and IPSR from the frame; SPSEL from EXC_RETURN.
  set_mode((w[7] & (kXpsrFlags | kXpsrThumb)) | static_cast<uint32_t>(to), to_psp ? kControlSpsel : 0,
           to_psp ? msp : new_sp, to_psp ? new_sp : psp);
  regs_.put(15, w[6] & ~1u);
  if (!(w[7] & kXpsrThumb)) thumb_clear_cause_ = "return to a frame with the Thumb bit clear";
  clock_.add(kExceptionCycles);
  if (ctx_.trace.enabled(TraceCat::Exc))
    ctx_.trace.emit(TraceCat::Exc, clock_.now(), "return from %s (%d) to 0x%08X", exception_name(n), n, w[6] & ~1u);
  return std::nullopt;
}

// --- faults ------------------------------------------------------------------------------

bool CoreExceptions::begin_fault(uint32_t pc, const std::string& cause, std::optional<uint32_t> address) {
  ++faults_;
  fault_.faulted = true;
  fault_.pc = pc;
  fault_.cause = cause;
  fault_.at = clock_.now();
  fault_.address = address;
  note_state(pc);
  if (sc_.execution_priority(regs_.primask()) < 0) {  // in the HardFault (or NMI) handler already
    lock_up(pc, cause + " in the " + exception_name(ipsr_) + " handler");
    return false;
  }
  if (!records_on_) ctx_.trace.emit(TraceCat::Fault, clock_.now(), "HardFault at 0x%08X (%s)", pc, cause.c_str());
  fault_.frame = 0;
  return true;
}

void CoreExceptions::hardfault_entered() {
  fault_.frame = regs_.reg(13);
  if (records_on_) record();
}

void CoreExceptions::lock_up(uint32_t pc, const std::string& why) {
  fault_.faulted = true;
  fault_.locked_up = true;
  fault_.pc = pc;
  fault_.cause = "lock-up";
  fault_.detail = why;
  fault_.at = clock_.now();
  halted_ = true;
  note_state(pc);
  if (records_on_)
    record();
  else
    ctx_.trace.emit(TraceCat::Fault, clock_.now(), "lock-up at 0x%08X (%s)", pc, why.c_str());
}

void CoreExceptions::found_stuck(uint32_t pc) {
  halted_ = true;
  fault_.stuck = true;
  fault_.exception = ipsr_;
  // After a HardFault its own line has said what happened; the loop it
  // ends in is only reported when it is the first sign of trouble.
  if (fault_.faulted) return;
  const Time at = clock_.time_of_cycle(clock_.cycles());
  fault_.pc = pc;
  fault_.at = at;
  note_state(pc);
  if (records_on_)
    record();
  else
    ctx_.trace.emit(TraceCat::Fault, at, "stuck in the %s handler's endless loop at 0x%08X", exception_name(ipsr_), pc);
}

void CoreExceptions::note_state(uint32_t pc) {
  for (int r = 0; r < 15; ++r) fault_.regs[r] = regs_.reg(r);
  fault_.regs[15] = pc;
  fault_.xpsr = regs_.xpsr();
  fault_.primask = regs_.primask();
  fault_.active = ipsr_;
  fault_.active_mask = sc_.active_mask();
}

// The stack words the report walks: from the lower of SP and the frame,
// a frame beyond the most it follows return addresses up (fault_report.h).
void CoreExceptions::record() {
  constexpr uint32_t kStackBytes = 4096 + 64;
  FaultRecord r;
  r.fault = fault_;
  r.stack_top = bus_.flash_word(CoreBus::kImageBase);
  uint32_t from = fault_.regs[13];
  if (fault_.frame && fault_.frame < from) from = fault_.frame;
  from &= ~3u;
  r.stack_from = from;
  if (CoreBus::in_ram(from)) {
    const uint32_t off = from - CoreBus::kRamBase;
    r.stack.resize(std::min(CoreBus::kRamSize - off, kStackBytes) / 4);
    std::memcpy(r.stack.data(), bus_.ram() + off, r.stack.size() * 4);
  }
  records_.push_back(std::move(r));
}

// --- snapshots --------------------------------------------------------------------------

CoreExceptions::Snapshot CoreExceptions::snapshot() const {
  return Snapshot{ipsr_, sleeping_, halted_, fault_, faults_, thumb_clear_cause_, sc_.snapshot()};
}

void CoreExceptions::restore(const Snapshot& x) {
  ipsr_ = x.ipsr;
  sleeping_ = x.sleeping;
  halted_ = x.halted;
  fault_ = x.fault;
  faults_ = x.faults;
  thumb_clear_cause_ = x.thumb_clear_cause;
  control_written_ = false;
  records_.clear();
  sc_.restore(x.sc);
}

void CoreExceptions::reset() {
  fault_ = FaultInfo{};
  faults_ = 0;
  halted_ = false;
  sleeping_ = false;
  control_written_ = false;
  records_.clear();
  sc_.reset();
  thumb_clear_cause_ = "reset vector with the Thumb bit clear";
}

}  // namespace sim
