// Watchdog timer model; see wdt.h for what is modelled and the choices made.
#include "chip/wdt.h"

#include <cstdio>

namespace sim {

namespace {

using regs::lane_mask;

constexpr uint32_t kId = regs::reset_value(wdt::kRegs, "ID");
// CTR writes are masked with this in write_word(), so a bit outside it is never stored.
constexpr uint32_t kCtrBits = regs::writable(wdt::kRegs, "CTR");
constexpr uint32_t kEnable = regs::field(wdt::kRegs, "CTR", "ENB").mask();
constexpr uint32_t kPrewarning = regs::field(wdt::kRegs, "CTR", "PRE").mask();
constexpr uint32_t kAlarmClear = regs::field(wdt::kRegs, "WDTCLR", "ALMC").mask();

// Counts of the 32.768 kHz clock within `t`: the last k whose time
// (k x 30517578.125 ps, rounded) is at or before t.
uint64_t counts_in(Time t) {
  // The product needs 128 bits: t x 32768 passes 64 bits at 2^49 ps, about 563 s. The division
  // truncates while cycles_to_time() rounds, so the loops correct the estimate: at t = 30517578 it
  // gives 0, and the first loop raises it to 1.
  uint64_t k = static_cast<uint64_t>(static_cast<unsigned __int128>(t) * Wdt::kClockHz / kPicosPerSecond);
  while (cycles_to_time(k + 1, Wdt::kClockHz) <= t) ++k;
  while (k > 0 && cycles_to_time(k, Wdt::kClockHz) > t) --k;
  return k;
}

const char* reg_name(uint32_t offset) {
  const regs::RegInfo* r = regs::find_reg(wdt::kRegs, offset);
  return r ? r->name : "a reserved word";
}

}  // namespace

Wdt::Wdt(Context& ctx) : ctx_(ctx) {}

bool Wdt::counting() const { return (s_.ctr & kEnable) != 0; }

uint32_t Wdt::count() const {
  // While stopped, `from` is the count itself. While running, the sum wraps at 32 bits as the
  // register does.
  if (!counting()) return s_.from;
  return s_.from + static_cast<uint32_t>(counts_in(ctx_.now() - s_.from_time));
}

// The count goes on from `from`, now.
void Wdt::restart(uint32_t from) {
  // Both fields must be set before schedule_timeout(), which works from them.
  s_.from = from;
  s_.from_time = ctx_.now();
  schedule_timeout();
}

// The time-out is where the count passes WUB: count WUB + 1, or the wrap
// after 0xFFFFFFFF.
void Wdt::schedule_timeout() {
  // Cancelling first keeps at most one time-out pending.
  if (s_.timeout) ctx_.events.cancel(s_.timeout);
  s_.timeout = 0;
  if (!counting()) return;
  // This count is kept in 64 bits, not wrapped as in count(), so with WUB 0xFFFFFFFF the limit
  // 0x100000000 can still be reached.
  const uint64_t now_count = s_.from + counts_in(ctx_.now() - s_.from_time);
  const uint64_t past = uint64_t{s_.wub} + 1;
  // From 0 with WUB 9, the event falls 10 counts after from_time, at +305175781 ps. A `from`
  // already past the limit takes the first branch, so the subtraction cannot go below zero.
  const Time at = now_count >= past ? ctx_.now() : s_.from_time + cycles_to_time(past - s_.from, kClockHz);
  s_.timeout = ctx_.events.schedule(
      at, [this] { timeout(); }, event_tag(0));
}

void Wdt::timeout() {
  // The event has left the queue by the time it runs, so its handle is dropped.
  s_.timeout = 0;
  if ((s_.ctr & kPrewarning) && !s_.alarm) {
    s_.alarm = true;
    restart(0);
    ctx_.state_changed();
    return;
  }
  char why[80];
  std::snprintf(why, sizeof why, "time-out, the count passed WUB 0x%08X", s_.wub);
  request_reset(why);
}

void Wdt::service(uint32_t word) {
  char why[80];
  // The word is tested first, so a wrong one asks for a reset at any count. The lower bound is
  // inclusive: with WLB 100, count 100 is accepted and 99 is not.
  if (word != kServiceWord) {
    std::snprintf(why, sizeof why, "service with 0x%08X, not 0x%08X", word, kServiceWord);
  } else if (const uint32_t c = count(); c < s_.wlb) {
    std::snprintf(why, sizeof why, "service at count 0x%08X, below WLB 0x%08X", c, s_.wlb);
  } else {
    restart(0);
    return;
  }
  request_reset(why);
}

void Wdt::request_reset(const char* why) {
  ctx_.guest_error("WDT: %s: system reset request, not modelled; the watchdog alone starts again from reset", why);
  reset();
}

uint32_t Wdt::read_word(uint32_t offset, bool effects) {
  switch (offset) {
    case Reg::ID: return kId;
    case Reg::CTR: return s_.ctr;
    case Reg::TIM:
      if (effects && counting()) ctx_.state_changed();  // moves without an event: a poll of it is never idle
      return count();
    case Reg::WLB: return s_.wlb;
    case Reg::WUB: return s_.wub;
    case Reg::WDTSTS: return s_.alarm ? 1 : 0;
    default: return 0;  // SRV, WDTCLR: write-only
  }
}

uint32_t Wdt::read(uint32_t offset, unsigned size) {
  // The whole word is read, then its lanes are moved down: a byte read at 0x15 returns bits 15:8
  // of WUB.
  return (read_word(offset & ~3u, true) & lane_mask(offset, size)) >> (8 * (offset & 3));
}

uint32_t Wdt::peek(uint32_t offset, unsigned size) {
  return (read_word(offset & ~3u, false) & lane_mask(offset, size)) >> (8 * (offset & 3));
}

bool Wdt::read_is_pure(uint32_t offset) const { return (offset & ~3u) != Reg::TIM; }

bool Wdt::read_changes_alone(uint32_t offset) const { return (offset & ~3u) == Reg::TIM && counting(); }

void Wdt::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t base = offset & ~3u;
  const uint32_t mask = lane_mask(offset, size);
  uint32_t kept = 0;  // the lanes not written: the stored value, or 0 for the action registers
  if (base == Reg::CTR) kept = s_.ctr;
  if (base == Reg::WLB) kept = s_.wlb;
  if (base == Reg::WUB) kept = s_.wub;
  // Writing byte 0x12 at 0x15 while WUB is 0xFFFFFFFF gives 0xFFFF12FF.
  const uint32_t word = (kept & ~mask) | ((value << (8 * (offset & 3))) & mask);
  if (ctx_.gated(Gate::WDT)) {
    ctx_.guest_error("WDT: write of 0x%08X to %s ignored, module clock gated", word, reg_name(base));
    return;
  }
  write_word(base, word);
}

void Wdt::write_word(uint32_t offset, uint32_t value) {
  switch (offset) {
    case Reg::CTR: {
      // The count must be taken before CTR changes, because count() looks at the old ENB. Clearing
      // ENB first would lose the counts since from_time.
      const uint32_t c = count();
      s_.ctr = value & kCtrBits;
      restart(c);
      return;
    }
    case Reg::SRV: service(value); return;
    // WLB matters only when a service arrives, so the event stays as it is.
    case Reg::WLB: s_.wlb = value; return;
    case Reg::WUB:
      s_.wub = value;
      schedule_timeout();
      return;
    case Reg::WDTCLR:
      // With the alarm cleared, the next time-out under PRE raises it again instead of asking for
      // a reset. The count is not touched.
      if (value & kAlarmClear) s_.alarm = false;
      return;
    default: ctx_.guest_error("WDT: write of 0x%08X to read-only %s ignored", value, reg_name(offset)); return;
  }
}

void Wdt::reset() {
  // The cancel must come before the state is wiped, or the handle is lost and the old event still
  // calls timeout().
  if (s_.timeout) ctx_.events.cancel(s_.timeout);
  s_ = State{};
  ctx_.state_changed();
}

}  // namespace sim
