// The two TDB4718 devices in their daisy chain: frames clocked by hand on
// the SPI nets (100 kHz, 5 us half periods), answers in the next frame, the
// byte-to-channel mapping, diagnosis, control and revision, and the bridge
// state from the pins or from the control register.  Model level: a bare
// Context, no core; MISO is read from what the chain drives.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "board/tdb4718.h"

namespace sim {
namespace {

constexpr Time kHalf = 5 * kPicosPerMicro;

class BridgeTest : public ::testing::Test {
 protected:
  explicit BridgeTest(BoardOptions o = {}) : opts(o), chain(ctx, opts) {
    ctx.trace.enable(TraceCat::Bridge);
    ctx.trace.set_sink([this](TraceCat, Time, const std::string& line) { lines.push_back(line); });
    set(0, 7, false);  // shift clock idles low
  }
  void set(int port, int pin, bool level) { ctx.wiring.set_net(port, pin, Waveform::constant(level), ctx.now()); }
  void step() { ctx.set_now(ctx.now() + kHalf); }
  bool miso() const {
    return ctx.wiring.externally_driven(1, 0) ? ctx.wiring.external(1, 0).level : true;  // floats high
  }
  // One 16-bit frame as the master clocks it: MOSI changes at the start and
  // on falling edges, MISO is sampled on rising edges.
  uint16_t exchange(uint16_t tx) {
    set(0, 9, false);
    uint16_t rx = 0;
    for (int bit = 15; bit >= 0; --bit) {
      set(1, 1, (tx >> bit) & 1u);
      step();
      set(0, 7, true);
      rx = static_cast<uint16_t>((rx << 1) | (miso() ? 1 : 0));
      step();
      set(0, 7, false);
    }
    step();
    set(0, 9, true);
    step();
    return rx;
  }
  void enable_pins(bool ch1, bool ch2) {  // DIS low, as after bring-up
    set(0, 1, !ch1);
    set(0, 4, !ch2);
  }

  Context ctx;
  BoardOptions opts;
  BridgeChain chain;
  std::vector<std::string> lines;
};

// --- the frame protocol ----------------------------------------------------------

struct Frame {
  uint16_t tx;
  int rx;  // expected answer, -1: not checked
};
struct ProtocolCase {
  const char* name;
  uint8_t inject1, inject2;  // 0: none
  uint8_t rev2;              // 0: default
  std::vector<Frame> frames;
};
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name << ", " << c.frames.size() << " frames"; }
const ProtocolCase kProtocol[] = {
    {"ReadDiagnosis", 0, 0, 0, {{0x0000, 0xDFDF}, {0x0000, 0xDFDF}}},
    // Low byte channel 1, high byte channel 2, in both directions.
    {"ByteToChannel", 0xD3, 0x5E, 0, {{0x0000, 0x5ED3}, {0x0000, 0x5ED3}}},
    {"ResetDiagnosis", 0xD3, 0x5E, 0, {{0x8080, 0x5ED3}, {0x0000, 0xDFDF}, {0x0000, 0xDFDF}}},
    {"ResetChannel1Only", 0xD3, 0x5E, 0, {{0x0080, -1}, {0x0000, 0x5EDF}}},
    {"WriteThenReadControl", 0, 0, 0, {{0xE5E3, 0xDFDF}, {0x6060, 0xDFDF}, {0x6060, 0x6563}}},
    {"ControlTakesLowFiveBits", 0, 0, 0, {{0xFFFF, -1}, {0x6060, -1}, {0x6060, 0x7F7F}}},
    {"Revision", 0, 0, 0, {{0x2020, -1}, {0x2020, 0x2121}}},
    {"RevisionSetPerChannel", 0, 0, 0x35, {{0x2020, -1}, {0x2020, 0x3521}}},
    // Each device answers its own request: ch2 revision, ch1 control.
    {"MixedRequests", 0, 0, 0, {{0x2060, -1}, {0x0000, 0x2160}, {0x0000, 0xDFDF}}},
    // The answer comes in the frame after the request, whatever that frame asks.
    {"AnswerInTheNextFrame", 0, 0, 0, {{0x2020, 0xDFDF}, {0x0000, 0x2121}, {0x6060, 0xDFDF}, {0x2020, 0x6060}}},
    // Codes 010, 101, 110 do nothing and answer the diagnosis byte.
    {"OtherCodesAnswerDiagnosis", 0xD3, 0, 0, {{0x4040, -1}, {0xA0C0, 0xDFD3}, {0x6060, 0xDFD3}, {0x0000, 0x6060}}},
};

class BridgeProtocol : public BridgeTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(BridgeProtocol, AnswersInTheNextFrame) {
  const ProtocolCase& c = GetParam();
  enable_pins(true, true);
  if (c.inject1) chain.inject_diag(1, c.inject1);
  if (c.inject2) chain.inject_diag(2, c.inject2);
  if (c.rev2) chain.set_revision(2, c.rev2);
  for (size_t i = 0; i < c.frames.size(); ++i) {
    const uint16_t rx = exchange(c.frames[i].tx);
    if (c.frames[i].rx >= 0) {
      EXPECT_EQ(rx, c.frames[i].rx) << "frame " << i << std::hex << " rx 0x" << rx;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, BridgeProtocol, ::testing::ValuesIn(kProtocol),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(BridgeTest, DisHighHoldsDiagnosisBit7Clear) {
  enable_pins(true, true);
  chain.inject_diag(2, 0xD3);
  set(0, 1, true);  // DIS1 high
  set(0, 4, true);  // DIS2 high
  exchange(0x0000);
  EXPECT_EQ(exchange(0x0000), 0x535F);
  EXPECT_EQ(chain.state(1).diagnosis, 0x5F);
  enable_pins(true, true);
  EXPECT_EQ(exchange(0x0000), 0xD3DF);  // the latched failure stays
  EXPECT_EQ(chain.state(2).diagnosis, 0xD3);
}

TEST_F(BridgeTest, SelectPulseWithoutClockIsNoFrame) {
  enable_pins(true, true);
  exchange(0x2020);
  set(0, 9, false);
  step();
  set(0, 9, true);
  step();
  EXPECT_EQ(exchange(0x0000), 0x2121);  // still the answer to the revision request
}

TEST_F(BridgeTest, MisoDrivenOnlyWhileSelected) {
  EXPECT_FALSE(ctx.wiring.externally_driven(1, 0));
  set(0, 9, false);
  EXPECT_TRUE(ctx.wiring.externally_driven(1, 0));
  EXPECT_FALSE(miso());  // first bit of 0x5F (DIS pins floating high)
  set(0, 9, true);
  EXPECT_FALSE(ctx.wiring.externally_driven(1, 0));
}

TEST_F(BridgeTest, MisoChangesOnTheFallingEdge) {
  enable_pins(true, true);
  chain.inject_diag(2, 0x5F);  // first bit 0, second 1
  set(0, 9, false);
  EXPECT_FALSE(miso());
  step();
  set(0, 7, true);
  EXPECT_FALSE(miso());  // unchanged on the rising edge
  step();
  set(0, 7, false);
  EXPECT_TRUE(miso());
}

TEST_F(BridgeTest, ResetReturnsToPowerOn) {
  enable_pins(true, true);
  chain.inject_diag(1, 0x00);
  exchange(0xFFFF);
  chain.set_revision(1, 0x99);
  chain.reset();
  exchange(0x2060);
  EXPECT_EQ(exchange(0x6020), 0x2160);  // control bits back to 0
  EXPECT_EQ(exchange(0x0000), 0x6021);  // revision back to the board's
  EXPECT_EQ(exchange(0x0000), 0xDFDF);  // injected failure gone
}

// Taken off the bus while selected and driving, the devices let MISO float
// and read disabled (reported); put back, they answer from power-on, with
// the revision they had, from the next frame on.
TEST_F(BridgeTest, TakenOffTheBusAndPutBack) {
  enable_pins(true, true);
  std::vector<std::pair<int, BridgeDrive>> changes;
  chain.on_change([&](int ch, const BridgeState& st, Time) { changes.emplace_back(ch, st.drive); });
  chain.set_revision(2, 0x35);
  exchange(0xE4E4);  // write control: SEN set on both
  chain.inject_diag(1, 0xD3);
  set(0, 9, false);  // a frame starts: MISO driven
  ASSERT_TRUE(ctx.wiring.externally_driven(1, 0));
  lines.clear();
  changes.clear();
  chain.set_present(false);
  EXPECT_FALSE(chain.present());
  EXPECT_FALSE(ctx.wiring.externally_driven(1, 0)) << "MISO floats";
  EXPECT_EQ(chain.state(1).drive, BridgeDrive::Disabled);
  using Change = std::pair<int, BridgeDrive>;
  EXPECT_EQ(changes, (std::vector<Change>{{1, BridgeDrive::Disabled}, {2, BridgeDrive::Disabled}}));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("bridge: devices off the SPI bus"), std::string::npos) << lines[0];
  set(0, 9, true);
  EXPECT_EQ(exchange(0x2020), 0xFFFF);
  chain.inject_diag(2, 0x5E);  // nobody there to latch it
  changes.clear();
  chain.set_present(true);
  EXPECT_EQ(changes, (std::vector<Change>{{1, BridgeDrive::Forward}, {2, BridgeDrive::Forward}}))
      << "the pins drive again (DIR floats high here)";
  exchange(0x6060);
  EXPECT_EQ(exchange(0x2020), 0x6060) << "control bits back to 0";
  EXPECT_EQ(exchange(0x0000), 0x3521) << "the revision stays the device's";
  EXPECT_EQ(exchange(0x0000), 0xDFDF) << "no failure latched";
}

// --- bridge state ---------------------------------------------------------------------

struct StateCase {
  const char* name;
  int control;  // -1: no write-control frame
  bool dis, dir;
  Waveform pwm;
  BridgeDrive drive;
  double duty, hz;
  bool spi;
};
void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.name << " control=" << c.control << " dis=" << c.dis << " dir=" << c.dir << " spi=" << c.spi;
}
const Waveform kPwm50 = Waveform::pulses(micros(500), millis(1), micros(500));
const Waveform kPwm25at100 = Waveform::pulses(millis(7) + micros(500), millis(10), micros(2500));
const StateCase kStates[] = {
    {"DisHigh", -1, true, true, kPwm50, BridgeDrive::Disabled, 0, 0, false},
    {"Forward50", -1, false, true, kPwm50, BridgeDrive::Forward, 50, 1000, false},
    {"Reverse25At100Hz", -1, false, false, kPwm25at100, BridgeDrive::Reverse, 25, 100, false},
    {"ReverseLow", -1, false, false, Waveform::constant(false), BridgeDrive::Reverse, 0, 0, false},
    {"ForwardHigh", -1, false, true, Waveform::constant(true), BridgeDrive::Forward, 100, 0, false},
    // SIN: SEN, SDIR, SPWM instead of the pins, which say the opposite.
    {"SpiForwardSpwm", 0x0F, true, false, Waveform::constant(false), BridgeDrive::Forward, 100, 0, true},
    {"SpiSenLowDisables", 0x0B, false, true, kPwm50, BridgeDrive::Disabled, 0, 0, true},
    {"SpiReverseSpwmLow", 0x0C, true, true, kPwm50, BridgeDrive::Reverse, 0, 0, true},
    // OLDIS alone leaves the pins in control.
    {"OldisKeepsPins", 0x10, false, true, kPwm50, BridgeDrive::Forward, 50, 1000, false},
};

class BridgeStateTest : public BridgeTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(BridgeStateTest, DriveFromPinsOrControlRegister) {
  const StateCase& c = GetParam();
  set(0, 1, c.dis);
  set(0, 3, c.dir);
  ctx.wiring.set_net(0, 0, c.pwm, ctx.now());
  if (c.control >= 0) exchange(static_cast<uint16_t>(0xE000 | 0xE0 | c.control));
  const BridgeState s = chain.state(1);
  EXPECT_EQ(s.drive, c.drive);
  EXPECT_NEAR(s.duty_percent, c.duty, 1e-9);
  EXPECT_NEAR(s.frequency_hz, c.hz, 1e-9);
  EXPECT_EQ(s.spi_control, c.spi);
  EXPECT_EQ(s.control, c.control < 0 ? 0 : c.control);
  // OUT1 carries the PWM forward, OUT2 in reverse.
  const Waveform pwm = c.spi ? Waveform::constant(c.control & BridgeChain::kCtrlSpwm) : c.pwm;
  const Waveform off = Waveform::constant(false);
  EXPECT_EQ(chain.output(1, 1), c.drive == BridgeDrive::Forward ? pwm : off);
  EXPECT_EQ(chain.output(1, 2), c.drive == BridgeDrive::Reverse ? pwm : off);
  // Channel 2 reads its own pins: DIS2 floats high.
  EXPECT_EQ(chain.state(2).drive, BridgeDrive::Disabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeStateTest, ::testing::ValuesIn(kStates),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(BridgeTest, Channel2ReadsItsOwnPins) {
  set(0, 4, false);
  set(0, 12, true);
  ctx.wiring.set_net(0, 8, kPwm25at100, 0);
  EXPECT_EQ(chain.state(2).drive, BridgeDrive::Forward);
  EXPECT_NEAR(chain.state(2).duty_percent, 25, 1e-9);
  EXPECT_EQ(chain.state(1).drive, BridgeDrive::Disabled);
}

TEST_F(BridgeTest, ChangesAreTracedAndReported) {
  struct Seen {
    int ch;
    BridgeDrive drive;
    Time at;
  };
  std::vector<Seen> seen;
  chain.on_change([&](int ch, const BridgeState& s, Time at) { seen.push_back({ch, s.drive, at}); });
  set(0, 0, false);
  set(0, 3, false);
  ctx.set_now(millis(1));
  set(0, 1, false);  // enabled, reverse
  ctx.set_now(millis(2));
  ctx.wiring.set_net(0, 0, kPwm50, millis(2));
  ctx.set_now(millis(3));
  set(0, 3, true);
  ctx.set_now(millis(4));
  set(0, 4, false);  // channel 2 enabled; DIR2 and PWM2 float high
  ctx.set_now(millis(5));
  set(0, 1, true);
  const std::vector<std::string> expected = {
      "[    0.001000] bridge: ch1 reverse 0.00 % 0.00 Hz",
      "[    0.002000] bridge: ch1 reverse 50.00 % 1000.00 Hz",
      "[    0.003000] bridge: ch1 forward 50.00 % 1000.00 Hz",
      "[    0.004000] bridge: ch2 forward 100.00 % 0.00 Hz",
      "[    0.005000] bridge: ch1 disabled",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].ch, 2);
  EXPECT_EQ(seen[4].drive, BridgeDrive::Disabled);
  EXPECT_EQ(seen[4].at, millis(5));
  // A new diagnosis is a change for the listeners, not a trace line.
  chain.inject_diag(1, 0xD3);
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(lines.size(), 5u);
}

class NoBridgeTest : public BridgeTest {
 protected:
  NoBridgeTest() : BridgeTest(BoardOptions{false, {0x21, 0x21}, true, 115200}) {}
};

TEST_F(NoBridgeTest, NobodyAnswersTheLineFloatsHigh) {
  enable_pins(true, true);
  EXPECT_EQ(exchange(0x0000), 0xFFFF);
  EXPECT_EQ(exchange(0x0000), 0xFFFF);
  EXPECT_FALSE(ctx.wiring.externally_driven(1, 0));
  EXPECT_EQ(chain.state(1).drive, BridgeDrive::Disabled);
}

}  // namespace
}  // namespace sim
