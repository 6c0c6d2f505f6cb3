/*
 * Connects a board to the VCD writer. attach() declares the signals, registers listeners that pass
 * each new waveform to the writer, and begins the dump last, because the header lists the signals
 * declared by then. After a slice the output is checked for a failed write, and close() ends the
 * dump at the board's present time.
 */
#include "output/vcd_attachment.h"

#include <array>

#include "board/board_pins.h"
#include "output/output_error.h"

namespace app {

void VcdAttachment::attach(Loop& loop) {
  loop_ = &loop;
  sim::Board& board = loop.board();
  board_ = &board;
  for (const sim::PinName& p : sim::kBoardPins) {
    const int id = vcd_.add("board", p.name, board.net(p.port, p.pin));
    board.on_net(p.port, p.pin, [this, id](const sim::Waveform& w, sim::Time at) { vcd_.change(id, w, at); });
  }
  // Bridge outputs, CHn_OUT1 and CHn_OUT2: they change with the bridge
  // state and with the channel's PWM input (P0.0 and P0.8).
  std::array<int, 4> ids{};
  for (int ch = 1; ch <= 2; ++ch)
    for (int out = 1; out <= 2; ++out)
      ids[static_cast<size_t>((ch - 1) * 2 + out - 1)] =
          vcd_.add("bridges", "CH" + std::to_string(ch) + "_OUT" + std::to_string(out), board.bridge_output(ch, out));
  // Captures ids by value, since the listeners outlive attach(). The index runs by channel, then
  // output: channel 2, output 1 is (2 - 1) * 2 + 1 - 1 = 2.
  auto update = [this, ids](int ch, sim::Time at) {
    for (int out = 1; out <= 2; ++out)
      vcd_.change(ids[static_cast<size_t>((ch - 1) * 2 + out - 1)], board_->bridge_output(ch, out), at);
  };
  board.on_bridge_change([update](int ch, const sim::BridgeState&, sim::Time at) { update(ch, at); });
  board.on_net(0, 0, [update](const sim::Waveform&, sim::Time at) { update(1, at); });
  board.on_net(0, 8, [update](const sim::Waveform&, sim::Time at) { update(2, at); });
  vcd_.begin(board.now());
}

void VcdAttachment::after_slice(const Slice&) { end_on_write_error(*loop_, vcd_.output()); }

void VcdAttachment::close() {
  if (board_) vcd_.finish(board_->now());
}

void VcdAttachment::finish(Ending& ending) { finish_on_write_error(ending, vcd_.output(), &said_); }

}  // namespace app
