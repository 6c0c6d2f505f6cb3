// USIC0, the universal serial interface of the VEK1302: one module with two
// channels and a 64-entry FIFO memory that both channels share.  On this
// board channel 0 masters the SPI bus to the bridge devices and channel 1
// is the console UART.  One MmioDevice serves the whole block
// 0x48000000-0x480003FF: channel 0 at +0x000, channel 1 at +0x200; the
// word at channel 0's +0x008 is the module identification.
//
// Modelled
// - Every word of the channel block: KSCFG, FDR, BRG, INPR, DXCR[0..5],
//   SCTR, TCSR, PCR (UART and SPI views), CCR, CMTR, PSR, PSCR, RBUFSR,
//   RBUF, RBUFD, RBUF0, RBUF1, RBUF01SR, FMR, TBUF[0..31], BYP, BYPCR,
//   TBCTR, RBCTR, TRBPTR, TRBSR, TRBSCR, OUTR, OUTDR, IN[0..31].  All
//   registers reset to 0 (TRBSR then reads 0x00000808: both FIFOs empty);
//   CCFG reads 0x000000CF (SPI, UART, I2C, I2S, receive and transmit FIFO
//   present), the module identification 0x00C1C001.
// - KSCFG: bit 0 (module enable) changes only when bit 1 is written 1 with
//   it, and reads 1 at once; bits 8-9 and 12-13 likewise with bits 11 and
//   15 (stored only).  Bit 1 reads 0.
// - DXCR reads back what was written (no input-level status bit).
// - Writes while the module clock is gated are ignored and reported; so are
//   reads (they return 0 and have no side effect).  A byte or halfword write
//   merges into the register (action registers IN, PSCR, TRBSCR and FMR see
//   0 in the other lanes).
//
// Not modelled (reported once per channel when the guest turns it on)
// - I2C and I2S modes; the bypass path (BYP, BYPCR stored only); the
//   service request outputs (interrupts): INPR and the enable bits are
//   stored, the flags work, nothing is signalled.
// - Debug suspend.
// Bit timing: bit_timing.h; the buffers: fifo.h; the UART: uart.h; the SPI master: spi.h; the board's pins, the outputs: module.h.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "base/device.h"
#include "chip/usic/fifo.h"
#include "chip/usic/module.h"
#include "chip/usic/spi.h"
#include "chip/usic/uart.h"

namespace sim {

class Usic0 : public MmioDevice {
 public:
  explicit Usic0(Context& ctx);
  const char* name() const override { return "USIC0"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  bool read_is_pure(uint32_t offset) const override;  // the status registers
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // The content of entry i of the shared FIFO memory (data in bits 0-15),
  // for tests and inspection.
  uint32_t fifo_entry(int i) const { return m_.s.fifo[static_cast<size_t>(i) & 63]; }
  // Whether channel c's UART receiver takes a frame that starts now: the
  // channel enabled, in UART mode, shifting (SCTR TRM) and DX0 on a pin.
  bool uart_receiving(int c) const { return uart_.receiving(c); }

 private:
  using Tick = usic::Tick;
  using Channel = usic::Channel;
  using Feature = usic::Feature;

 public:
  using State = usic::State;
  const State& state() const { return m_.s; }
  void restore(const State& s) { m_.s = s; }

 private:
  // registers
  uint32_t read_reg(int c, uint32_t off, bool effects);
  void write_reg(int c, uint32_t off, uint32_t v);
  static std::string reg_name(int c, uint32_t off);
  static bool action_register(uint32_t off);
  void report_word(int c, uint32_t off, const char* what);
  void check_features(int c);

  // channel state
  void on_input_net(int port, int pin, const Waveform& w, Time at);
  void abort(int c);
  void try_transmit(int c);

  usic::Module m_;
  usic::Buffers buf_{m_};
  usic::Uart uart_{m_, buf_};
  usic::SpiMaster spi_{m_, buf_};
};

}  // namespace sim
