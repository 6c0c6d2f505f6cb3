/*
 * Keeps one starting value per signal and a bounded queue of the changes after it, and plays both
 * through a VcdWriter when a file is wanted.
 */
#include "web_recording.h"

#include "vcd.h"
#include "web_signals.h"

namespace app::web {

void Recording::start(sim::Time at, std::vector<sim::Waveform> initial) {
  base_at_ = at;
  base_ = std::move(initial);
  changes_.clear();
  truncated_ = false;
}

void Recording::change(int signal, const sim::Waveform& w, sim::Time at) {
  if (signal < 0 || static_cast<size_t>(signal) >= base_.size()) return;
  changes_.push_back(Change{at, static_cast<uint32_t>(signal), w});
  // The oldest change becomes its signal's starting value and base_at_ moves to its time: with
  // max_ at 2, changes at 10, 20 and 30 leave a recording that begins at 10.
  while (changes_.size() > max_) {
    const Change& c = changes_.front();
    base_[c.signal] = c.wave;
    base_at_ = c.at;
    changes_.pop_front();
    truncated_ = true;
  }
}

bool Recording::write_vcd(const std::string& path, sim::Time end, std::string* error) const {
  VcdWriter vcd;
  if (!vcd.open(path, error)) return false;
  const auto& list = board_signals();
  for (size_t i = 0; i < list.size() && i < base_.size(); ++i)
    vcd.add(list[i].port >= 0 ? "board" : "bridges", list[i].name, base_[i]);
  vcd.begin(base_at_);
  for (const Change& c : changes_) vcd.change(static_cast<int>(c.signal), c.wave, c.at);
  vcd.finish(end);
  return true;
}

}  // namespace app::web
