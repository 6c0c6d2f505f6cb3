// What the board's signals did since power-on (or the last reset), kept as
// the changes the board reported, so that a page can download it as a VCD
// at any moment.  A periodic waveform (a PWM output) is one change however
// long it runs; its edges are written out only when the file is made.
//
// At most `max_changes` are kept, in a ring that is allocated as it fills
// and then reused (the console line makes about a hundred thousand frames
// a second flat out): past that the oldest are folded into the starting
// values and the file begins later.  A change takes 16 bytes: a level
// inline, a UART's frame inline too (its bits, and its bit time by the
// number of its entry in a small table: a line has one or two), any other
// waveform (a pulse train, a frame of more than 16 bits) as the number of
// its entry in a queue of its own (they are rare: a timer programmed
// anew), so that the ring stays small beside the core's own working set
// and a change costs a few stores.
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
  explicit Recording(size_t max_changes = 256 * 1024) : max_(max_changes) {}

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
    uint16_t level;  // 0 or 1; kPulses: `pulses` names the waveform; kFrame: `pulses` is the frame
    uint32_t pulses;
  };
  static_assert(sizeof(Change) == 16);
  static constexpr uint16_t kPulses = 2;
  static constexpr uint16_t kFrame = 3;
  // A frame starting at its change: levels in bits 0-15, the number of
  // bits less one in 16-19, its bit time's entry in bit_times_ from 20 on.
  static constexpr unsigned kFrameMaxBits = 16;
  static constexpr size_t kMaxBitTimes = 1 << 12;
  bool pack_frame(const sim::Waveform& w, sim::Time at, uint32_t* packed);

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
  std::vector<sim::Time> bit_times_;  // of the frames packed, as sim::Waveform holds them
  size_t last_bit_time_ = 0;
  bool truncated_ = false;
};

}  // namespace app::web
