/*
 * Gives each signal of the board a fixed number, its index in board_signals(), and reads or
 * watches the signals by it. Port pins report their own changes through the board's net callbacks.
 * Bridge outputs are read again when something that drives them changes, and compared with the
 * value last reported. That last value is shared between the callbacks and the function
 * watch_signals() returns.
 */
#include "web/web_signals.h"

#include <memory>

#include "board/board_pins.h"

namespace app::web {

namespace {

std::vector<SignalInfo> make_signals() {
  std::vector<SignalInfo> list;
  for (const sim::PinName& p : sim::kBoardPins) list.push_back(SignalInfo{p.name, p.port, p.pin, 0, 0});
  for (int ch = 1; ch <= 2; ++ch)
    for (int out = 1; out <= 2; ++out)
      list.push_back(SignalInfo{"CH" + std::to_string(ch) + "_OUT" + std::to_string(out), -1, -1, ch, out});
  return list;
}

// A serial frame (a UART's data out) is shown as the levels it carries:
// the pages know constant levels and pulse trains only.
sim::Waveform shown(const sim::Waveform& w, sim::Time at) {
  return w.frame ? sim::Waveform::constant(w.level_at(at)) : w;
}

sim::Waveform read_one(const sim::Board& board, const SignalInfo& s) {
  return s.port >= 0 ? shown(board.net(s.port, s.pin), board.now()) : board.bridge_output(s.channel, s.out);
}

// Channel n's PWM input: P0.0 for channel 1, P0.8 for channel 2.
constexpr int kPwmPin[2] = {0, 8};

}  // namespace

// Built on first use and not changed after, so references into it stay valid and an index means
// the same signal throughout.
const std::vector<SignalInfo>& board_signals() {
  static const std::vector<SignalInfo> list = make_signals();
  return list;
}

std::vector<std::string> board_signal_names() {
  std::vector<std::string> names;
  for (const SignalInfo& s : board_signals()) names.push_back(s.name);
  return names;
}

std::vector<sim::Waveform> read_signals(const sim::Board& board) {
  std::vector<sim::Waveform> w;
  for (const SignalInfo& s : board_signals()) w.push_back(read_one(board, s));
  return w;
}

std::function<void()> watch_signals(sim::Board& board,
                                    std::function<void(int, const sim::Waveform&, sim::Time)> changed) {
  // One callable shared by the callbacks, so state it holds is not split into copies.
  auto notify = std::make_shared<std::function<void(int, const sim::Waveform&, sim::Time)>>(std::move(changed));
  const auto& list = board_signals();
  // The bridge outputs, as last reported, by (channel - 1) * 2 + out - 1.
  auto outs = std::make_shared<std::vector<std::pair<int, sim::Waveform>>>();
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    const SignalInfo& s = list[static_cast<size_t>(i)];
    if (s.port >= 0)
      board.on_net(s.port, s.pin, [notify, i](const sim::Waveform& w, sim::Time at) { (*notify)(i, w, at); });
    else
      outs->emplace_back(i, read_one(board, s));
  }
  // Holds the board by reference, so the board must outlive the callbacks and the returned
  // function.
  auto update = [&board, notify, outs](int ch, sim::Time at) {
    for (auto& [index, last] : *outs) {
      const SignalInfo& s = board_signals()[static_cast<size_t>(index)];
      if (s.channel != ch) continue;
      const sim::Waveform now = board.bridge_output(s.channel, s.out);
      if (now == last) continue;
      // Stored before the report, so a second trigger that finds the same output, such as a bridge
      // change and a PWM edge together, reports nothing.
      last = now;
      (*notify)(index, now, at);
    }
  };
  board.on_bridge_change([update](int ch, const sim::BridgeState&, sim::Time at) { update(ch, at); });
  for (int ch = 1; ch <= 2; ++ch)
    board.on_net(0, kPwmPin[ch - 1], [update, ch](const sim::Waveform&, sim::Time at) { update(ch, at); });
  // Takes over the present outputs without reporting them; the caller has to pass on the new
  // values itself, as with a fresh read_signals(). Without this step, an output that the reset
  // changed would be compared with its value from before.
  return [&board, outs] {
    for (auto& [index, last] : *outs) last = read_one(board, board_signals()[static_cast<size_t>(index)]);
  };
}

}  // namespace app::web
