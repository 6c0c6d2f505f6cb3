// The checks of scenario steps, as plain functions of the board: each says
// whether the board shows what the step expects, what it shows (the text
// of the step's line) and what was expected (for a failure).  They run no
// time and change nothing.
#pragma once

#include <string>
#include <vector>

#include "base/text_format.h"
#include "board/board.h"
#include "scenario/scenario_file.h"

namespace app::scenario {

struct Verdict {
  bool ok = false;
  std::string seen;      // "ch1 forward 50.00 % 1000.00 Hz"
  std::string expected;  // "ch1 forward 50.00 % 1000.00 Hz within 0.5 %"
};

Verdict check_pin(const sim::Board& board, const PinRef& pin, bool level);
Verdict check_bridge(const sim::Board& board, const BridgeExpect& expect);
Verdict check_pwm(const sim::Board& board, const PwmExpect& expect);
// The frames from index `from` of the board's SPI record on.
Verdict check_spi(const sim::Board& board, size_t from, const SpiExpect& expect);
Verdict check_stats(const sim::Board& board, const StatsExpect& expect);

// printf into a string, for report lines.
using sim::format;

// A channel's bridge state as the trace shows it: "ch1 forward 50.00 %
// 1000.00 Hz", "ch2 disabled".
std::string describe_bridge(int channel, const sim::BridgeState& state);
// Up to the last `limit` frames of a list: "tx=0x0000 rx=0xDF5F, ...".
std::string describe_frames(const std::vector<sim::SpiFrame>& frames, size_t from, size_t limit);

}  // namespace app::scenario
