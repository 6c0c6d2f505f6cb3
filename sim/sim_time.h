// Simulated time and the board's one event queue.
//
// Time is counted in picoseconds from power-on.  Every model that needs a
// future action (a bit edge on a serial line, a timer period end, the core
// timer reaching zero) asks the queue for a callback at an absolute time;
// events at the same time run in the order they were scheduled, so a run is
// deterministic whatever the host does.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_set>
#include <vector>

namespace sim {

using Time = uint64_t;  // picoseconds since power-on
constexpr Time kNever = UINT64_MAX;
constexpr Time kPicosPerSecond = 1'000'000'000'000ull;
constexpr Time kPicosPerMilli = 1'000'000'000ull;
constexpr Time kPicosPerMicro = 1'000'000ull;
constexpr Time kPicosPerNano = 1'000ull;

constexpr Time seconds(double s) { return static_cast<Time>(s * 1e12 + 0.5); }
constexpr Time millis(uint64_t ms) { return ms * kPicosPerMilli; }
constexpr Time micros(uint64_t us) { return us * kPicosPerMicro; }
constexpr double to_seconds(Time t) { return static_cast<double>(t) * 1e-12; }

// Duration of `count` periods of a clock of `hz`, rounded to the picosecond.
// Computed from the start of the count so that long runs do not drift.
constexpr Time cycles_to_time(uint64_t count, uint64_t hz) {
  const unsigned __int128 ps = static_cast<unsigned __int128>(count) * kPicosPerSecond;
  return static_cast<Time>((ps + hz / 2) / hz);
}

class EventQueue {
 public:
  using Id = uint64_t;
  using Action = std::function<void()>;

  // Calls `action` once simulated time reaches `at`.  Returns a handle for
  // cancel().  An event scheduled in the past runs at the next dispatch.
  Id schedule(Time at, Action action) {
    const Id id = ++last_id_;
    heap_.push(Entry{at, id, std::move(action)});
    pending_.insert(id);
    return id;
  }

  // Forgets a scheduled event; false when it already ran or was cancelled.
  // Id 0 is never a valid handle.
  bool cancel(Id id) { return pending_.erase(id) != 0; }

  bool pending(Id id) const { return pending_.count(id) != 0; }

  // Time of the earliest pending event, kNever when there is none.
  Time next_time() {
    drop_cancelled();
    return heap_.empty() ? kNever : heap_.top().at;
  }

  // Runs every event due at or before `now`, earliest first (scheduling
  // order among equal times), including events that the actions themselves
  // schedule within that window.  `set_clock(t)` is called with each event's
  // own time before its action runs.
  template <class SetClock>
  void run_due(Time now, SetClock&& set_clock) {
    for (;;) {
      drop_cancelled();
      if (heap_.empty() || heap_.top().at > now) return;
      Entry e = std::move(const_cast<Entry&>(heap_.top()));
      heap_.pop();
      pending_.erase(e.id);
      set_clock(e.at);
      e.action();
    }
  }

  bool empty() {
    drop_cancelled();
    return heap_.empty();
  }

  void clear() {
    heap_ = {};
    pending_.clear();
  }

 private:
  struct Entry {
    Time at;
    Id id;
    Action action;
    bool operator>(const Entry& o) const { return at != o.at ? at > o.at : id > o.id; }
  };

  void drop_cancelled() {
    while (!heap_.empty() && pending_.count(heap_.top().id) == 0) heap_.pop();
  }

  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
  std::unordered_set<Id> pending_;
  Id last_id_ = 0;
};

}  // namespace sim
