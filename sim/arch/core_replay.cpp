// The core's recorded replay; see core_replay.h.
#include "arch/core_replay.h"

#include <algorithm>
#include <stdexcept>

#include "arch/core_m0.h"

namespace sim {

std::vector<uint64_t> CoreReplay::boundaries(Time limit) {
  CoreM0& c = core_;
  CoreExceptions& ex = c.exceptions_;
  std::vector<uint64_t> stops;
  if (c.in_run_ || !pristine_ || (c.counts_ && c.counts_->counting()) || c.debug_.watching() || c.debug_.stopped() ||
      ex.halted() || ex.sleeping())
    return stops;
  stops.push_back(c.clock_.cycles());
  const int ipsr0 = ex.ipsr();
  const uint32_t primask0 = c.regs_.primask(), control0 = c.regs_.read(UC_ARM_REG_CONTROL);
  while (c.now() < limit) {
    const uint64_t outside = outside_, skipped = c.clock_.skipped_cycles();
    const uint32_t faults = ex.faults();
    c.run(c.now() + 1);  // to the next block boundary
    if (outside_ != outside || c.clock_.skipped_cycles() != skipped || ex.faults() != faults || ex.halted() ||
        ex.sleeping() || ex.ipsr() != ipsr0 || c.regs_.primask() != primask0 ||
        c.regs_.read(UC_ARM_REG_CONTROL) != control0)
      break;  // the block from the last boundary met the outside
    stops.push_back(c.clock_.cycles());
  }
  return stops;
}

std::shared_ptr<const CoreReplay::Recording> CoreReplay::record(std::vector<uint64_t> stops, CoreSnapshot end) const {
  if (!pristine_ || stops.size() < 2 || stops.front() != core_.clock_.cycles() || end.clock.cycles != stops.back())
    return nullptr;
  auto r = std::make_shared<Recording>();
  r->from = pristine_;
  r->stops = std::move(stops);
  r->sc = core_.exceptions_.system_control().snapshot();
  r->end = std::move(end);
  return r;
}

bool CoreReplay::start(std::shared_ptr<const Recording> recording) {
  const CoreM0& c = core_;
  if (!recording || c.in_run_ || recording_ || (c.counts_ && c.counts_->counting()) || pristine_ != recording->from ||
      c.clock_.cycles() != recording->stops.front() || c.debug_.watching() || c.debug_.stopped() ||
      c.exceptions_.halted() || c.exceptions_.sleeping())
    return false;
  recording_ = std::move(recording);
  at_ = 0;
  return true;
}

// The events run at the block boundaries where the core would meet them
// (with the cycle count of the boundary, as when the core runs them there),
// and the run ends at the boundary where the core would have stopped.  An
// exception pending after the events at a boundary, or a change of the
// clock, is for the core to deal with: it is brought there and the run goes
// on as usual; so is a SysTick that falls due inside a recorded block (the
// core lands it there, core_landing.h), from the boundary before it.
StopReason CoreReplay::run(Time limit) {
  CoreM0& c = core_;
  CycleClock& clock = c.clock_;
  Context& ctx = c.ctx_;
  const std::shared_ptr<const Recording> r = recording_;
  const std::vector<uint64_t>& stops = r->stops;
  const size_t last = stops.size() - 1;
  const uint64_t epoch = clock.anchor_epoch();
  const auto events_at = [&](size_t k) {
    at_ = k;
    clock.set_cycles(stops[k]);
    in_events_ = true;
    c.run_events();
    in_events_ = false;
    return recording_ && c.exceptions_.system_control().highest_pending() == 0 && clock.anchor_epoch() == epoch;
  };
  const auto leave = [&] {
    settle();
    return c.run(limit);
  };
  if (!events_at(at_)) return leave();
  if (c.now() >= limit) return StopReason::TimeReached;
  const auto first = stops.begin();
  const size_t stop =
      static_cast<size_t>(std::lower_bound(first + at_ + 1, stops.end(), clock.cycle_at(limit)) - first);
  size_t to = std::min(stop, last);
  // SysTick falling due inside a recorded block is taken inside it: the
  // core runs that block itself, from the boundary before it.
  const size_t pend_at = static_cast<size_t>(std::lower_bound(first + at_ + 1, first + to + 1, clock.pend()) - first);
  const bool lands_inside = pend_at <= to && stops[pend_at] != clock.pend();
  if (lands_inside) to = pend_at - 1;
  while (ctx.events.next_time() <= clock.time_of_cycle(stops[to])) {
    const uint64_t due = clock.cycle_at(ctx.events.next_time());
    const auto k = std::lower_bound(first + at_ + 1, first + to + 1, due) - first;
    if (!events_at(static_cast<size_t>(k))) return leave();
  }
  at_ = to;
  clock.set_cycles(stops[to]);
  ctx.set_now(c.now());
  if (lands_inside) return leave();
  if (stop <= last) return StopReason::TimeReached;
  // Past its end: the core's state there, the peripherals' as they are.
  recording_.reset();
  take_end(r->end);
  return c.run(limit);
}

// The core alone from the replay's start to where the board stands on it,
// in the surroundings it was recorded in: no events, the system control
// space as it was then.  Both are the board's again afterwards.
void CoreReplay::catch_up() {
  CoreM0& c = core_;
  const std::shared_ptr<const Recording> r = std::move(recording_);
  recording_.reset();
  const uint64_t target = r->stops[at_];
  c.clock_.set_cycles(r->stops.front());
  if (target == c.clock_.cycles()) return;
  if (c.running_ || in_events_)
    throw std::logic_error("core: its state was asked for by a listener while the board replays it");
  EventQueue events = std::move(c.ctx_.events);
  c.ctx_.events = EventQueue{};
  SystemControl& scs = c.exceptions_.system_control();
  const SystemControl::Snapshot sc = scs.snapshot();
  scs.restore(r->sc);
  c.run(c.clock_.time_of_cycle(target));
  scs.restore(sc);
  c.ctx_.events = std::move(events);
  c.ctx_.set_now(c.now());
  if (c.clock_.cycles() != target) throw std::logic_error("core: the replay went another way when run again");
}

void CoreReplay::take_end(const CoreSnapshot& end) {
  CoreM0& c = core_;
  SystemControl& scs = c.exceptions_.system_control();
  const SystemControl::Snapshot sc = scs.snapshot();
  CoreBus::History history = c.bus_.take_history();
  c.put_back(end);
  scs.restore(sc);
  c.bus_.put_history(std::move(history));
  // The idle watch's epoch was the recording's: the watch starts over.
  c.forget_idle();
}

}  // namespace sim
