// What the board's signals did since power-on (or the last reset), kept as
// the changes the board reported, so that a page can download it as a VCD
// at any moment.  A periodic waveform (a PWM output) is one change however
// long it runs; its edges are written out only when the file is made.
//
// At most `max_changes` are kept, in a ring that is allocated as it fills
// and then reused (the console line alone makes about a million changes a
// second flat out): past that the oldest are folded into the starting
// values and the file begins later.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim_time.h"
#include "wiring.h"

namespace app::web {

class Recording {
 public:
  explicit Recording(size_t max_changes = 1'000'000) : max_(max_changes) {}

  // Starts afresh at `at` with every signal's value (by board_signals()).
  void start(sim::Time at, std::vector<sim::Waveform> initial);
  void change(int signal, const sim::Waveform& w, sim::Time at);

  // Writes the recording up to `end` as a VCD file (the same signals,
  // scopes and timescale as --vcd).  False with a message on failure.
  bool write_vcd(const std::string& path, sim::Time end, std::string* error) const;

  sim::Time begins() const { return base_at_; }
  bool truncated() const { return truncated_; }
  size_t size() const { return count_; }

 private:
  struct Change {
    sim::Time at;
    uint32_t signal;
    sim::Waveform wave;
  };
  size_t max_;
  sim::Time base_at_ = 0;
  std::vector<sim::Waveform> base_;
  std::vector<Change> ring_;  // count_ changes from head_ on, wrapping
  size_t head_ = 0;
  size_t count_ = 0;
  bool truncated_ = false;
};

}  // namespace app::web
