// Ports 0 to 2 of the VEK1302: output latches, pin modes, routing of the
// peripherals' alternate functions to the pins, and the pins' input levels.
// Block 0x40040000, port n at +0x100 x n; 16 pins per port.
//
// Registers of each port (offsets within the port's 0x100 bytes):
//   OUT     +0x00  output latch, bit n per pin
//   OMR     +0x04  write-only: bit n sets latch n, bit n+16 resets it; both
//                  set toggles the latch; reads 0
//   IOCR0-3 +0x10  mode code of pin n in bits 7:3 of byte n mod 4 of
//                  IOCR[n / 4] (bits 2:0 of each byte read 0)
//   IN      +0x24  read-only: level of each pin's net now
//   PHCR0-1 +0x40  input hysteresis, bit 2 of the 4-bit field of each pin
//   PDISC   +0x60  digital input disable; see below
//   PPS     +0x70  power save; stored, no effect
//   HWSEL   +0x74  hardware control, 2 bits per pin; see below
//
// Mode codes (bits 7:3 of the IOCR byte): bit 7 clear is an input, with
// code bits 4:3 choosing tristate (0), pull-down (1), pull-up (2) or
// sampling (3) and bit 5 inverting what IN reads.  Bit 7 set is an output,
// bit 6 open drain, bits 5:3 the source: 0 the latch, 1 to 7 the
// alternate function.  Routed alternate functions:
//   P0.0 ALT4 CCU40 slice 0 output     P0.8 ALT4 CCU40 slice 2 output
//   P0.7 ALT6 USIC0 ch0 shift clock    P0.9 ALT6 USIC0 ch0 slave select 0
//   P1.1 ALT6 USIC0 ch0 data out       P1.2 ALT7 USIC0 ch1 data out
// Any other alternate function drives the pin low (reported once per pin
// and function).
//
// The net of a pin: a push-pull output carries its source (a timer output's
// periodic waveform passes through unchanged); an open-drain output pulls
// low while its source is low and otherwise lets the outside world (or the
// board's weak pull-up) set the level; an input follows the outside world,
// floating high when undriven, low when undriven with pull-down selected.
// Nets are published with Wiring::set_net() whenever they change, and each
// change of a pin's level is traced, with the pin's board name when it has
// one, as the trace names it ("pin: P0.12 DIR2 1", "pin: P2.5 0"); a periodic waveform's edges are
// not, a serial frame's are, each in its turn among the other trace lines
// (Trace::set_due()).  Reading IN while a pin's level changes with no event
// (a periodic waveform, a frame) counts as a change of state, so that a loop
// reading it is not skipped as idle.
//
// Choices where the hardware description is silent:
//   - PDISC exists on port 2 only (pins shared with the analog inputs): it
//     resets to 0xFFFF and a pin whose digital input is disabled reads 0 in
//     IN.  On ports 0 and 1 it reads 0 and ignores writes.
//   - HWSEL is stored; selecting hardware control of a pin (a field other
//     than 0) is not modelled and is reported once; IOCR keeps routing it.
//   - Hysteresis (PHCR) and power save (PPS) have no effect on levels.
//   - A push-pull output that the outside world also drives wins; the
//     conflict is not reported.
//   - Byte and halfword accesses act on their lanes of the word; the other
//     lanes of a stored register keep their value (OMR: they write 0, which
//     changes nothing).
//   - Other words of the block read 0 and ignore writes, reported once.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "base/device.h"
#include "chip/ports_regs.h"

namespace sim {

class Ports : public MmioDevice {
 public:
  struct Reg {  // offsets within one port's block, from the ports' register table (ports_regs.h)
    static constexpr uint32_t OUT = regs::offset(ports::kRegs, "OUT");
    static constexpr uint32_t OMR = regs::offset(ports::kRegs, "OMR");
    static constexpr uint32_t IOCR0 = regs::offset(ports::kRegs, "IOCR");
    static constexpr uint32_t IOCR1 = IOCR0 + 4;
    static constexpr uint32_t IOCR2 = IOCR0 + 8;
    static constexpr uint32_t IOCR3 = IOCR0 + 12;
    static constexpr uint32_t IN = regs::offset(ports::kRegs, "IN");
    static constexpr uint32_t PHCR0 = regs::offset(ports::kRegs, "PHCR");
    static constexpr uint32_t PHCR1 = PHCR0 + 4;
    static constexpr uint32_t PDISC = regs::offset(ports::kRegs, "PDISC");
    static constexpr uint32_t PPS = regs::offset(ports::kRegs, "PPS");
    static constexpr uint32_t HWSEL = regs::offset(ports::kRegs, "HWSEL");
    static constexpr uint32_t kPortStride = ports::kStride;
    static constexpr uint32_t kBlockSize = ports::kSize;
  };
  static constexpr uint32_t kIocrMask = regs::writable(ports::kRegs, "IOCR");  // mode fields of the four pins
  static constexpr uint32_t kPhcrMask = regs::writable(ports::kRegs, "PHCR");  // hysteresis bits of the eight pins
  static constexpr uint8_t kModeOutput = 0x80;                                 // mode code bit 7
  static constexpr uint8_t kModeOpenDrain = 0x40;                              // with bit 7
  static constexpr uint8_t kModeSelect = 0x38;                                 // alternate function / input choice
  static constexpr uint8_t kModeInverted = 0x20;                               // inputs
  static constexpr uint8_t kModePull = 0x18;                                   // inputs: 0x08 pull-down, 0x10 pull-up
  static constexpr uint8_t kModePullDown = 0x08;

  explicit Ports(Context& ctx);
  const char* name() const override { return "PORTS"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  uint32_t peek(uint32_t offset, unsigned size) override;
  bool read_changes_alone(uint32_t offset) const override;  // IN, while a pin carries a waveform
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

  // The mode code (IOCR byte, bits 7:3) of a pin.
  uint8_t mode(int port, int pin) const;

 private:
  struct PortState {
    uint32_t out = 0;
    std::array<uint32_t, 4> iocr{};
    std::array<uint32_t, 2> phcr{};
    uint32_t pdisc = 0;
    uint32_t pps = 0;
    uint32_t hwsel = 0;
  };

 public:
  // The model's whole state as one value (registers and what was
  // reported), for the board's snapshots; it is restored together with the
  // wiring and tells nobody.
  struct State {
    std::array<PortState, kPorts> port{};
    std::bitset<Reg::kBlockSize / 4> reported_word;       // reserved words reported
    std::bitset<kPorts * kPinsPerPort * 8> reported_alt;  // unrouted alternate functions reported
    std::bitset<kPorts * kPinsPerPort> reported_hwsel;
    // The pin trace of nets that carry a frame: the next change owed, by net.
    uint64_t trace_owed = 0;
    std::array<Time, kPorts * kPinsPerPort> trace_next{};
    std::bitset<kPorts * kPinsPerPort> traced;  // the level last traced
  };
  std::any save() const override { return s_; }
  void load(const std::any& s) override { s_ = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)

 private:
  static State power_on();

  uint32_t read_word(int port, uint32_t offset, bool effects);
  void write_word(int port, uint32_t offset, uint32_t value);
  uint32_t stored_word(int port, uint32_t offset) const;
  void update(int port, int pin);  // recomputes and publishes one pin's net, now
  void update(int port, int pin, Time at);
  void update_port(int port);
  Waveform source(int port, int pin, uint8_t mode);
  void report_word(uint32_t offset, const char* what, uint32_t value);
  void trace_change(int port, int pin, const Waveform& prev, const Waveform& w, Time at);
  void trace_line(int port, int pin, bool level, Time at);
  void trace_due(Time t);
  bool carries_waveform(int port) const;

  Context& ctx_;
  State s_;
};

}  // namespace sim
