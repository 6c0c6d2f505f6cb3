// The signals the board view shows on its logic strip and writes to its
// waveform download: every pin the board uses, under its board name, in
// port order, then the four bridge outputs CH1_OUT1 .. CH2_OUT2.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/board.h"

namespace app::web {

struct SignalInfo {
  std::string name;
  int port = -1, pin = -1;   // a port pin's net
  int channel = 0, out = 0;  // or a bridge output (port < 0)
};

const std::vector<SignalInfo>& board_signals();
std::vector<std::string> board_signal_names();

// What each signal carries now.
std::vector<sim::Waveform> read_signals(const sim::Board& board);

// Calls `changed(index, waveform, at)` whenever a signal changes: a serial
// frame (a UART's data out) whole, once, at its start.  A bridge output is
// recomputed when its channel's bridge state or PWM input changes, and
// reported only when it differs.  Returns what to call after a board reset
// (which changes the nets without telling anyone), so that the bridge
// outputs are compared with what they carry then.
std::function<void()> watch_signals(sim::Board& board,
                                    std::function<void(int, const sim::Waveform&, sim::Time)> changed);

// What a page is shown of a change: a serial frame as the levels it
// carries, each at its own time (the pages know constant levels and pulse
// trains only), anything else as it is.
template <typename F>
void for_each_shown(const sim::Waveform& w, sim::Time at, F&& shown) {
  if (!w.frame) return shown(w, at);
  for (sim::Time t = at; t != sim::kNever; t = w.next_change_after(t)) shown(sim::Waveform::constant(w.level_at(t)), t);
}

}  // namespace app::web
