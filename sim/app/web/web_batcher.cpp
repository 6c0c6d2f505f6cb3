/*
 * Gathers pin, bridge and console activity until take() cuts it into a batch. Pin and bridge
 * changes share one event list, while console bytes sit in their own buffer behind a start offset.
 * Per-signal counters decide whether a change gets its own event or is folded into a gap, and
 * take() resets them together with the list their indices refer to.
 */
#include "web/web_batcher.h"

#include <algorithm>

namespace app::web {

Batcher::Batcher(size_t signals, BatchLimits limits) : limits_(limits), sig_(signals) {}

void Batcher::pin(int signal, const sim::Waveform& w, sim::Time at) {
  if (signal < 0 || static_cast<size_t>(signal) >= sig_.size()) return;
  PerSignal& s = sig_[static_cast<size_t>(signal)];
  s.last = w;
  s.last_at = at;
  if (s.edges < limits_.edges_per_signal) {
    ++s.edges;
    events_.push_back(PinEvent{at, signal, w});
    return;
  }
  if (s.gap < 0) {
    // Kept as an index because later appends can move the vector's storage; it stays valid until
    // take() or clear() empties the list. With a limit of 256, 300 changes give 256 pin events and
    // one gap counting 44.
    s.gap = static_cast<int>(events_.size());
    events_.push_back(GapEvent{signal, at, at, 0});
  }
  auto& g = std::get<GapEvent>(events_[static_cast<size_t>(s.gap)]);
  g.to = at;
  ++g.edges;
  s.tail = true;
}

void Batcher::bridge(int channel, const sim::BridgeState& st, sim::Time at) {
  if (channel < 1 || channel > 2) return;
  // A later state at the same time replaces the earlier one; past the
  // limit, only the channel's latest state is kept.
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    auto* b = std::get_if<BridgeEvent>(&*it);
    if (!b || b->channel != channel) continue;
    // Overwriting keeps the event's place in the list while its time moves on. A channel with no
    // event yet is appended even at the limit.
    if (b->at == at || bridge_events_ >= limits_.bridges_per_batch) {
      b->at = at;
      b->state = st;
      return;
    }
    break;
  }
  ++bridge_events_;
  events_.push_back(BridgeEvent{at, channel, st});
}

void Batcher::console(uint8_t byte) {
  console_ += static_cast<char>(byte);
  const size_t waiting = console_.size() - console_start_;
  if (waiting > limits_.console_backlog) {
    ++console_start_;
    ++console_dropped_;
  }
  // Keep the buffer from growing with what was dropped or sent.
  if (console_start_ > limits_.console_backlog) {
    // Waiting for a long dead prefix avoids shifting the whole buffer for each dropped byte.
    console_.erase(0, console_start_);
    console_start_ = 0;
  }
}

bool Batcher::pending() const { return !events_.empty() || console_.size() > console_start_ || console_dropped_; }

Batch Batcher::take(sim::Time now, const RunStatus& run) {
  Batch b;
  b.time = now;
  b.run = run;
  for (size_t i = 0; i < sig_.size(); ++i) {
    PerSignal& s = sig_[i];
    if (s.tail) events_.push_back(PinEvent{s.last_at, static_cast<int>(i), s.last});
    s.edges = 0;
    s.gap = -1;
    s.tail = false;
  }
  b.events = std::move(events_);
  events_.clear();
  bridge_events_ = 0;
  const size_t n = std::min(console_.size() - console_start_, limits_.console_per_batch);
  b.console = console_.substr(console_start_, n);
  console_start_ += n;
  if (console_start_ == console_.size()) {
    console_.clear();
    console_start_ = 0;
  }
  b.console_dropped = console_dropped_;
  console_dropped_ = 0;
  return b;
}

void Batcher::clear() {
  for (PerSignal& s : sig_) s = PerSignal{};
  events_.clear();
  bridge_events_ = 0;
  console_.clear();
  console_start_ = 0;
  console_dropped_ = 0;
}

}  // namespace app::web
