// Two TDB4718 H-bridge drivers, one per motor channel, in a daisy chain on
// the board's SPI bus behind slave select 0.  No registers on the
// microcontroller's bus: the devices see only the pins' nets.
//
// The wire: MOSI (P1.1) -> channel 1's device -> channel 2's device -> MISO
// (P1.0), clocked by SCLK (P0.7) while SS0 (P0.9) is low.  Each device is an
// 8-bit shift register, most significant bit first: it samples its input on
// the rising clock edge, changes its output on the falling edge, and
// presents the first bit of its answer when slave select falls.  So the
// first byte on the wire (the high byte of the 16-bit word) ends in channel
// 2's device, and channel 2's answer leads on MISO (the high byte of the
// word received).  The chain drives MISO only while slave select is low;
// otherwise, and when the board has no bridges, the line floats high.
//
// Each device takes the byte in its register when slave select rises as a
// request: command code in bits 7:5, data in bits 4:0.  It answers in the
// next frame:
//   000 read diagnosis  -> the diagnosis byte
//   001 read revision   -> the revision byte
//   011 read control    -> 0x60 | the five control bits
//   100 reset diagnosis -> clears latched failures (diagnosis back to 0xDF);
//                          answers the diagnosis byte
//   111 write control   -> control bits = data; answers the diagnosis byte
//   010, 101, 110       -> no action; answer the diagnosis byte
// The answer is taken when the next frame starts, so it shows the state at
// that moment.  A slave-select pulse without any clock edge (a glitch while
// the pins are being set up) is no frame: the devices take no request from
// it and keep the answer they hold.  Power-on: control bits 0, diagnosis 0xDF, first answer the
// diagnosis byte.
//
// Diagnosis byte: 0xDF (no failure) unless a failure was injected with
// inject_diag(), which latches that byte until a reset-diagnosis request.
// Bit 7 (low-active "disabled") is held clear while the device's DIS pin is
// high, whatever SIN selects.
//
// Control bits: OLDIS 0x10 (stored, no effect here), SIN 0x08, SEN 0x04,
// SDIR 0x02, SPWM 0x01.  The bridge drives from its pins (channel 1: DIS
// P0.1, DIR P0.3, PWM P0.0; channel 2: DIS P0.4, DIR P0.12, PWM P0.8) or,
// while SIN is set, from SEN (enable), SDIR (direction) and SPWM (a constant
// PWM level).  State: disabled while DIS is high (under SIN: while SEN is 0);
// otherwise forward while DIR is high and reverse while it is low, with the
// duty cycle and frequency of the PWM input (a constant input: 0 or 100 %,
// 0 Hz).  Every change is reported to the on_change listeners; a change of
// drive, duty or frequency is traced ("bridge: ch1 forward 50.00 % 1000.00
// Hz", "bridge: ch2 disabled").
//
// Presence: the board's option `bridges` fits the devices (again at every
// reset); set_present() takes them off the bus or puts them back while the
// board runs (traced
// "bridge: devices off the SPI bus", "... back on the SPI bus").  Absent,
// they see nothing, MISO floats high, both channels read disabled and take
// no injected failure; put back, they start from power-on (control bits 0,
// no latched failure) with the revision they had (a reset of the board
// brings back the option's).
//
// Bridge outputs (for waveform writers): OUT1 carries the PWM input while
// driving forward, OUT2 while driving in reverse; the other output, and both
// while disabled, are low.  No load, current, temperature or supply is
// modelled, so no failure arises by itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/device.h"
#include "board/board_types.h"

namespace sim {

class BridgeChain : public Part {
 public:
  using Listener = std::function<void(int channel, const BridgeState&, Time)>;

  static constexpr uint8_t kNoFailure = 0xDF;
  static constexpr uint8_t kDiagDisabled = 0x80;  // low-active
  static constexpr uint8_t kCtrlOldis = 0x10;
  static constexpr uint8_t kCtrlSin = 0x08;
  static constexpr uint8_t kCtrlSen = 0x04;
  static constexpr uint8_t kCtrlSdir = 0x02;
  static constexpr uint8_t kCtrlSpwm = 0x01;
  static constexpr uint8_t kCtrlBits = 0x1F;
  static constexpr uint8_t kControlAnswer = 0x60;
  enum Command : uint8_t {
    kReadDiagnosis = 0,
    kReadRevision = 1,
    kReadControl = 3,
    kResetDiagnosis = 4,
    kWriteControl = 7,
  };

  BridgeChain(Context& ctx, const BoardOptions& options);
  void reset() override;
  void set_present(bool present);
  bool present() const { return s_.present; }
  // Channel 1 or 2; other numbers are ignored (state() returns a default).
  void inject_diag(int ch, uint8_t diagnosis);
  void set_revision(int ch, uint8_t revision);
  BridgeState state(int ch) const;
  void on_change(Listener l);
  // out 1 or 2; see the header comment.
  Waveform output(int ch, int out) const;

 private:
  struct Device {
    uint8_t latched = kNoFailure;
    uint8_t revision = 0;
    uint8_t control = 0;
    uint8_t command = kReadDiagnosis;  // last request: decides the next answer
    uint8_t shift = 0;
    BridgeState state{};
  };

 public:
  // Both devices and the wire as one value, for the board's snapshots; it is
  // restored together with the wiring and tells no listener.
  struct State {
    std::array<Device, 2> dev{};
    bool present = true;    // on the SPI bus
    bool selected = false;  // slave select low
    int clocks = 0;         // rising clock edges in this frame
    bool ss_level = true;
    bool sclk_level = false;
  };
  std::any save() const override { return s_; }
  void load(const std::any& s) override { s_ = std::any_cast<const State&>(s); }
  SIM_STATE_BYTES(State)

 private:
  State power_on() const;
  void power_up();

  uint8_t diagnosis(int i) const;
  uint8_t answer(int i) const;
  void take_request(int i, uint8_t request);
  Waveform pwm_input(int i) const;
  BridgeState compute(int i) const;
  void update(int i, bool notify = true);  // recomputes a channel's state
  void on_select(bool level, Time at);
  void on_clock(bool level, Time at);

  Context& ctx_;
  BoardOptions options_;
  State s_;
  std::vector<Listener> listeners_;
};

}  // namespace sim
