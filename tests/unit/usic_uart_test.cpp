// The console UART on the pins: frames shifted out on the transmit line,
// frames from the terminal into the receive FIFO, and the terminal itself.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "usic_fixture.h"

namespace usic_test {
namespace {

// The board's UART bit: 16 quanta of 3 / (32 MHz x 177 / 1024) = 8677.97 ns.
constexpr double kBoardBitPs = 1e12 * 1024 * 3 * 16 / (32e6 * 177);
constexpr double kTermBitPs = 1e12 / 115200;  // the terminal's bit, 8680.56 ns

class UsicUart : public ::testing::Test {
 protected:
  UsicBench b;
  void SetUp() override {
    b.with_terminal();
    b.setup_console();
    b.clear_edges();
  }
  bool traced(const std::string& what) {
    for (const auto& l : b.trace)
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
  // Drives the receive line by hand: `levels[i]` for bit i, `bit_ps` each.
  void drive_bits(const std::vector<bool>& levels, double bit_ps) {
    const Time t0 = b.ctx.now();
    for (size_t i = 0; i < levels.size(); ++i) {
      b.run_until(t0 + static_cast<Time>(i * bit_ps));
      b.ctx.wiring.drive_external(1, 3, levels[i], b.ctx.now());
    }
    b.run_until(t0 + static_cast<Time>(levels.size() * bit_ps));
    b.ctx.wiring.drive_external(1, 3, true, b.ctx.now());
  }
  static std::vector<bool> frame_8n1(uint8_t byte) {
    std::vector<bool> l{false};
    for (int i = 0; i < 8; ++i) l.push_back((byte >> i) & 1);
    l.push_back(true);
    return l;
  }
};

// --- transmit ---------------------------------------------------------------------

struct FrameCase {
  const char* name;
  uint16_t word;
  uint32_t wl;  // data bits
  bool two_stops;
  uint32_t parity;  // CCR PM: 0 none, 2 even, 3 odd
  bool msb_first;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name << " word=0x" << std::hex << c.word << std::dec << " " << c.wl << " bits";
}

const FrameCase kFrames[] = {
    {"A_8n1", 'A', 8, false, 0, false},        {"zero_8n1", 0x00, 8, false, 0, false},
    {"ff_8n1", 0xFF, 8, false, 0, false},      {"two_stop_bits", 0x5A, 8, true, 0, false},
    {"even_parity", 0x07, 8, false, 2, false},  // three ones: parity bit 1
    {"odd_parity", 0x07, 8, false, 3, false},   // parity bit 0
    {"msb_first", 0x01, 8, false, 0, true},    {"seven_bits", 0x7F, 7, false, 0, false},
};

class UsicUartFrame : public UsicUart, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UsicUartFrame, LevelsAndTimesOnTheTransmitLine) {
  const FrameCase& k = GetParam();
  b.rmw(kCh1 + usic::SCTR, 0xF0C0FFFE, ((k.wl - 1) << 24) | ((k.wl - 1) << 16) | (k.msb_first ? 1 : 0));
  b.rmw(kCh1 + usic::PCR, ~2u, k.two_stops ? 2 : 0);
  b.rmw(kCh1 + usic::CCR, ~0x300u, k.parity << 8);
  b.wr(kCh1 + usic::PSCR, 0xFFFFFFFF);
  // the frame as the line must show it
  std::vector<bool> bits{false};
  int ones = 0;
  for (uint32_t i = 0; i < k.wl; ++i) {
    const bool bit = k.msb_first ? (k.word >> (k.wl - 1 - i)) & 1 : (k.word >> i) & 1;
    ones += bit;
    bits.push_back(bit);
  }
  if (k.parity) bits.push_back(k.parity == 2 ? (ones & 1) : !(ones & 1));
  bits.push_back(true);
  if (k.two_stops) bits.push_back(true);

  const Time t0 = b.ctx.now();
  b.wr(kCh1 + usic::IN, k.word);
  b.run_for(seconds(20 * kBoardBitPs * 1e-12));
  std::vector<Edge> expect;
  bool level = true;
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] != level) {
      level = bits[i];
      expect.push_back({t0 + static_cast<Time>(i * kBoardBitPs + 0.5), level});
    }
  const auto got = b.changes(1, 2);
  ASSERT_EQ(got.size(), expect.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].level, expect[i].level) << "edge " << i;
    EXPECT_NEAR(static_cast<double>(got[i].at), static_cast<double>(expect[i].at), 1.0) << "edge " << i;
  }
  // the frame ends with its last stop bit: shift and frame-finished flags
  const uint32_t psr = b.rd(kCh1 + usic::PSR);
  EXPECT_NE(psr & usic::psr::TFF, 0u);
  EXPECT_NE(psr & usic::psr::TSIF, 0u);
  EXPECT_NE(psr & usic::psr::TXIDLE, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, UsicUartFrame, ::testing::ValuesIn(kFrames),
                         [](const auto& p) { return std::string(p.param.name); });

// The shell's output loop: write a character, wait for the standard transmit
// event, clear it, write the next.  The line stays busy: every start bit
// follows the previous stop bit without a gap, and the terminal reads it all.
TEST_F(UsicUart, BackToBackOutputWithoutGaps) {
  const std::string text = "Interface for dual H-Bridge shield\r\n>";
  std::vector<Time> bytes_at;
  b.term->on_byte([&](uint8_t, Time at) { bytes_at.push_back(at); });
  const Time t0 = b.ctx.now();
  for (char ch : text) {
    b.wr(kCh1 + usic::IN, static_cast<uint8_t>(ch));
    ASSERT_TRUE(b.run_while_not([&] { return (b.trbsr(kCh1) & usic::trbsr::STBI) != 0; }, millis(1)));
    b.rmw(kCh1 + usic::TRBSCR, ~0u, 0x100);
  }
  b.run_for(millis(1));
  EXPECT_EQ(b.term->output(), text);
  EXPECT_EQ(b.term->framing_errors(), 0u);
  const auto line = b.changes(1, 2);
  for (const Edge& e : line) {
    const double bits = static_cast<double>(e.at - t0) / kBoardBitPs;
    EXPECT_NEAR(bits, std::round(bits), 1e-6) << "every edge on the bit grid of the first frame";
  }
  // a start bit (falling edge) exactly every 10 bits
  for (size_t i = 0; i < text.size(); ++i) {
    const double at = t0 + 10.0 * i * kBoardBitPs;
    const bool found = std::any_of(line.begin(), line.end(), [&](const Edge& e) {
      return !e.level && std::abs(static_cast<double>(e.at) - at) <= 1.0;
    });
    EXPECT_TRUE(found) << "start bit of frame " << i;
  }
  EXPECT_TRUE(line.back().level);
  EXPECT_NEAR(static_cast<double>(line.back().at - t0), (10.0 * text.size() - 1) * kBoardBitPs, 1.0)
      << "the last stop bit ('>' ends with a 0 data bit)";
  ASSERT_EQ(bytes_at.size(), text.size());
  EXPECT_EQ(b.term->last_byte_time(), bytes_at.back());
  EXPECT_NEAR(static_cast<double>(bytes_at.back() - t0), 10.0 * text.size() * kBoardBitPs, 50e3)
      << "decoded at the end of the last stop bit";
}

// The transmit line held low for a while (a break, the pin driven low) after
// a character: the terminal sees the falling edge at the change to a
// constant level as it does at a frame's start bit, and drops the all-zero
// byte with a framing error.
TEST_F(UsicUart, TerminalSeesTheLineHeldLowAfterACharacter) {
  b.wr(kCh1 + usic::IN, 'k');
  b.run_for(millis(1));
  ASSERT_EQ(b.term->output(), "k");
  b.ctx.wiring.set_signal(Signal::USIC0_CH1_DOUT, Waveform::constant(false), b.ctx.now());
  b.run_for(millis(1));
  b.ctx.wiring.set_signal(Signal::USIC0_CH1_DOUT, Waveform::constant(true), b.ctx.now());
  b.run_for(millis(1));
  EXPECT_EQ(b.term->output(), "k");
  EXPECT_EQ(b.term->framing_errors(), 1u);
  EXPECT_TRUE(traced("terminal framing error, byte 0x00 dropped"));
}

// The terminal at another bit rate than the board's reads what a receiver
// sampling the line's edges at its own rate reads: the same bytes (a rate a
// little off) or the same garbage and framing errors (a rate far off).  The
// reference below walks the edges of the line one by one; the terminal
// walks the frames' descriptions.
struct RateCase {
  const char* name;
  uint32_t baud;
  bool reads_the_text;
};
const RateCase kRates[] = {
    {"same", 115200, true},    {"slow_2pc", 113000, true},   {"half", 57600, false},
    {"double", 230400, false}, {"slow_13pc", 100000, false},
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name << " " << c.baud << " baud"; }

class UsicUartTerminalRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(UsicUartTerminalRate, ReadsWhatTheEdgesSayAtItsOwnRate) {
  const RateCase& k = GetParam();
  UsicBench b;
  b.with_terminal(k.baud);
  b.setup_console();
  b.clear_edges();
  const std::string text = "pwm 1 50 1000\r\n\x55\xAA\x00\xFF>";
  for (size_t i = 0; i < text.size(); ++i) {
    b.wr(kCh1 + usic::IN, static_cast<uint8_t>(text[i]));
    ASSERT_TRUE(b.run_while_not([&] { return (b.trbsr(kCh1) & usic::trbsr::STBI) != 0; }, millis(1)));
    b.rmw(kCh1 + usic::TRBSCR, ~0u, 0x100);
    if (i % 5 == 4) b.run_for(micros(37));  // now and then a gap
  }
  b.run_for(millis(2));

  const auto line = b.changes(1, 2);
  const double bit = 1e12 / k.baud;
  auto level_at = [&](double t) {
    bool l = true;
    for (const Edge& e : line)
      if (static_cast<double>(e.at) <= t) l = e.level;
    return l;
  };
  std::string want;
  uint64_t errors = 0;
  double from = 0;
  for (;;) {
    const Edge* start = nullptr;
    for (size_t i = 0; i < line.size() && !start; ++i)
      if (!line[i].level && static_cast<double>(line[i].at) >= from) start = &line[i];
    if (!start) break;
    const double t0 = static_cast<double>(start->at);
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i)
      if (level_at(t0 + (1.5 + i) * bit)) byte = static_cast<uint8_t>(byte | (1u << i));
    if (!level_at(t0 + 0.5 * bit) && level_at(t0 + 9.5 * bit))
      want.push_back(static_cast<char>(byte));
    else
      ++errors;
    from = t0 + 9.5 * bit;
  }
  EXPECT_EQ(b.term->output(), want);
  EXPECT_EQ(b.term->framing_errors(), errors);
  EXPECT_EQ(want == text, k.reads_the_text) << "the reference: " << want.size() << " bytes, " << errors << " errors";
}

INSTANTIATE_TEST_SUITE_P(Rates, UsicUartTerminalRate, ::testing::ValuesIn(kRates),
                         [](const auto& p) { return std::string(p.param.name); });

// --- receive ------------------------------------------------------------------------

TEST_F(UsicUart, TerminalToReceiveFifoRoundTrip) {
  b.wr(kCh1 + usic::PSCR, 0xFFFFFFFF);
  const Time t0 = b.ctx.now();
  b.term->send("dia\r");
  // the terminal's own line: 8N1 at 115200, 'd' = 0x64 -> 0 0 0 1 0 0 1 1 0 1
  const auto line = b.changes(1, 3);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line[0].at, t0);
  EXPECT_FALSE(line[0].level);
  ASSERT_TRUE(b.run_while_not([&] { return !b.rx_empty(kCh1); }, millis(1)));
  // the word enters the FIFO when the receiver's stop bit ends: 10 of its bits
  EXPECT_NEAR(static_cast<double>(b.ctx.now() - t0), 10 * kBoardBitPs, 1.0);
  const uint32_t psr = b.rd(kCh1 + usic::PSR);
  EXPECT_NE(psr & usic::psr::RSIF, 0u);
  EXPECT_NE(psr & usic::psr::RIF, 0u);
  EXPECT_NE(psr & usic::psr::RFF, 0u);
  EXPECT_EQ(psr & (usic::psr::FER0 | usic::psr::RNS), 0u);
  b.run_for(millis(1));
  EXPECT_TRUE(b.term->idle());
  std::string got;
  while (!b.rx_empty(kCh1)) got.push_back(static_cast<char>(b.rd(kCh1 + usic::OUTR)));
  EXPECT_EQ(got, "dia\r");
  // the terminal's bits: exactly 115200 baud, counted from the burst start
  for (const Edge& e : b.changes(1, 3)) {
    const double bits = static_cast<double>(e.at - t0) / kTermBitPs;
    EXPECT_NEAR(bits, std::round(bits), 1e-6);
  }
}

// Senders a little faster or slower than the board's 115234 baud, back to back.
class UsicUartSender : public ::testing::TestWithParam<uint32_t> {};

TEST_P(UsicUartSender, BackToBackFramesAtTheSendersRate) {
  UsicBench b;
  b.with_terminal(GetParam());
  b.setup_console();
  b.term->send("help\r\n?");
  b.run_for(millis(2));
  std::string got;
  while (!b.rx_empty(kCh1)) got.push_back(static_cast<char>(b.rd(kCh1 + usic::OUTR)));
  EXPECT_EQ(got, "help\r\n?");
  EXPECT_EQ(b.rd(kCh1 + usic::PSR) & (usic::psr::FER0 | usic::psr::RNS), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, UsicUartSender, ::testing::Values(113000u, 115200u, 117500u),
                         [](const auto& p) { return std::to_string(p.param) + "baud"; });

// A spike shorter than a quantum on one of the three samples of a bit is
// outvoted by the other two, and reported as noise.
TEST_F(UsicUart, MajorityOfThreeOutvotesASpike) {
  b.wr(kCh1 + usic::PSCR, 0xFFFFFFFF);
  const Time t0 = b.ctx.now();
  const double q = kBoardBitPs / 16;
  b.ctx.wiring.drive_external(1, 3, false, t0);  // start bit
  b.run_until(t0 + static_cast<Time>(kBoardBitPs));
  b.ctx.wiring.drive_external(1, 3, true, b.ctx.now());  // data bit 0 ...
  // ... low around quantum 7 of data bit 3 only (samples at 7, 8, 9)
  b.run_until(t0 + static_cast<Time>(4 * kBoardBitPs + 6.5 * q));
  b.ctx.wiring.drive_external(1, 3, false, b.ctx.now());
  b.run_until(t0 + static_cast<Time>(4 * kBoardBitPs + 7.5 * q));
  b.ctx.wiring.drive_external(1, 3, true, b.ctx.now());
  b.run_for(millis(1));
  ASSERT_FALSE(b.rx_empty(kCh1));
  EXPECT_EQ(b.rd(kCh1 + usic::OUTR) & 0xFF, 0xFFu);
  EXPECT_NE(b.rd(kCh1 + usic::PSR) & usic::psr::RNS, 0u);
}

TEST_F(UsicUart, StopBitLowIsAFormatError) {
  b.wr(kCh1 + usic::PSCR, 0xFFFFFFFF);
  auto bits = frame_8n1('k');
  bits.back() = false;  // stop bit 0
  drive_bits(bits, kBoardBitPs);
  b.run_for(millis(1));
  EXPECT_NE(b.rd(kCh1 + usic::PSR) & usic::psr::FER0, 0u);
  EXPECT_EQ(b.rd(kCh1 + usic::OUTR) & 0xFF, static_cast<uint32_t>('k')) << "the word is still delivered";
}

// A glitch too short to be a start bit at its sample point starts nothing.
TEST_F(UsicUart, GlitchIsNoStartBit) {
  const Time t0 = b.ctx.now();
  b.ctx.wiring.drive_external(1, 3, false, t0);
  b.run_until(t0 + micros(1));
  b.ctx.wiring.drive_external(1, 3, true, b.ctx.now());
  b.run_for(millis(1));
  EXPECT_TRUE(b.rx_empty(kCh1));
  EXPECT_EQ(b.rd(kCh1 + usic::PSR) & usic::psr::RSIF, 0u);
}

// --- the terminal ---------------------------------------------------------------------

TEST_F(UsicUart, TerminalDropsBadlyFramedBytes) {
  // the transmit line held low (a break), then released: a frame with a low
  // stop bit, dropped and counted
  const Time t0 = b.ctx.now();
  b.ctx.wiring.set_net(1, 2, Waveform::constant(false), t0);
  b.run_until(t0 + millis(1));
  b.ctx.wiring.set_net(1, 2, Waveform::constant(true), b.ctx.now());
  b.run_for(millis(1));
  EXPECT_EQ(b.term->output(), "");
  EXPECT_EQ(b.term->framing_errors(), 1u);
  EXPECT_TRUE(traced("uart: terminal framing error, byte 0x00 dropped"));
  // and it decodes the next good frame
  b.wr(kCh1 + usic::IN, '>');
  b.run_for(millis(1));
  EXPECT_EQ(b.term->output(), ">");
}

TEST_F(UsicUart, TerminalResetReturnsToIdle) {
  b.term->send("long line that is cut off");
  b.run_for(micros(300));
  EXPECT_FALSE(b.term->idle());
  b.term->reset();
  EXPECT_TRUE(b.term->idle());
  EXPECT_TRUE(b.ctx.wiring.net_level(1, 3, b.ctx.now())) << "the line idles high";
  b.run_for(millis(5));
  std::string got;
  while (!b.rx_empty(kCh1)) got.push_back(static_cast<char>(b.rd(kCh1 + usic::OUTR)));
  // three whole frames, and the fourth cut off: completed by the idle line
  ASSERT_EQ(got.size(), 4u) << got;
  EXPECT_EQ(got.substr(0, 3), "lon");
}

}  // namespace
}  // namespace usic_test
