// Courses of the core: a stretch it computes on its own, recorded once from
// a snapshot and followed by later runs from the same snapshot (see
// "a stretch the core computes on its own" in core_m0.h).
#include <algorithm>
#include <stdexcept>

#include "arch/core_m0.h"

namespace sim {

std::vector<uint64_t> CoreM0::course_stops(Time limit) {
  std::vector<uint64_t> stops;
  if (in_run_ || !pristine_ || debug_watching() || debug_.stopped || exceptions_.halted() || exceptions_.sleeping())
    return stops;
  stops.push_back(clock_.cycles());
  const int ipsr0 = exceptions_.ipsr();
  const uint32_t primask0 = regs_.primask(), control0 = regs_.read(UC_ARM_REG_CONTROL);
  while (now() < limit) {
    const uint64_t outside = outside_, skipped = clock_.skipped_cycles();
    const uint32_t faults = exceptions_.faults();
    run(now() + 1);  // to the next block boundary
    if (outside_ != outside || clock_.skipped_cycles() != skipped || exceptions_.faults() != faults ||
        exceptions_.halted() || exceptions_.sleeping() || exceptions_.ipsr() != ipsr0 || regs_.primask() != primask0 ||
        regs_.read(UC_ARM_REG_CONTROL) != control0)
      break;  // the block from the last boundary met the outside
    stops.push_back(clock_.cycles());
  }
  return stops;
}

std::shared_ptr<const CoreM0::Course> CoreM0::make_course(std::vector<uint64_t> stops, Snapshot end) const {
  if (!pristine_ || stops.size() < 2 || stops.front() != clock_.cycles() || end.clock.cycles != stops.back())
    return nullptr;
  auto c = std::make_shared<Course>();
  c->from = pristine_;
  c->stops = std::move(stops);
  c->sc = exceptions_.system_control().snapshot();
  c->end = std::move(end);
  return c;
}

bool CoreM0::follow(std::shared_ptr<const Course> course) {
  if (!course || in_run_ || course_ || pristine_ != course->from || clock_.cycles() != course->stops.front() ||
      debug_watching() || debug_.stopped || exceptions_.halted() || exceptions_.sleeping())
    return false;
  course_ = std::move(course);
  course_at_ = 0;
  return true;
}

// A run while the board follows the course: the events run at the block
// boundaries where the core would meet them (with the cycle count of the
// boundary, as when the core runs them there), and the run ends at the
// boundary where the core would have stopped.  An exception pending after
// the events at a boundary, or a change of the clock, is for the core to
// deal with: it is brought there and the run goes on as usual.
StopReason CoreM0::along(Time limit) {
  const std::shared_ptr<const Course> c = course_;
  const std::vector<uint64_t>& stops = c->stops;
  const size_t last = stops.size() - 1;
  const uint64_t epoch = clock_.anchor_epoch();
  const auto events_at = [&](size_t k) {
    course_at_ = k;
    clock_.set_cycles(stops[k]);
    along_events_ = true;
    run_events();
    along_events_ = false;
    return course_ && exceptions_.system_control().highest_pending() == 0 && clock_.anchor_epoch() == epoch;
  };
  const auto leave = [&] {
    settle();
    return run(limit);
  };
  if (!events_at(course_at_)) return leave();
  if (now() >= limit) return StopReason::TimeReached;
  const auto first = stops.begin();
  const size_t stop =
      static_cast<size_t>(std::lower_bound(first + course_at_ + 1, stops.end(), clock_.cycle_at(limit)) - first);
  const size_t to = std::min(stop, last);
  while (ctx_.events.next_time() <= clock_.time_of_cycle(stops[to])) {
    const uint64_t due = clock_.cycle_at(ctx_.events.next_time());
    const auto k = std::lower_bound(first + course_at_ + 1, first + to + 1, due) - first;
    if (!events_at(static_cast<size_t>(k))) return leave();
  }
  course_at_ = to;
  clock_.set_cycles(stops[to]);
  ctx_.set_now(now());
  if (stop <= last) return StopReason::TimeReached;
  // Past its end: the core's state there, the peripherals' as they are.
  course_.reset();
  take_course_end(c->end);
  return run(limit);
}

// The core alone from the course's start to where the board stands on it,
// in the surroundings it was recorded in: no events, the system control
// space as it was then.  Both are the board's again afterwards.
void CoreM0::catch_up() {
  const std::shared_ptr<const Course> c = std::move(course_);
  course_.reset();
  const uint64_t target = c->stops[course_at_];
  clock_.set_cycles(c->stops.front());
  if (target == clock_.cycles()) return;
  if (running_ || along_events_)
    throw std::logic_error("core: its state was asked for by a listener while the board follows a course");
  EventQueue events = std::move(ctx_.events);
  ctx_.events = EventQueue{};
  SystemControl& scs = exceptions_.system_control();
  const SystemControl::Snapshot sc = scs.snapshot();
  scs.restore(c->sc);
  run(clock_.time_of_cycle(target));
  scs.restore(sc);
  ctx_.events = std::move(events);
  ctx_.set_now(now());
  if (clock_.cycles() != target) throw std::logic_error("core: the course went another way when run again");
}

void CoreM0::take_course_end(const Snapshot& end) {
  SystemControl& scs = exceptions_.system_control();
  const SystemControl::Snapshot sc = scs.snapshot();
  CoreBus::History history = bus_.take_history();
  put_back(end);
  scs.restore(sc);
  bus_.put_history(std::move(history));
  // The idle watch's epoch was the recording's: the watch starts over.
  forget_idle();
}

}  // namespace sim
