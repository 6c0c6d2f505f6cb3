// A logic analyser on the board's SPI bus: decodes frames from the nets of
// SS0 (P0.9), SCLK (P0.7), MOSI (P1.1) and MISO (P1.0), as a probe on the
// pins would see them, whoever drives them.
//
// A frame runs from slave select falling to slave select rising.  On each
// rising edge of the shift clock inside a frame it samples MOSI and MISO,
// first bit most significant.  Each frame is recorded as an SpiFrame (times
// of both slave-select edges, the number of clock periods, the words sent
// and received) and traced ("spi: tx=0x0000 rx=0xDFDF").  Words longer than
// 32 bits keep their last 32 bits.  A slave-select pulse without any clock
// period carries no data and is not recorded (such a glitch can occur while
// the pins are set up).  A frame still open at reset() or clear() is
// dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "base/device.h"
#include "board/board_types.h"

namespace sim {

class SpiBusMonitor : public Part {
 public:
  explicit SpiBusMonitor(Context& ctx);
  void reset() override;
  const std::vector<SpiFrame>& frames() const { return s_.frames; }
  void clear();
  // Off, frames are still traced but no longer recorded.
  void set_recording(bool on) { recording_ = on; }

  // What the probe recorded and the frame it is in, as one value for the
  // board's snapshots.
  struct State {
    std::vector<SpiFrame> frames;
    SpiFrame current{};
    bool in_frame = false;
    bool ss_level = true;
    bool sclk_level = false;
  };
  std::any save() const override { return s_; }
  void load(const std::any& s) override { s_ = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)

 private:
  void on_select(bool level, Time at);
  void on_clock(bool level, Time at);

  Context& ctx_;
  State s_;
  bool recording_ = true;
};

SIM_BYTE_FIELDS(SpiBusMonitor::State, s.frames, s.current, s.in_frame, s.ss_level, s.sclk_level)

}  // namespace sim
