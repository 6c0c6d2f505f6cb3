// The UART protocol of a serial channel (CCR mode 2): the transmitter on
// the channel's DOUT signal and the receiver on its DX0 input.
//
// What it models
// - Frames of a start bit, SCTR word length data bits (LSB first unless
//   SCTR bit 0), parity per CCR, 1 or 2 stop bits (PCR bit 1).  The line
//   idles at SCTR PDL (SCTR bit 6 inverts the output).
// - The transmitter describes each frame on DOUT whole, from its start bit
//   to its last stop bit (wiring.h: no event per level change, the bit
//   times rounded to 1/65536 ps), and has one event at its end, counted from
//   the first frame of a back-to-back run.  The next word, when one waits,
//   follows without a gap.
// - The receiver records DX0's descriptions from when it is switched on
//   (LineRecord, wiring.h: a frame from the terminal is one).  A falling
//   edge while idle starts a frame; the start bit is checked at its sample
//   point (PCR bits 8-12, in quanta; with PCR bit 0 the majority of the
//   quanta SP-2, SP-1, SP); the word is decoded from the recorded line at
//   the end of its last stop bit and enters the receive FIFO (or RBUF)
//   then.  A falling edge after the last stop bit's sample point ends the
//   frame early and starts the next (a sender slightly faster than us).
// - PSR: receiver start (at the checked start bit), receive indication,
//   frame finished flags, stop-bit format errors, noise (samples disagree),
//   break (all bits 0); transmit shift and frame finished at the end of a
//   frame, transmit buffer indication when a word is taken.  TXIDLE,
//   RXIDLE and BUSY are status bits (not latched).  A stop bit sampled 0 is
//   traced: "uart: framing error, word 0x41", "... word 0x00 (break)".
//
// What it does not model (a setting that asks for it is reported once per
// channel, unless said otherwise)
// - Frames of more than one word (an SCTR frame length other than the word
//   length: one word per frame); a passive level of 0; the IrDA pulse mode
//   (PCR PL); a sample point beyond the bit's last quantum (it samples the
//   last quantum).
// - Collision detection and idle detection times (not reported).
#pragma once

#include <cstdint>

#include "base/sim_time.h"
#include "base/wiring.h"
#include "chip/usic/bit_timing.h"

namespace sim::usic {

class Module;
class Buffers;

// The transmitter: the frame on the line.
struct UartTx {
  bool busy = false;
  Time anchor = 0;     // start bit of the first frame of a back-to-back run
  uint64_t start = 0;  // this frame's start, in quanta from the anchor
  Tick tq;
  uint32_t quanta = 16;  // per bit
  uint32_t levels = 0;   // bit i = line level of frame bit i (0 = start bit)
  uint8_t nbits = 0;
  Time bit_time = 0;  // in 1/65536 ps, for the data line's description
  uint64_t ev = 0;
};

// The receiver: the frame being received, with the format taken at its
// start bit.
struct UartRx {
  bool busy = false;
  bool valid = false;  // start bit checked
  Time start = 0;
  Tick tq;
  uint32_t quanta = 16, sp = 8;
  bool majority = false, msb_first = false;
  uint8_t wl = 8, parity = 0, stops = 1, nbits = 10;
  LineRecord line;  // DX0 (DPOL applied) since the start bit, or since the receiver listens
  uint64_t ev = 0;
};

class Uart {
 public:
  Uart(Module& m, Buffers& buf) : m_(m), buf_(buf) {}

  // Its events' kinds (EventTag, the channel the argument), and the action
  // of one made again.
  enum EventKind : uint32_t { kTxEnd = 1, kRxCheck, kRxFinish };
  EventQueue::Action event_action(const EventTag& tag);

  // Starts a frame when the transmitter is idle and a word waits.
  void transmit(int c);
  // Whether the receiver is on: the channel enabled, in UART mode and
  // shifting (SCTR TRM).
  bool rx_on(int c) const;
  // Whether the receiver takes a frame that starts now: on, and DX0 on a pin.
  bool receiving(int c) const;
  // Tells the wiring where the receiver takes frames from (Wiring::set_receiving()).
  void show_receiver(int c);
  // DX0 changes description at `at`, DPOL applied.
  void rx_line(int c, const Waveform& w, Time at);
  // The receiver starts listening (switched on, or DX0 chosen anew): the
  // line from now on, its level just before now from its own description.
  void rx_listen(int c);
  // PSR with the UART's status bits (TXIDLE, RXIDLE, BUSY) of now.
  uint32_t status(int c, uint32_t flags) const;

 private:
  void tx_begin(int c, uint32_t word, bool chained);
  void tx_end(int c);
  void rx_look(int c, Time from);
  void rx_begin(int c, Time at);
  bool rx_sample(int c, uint32_t bit);
  void rx_check_start(int c);
  void rx_finish(int c);

  Module& m_;
  Buffers& buf_;
};

SIM_BYTE_FIELDS(UartRx, s.busy, s.valid, s.start, s.tq, s.quanta, s.sp, s.majority, s.msb_first, s.wl, s.parity,
                s.stops, s.nbits, s.line, s.ev)

}  // namespace sim::usic
