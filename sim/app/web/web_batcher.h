// Collects what the board does between two batches for the pages, within
// fixed bounds, so that a board running flat out (a thousand times real
// time while idle, the console line busy) costs the pages a bounded message
// per flush interval whatever happens on the board.
//
//  - Pin changes: at most `edges_per_signal` per signal per batch; further
//    changes of that signal are folded into one gap (from, to, count),
//    followed by the waveform the signal carries at the end.  A PWM output
//    is one change however fast it runs (the waveform is periodic).
//  - Bridge changes: the last state of a channel at each time; at most
//    `bridges_per_batch`, then only each channel's latest.
//  - Console bytes: all of them, in order; at most `console_per_batch` go in
//    one batch and the rest wait for the next.  When more than
//    `console_backlog` bytes wait (a page cannot keep up with a flat-out
//    console), the oldest are dropped and the batch says how many.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "web/web_protocol.h"

namespace app::web {

struct BatchLimits {
  size_t edges_per_signal = 256;
  size_t bridges_per_batch = 64;
  size_t console_per_batch = 64 * 1024;
  size_t console_backlog = 1024 * 1024;
};

class Batcher {
 public:
  explicit Batcher(size_t signals, BatchLimits limits = {});

  void pin(int signal, const sim::Waveform& w, sim::Time at);
  void bridge(int channel, const sim::BridgeState& s, sim::Time at);
  void console(uint8_t byte);

  // Anything waiting to go out.
  bool pending() const;
  // Cuts a batch at `now` and starts the next one.
  Batch take(sim::Time now, const RunStatus& run);
  // Forgets everything waiting (the board was reset; the pages get a new state).
  void clear();

 private:
  struct PerSignal {
    size_t edges = 0;   // pin events of this signal in the batch
    int gap = -1;       // index of its gap event, once it has one
    bool tail = false;  // a waveform after the gap is owed
    sim::Waveform last;
    sim::Time last_at = 0;
  };

  BatchLimits limits_;
  std::vector<PerSignal> sig_;
  std::vector<Event> events_;
  size_t bridge_events_ = 0;
  std::string console_;  // waiting bytes, oldest first from console_start_
  size_t console_start_ = 0;
  uint64_t console_dropped_ = 0;
};

}  // namespace app::web
