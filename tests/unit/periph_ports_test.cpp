// Port model: latch set/reset, routing of alternate functions to the nets,
// input levels, pulls, open drain, the pin trace.  Model level: a bare
// Context, no core.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "board/board_pins.h"
#include "chip/ports.h"

namespace sim {
namespace {

class PortsTest : public ::testing::Test {
 protected:
  PortsTest() {
    ctx.trace.enable(TraceCat::Pin);
    ctx.trace.enable(TraceCat::Guest);
    ctx.trace.set_sink([this](TraceCat, Time, const std::string& line) { lines.push_back(line); });
    ctx.trace.set_names(TraceNames{{}, nullptr, kBoardPins});  // as the board names its pins
    for (int port = 0; port < kPorts; ++port)
      for (int pin = 0; pin < kPinsPerPort; ++pin)
        ctx.wiring.on_net(port, pin, [this, port, pin](const Waveform& w, Time at) {
          changes.push_back({at, port, pin, w});
        });
  }
  static uint32_t at(int port, uint32_t reg) { return static_cast<uint32_t>(port) * Ports::Reg::kPortStride + reg; }
  void write(int port, uint32_t reg, uint32_t v) { ports.write(at(port, reg), v, 4); }
  uint32_t read(int port, uint32_t reg) { return ports.read(at(port, reg), 4); }
  // Sets one pin's mode code the way the firmware does: clear the field, then set.
  void set_mode(int port, int pin, uint8_t code) {
    const uint32_t reg = Ports::Reg::IOCR0 + 4 * static_cast<uint32_t>(pin / 4);
    const uint32_t shift = 8 * static_cast<uint32_t>(pin % 4);
    write(port, reg, (read(port, reg) & ~(0xF8u << shift)) | (uint32_t{code} << shift));
  }
  bool net(int port, int pin) { return ctx.wiring.net_level(port, pin, ctx.now()); }

  struct Change {
    Time at;
    int port, pin;
    Waveform w;
  };
  Context ctx;
  Ports ports{ctx};
  std::vector<std::string> lines;
  std::vector<Change> changes;
};

TEST_F(PortsTest, PowerOnPinsAreFloatingInputs) {
  for (int port = 0; port < kPorts; ++port) {
    EXPECT_EQ(read(port, Ports::Reg::OUT), 0u);
    for (uint32_t r = Ports::Reg::IOCR0; r <= Ports::Reg::IOCR3; r += 4) EXPECT_EQ(read(port, r), 0u);
    for (int pin = 0; pin < kPinsPerPort; ++pin) EXPECT_TRUE(net(port, pin));
  }
  EXPECT_EQ(read(0, Ports::Reg::IN), 0xFFFFu);
  EXPECT_EQ(read(2, Ports::Reg::PDISC), 0xFFFFu);
  EXPECT_EQ(read(2, Ports::Reg::IN), 0u);  // port 2: digital inputs disabled
}

// OMR: bit n sets latch n, bit n+16 resets it, both toggle, zeros change nothing.
struct OmrCase {
  const char* name;
  uint32_t out_before, omr, out_after;
};
void PrintTo(const OmrCase& c, std::ostream* os) { *os << c.name << " omr=0x" << std::hex << c.omr << std::dec; }
const OmrCase kOmr[] = {
    {"SetPin1", 0x0000, 0x00000002, 0x0002},
    {"ResetPin1", 0xFFFF, 0x00020000, 0xFFFD},
    {"SetPin12", 0x0001, 0x00001000, 0x1001},
    {"ResetPin12", 0x1001, 0x10000000, 0x0001},
    {"ToggleHigh", 0x0002, 0x00020002, 0x0000},
    {"ToggleLow", 0x0000, 0x00010001, 0x0001},
    {"ZeroChangesNothing", 0x5A5A, 0x00000000, 0x5A5A},
    {"SetAlreadySet", 0x0010, 0x00000010, 0x0010},
    {"SetAndResetOthers", 0x00F0, 0x00300003, 0x00C3},
};

class PortsOmr : public PortsTest, public ::testing::WithParamInterface<OmrCase> {};

TEST_P(PortsOmr, TouchesOnlyTheAddressedPins) {
  const OmrCase& c = GetParam();
  for (int pin = 0; pin < kPinsPerPort; ++pin) set_mode(0, pin, 0x80);  // push-pull from the latch
  write(0, Ports::Reg::OUT, c.out_before);
  changes.clear();
  write(0, Ports::Reg::OMR, c.omr);
  EXPECT_EQ(read(0, Ports::Reg::OUT), c.out_after);
  EXPECT_EQ(read(0, Ports::Reg::OMR), 0u);
  EXPECT_EQ(read(0, Ports::Reg::IN), c.out_after);
  size_t expected_changes = 0;
  for (int pin = 0; pin < kPinsPerPort; ++pin) {
    EXPECT_EQ(net(0, pin), ((c.out_after >> pin) & 1u) != 0) << "pin " << pin;
    expected_changes += ((c.out_before ^ c.out_after) >> pin) & 1u;
  }
  EXPECT_EQ(changes.size(), expected_changes);
  for (const Change& ch : changes) EXPECT_TRUE(((c.out_before ^ c.out_after) >> ch.pin) & 1u) << ch.pin;
}

INSTANTIATE_TEST_SUITE_P(Cases, PortsOmr, ::testing::ValuesIn(kOmr),
                         [](const auto& p) { return std::string(p.param.name); });

// Alternate functions: the pin carries the routed signal, a periodic one
// unchanged; back on the latch it carries the latch.
struct RouteCase {
  const char* name;
  int port, pin;
  uint8_t code;
  Signal signal;
};
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.name << " P" << c.port << "." << c.pin << " code=0x" << std::hex << int(c.code) << std::dec;
}
const RouteCase kRoutes[] = {
    {"PWM1", 0, 0, 0xA0, Signal::CCU40_OUT0},     {"PWM2", 0, 8, 0xA0, Signal::CCU40_OUT2},
    {"SCLK", 0, 7, 0xB0, Signal::USIC0_CH0_SCLK}, {"SS0", 0, 9, 0xB0, Signal::USIC0_CH0_SELO0},
    {"MOSI", 1, 1, 0xB0, Signal::USIC0_CH0_DOUT}, {"TXD", 1, 2, 0xB8, Signal::USIC0_CH1_DOUT},
};

class PortsRouting : public PortsTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PortsRouting, PinCarriesItsAlternateFunction) {
  const RouteCase& c = GetParam();
  ctx.wiring.set_signal(c.signal, Waveform::constant(false), 0);
  set_mode(c.port, c.pin, c.code);
  EXPECT_FALSE(net(c.port, c.pin));

  ctx.set_now(micros(3));
  ctx.wiring.set_signal(c.signal, Waveform::constant(true), micros(3));
  EXPECT_TRUE(net(c.port, c.pin));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().at, micros(3));

  const Waveform pwm = Waveform::pulses(micros(500), millis(1), micros(250));
  ctx.wiring.set_signal(c.signal, pwm, micros(4));
  EXPECT_EQ(ctx.wiring.net(c.port, c.pin), pwm);
  EXPECT_TRUE(ctx.wiring.net(c.port, c.pin).periodic);

  // Other pins, and the signal on a pin in another mode, are untouched.
  set_mode(c.port, c.pin, 0x80);  // the latch (0)
  EXPECT_FALSE(ctx.wiring.net(c.port, c.pin).periodic);
  EXPECT_FALSE(net(c.port, c.pin));
  ctx.wiring.set_signal(c.signal, Waveform::constant(true), micros(5));
  EXPECT_FALSE(net(c.port, c.pin));
  for (const Change& ch : changes) EXPECT_TRUE(ch.port == c.port && ch.pin == c.pin);
}

INSTANTIATE_TEST_SUITE_P(Pins, PortsRouting, ::testing::ValuesIn(kRoutes),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PortsTest, UnroutedAlternateFunctionDrivesLowReportedOnce) {
  set_mode(0, 1, 0xA0);  // P0.1 has no ALT4 on this board
  EXPECT_FALSE(net(0, 1));
  set_mode(0, 1, 0x00);
  set_mode(0, 1, 0xA0);
  size_t reports = 0;
  for (const auto& l : lines) reports += l.find("guest: PORTS: P0.1 alternate output 4") != std::string::npos;
  EXPECT_EQ(reports, 1u);
}

// Inputs: the outside world's level, floating high when undriven, pulled low
// by pull-down only while undriven; inverted modes invert IN, not the net.
struct InputCase {
  const char* name;
  uint8_t code;
  int drive;  // -1 undriven, else the level driven from outside
  bool net, in;
};
void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name << " code=0x" << std::hex << int(c.code) << std::dec << " drive=" << c.drive;
}
const InputCase kInputs[] = {
    {"TristateUndriven", 0x00, -1, true, true},          {"TristateDrivenLow", 0x00, 0, false, false},
    {"PullDownUndriven", 0x08, -1, false, false},        {"PullDownDrivenHigh", 0x08, 1, true, true},
    {"PullUpDrivenLow", 0x10, 0, false, false},          {"SamplingDrivenHigh", 0x18, 1, true, true},
    {"InvertedDrivenLow", 0x20, 0, false, true},         {"InvertedUndriven", 0x20, -1, true, false},
    {"InvertedPullDownUndriven", 0x28, -1, false, true},
};

class PortsInput : public PortsTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(PortsInput, NetAndInFollowTheOutside) {
  const InputCase& c = GetParam();
  set_mode(1, 3, c.code);
  if (c.drive >= 0) ctx.wiring.drive_external(1, 3, c.drive != 0, micros(1));
  EXPECT_EQ(net(1, 3), c.net);
  EXPECT_EQ((read(1, Ports::Reg::IN) >> 3) & 1u, c.in ? 1u : 0u);
  // Letting go: floating high again, or low under pull-down.
  ctx.wiring.release_external(1, 3, micros(2));
  EXPECT_EQ(net(1, 3), (c.code & 0x18) != 0x08);
}

INSTANTIATE_TEST_SUITE_P(Modes, PortsInput, ::testing::ValuesIn(kInputs),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PortsTest, InputFollowsTheOutsideAsItChanges) {
  set_mode(1, 0, 0x00);
  ctx.set_now(micros(10));
  ctx.wiring.drive_external(1, 0, false, micros(10));
  EXPECT_EQ(read(1, Ports::Reg::IN) & 1u, 0u);
  ctx.set_now(micros(20));
  ctx.wiring.drive_external(1, 0, true, micros(20));
  EXPECT_EQ(read(1, Ports::Reg::IN) & 1u, 1u);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].at, micros(10));
  EXPECT_EQ(changes[1].at, micros(20));
}

TEST_F(PortsTest, OpenDrainPullsLowOrReleases) {
  set_mode(0, 5, 0xC0);  // open drain from the latch
  write(0, Ports::Reg::OMR, 1u << 5);
  EXPECT_TRUE(net(0, 5));  // released: floats high
  ctx.wiring.drive_external(0, 5, false, 0);
  EXPECT_FALSE(net(0, 5));  // someone outside pulls low
  ctx.wiring.release_external(0, 5, 0);
  write(0, Ports::Reg::OMR, 1u << 21);
  EXPECT_FALSE(net(0, 5));  // the pin pulls low
  ctx.wiring.drive_external(0, 5, true, 0);
  EXPECT_FALSE(net(0, 5));
}

TEST_F(PortsTest, PushPullOutputDrivesTheLatchLevelFromTheMoment) {
  // The firmware's order: level into OMR while still an input, then the mode.
  write(0, Ports::Reg::OMR, 0x10000u << 12);
  EXPECT_TRUE(net(0, 12));  // still an input: floating high
  set_mode(0, 12, 0x80);
  EXPECT_FALSE(net(0, 12));
  write(0, Ports::Reg::OMR, 1u << 12);
  EXPECT_TRUE(net(0, 12));
  EXPECT_EQ(read(0, Ports::Reg::IOCR3), 0x80u);
}

// Each line names the pin by port and number, and by its board name when
// the board uses it (P2.5 has none).
TEST_F(PortsTest, TracesEveryConstantLevelChange) {
  set_mode(0, 12, 0x80);
  ctx.set_now(millis(2));
  write(0, Ports::Reg::OMR, 1u << 12);
  // A periodic waveform is not a pin line (the timer traces it), but the
  // constant level after it is.
  set_mode(0, 8, 0xA0);
  ctx.wiring.set_signal(Signal::CCU40_OUT2, Waveform::pulses(0, millis(1), micros(100)), millis(2));
  ctx.wiring.set_signal(Signal::CCU40_OUT2, Waveform::constant(false), millis(2));
  set_mode(2, 5, 0x80);
  const std::vector<std::string> expected = {
      "[    0.000000] pin: P0.12 DIR2 0", "[    0.002000] pin: P0.12 DIR2 1", "[    0.002000] pin: P0.8 PWM2 0",
      "[    0.002000] pin: P0.8 PWM2 0",  "[    0.002000] pin: P2.5 0",
  };
  std::vector<std::string> pins;
  for (const auto& l : lines)
    if (l.find("pin:") != std::string::npos) pins.push_back(l);
  EXPECT_EQ(pins, expected);
}

// A UART frame on TXD is one description of the line: each level change in
// it is still a pin line, at its own time and in order among the lines of
// other pins; IN reads the level the frame has at the moment of the read,
// and a frame cut short traces none of the changes it no longer makes.
TEST_F(PortsTest, SerialFrameTracedEdgeByEdge) {
  ctx.wiring.set_signal(Signal::USIC0_CH1_DOUT, Waveform::constant(true), 0);  // idle high
  set_mode(1, 2, 0xB8);  // TXD: push-pull, USIC0 channel 1 data out
  set_mode(0, 12, 0x80);
  ctx.set_now(millis(1));
  const Time bit = micros(10);
  // 'A' 8N1: start 0, data 1 0 0 0 0 0 1 0 (LSB first), stop 1
  const uint32_t levels = (0x41u << 1) | (1u << 9);
  ctx.wiring.set_signal(Signal::USIC0_CH1_DOUT, Waveform::serial(millis(1), bit << 16, levels, 10), millis(1));
  ctx.set_now(millis(1) + micros(15));
  EXPECT_EQ((read(1, Ports::Reg::IN) >> 2) & 1, 1u) << "data bit 0";
  ctx.set_now(millis(1) + micros(25));
  EXPECT_EQ((read(1, Ports::Reg::IN) >> 2) & 1, 0u) << "data bit 1";
  ctx.set_now(millis(1) + micros(50));
  write(0, Ports::Reg::OMR, 1u << 12);  // another pin between two of the frame's changes
  ctx.set_now(millis(1) + micros(75));
  ctx.wiring.set_signal(Signal::USIC0_CH1_DOUT, Waveform::constant(true), ctx.now());  // cut short
  ctx.trace.catch_up(millis(2));
  const std::vector<std::string> expected = {
      "[    0.000000] pin: P0.12 DIR2 0", "[    0.001000] pin: P1.2 TXD 0",   "[    0.001010] pin: P1.2 TXD 1",
      "[    0.001020] pin: P1.2 TXD 0",   "[    0.001050] pin: P0.12 DIR2 1", "[    0.001070] pin: P1.2 TXD 1",
  };
  std::vector<std::string> pins;
  for (const auto& l : lines)
    if (l.find("pin:") != std::string::npos) pins.push_back(l);
  EXPECT_EQ(pins, expected);
}

// The frame's own arithmetic, with a bit time that is not a whole number of
// picoseconds: each bit starts at its rounded time and shows its level from
// then to the next bit's start; after the last bit the line keeps its level.
TEST(SerialFrame, BitsAtTheirRoundedTimes) {
  const Time bit = (Time{8680555} << 16) + 37000;  // 8680555.56 ps
  const uint32_t levels = 0x2A6;                   // 0 1 1 0 0 1 0 1 0 1
  const Waveform w = Waveform::serial(millis(3), bit, levels, 10);
  ASSERT_TRUE(w.frame);
  EXPECT_FALSE(w.is_constant());
  for (unsigned i = 0; i <= 10; ++i) {
    const Time edge = millis(3) + static_cast<Time>((i * bit + (1u << 15)) >> 16);
    EXPECT_EQ(w.frame_edge(i), edge);
    const bool level = i < 10 ? ((levels >> i) & 1) != 0 : true;
    EXPECT_EQ(w.level_at(edge), level) << "bit " << i;
    if (i > 0) {
      EXPECT_EQ(w.level_at(edge - 1), ((levels >> (i - 1)) & 1) != 0) << "just before bit " << i;
    }
    // the next change after the bit's start: the first later bit of the other level
    Time next = kNever;
    for (unsigned j = i + 1; j < 10; ++j)
      if ((((levels >> j) & 1) != 0) != level) {
        next = w.frame_edge(j);
        break;
      }
    EXPECT_EQ(w.next_change_after(edge), i < 10 ? next : kNever) << "bit " << i;
  }
  EXPECT_TRUE(w.level_at(seconds(1)));
  // Through an inverter (a receiver's input polarity), a frame and a pulse train.
  const Waveform pwm = Waveform::pulses(micros(5), micros(10), micros(3));
  for (const Waveform& x : {w, pwm})
    for (Time t = millis(3) - micros(20); t < millis(3) + micros(120); t += 1234567)
      EXPECT_NE(x.inverted().level_at(t), x.level_at(t)) << t;
  EXPECT_EQ(w, Waveform::serial(millis(3), bit, levels, 10));
  EXPECT_NE(w, Waveform::serial(millis(3), bit, levels ^ 4, 10));
}

TEST_F(PortsTest, Port2DigitalInputDisable) {
  ctx.wiring.drive_external(2, 4, true, 0);
  EXPECT_EQ(read(2, Ports::Reg::IN), 0u);
  write(2, Ports::Reg::PDISC, read(2, Ports::Reg::PDISC) & ~(1u << 4));
  EXPECT_EQ(read(2, Ports::Reg::IN), 1u << 4);
  // Ports 0 and 1 have no disable.
  write(0, Ports::Reg::PDISC, 0xFFFF);
  EXPECT_EQ(read(0, Ports::Reg::PDISC), 0u);
  EXPECT_EQ(read(0, Ports::Reg::IN), 0xFFFFu);
}

TEST_F(PortsTest, StoredRegistersReadBack) {
  write(1, Ports::Reg::PHCR1, 0xFFFFFFFF);
  EXPECT_EQ(read(1, Ports::Reg::PHCR1), 0x44444444u);
  write(1, Ports::Reg::IOCR0, 0xFFFFFFFF);
  EXPECT_EQ(read(1, Ports::Reg::IOCR0), 0xF8F8F8F8u);
  write(1, Ports::Reg::PPS, 0x0003);
  EXPECT_EQ(read(1, Ports::Reg::PPS), 0x0003u);
  write(1, Ports::Reg::HWSEL, 0);
  EXPECT_EQ(read(1, Ports::Reg::HWSEL), 0u);
}

TEST_F(PortsTest, NarrowAccesses) {
  ports.write(at(0, Ports::Reg::IOCR0) + 1, 0x80, 1);  // pin 1's byte
  EXPECT_EQ(ports.mode(0, 1), 0x80);
  EXPECT_EQ(read(0, Ports::Reg::IOCR0), 0x8000u);
  ports.write(at(0, Ports::Reg::OMR) + 2, 0x0002, 2);  // reset half: pin 1
  write(0, Ports::Reg::OUT, 0x0002);
  ports.write(at(0, Ports::Reg::OMR) + 2, 0x0002, 2);
  EXPECT_EQ(read(0, Ports::Reg::OUT), 0u);
  EXPECT_EQ(ports.read(at(0, Ports::Reg::IOCR0) + 1, 1), 0x80u);
}

TEST_F(PortsTest, ReservedWordsReadZeroReportedOnce) {
  EXPECT_EQ(read(0, 0x08), 0u);
  write(0, 0x08, 5);
  read(0, 0x08);
  size_t reports = 0;
  for (const auto& l : lines) reports += l.find("guest:") != std::string::npos;
  EXPECT_EQ(reports, 1u);
}

TEST_F(PortsTest, ResetReturnsPinsToInputs) {
  set_mode(0, 3, 0x80);
  EXPECT_FALSE(net(0, 3));
  ports.reset();
  EXPECT_TRUE(net(0, 3));
  EXPECT_EQ(read(0, Ports::Reg::IOCR0), 0u);
}

}  // namespace
}  // namespace sim
