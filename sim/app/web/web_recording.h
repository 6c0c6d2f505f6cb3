// What the board's signals did since power-on (or the last reset), kept as
// the changes the board reported, so that a page can download it as a VCD
// at any moment.  A periodic waveform (a PWM output) is one change however
// long it runs; its edges are written out only when the file is made.
//
// At most `max_changes` are kept, in a ring that is allocated as it fills
// and then reused (the console line alone makes about a million changes a
// second flat out): past that the oldest are folded into the starting
// values and the file begins later.  A change takes 16 bytes: a level
// inline, a pulse train as the number of its entry in a queue of its own
// (they are rare: a timer programmed anew), so that the ring stays small
// beside the core's own working set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/sim_time.h"
#include "base/wiring.h"
#include "output/output_files.h"

namespace app::web {

class Recording {
 public:
  explicit Recording(size_t max_changes = 1'000'000) : max_(max_changes) {}

  // Starts afresh at `at` with every signal's value (by board_signals()).
  void start(sim::Time at, std::vector<sim::Waveform> initial);
  void change(int signal, const sim::Waveform& w, sim::Time at);

  // Writes the recording up to `end` as a VCD file (the same signals,
  // scopes and timescale as --vcd), to `path` or into `out`.  False with a
  // message on failure.
  bool write_vcd(const std::string& path, sim::Time end, std::string* error) const;
  bool write_vcd(Output out, sim::Time end, std::string* error) const;

  sim::Time begins() const { return base_at_; }
  bool truncated() const { return truncated_; }
  size_t size() const { return count_; }

 private:
  struct Change {
    sim::Time at;
    uint16_t signal;
    uint16_t level;  // 0 or 1; kPulses: `pulses` names the waveform
    uint32_t pulses;
  };
  static_assert(sizeof(Change) == 16);
  static constexpr uint16_t kPulses = 2;

  sim::Waveform wave_of(const Change& c) const;

  size_t max_;
  sim::Time base_at_ = 0;
  std::vector<sim::Waveform> base_;
  std::vector<Change> ring_;  // count_ changes from head_ on, wrapping
  size_t head_ = 0;
  size_t count_ = 0;
  // The pulse trains of the changes kept, numbered from pulses_base_ on.
  std::deque<sim::Waveform> pulses_;
  uint32_t pulses_base_ = 0;
  uint32_t pulses_next_ = 0;
  bool truncated_ = false;
};

}  // namespace app::web
