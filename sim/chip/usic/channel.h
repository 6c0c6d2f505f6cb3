// The channel registers of the serial unit: the register file of one
// channel as plain data, and the bus's read and write dispatch over both
// channels' blocks (channel 0 at +0x000, channel 1 at +0x200; the word at
// channel 0's +0x008 is the module identification), with reset.
//
// What it models
// - Every word of the channel block: KSCFG, FDR, BRG, INPR, DXCR[0..5],
//   SCTR, TCSR, PCR (UART and SPI views), CCR, CMTR, PSR, PSCR, RBUFSR,
//   RBUF, RBUFD, RBUF0, RBUF1, RBUF01SR, FMR, TBUF[0..31], BYP, BYPCR,
//   TBCTR, RBCTR, TRBPTR, TRBSR, TRBSCR, OUTR, OUTDR, IN[0..31].  All
//   registers reset to 0 (TRBSR then reads 0x00000808: both FIFOs empty);
//   CCFG reads 0x000000CF (SPI, UART, I2C, I2S, receive and transmit FIFO
//   present), the module identification 0x00C1C001.  A write stores the
//   bits the register table marks writable.
// - KSCFG: bit 0 (module enable) changes only when bit 1 is written 1 with
//   it, and reads 1 at once; bits 8-9 and 12-13 likewise with bits 11 and
//   15 (stored only).  Bit 1 reads 0.  Disabling the module, or changing
//   the operating mode (CCR), stops the frames under way.
// - DXCR reads back what was written (no input-level status bit).  While a
//   channel's UART receiver takes frames from a pin, the wiring says so
//   (receiving()).
// - PSR: the latched flags, with the status bits of the protocol in use
//   computed on read; PSCR clears flags.
// - Writes while the module clock is gated are ignored and reported; so are
//   reads (they return 0 and have no side effect).  A byte or halfword write
//   merges into the register (action registers IN, PSCR, TRBSCR and FMR see
//   0 in the other lanes).  An access to a reserved word, or a write to a
//   read-only one, is reported once per word.
//
// What it does not model (a setting that asks for it is reported once per
// channel, unless said otherwise)
// - I2C and I2S modes (and the reserved mode codes).
// - The bypass path: BYP and BYPCR are stored only.
// - The service request outputs (interrupts): INPR and the enable bits are
//   stored, the flags work, nothing is signalled; FMR's service request
//   activation.
// - Debug suspend (KSCFG SUMCFG is stored only; not reported).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/wiring.h"
#include "chip/usic/fields.h"
#include "chip/usic/fifo.h"
#include "chip/usic/spi.h"
#include "chip/usic/uart.h"

namespace sim::usic {

class Module;

// One channel: its register file and the state of its buffers and
// shifters, plain data.
struct Channel {
  uint32_t kscfg = 0, fdr = 0, brg = 0, inpr = 0, sctr = 0, tcsr = 0, pcr = 0, ccr = 0, cmtr = 0;
  std::array<uint32_t, kDxStages> dxcr{};
  uint32_t psr = 0;   // latched flags (status bits are computed on read)
  uint32_t tbuf = 0;  // data in bits 0-15, the index it was written at in bits 16-20
  uint32_t byp = 0, bypcr = 0;
  uint32_t tbctr = 0, rbctr = 0;
  uint32_t events = 0;  // latched event bits of TRBSR
  uint32_t outr = 0;    // the last word read from the receive FIFO
  std::array<uint32_t, 2> rbuf{}, rbufsr{};
  std::array<bool, 2> rdv{};
  uint8_t rb_oldest = 0, rb_next = 0;
  Fifo tx, rx;
  uint32_t lost = 0;                          // received words lost to a full receive FIFO, not yet traced
  Waveform rx_in = Waveform::constant(true);  // DX0 as last seen, DPOL applied
  bool dout_shift = false;                    // a frame drives DOUT (else it shows the passive level)
  bool dout_bit = false;
  UartTx utx;
  UartRx urx;
  SpiFrame spi;
  uint32_t reported = 0;  // unmodelled features already reported
};

class Registers {
 public:
  Registers(Module& m, Buffers& buf, Uart& uart, SpiMaster& spi) : m_(m), buf_(buf), uart_(uart), spi_(spi) {}

  // The bus's accesses, offsets from the block's base (MmioDevice).
  uint32_t read(uint32_t offset, unsigned size);
  uint32_t peek(uint32_t offset, unsigned size);
  bool read_is_pure(uint32_t offset) const;
  void write(uint32_t offset, uint32_t value, unsigned size);
  // Power-on reset of both channels, the FIFO memory and their events.
  void reset();

 private:
  uint32_t read_reg(int c, uint32_t off, bool effects);
  void write_reg(int c, uint32_t off, uint32_t v);
  void write_kscfg(int c, uint32_t v);
  void write_dxcr(int c, uint32_t index, uint32_t w);
  void write_ccr(int c, uint32_t w);
  // A configuration register changed: report what it turned on that is
  // not modelled, and show the outputs anew.
  void configured(int c);
  void check_features(int c);
  // Starts the shifter of the channel's protocol when a word waits.
  void try_transmit(int c);
  // Stops whatever the channel is shifting: mode change, module disable.
  void abort(int c);
  void report_word(int c, uint32_t off, const char* what);
  static std::string reg_name(int c, uint32_t off);

  Module& m_;
  Buffers& buf_;
  Uart& uart_;
  SpiMaster& spi_;
};

SIM_BYTE_FIELDS(Channel, s.kscfg, s.fdr, s.brg, s.inpr, s.sctr, s.tcsr, s.pcr, s.ccr, s.cmtr, s.dxcr, s.psr, s.tbuf,
                s.byp, s.bypcr, s.tbctr, s.rbctr, s.events, s.outr, s.rbuf, s.rbufsr, s.rdv, s.rb_oldest, s.rb_next,
                s.tx, s.rx, s.lost, s.rx_in, s.dout_shift, s.dout_bit, s.utx, s.urx, s.spi, s.reported)

}  // namespace sim::usic
