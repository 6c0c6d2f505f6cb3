// USIC0, the universal serial interface of the VEK1302: one module with two
// channels and a 64-entry FIFO memory that both channels share.  On this
// board channel 0 masters the SPI bus to the bridge devices and channel 1
// is the console UART.  One MmioDevice serves the whole block
// 0x48000000-0x480003FF: channel 0 at +0x000, channel 1 at +0x200.
//
// Usic0 only wires its parts together and hands them the bus and the
// board's pins; each part's header says what it models, what it does not,
// and which choices it makes where the hardware description is silent:
//   channel.h     the register file, the read and write dispatch, reset
//   fifo.h        the shared FIFO memory, the buffer control, TBUF, RBUF
//   uart.h        the UART transmitter and receiver
//   spi.h         the SPI master
//   bit_timing.h  the fractional divider, the baud-rate generator, the
//                 time quanta
//   module.h      what they share: the state, the pins, the outputs, the
//                 report of unmodelled features
// The whole state is one plain value (State), so that a snapshot is a copy.
#pragma once

#include <cstdint>

#include "base/device.h"
#include "chip/usic/channel.h"
#include "chip/usic/fifo.h"
#include "chip/usic/module.h"
#include "chip/usic/spi.h"
#include "chip/usic/uart.h"

namespace sim {

class Usic0 : public MmioDevice {
 public:
  explicit Usic0(Context& ctx);
  const char* name() const override { return "USIC0"; }
  uint32_t read(uint32_t offset, unsigned size) override { return regs_.read(offset, size); }
  uint32_t peek(uint32_t offset, unsigned size) override { return regs_.peek(offset, size); }
  bool read_is_pure(uint32_t offset) const override { return regs_.read_is_pure(offset); }  // the status registers
  void write(uint32_t offset, uint32_t value, unsigned size) override { regs_.write(offset, value, size); }
  void reset() override { regs_.reset(); }

  // The content of entry i of the shared FIFO memory (data in bits 0-15),
  // for tests and inspection.
  uint32_t fifo_entry(int i) const { return m_.s.fifo[static_cast<size_t>(i) & 63]; }
  // Whether channel c's UART receiver takes a frame that starts now: the
  // channel enabled, in UART mode, shifting (SCTR TRM) and DX0 on a pin.
  // The wiring is told the pin (Wiring::set_receiving()).
  bool uart_receiving(int c) const { return uart_.receiving(c); }

  // The model's whole state as one value, for the board's snapshots
  // (module.h); a restore tells nobody.
  using State = usic::State;
  std::any save() const override { return m_.s; }
  void load(const std::any& s) override { m_.s = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)
  EventQueue::Action event_action(const EventTag& tag) override {
    if (EventQueue::Action a = uart_.event_action(tag)) return a;
    return spi_.event_action(tag);
  }

 private:
  void on_input_net(int port, int pin, const Waveform& w, Time at);

  usic::Module m_;
  usic::Buffers buf_{m_};
  usic::Uart uart_{m_, buf_};
  usic::SpiMaster spi_{m_, buf_};
  usic::Registers regs_{m_, buf_, uart_, spi_};
};

}  // namespace sim
