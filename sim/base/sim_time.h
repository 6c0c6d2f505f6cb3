// Simulated time and the board's one event queue.
//
// Time is counted in picoseconds from power-on.  Every model that needs a
// future action (a bit edge on a serial line, a timer period end, the core
// timer reaching zero) asks the queue for a callback at an absolute time;
// events at the same time run in the order they were scheduled, so a run is
// deterministic whatever the host does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "base/byte_form.h"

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
// Computed from the start of the count so that long runs do not drift.  A
// clock whose period is a whole number of picoseconds (32 MHz: 31250 ps)
// takes a multiplication instead of the 128-bit division.
constexpr Time cycles_to_time(uint64_t count, uint64_t hz) {
  if (kPicosPerSecond % hz == 0) return count * (kPicosPerSecond / hz);
  const unsigned __int128 ps = static_cast<unsigned __int128>(count) * kPicosPerSecond;
  return static_cast<Time>((ps + hz / 2) / hz);
}

// The board's event queue.  Each scheduled event holds a slot of a pool
// (its action, and the generation that the handle names); a list of small
// records, kept in order of time and scheduling, refers to the slots.  The
// list is short (a handful of peripherals with an event each) and a new
// event mostly goes near its end, so it is kept sorted by insertion from
// the end; the earliest record is taken from the front by moving a start
// index.  Cancelling frees the slot at once: its record no longer matches
// the slot and is dropped when it comes to the front.
// What names a scheduled event where its action cannot be kept (in a
// snapshot file): the part that scheduled it (its number on the board, 0
// for none), which of its events and an argument.  The part makes the
// action again from these (Part::event_action()).
struct EventTag {
  uint32_t owner = 0;
  uint32_t kind = 0;
  uint64_t arg = 0;
};

class EventQueue {
 public:
  using Id = uint64_t;
  using Action = std::function<void()>;

  // The queue without its actions, each event named by its tag instead:
  // for a snapshot file.  Handles given out stay valid across it.
  struct Named {
    struct Slot {
      uint64_t seq = 0;
      uint64_t generation = 0;
      EventTag tag;
    };
    struct Entry {
      Time at = 0;
      uint64_t seq = 0;
      uint32_t slot = 0;
    };
    std::vector<Slot> slots;
    std::vector<Entry> list;  // pending, in order
    std::vector<uint32_t> free;
    uint64_t last_seq = 0;
  };

  // Calls `action` once simulated time reaches `at`.  Returns a handle for
  // cancel().  An event scheduled in the past runs at the next dispatch.
  Id schedule(Time at, Action action, EventTag tag = {}) {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() > kSlotMask) throw std::length_error("event queue: too many pending events");
      slot = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    s.generation = (s.generation + 1) & kGenerationMask;
    if (s.generation == 0) s.generation = 1;  // handle 0 stays invalid
    s.seq = ++last_seq_;
    s.action = std::move(action);
    s.tag = tag;
    insert(Entry{at, s.seq, slot});
    return (s.generation << kSlotBits) | slot;
  }

  // Forgets a scheduled event; false when it already ran or was cancelled.
  // Id 0 is never a valid handle.
  bool cancel(Id id) {
    Slot* s = live(id);
    if (!s) return false;
    release(static_cast<uint32_t>(id & kSlotMask));
    return true;
  }

  bool pending(Id id) const { return live(id) != nullptr; }

  // Time of the earliest pending event, kNever when there is none.
  Time next_time() {
    drop_cancelled();
    return head_ == list_.size() ? kNever : list_[head_].at;
  }

  // Runs every event due at or before `now`, earliest first (scheduling
  // order among equal times), including events that the actions themselves
  // schedule within that window.  `set_clock(t)` is called with each event's
  // own time before its action runs.
  template <class SetClock>
  void run_due(Time now, SetClock&& set_clock) {
    for (;;) {
      drop_cancelled();
      if (head_ == list_.size() || list_[head_].at > now) return;
      const Entry e = list_[head_++];
      Action action = std::move(slots_[e.slot].action);
      release(e.slot);
      set_clock(e.at);
      action();
    }
  }

  bool empty() {
    drop_cancelled();
    return head_ == list_.size();
  }

  // The queue named; false when a pending event has no tag (its action
  // could not be made again).
  bool named(Named* out) {
    drop_cancelled();
    Named n;
    for (const Slot& s : slots_) {
      n.slots.push_back({s.seq, s.generation, s.seq != 0 ? s.tag : EventTag{}});
      if (s.seq != 0 && s.tag.owner == 0) return false;
    }
    for (size_t i = head_; i < list_.size(); ++i)
      if (slots_[list_[i].slot].seq == list_[i].seq) n.list.push_back({list_[i].at, list_[i].seq, list_[i].slot});
    n.free = free_;
    n.last_seq = last_seq_;
    *out = std::move(n);
    return true;
  }
  // Back from its named form, each action made by `make` from its tag;
  // false (the queue as it was) when the form does not hold together or
  // `make` knows a tag not.
  bool load(const Named& n, const std::function<Action(const EventTag&)>& make) {
    std::vector<Slot> slots(n.slots.size());
    for (size_t i = 0; i < n.slots.size(); ++i) {
      slots[i].seq = n.slots[i].seq;
      slots[i].generation = n.slots[i].generation;
      slots[i].tag = n.slots[i].tag;
      if (slots[i].seq == 0) continue;
      if (slots[i].seq > n.last_seq) return false;
      slots[i].action = make(n.slots[i].tag);
      if (!slots[i].action) return false;
    }
    std::vector<Entry> list;
    for (const auto& e : n.list) {
      if (e.slot >= slots.size() || slots[e.slot].seq != e.seq) return false;
      if (!list.empty() && later(list.back(), Entry{e.at, e.seq, e.slot})) return false;
      list.push_back(Entry{e.at, e.seq, e.slot});
    }
    for (const uint32_t f : n.free)
      if (f >= slots.size() || slots[f].seq != 0) return false;
    slots_ = std::move(slots);
    list_ = std::move(list);
    head_ = 0;
    free_ = n.free;
    last_seq_ = n.last_seq;
    return true;
  }

  // Forgets every event.  Handles given out before stay invalid.
  void clear() {
    list_.clear();
    head_ = 0;
    free_.clear();
    for (uint32_t i = static_cast<uint32_t>(slots_.size()); i-- > 0;) {
      slots_[i].seq = 0;
      slots_[i].action = nullptr;
      free_.push_back(i);
    }
  }

 private:
  // A handle: the slot's generation above its index.
  static constexpr unsigned kSlotBits = 24;
  static constexpr uint64_t kSlotMask = (1ull << kSlotBits) - 1;
  static constexpr uint64_t kGenerationMask = (1ull << (64 - kSlotBits)) - 1;

  struct Slot {
    uint64_t seq = 0;         // scheduling order of the event it holds; 0 free
    uint64_t generation = 0;  // of the handle naming the event it holds
    Action action;
    EventTag tag;
  };
  struct Entry {
    Time at;
    uint64_t seq;
    uint32_t slot;
  };
  // The list's order: the earliest first, equal times in scheduling order.
  static bool later(const Entry& a, const Entry& b) { return a.at != b.at ? a.at > b.at : a.seq > b.seq; }

  void insert(const Entry& e) {
    // Records already taken from the front make room once they are most of the list.
    if (head_ > 16 && 2 * head_ > list_.size()) {
      list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    size_t k = list_.size();
    while (k > head_ && later(list_[k - 1], e)) --k;
    list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(k), e);
  }

  const Slot* live(Id id) const {
    const uint64_t slot = id & kSlotMask;
    if (slot >= slots_.size()) return nullptr;
    const Slot& s = slots_[slot];
    return s.seq != 0 && s.generation == (id >> kSlotBits) ? &s : nullptr;
  }
  Slot* live(Id id) { return const_cast<Slot*>(static_cast<const EventQueue*>(this)->live(id)); }

  void release(uint32_t slot) {
    slots_[slot].seq = 0;
    slots_[slot].action = nullptr;
    free_.push_back(slot);
  }

  void drop_cancelled() {
    while (head_ < list_.size() && slots_[list_[head_].slot].seq != list_[head_].seq) ++head_;
  }

  std::vector<Entry> list_;  // from head_ on: the scheduled records, in order
  size_t head_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  uint64_t last_seq_ = 0;
};

SIM_BYTE_FIELDS(EventQueue::Named, s.slots, s.list, s.free, s.last_seq)

}  // namespace sim
