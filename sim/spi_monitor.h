// Logic analyser on the SPI bus: decodes frames from the SS0, SCLK, MOSI and MISO nets.
// (Stub header: full model follows.)
#pragma once

#include <cstdint>
#include <vector>

#include "board.h"
#include "device.h"

namespace sim {

class SpiBusMonitor {
 public:
  explicit SpiBusMonitor(Context& ctx);
  void reset();
  const std::vector<SpiFrame>& frames() const { return frames_; }
  void clear() { frames_.clear(); }

 private:
  Context& ctx_;
  std::vector<SpiFrame> frames_;
};

}  // namespace sim
