// What every part of the serial unit shares: the board's context, the
// model's whole state as plain data, and the few services each part uses,
// namely a channel's mode, the board's pins behind its inputs, the outputs it
// drives and the report of what the guest turns on that the model lacks.
//
// What it models
// - DX0 inputs on this board: channel 1 selection 0 (input A) is the P1.3
//   net, channel 0 selection 2 (input C) is the P1.0 net; every other
//   selection (and DX1-DX5) reads 1.  DXCR bit 8 inverts.  A channel in
//   UART or SPI mode whose DX0 has no pin behind it is reported.
// - The outputs: each channel's DOUT signal shows the frame under way, else
//   the passive data level (SCTR PDL; SCTR bit 6 inverts it).  Channel 0's
//   shift clock and slave select 0 reach the board: SCLK is the passive
//   level (BRG bit 30) while the clock is in its idle half, its inverse in
//   the active half.  In SPI mode SELO0 is MSLS AND PCR bit 16, inverted
//   by PCR bit 2; outside it SELO0 is low.  Channel 1's clock and selects
//   are not routed to pins.
// - A frame starts only in UART or SPI mode with the module enabled, SCTR
//   TRM not 0 and a divider clock; shifting asked for with TRM 0 or without
//   a clock is reported.
// - A feature the guest turns on that the model lacks is reported once per
//   channel (the trace's guest category), and the simulation goes on.
//
// What it does not model
// - Input filters and synchronisers (DXCR DFEN, DSEN, INSW; not reported):
//   an input is the net's level, at once.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "base/device.h"
#include "chip/usic/bit_timing.h"
#include "chip/usic/channel.h"
#include "chip/usic/fields.h"

namespace sim::usic {

// The model's whole state as one value (registers, FIFO memory, the frames
// under way with the handles of their events, what was reported), for the
// board's snapshots; it is restored together with the event queue and the
// wiring, and tells nobody.
struct State {
  std::array<Channel, 2> ch{};
  std::array<uint32_t, kFifoEntries> fifo{};
  std::bitset<kSize / 4> words_reported;  // reserved or read-only words already reported
};

// Features the model lacks, each reported once per channel.
enum Feature : uint32_t {
  kUnmodelledMode = 1u << 0,
  kNoClock = 1u << 1,
  kClockSource = 1u << 2,
  kSclkOption = 1u << 3,
  kDx0Unconnected = 1u << 4,
  kDataLines = 1u << 5,
  kSpiParity = 1u << 6,
  kTdenGated = 1u << 7,
  kInWhileOff = 1u << 8,
  kTrmOff = 1u << 9,
  kUartFrame = 1u << 10,
  kBypass = 1u << 11,
  kTriggerMode = 1u << 12,
  kFifoSize = 1u << 13,
  kUartPassive = 1u << 14,
  kIrda = 1u << 15,
  kSamplePoint = 1u << 16,
  kInterrupts = 1u << 17,
  kServiceRequest = 1u << 18,
};

// Which port pin DX0 input `sel` of channel `c` is on this board.
bool dx0_pin(int c, uint32_t sel, int& port, int& pin);

class Module {
 public:
  explicit Module(Context& context, const Part& owner) : ctx(context), part(owner) {}

  Context& ctx;
  const Part& part;  // the model: its events' tags name it
  State s;

  Channel& ch(int c) { return s.ch[c]; }
  const Channel& ch(int c) const { return s.ch[c]; }
  bool enabled(int c) const { return fld::KSCFG_MODEN.on(s.ch[c].kscfg); }
  uint32_t mode(int c) const { return fld::CCR_MODE.get(s.ch[c].ccr); }

  // Input `stage` (DX0..DX5) of channel c at time t, DPOL applied.
  bool dx_level(int c, int stage, Time t) const;
  // DX0 as a description, DPOL applied.
  Waveform dx_wave(int c) const;

  // Recomputes the DOUT, SCLK and SELO0 signals of both channels.
  void update();
  // The channel's data output only.
  void update_dout(int c, Time now);

  void unmodelled(int c, Feature f, const char* what);

  // Whether the transmitter may start a frame now (mode, shift control,
  // clock); reports why not when the guest asked for what is not modelled.
  bool may_start(int c);
};

SIM_BYTE_FIELDS(State, s.ch, s.fifo, s.words_reported)

}  // namespace sim::usic
