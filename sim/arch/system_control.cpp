/*
 * Models the core's system control space: exception enables, pending and active bits, priorities
 * and the SysTick counter. Enable, pending and active sets are bit masks, and a set pending bit
 * becomes an exception to take once preempting() finds it beats the priority the core runs at;
 * activate() then moves it to the active set. SysTick is not ticked cycle by cycle: its value is
 * computed from the cycle at which it reaches zero, and one scheduled event stands for the next
 * crossing. A change to a running count therefore goes through start_count(), which moves that
 * cycle and the event together.
 */
#include "arch/system_control.h"

#include <algorithm>

namespace sim {

using namespace scs;

SystemControl::SystemControl(Context& ctx, CoreClock& clock) : ctx_(ctx), clock_(clock) {}

// The event is cancelled while its handle is still known; clearing the handle first would leave a
// crossing from before the reset to fire. Emptying reported_ lets each message appear once more.
void SystemControl::reset() {
  if (zero_event_) ctx_.events.cancel(zero_event_);
  zero_event_ = 0;
  next_zero_ = 0;
  s_ = State{};
  current_ = 0;
  reported_.clear();
  tell_pend();
}

// --- exception state ------------------------------------------------------------

int SystemControl::priority(int n) const {
  if (n == exc::kNmi) return -2;
  if (n == exc::kHardFault) return -1;
  return s_.prio[n];
}

void SystemControl::set_pending(int n) {
  s_.pending |= bit(n);
  notify();
}

// An exception pended again while active holds both bits, so it can be taken again later.
void SystemControl::activate(int n) {
  s_.active |= bit(n);
  s_.pending &= ~bit(n);
}

// Lower numbers are more urgent. With nothing active the result is 256, below the urgency of any
// 8-bit priority, so any enabled pending exception can preempt. PRIMASK caps the result at 0,
// which still lets NMI (-2) and HardFault (-1) through.
int SystemControl::execution_priority(bool primask) const {
  int p = 256;
  for (uint64_t a = s_.active; a != 0; a &= a - 1) p = std::min(p, priority(__builtin_ctzll(a)));
  if (primask) p = std::min(p, 0);
  return p;
}

// Returns 0 when nothing may preempt. The low 16 exceptions ignore the enable mask. The comparison
// is strict and bits are scanned upwards, so an equal priority never preempts and ties go to the
// lower number: with 17 and 20 pending at 64, 17 is returned at execution priority 256, and 0 at
// execution priority 64.
int SystemControl::preempting(int exec_priority) const {
  const uint64_t enabled = 0xFFFFull | (static_cast<uint64_t>(s_.enabled) << exc::kIrq0);
  int best = 0, best_prio = exec_priority;
  for (uint64_t p = s_.pending & enabled; p != 0; p &= p - 1) {
    const int n = __builtin_ctzll(p);
    if (priority(n) < best_prio) {
      best = n;
      best_prio = priority(n);
    }
  }
  return best;
}

// 1000 lies above every priority, so PRIMASK and active handlers are left out of account, but
// disabled interrupts still do not count.
int SystemControl::highest_pending() const { return preempting(1000); }

// --- SysTick ----------------------------------------------------------------------

uint32_t SystemControl::value_at(uint64_t cycle) const {
  if (!counting()) return s_.frozen;
  if (cycle < s_.zero_cycle) return static_cast<uint32_t>(s_.zero_cycle - cycle);
  if (s_.load == 0) return 0;
  // The period is load + 1 cycles, as zero takes a cycle of its own. With load 3 and zero_cycle
  // 100, cycles 100 to 105 give 0, 3, 2, 1, 0, 3.
  const uint64_t d = cycle - s_.zero_cycle;
  if (d == 0) return 0;
  return s_.load - static_cast<uint32_t>((d - 1) % (static_cast<uint64_t>(s_.load) + 1));
}

// Counts down from `value` at `cycle`: a count above zero reaches zero (a
// crossing); a count of zero reloads on the next cycle without one.
void SystemControl::start_count(uint64_t cycle, uint32_t value) {
  if (zero_event_) ctx_.events.cancel(zero_event_);
  zero_event_ = 0;
  if (value > 0) {
    s_.zero_cycle = cycle + value;
    schedule_zero(s_.zero_cycle);
  } else {
    s_.zero_cycle = cycle;
    // With load 3 and a start from zero at cycle 50, the count is 3 at cycle 51 and the first
    // crossing comes at 54. With load 0 it stays at zero and needs no event.
    if (s_.load > 0) schedule_zero(cycle + s_.load + 1);
  }
  tell_pend();
}

void SystemControl::schedule_zero(uint64_t cycle) {
  if (zero_event_) ctx_.events.cancel(zero_event_);
  next_zero_ = cycle;
  zero_event_ = ctx_.events.schedule(
      clock_.time_of_cycle(cycle), [this] { on_zero(); }, event_tag(0));
  tell_pend();
}

// The crossing keeps its cycle; only the simulated time of that cycle is worked out again.
void SystemControl::reschedule() {
  if (zero_event_ && ctx_.events.pending(zero_event_)) schedule_zero(next_zero_);
}

void SystemControl::on_zero() {
  zero_event_ = 0;
  // Takes the planned cycle, not the current time, so that successive periods do not drift.
  s_.zero_cycle = next_zero_;
  s_.countflag = true;
  ctx_.state_changed();
  if (s_.load > 0)
    schedule_zero(s_.zero_cycle + s_.load + 1);
  else
    tell_pend();
  if (s_.csr & kCsrTickint) set_pending(exc::kSysTick);
}

// --- registers --------------------------------------------------------------------

void SystemControl::report(uint32_t offset, const char* what) {
  // Once per offset, whatever the message: after a reported read, a write to the same offset is
  // silent.
  if (reported_.insert(offset).second) ctx_.guest_error("SCS: %s at 0xE000E%03X (reported once)", what, offset);
}

uint32_t SystemControl::read(uint32_t offset, unsigned /*size*/) { return read_word(offset, true); }

// Gives the whole word around the offset and leaves COUNTFLAG as it is, with nothing reported.
uint32_t SystemControl::peek(uint32_t offset, unsigned /*size*/) { return read_word(offset & ~3u, false); }

uint32_t SystemControl::read_word(uint32_t offset, bool effects) {
  switch (offset) {
    case kSystCsr: {  // CTRL: reading clears COUNTFLAG
      const uint32_t v = s_.csr | (s_.countflag ? kCsrCountflag : 0);
      if (!effects) return v;
      if (s_.countflag) ctx_.state_changed();
      s_.countflag = false;
      return v;
    }
    case kSystRvr: return s_.load;  // LOAD
    case kSystCvr:                  // VAL: changes every cycle while counting
      if (effects && counting()) ctx_.state_changed();
      return value_at(clock_.cycles_now());
    case kSystCalib: return kCalibValue;  // CALIB: no reference clock, no calibration value
    case kIser:                           // ISER
    case kIcer:                           // ICER
      return s_.enabled;
    case kIspr:  // ISPR
    case kIcpr:  // ICPR
      return static_cast<uint32_t>(s_.pending >> exc::kIrq0);
    case kCpuid: return kCpuidValue;  // CPUID
    case kIcsr: {                     // ICSR
      uint32_t v = static_cast<uint32_t>(current_) & 0x1FF;
      if (pending(exc::kNmi)) v |= kIcsrNmiPendSet;
      if (pending(exc::kPendSv)) v |= kIcsrPendSvSet;
      if (pending(exc::kSysTick)) v |= kIcsrPendStSet;
      // Counts disabled interrupts too, whereas the exception number placed at bit 12 comes from
      // enabled ones only.
      if (s_.pending >> exc::kIrq0) v |= kIcsrIsrPending;
      v |= (static_cast<uint32_t>(highest_pending()) & 0x1FF) << 12;
      return v;
    }
    case kVtor: return 0;  // not on this core
    case kAircr: return kAircrRead;
    case kScr: return s_.scr;
    case kCcr: return kCcrValue;
    case kShpr2: return static_cast<uint32_t>(s_.prio[exc::kSvc]) << 24;  // SHP[0]
    case kShpr3:                                                          // SHP[1]
      return (static_cast<uint32_t>(s_.prio[exc::kSysTick]) << 24) |
             (static_cast<uint32_t>(s_.prio[exc::kPendSv]) << 16);
    case kShcsr: return 0;
    default:
      if (offset >= kIpr0 && offset <= kIpr7) {  // IP[0..7]
        // One byte per interrupt: the word at kIpr0 + 4 holds interrupts 4 to 7.
        const int n = exc::kIrq0 + static_cast<int>(offset - kIpr0);
        return static_cast<uint32_t>(s_.prio[n]) | (static_cast<uint32_t>(s_.prio[n + 1]) << 8) |
               (static_cast<uint32_t>(s_.prio[n + 2]) << 16) | (static_cast<uint32_t>(s_.prio[n + 3]) << 24);
      }
      if (effects) report(offset, "read of a reserved word");
      return 0;
  }
}

void SystemControl::write(uint32_t offset, uint32_t value, unsigned /*size*/) {
  const uint64_t now = clock_.cycles_now();
  switch (offset) {
    case kSystCsr: {  // CTRL
      // CLKSOURCE reads as one: there is no reference clock to select.
      const uint32_t v = (value & (kCsrEnable | kCsrTickint)) | kCsrClksource;
      if (!(value & kCsrClksource))
        report(offset, "SysTick CLKSOURCE 0 written: there is no reference clock (ignored)");
      const bool was = counting();
      if (was && !(v & kCsrEnable)) {
        // Must come before csr changes: once counting stops, value_at() returns frozen itself.
        // Enabling again resumes from this value.
        s_.frozen = value_at(now);
        if (zero_event_) ctx_.events.cancel(zero_event_);
        zero_event_ = 0;
        s_.csr = v;
      } else if (!was && (v & kCsrEnable)) {
        s_.csr = v;
        start_count(now, s_.frozen);
      } else {
        s_.csr = v;
      }
      tell_pend();  // TICKINT may have changed alone
      ctx_.state_changed();
      return;
    }
    case kSystRvr: {  // LOAD: takes effect at the next reload
      // Read under the old load, since after a crossing the value depends on it. A count at 5
      // whose load changes from 9 to 3 still runs down to 0 and only then reloads 3.
      const uint32_t current = value_at(now);
      s_.load = value & 0xFFFFFF;
      if (counting()) start_count(now, current);
      return;
    }
    case kSystCvr:  // VAL: any write clears the count and COUNTFLAG
      s_.countflag = false;
      if (counting())
        start_count(now, 0);
      else
        s_.frozen = 0;
      ctx_.state_changed();
      return;
    case kSystCalib: return;  // read-only
    case kIser:               // ISER
      s_.enabled |= value;
      notify();
      return;
    // Disabling leaves the pending bit set, so the interrupt can be taken once enabled again. It
    // adds no candidate for preempting(), hence no notify().
    case kIcer: s_.enabled &= ~value; return;  // ICER
    case kIspr:                                // ISPR
      s_.pending |= static_cast<uint64_t>(value) << exc::kIrq0;
      notify();
      return;
    case kIcpr: s_.pending &= ~(static_cast<uint64_t>(value) << exc::kIrq0); return;  // ICPR
    case kCpuid: return;                                                              // read-only
    case kIcsr:                                                                       // ICSR
      // Clears come before sets, so a write with both bits for one exception leaves it pending.
      if (value & kIcsrPendSvClr) s_.pending &= ~bit(exc::kPendSv);
      if (value & kIcsrPendStClr) s_.pending &= ~bit(exc::kSysTick);
      if (value & kIcsrNmiPendSet) s_.pending |= bit(exc::kNmi);
      if (value & kIcsrPendSvSet) s_.pending |= bit(exc::kPendSv);
      if (value & kIcsrPendStSet) s_.pending |= bit(exc::kSysTick);
      notify();
      return;
    case kVtor: report(offset, "write to VTOR, which this core does not have"); return;
    case kAircr:  // AIRCR
      if ((value >> 16) == 0x05FA && (value & 4)) report(offset, "system reset request (not modelled)");
      return;
    case kScr: s_.scr = value & 0x16; return;  // SCR
    case kCcr: return;                         // read-only
    case kShpr2:                               // SHP[0]
      // Bits outside kPrioMask are dropped and read back as zero. A new priority can let an
      // already pending exception preempt, hence the notify().
      s_.prio[exc::kSvc] = static_cast<uint8_t>((value >> 24) & kPrioMask);
      notify();
      return;
    case kShpr3:  // SHP[1]
      s_.prio[exc::kPendSv] = static_cast<uint8_t>((value >> 16) & kPrioMask);
      s_.prio[exc::kSysTick] = static_cast<uint8_t>((value >> 24) & kPrioMask);
      notify();
      return;
    case kShcsr: report(offset, "write to SHCSR (debug only)"); return;
    default:
      if (offset >= kIpr0 && offset <= kIpr7) {  // IP[0..7]
        const int n = exc::kIrq0 + static_cast<int>(offset - kIpr0);
        for (int k = 0; k < 4; ++k) s_.prio[n + k] = static_cast<uint8_t>((value >> (8 * k)) & kPrioMask);
        notify();
        return;
      }
      report(offset, "write to a reserved word");
      return;
  }
}

}  // namespace sim
