// The buffers of a serial channel: the 64-entry FIFO memory both channels
// share, the buffer control (TBCTR, RBCTR, TRBSR, TRBSCR, TRBPTR, IN[],
// OUTR, OUTDR), the transmit buffer TBUF and the double receive buffer
// RBUF0/RBUF1 that take over when the FIFOs are off.
//
// What it models
// - The 64-entry FIFO memory, shared: each FIFO is the window of 2^SIZE
//   entries (SIZE 1..6) from its data pointer, wrapping at entry 63, so
//   overlapping windows overwrite each other as in the hardware.  A change
//   of data pointer or size empties that FIFO.
// - Filling levels, standard events with limit and limit-overflow selection
//   (LOF 0: the level equals the limit and falls, L -> L-1; LOF 1: it equals
//   the limit and rises, L -> L+1), empty and full bits, flushes and the
//   TRBSCR clears.
// - The transmit buffer error: a word written into a full transmit FIFO is
//   lost (TRBSR bit 9).  The receive buffer error: a word received into a
//   full receive FIFO is lost (bit 1), and the trace line "uart: N
//   characters lost, receive FIFO full" ("1 character lost" for one) comes
//   when the run of losses ends with the next word that fits, a read, a
//   flush or a new window.
// - OUTR pops the oldest word (an empty FIFO returns the last word read and
//   changes nothing), OUTDR peeks at it.  OUTR bits 16-20 carry the word
//   length - 1 and, in bit 20, the first word of an SPI frame or a UART
//   parity error.  TRBPTR shows the absolute FIFO entries the four pointers
//   address.
// - Without FIFOs: TBUF with TCSR bit 7 (TDV, single-shot when TCSR bit 8 is
//   set, else the word stays valid and is sent again and again) and the
//   double receive buffer RBUF0/RBUF1 with RBUFSR bits 13/14; RBUF takes the
//   older word; a word received while both buffers are full is dropped and
//   sets the data lost flag (PSR bit 11).
// - The transmitter takes a word (TBUF first, then the transmit FIFO) as
//   soon as it is idle, the channel is enabled and in UART or SPI mode,
//   SCTR TRM is not 0 and TCSR TDEN is not 0.  There is no separate TBUF
//   stage behind the FIFO: the standard transmit event of a limit-1 FIFO
//   comes when the shifter takes the word just written.  The transmit
//   control information of the word's index (TCSR WLEMD, SELMD, FLEMD,
//   HPCMD) is applied when the word is taken.
//
// What it does not model (a setting that asks for it is reported once per
// channel, unless said otherwise)
// - FIFO trigger modes (TBCTR, RBCTR TM); FIFO size code 7 (reserved: the
//   FIFO is off); a write to IN[] while the transmit FIFO is off (the word
//   is dropped).
// - TDEN gated by DX2 (treated as "start when valid").
// - The alternative receive event; TCSR TDVTR, WA and WAMD, and the TV,
//   TVC, TE and TSOF status bits (they read 0; not reported).
#pragma once

#include <cstdint>

namespace sim::usic {

class Module;

// A FIFO's place inside its window of the shared memory.
struct Fifo {
  uint8_t rd = 0, wr = 0;  // offsets inside the window
  uint8_t level = 0;
};

class Buffers {
 public:
  explicit Buffers(Module& m) : m_(m) {}

  // Entries of a FIFO of this TBCTR or RBCTR, 0 when it is off.
  static uint32_t fifo_size(uint32_t ctr);

  // --- transmit side ---------------------------------------------------------
  // Whether a word waits for the shifter (TDEN on, TBUF valid or a word in
  // the transmit FIFO).
  bool word_waiting(int c) const;
  // Takes the next word for the shifter: TBUF first, then the transmit
  // FIFO.  Applies the transmit control information of the word's index.
  uint32_t take_word(int c);
  // A write to TBUF[index].
  void load_tbuf(int c, uint32_t index, uint32_t data);
  // A write to IN[]: true when the word entered the transmit FIFO.
  bool push_tx(int c, uint32_t word);

  // --- receive side ----------------------------------------------------------
  // A received word: into the receive FIFO when it is on, else into RBUF.
  // `status` is laid out as RBUFSR bits 0-9.
  void receive_word(int c, uint32_t data, uint32_t status);
  // OUTR (effects: popped) and OUTDR.
  uint32_t pop_rx(int c, bool effects);
  // Reads receive buffer `which` (-1: the older one, as RBUF does).
  uint32_t rbuf_read(int c, int which, bool effects);
  // Traces the received words lost to a full receive FIFO, if any.
  void trace_lost(int c);

  // --- control and status registers -----------------------------------------
  uint32_t rbufsr(int c) const;
  uint32_t rbuf01sr(int c) const;
  uint32_t trbptr(int c) const;
  uint32_t trbsr(int c) const;
  // TBCTR (transmit) or RBCTR: a new window empties the FIFO.
  void write_control(int c, bool transmit, uint32_t value);
  // TRBSCR: clears events, flushes.
  void write_clear(int c, uint32_t value);
  // FMR's TDV and receive-valid actions.
  void modify_flags(int c, uint32_t value);

 private:
  uint32_t pop_tx(int c);
  void push_rx(int c, uint32_t word);
  void rbuf_settle(int c);

  Module& m_;
};

}  // namespace sim::usic
