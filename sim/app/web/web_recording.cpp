/*
 * Keeps a bounded history of signal changes and replays it into a VCD file. start() sets the
 * values everything is replayed from, change() appends to the ring, and write_vcd() declares the
 * signals with those values and then writes the changes from the oldest on. Once the ring is full,
 * each new change moves the oldest into the starting values, so base_ and base_at_ describe the
 * moment the kept changes begin.
 */
#include "web/web_recording.h"

#include <algorithm>

#include "output/vcd.h"
#include "web/web_signals.h"

namespace app::web {

void Recording::start(sim::Time at, std::vector<sim::Waveform> initial) {
  base_at_ = at;
  base_ = std::move(initial);
  ring_.clear();
  head_ = 0;
  count_ = 0;
  pulses_.clear();
  pulses_base_ = pulses_next_ = 0;
  bit_times_.clear();
  last_bit_time_ = 0;
  truncated_ = false;
}

sim::Waveform Recording::wave_of(const Change& c) const {
  if (c.level == kFrame) {
    const unsigned bits = ((c.pulses >> 16) & 0xF) + 1;
    return sim::Waveform::serial(c.at, bit_times_[c.pulses >> 20], c.pulses & 0xFFFF, bits);
  }
  if (c.level != kPulses) return sim::Waveform::constant(c.level != 0);
  // Numbers run on while the queue loses its front: with pulses_base_ 7, number 9 is entry 2.
  return pulses_[c.pulses - pulses_base_];
}

// Ten bits with bit time entry 1 pack as 9 << 16 | 1 << 20, or 0x190000, plus the levels. On
// false, change() stores the waveform in pulses_ instead.
bool Recording::pack_frame(const sim::Waveform& w, sim::Time at, uint32_t* packed) {
  const unsigned bits = w.frame_bits();
  if (w.phase != at || bits == 0 || bits > kFrameMaxBits) return false;
  // Tries the entry used last before searching the table.
  if (last_bit_time_ >= bit_times_.size() || bit_times_[last_bit_time_] != w.period) {
    const auto it = std::find(bit_times_.begin(), bit_times_.end(), w.period);
    if (it == bit_times_.end() && bit_times_.size() >= kMaxBitTimes) return false;
    last_bit_time_ = static_cast<size_t>(it - bit_times_.begin());
    if (it == bit_times_.end()) bit_times_.push_back(w.period);
  }
  *packed = static_cast<uint32_t>(w.high & 0xFFFF) | (bits - 1) << 16 | static_cast<uint32_t>(last_bit_time_) << 20;
  return true;
}

void Recording::change(int signal, const sim::Waveform& w, sim::Time at) {
  if (signal < 0 || static_cast<size_t>(signal) >= base_.size()) return;
  if (max_ == 0) return;
  Change c{at, static_cast<uint16_t>(signal), static_cast<uint16_t>(w.level ? 1 : 0), 0};
  if (w.frame && pack_frame(w, at, &c.pulses)) {
    c.level = kFrame;
  } else if (!w.is_constant()) {
    c.level = kPulses;
    c.pulses = pulses_next_++;
    pulses_.push_back(w);
  }
  if (ring_.size() < max_) {
    ring_.push_back(c);
    ++count_;
    return;
  }
  // Full: the oldest goes into the starting values, the new one takes its place.
  Change& oldest = ring_[head_];
  // Must come before the pop below, as wave_of() may read that queue entry.
  base_[oldest.signal] = wave_of(oldest);
  base_at_ = oldest.at;
  if (oldest.level == kPulses) {
    // Pulse trains come in the order of their changes: this one is the first.
    pulses_.pop_front();
    ++pulses_base_;
  }
  oldest = c;
  head_ = head_ + 1 == max_ ? 0 : head_ + 1;
  truncated_ = true;
}

bool Recording::write_vcd(const std::string& path, sim::Time end, std::string* error) const {
  std::vector<Output> files;
  if (!open_outputs({{"", path}}, &files, error)) return false;
  return write_vcd(std::move(files.front()), end, error);
}

bool Recording::write_vcd(Output out, sim::Time end, std::string* error) const {
  VcdWriter vcd;
  vcd.use(std::move(out));
  const auto& list = board_signals();
  for (size_t i = 0; i < list.size() && i < base_.size(); ++i)
    vcd.add(list[i].port >= 0 ? "board" : "bridges", list[i].name, base_[i]);
  vcd.begin(base_at_);
  for (size_t i = 0; i < count_; ++i) {
    // head_ stays 0 until the ring is full, so this runs from oldest to newest in both cases.
    const Change& c = ring_[(head_ + i) % ring_.size()];
    vcd.change(static_cast<int>(c.signal), wave_of(c), c.at);
  }
  vcd.finish(end);
  if (!vcd.output().failed()) return true;
  *error = vcd.output().error();
  return false;
}

}  // namespace app::web
