// The SPI protocol of a serial channel (CCR mode 1), as bus master: data
// out on DOUT, data in on DX0, the shift clock on SCLK and the master slave
// select MSLS on the slave-select outputs.
//
// What it models
// - The frame starts when a word is taken: MSLS goes active (slave-select
//   output n = MSLS AND PCR bit 16+n, inverted by PCR bit 2), DOUT shows the
//   first bit and the leading delay runs ((PCTQ + 1) x (DCTQ + 1) time
//   quanta of BRG, with CTQSEL 0 half a shift-clock period each).  Then each
//   bit is one shift-clock period whose first half has the clock active
//   (idle level from BRG bit 30): data in is sampled from DX0 on the leading
//   edge, data out changes on the trailing edge.  Each edge is one event,
//   timed from the start of its word.
// - At the leading edge of a word's last bit the transmitter decides
//   whether the frame goes on: it does when a word waits, the frame length
//   (SCTR bits 16-21 + 1) has room and neither TCSR EOF (this word) nor
//   TCSR SOF is set; it then takes that word at once.  The received word
//   enters the receive FIFO (or RBUF) at that edge.  So a word written after
//   the decision point always starts a frame of its own.
// - Between words of a frame runs the inter-word delay when PCR bit 24 is
//   set ((PCTQ1 + 1) x (DCTQ1 + 1) quanta of the PCR CTQSEL1 source; 2 = the
//   shift clock).  With frame end mode (PCR bit 3) the frame then holds
//   slave select active until a new word comes.  Otherwise, after the last
//   word the trailing delay runs (as long as the leading one), MSLS goes
//   inactive, and a new frame waits out the next-frame delay (the
//   inter-word delay's length) before it may start.  Without PCR bit 0
//   (MSLS enable) there is no slave select and no delays.
// - PSR: MSLS and DX2S (status), the MSLS event on both edges, receiver
//   start at the first bit, receive indication, transmit shift at the last
//   bit, transmit buffer indication.  The receive-buffer status bit 6 (and
//   OUTR bit 20) marks the first word of a frame.
//
// What it does not model (a setting that asks for it is reported once per
// channel, unless said otherwise)
// - Slave operation: in SPI mode the channel always masters the bus.
// - Dual and quad data lines (SCTR DSM, CCR HPCEN, and through the transmit
//   control information); SPI parity.
// - The shift-clock delay (BRG bit 31) and the shift clock on DX1 (BRG
//   bit 28: the SCLK signal then stays passive).
#pragma once

#include <cstdint>

#include "base/sim_time.h"
#include "chip/usic/bit_timing.h"

namespace sim::usic {

class Module;
class Buffers;

// The SPI master's frame under way, or the pause after it.
struct SpiFrame {
  enum Phase : uint8_t { Idle, Lead, Shift, Gap, Hold, Trail, NextFrame };
  Phase phase = Idle;
  bool msls = false;
  bool clk = false;           // shift clock in its active half
  Tick unit;                  // the divider's input (after the 2:1 pre-divider)
  uint64_t half = 1;          // units per half shift-clock period
  uint64_t lead = 0, iw = 0;  // leading/trailing delay and inter-word/next-frame delay, in units
  Time anchor = 0;            // start of the current word
  uint32_t word = 0, rx = 0, next = 0;
  uint8_t wl = 16, nbits = 16, edge = 0;
  bool msb_first = true, eof = false, go_on = false, first = true;
  uint32_t frame_bits = 0, frame_len = 64;
  uint64_t ev = 0;
};

class SpiMaster {
 public:
  SpiMaster(Module& m, Buffers& buf) : m_(m), buf_(buf) {}

  // Its events' kinds (EventTag, the channel the argument; after the
  // UART's), and the action of one made again.
  enum EventKind : uint32_t { kBeginWord = 10, kClockEdge, kWordEnd, kTrailed, kGapOver };
  EventQueue::Action event_action(const EventTag& tag);

  // Starts a frame, or goes on with a held one, when a word waits.
  void transmit(int c);
  // PSR with the SPI status bits (MSLS, DX2S) of now.
  uint32_t status(int c, uint32_t flags) const;

 private:
  bool latch(int c);
  void load(int c, uint32_t word);
  void next_word(int c);
  void begin_word(int c);
  void clock_edge(int c);
  void last_bit(int c);
  void word_end(int c);
  void end_frame(int c);
  void set_msls(int c, bool on);
  void trailed(int c);
  void frame_gap_over(int c);

  Module& m_;
  Buffers& buf_;
};

}  // namespace sim::usic
