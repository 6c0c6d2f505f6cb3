// Two TDB4718 H-bridge drivers in a daisy chain on the SPI bus.
// (Stub header: full model follows.)
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board.h"
#include "device.h"

namespace sim {

class BridgeChain {
 public:
  using Listener = std::function<void(int channel, const BridgeState&, Time)>;

  BridgeChain(Context& ctx, const BoardOptions& options);
  void reset();
  // Channel 1 or 2.
  void inject_diag(int ch, uint8_t diagnosis);
  void set_revision(int ch, uint8_t revision);
  BridgeState state(int ch) const;
  void on_change(Listener l);
  // The bridge's outputs: out 1 carries the PWM while driving forward, out 2
  // while driving in reverse; both low while disabled.
  Waveform output(int ch, int out) const;

 private:
  Context& ctx_;
  BoardOptions options_;
  std::vector<Listener> listeners_;
};

}  // namespace sim
