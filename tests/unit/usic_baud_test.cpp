// Bit rates of the serial unit, measured on the pins: the UART bit time on
// the transmit line and the SPI shift-clock period, for the board's own
// settings and a few others, against the divider arithmetic of the hardware.
#include <cmath>
#include <ostream>
#include <string>

#include "usic_fixture.h"

namespace usic_test {
namespace {

struct BaudCase {
  const char* name;
  uint32_t mclk;
  uint32_t fdr;  // step and divider mode
  uint32_t brg;  // BRG fields (pre-divider, quanta, divider factor)
  bool spi;
  double expect_hz;  // bit rate (UART) or shift-clock frequency (SPI)
};
void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.name << " " << c.expect_hz << " Hz"; }

constexpr uint32_t brg(uint32_t pdiv, uint32_t dctq, uint32_t pctq = 0, bool ppp = false) {
  return ((pdiv - 1) << 16) | ((dctq - 1) << 10) | (pctq << 8) | (ppp ? 0x10u : 0u);
}

const BaudCase kBaudCases[] = {
    // 32 MHz x 177 / 1024 / 3 / 16 = 115234.375 bit/s, the console (0.03 % high)
    {"console_115200", 32'000'000, 0x8000 | 177, brg(3, 16), false, 32e6 * 177 / 1024 / 3 / 16},
    // 32 MHz x 992 / 1024 / 155 / 2 = 100000 Hz exactly, the bridge bus
    {"spi_100k", 32'000'000, 0x8000 | 992, brg(155, 2), true, 100000.0},
    // the power-on clock: 8 MHz x 177 / 1024 / 3 / 16 = 28808.6 bit/s
    {"console_at_8MHz", 8'000'000, 0x8000 | 177, brg(3, 16), false, 8e6 * 177 / 1024 / 3 / 16},
    // normal divider mode: 32 MHz / (1024 - 1019) / 25 / 16 = 16000 bit/s
    {"normal_divider", 32'000'000, 0x4000 | 1019, brg(25, 16), false, 32e6 / 5 / 25 / 16},
    // 2:1 pre-divider and a pre-divider of the quanta: 32 MHz x 512/1024 / 2 / 10 / (2 x 8)
    {"prediv_and_pctq", 32'000'000, 0x8000 | 512, brg(10, 8, 1, true), false, 32e6 * 0.5 / 2 / 10 / 2 / 8},
    // 9600 baud as the driver's search finds it: step 290, divider 59, exactly 9600.16
    {"uart_9600", 32'000'000, 0x8000 | 290, brg(59, 16), false, 32e6 * 290 / 1024 / 59 / 16},
    // 1 MHz shift clock as the search finds it: step 960, divider 15
    {"spi_1M", 32'000'000, 0x8000 | 960, brg(15, 2), true, 1e6},
    // the 2:1 pre-divider on the shift clock: 32 MHz x 1023/1024 / 2 / 4 / 2
    {"spi_prediv", 32'000'000, 0x8000 | 1023, brg(4, 2, 0, true), true, 32e6 * 1023 / 1024 / 2 / 4 / 2},
};

class UsicBaud : public ::testing::TestWithParam<BaudCase> {};

TEST_P(UsicBaud, BitTimeOnThePinMatchesTheDividers) {
  const BaudCase& k = GetParam();
  UsicBench b(k.mclk);
  const double expect_ps = 1e12 / k.expect_hz;
  if (!k.spi) {
    b.setup_console();
    b.wr(kCh1 + usic::FDR, k.fdr);
    b.rmw(kCh1 + usic::BRG, 0xFC0080EF, k.brg);
    const uint32_t quanta = ((k.brg >> 10) & 31) + 1;
    b.wr(kCh1 + usic::PCR, ((quanta / 2 + 1) << 8) | 1);  // sample mid-bit, majority
    b.clear_edges();
    const Time t0 = b.ctx.now();
    b.wr(kCh1 + usic::IN, 0x55);  // start 0, 1 0 1 0 1 0 1 0, stop 1: an edge at every bit
    b.run_for(seconds(12 / k.expect_hz));
    const auto e = b.changes(1, 2);
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e.front().at, t0);
    for (size_t i = 0; i < e.size(); ++i) {
      // bit i starts i bit times after the start bit, rounded to 1 ps, no drift
      EXPECT_NEAR(static_cast<double>(e[i].at - t0), i * expect_ps, 1.0) << "bit " << i;
      EXPECT_EQ(e[i].level, i % 2 == 1) << "bit " << i;
    }
  } else {
    b.setup_spi();
    b.wr(kCh0 + usic::FDR, k.fdr);
    b.rmw(kCh0 + usic::BRG, 0xFC0080EF, k.brg);
    b.clear_edges();
    b.wr(kCh0 + usic::IN, 0x1234);
    b.run_for(seconds(40 / k.expect_hz));
    std::vector<Time> rising;
    for (const Edge& e : b.changes(0, 7))
      if (e.level) rising.push_back(e.at);
    ASSERT_EQ(rising.size(), 16u);
    for (size_t i = 0; i < rising.size(); ++i)
      EXPECT_NEAR(static_cast<double>(rising[i] - rising[0]), i * expect_ps, 1.0) << "period " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, UsicBaud, ::testing::ValuesIn(kBaudCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(UsicBaud, ConsoleRateIsThreeHundredthsOfAPercentHigh) {
  UsicBench b;
  b.setup_console();
  b.clear_edges();
  b.wr(kCh1 + usic::IN, 0x55);
  b.run_for(micros(100));
  const auto e = b.changes(1, 2);
  ASSERT_EQ(e.size(), 10u);
  const double bit_s = to_seconds(e.back().at - e.front().at) / 9;
  const double high = (1 / bit_s) / 115200 - 1;
  EXPECT_GT(high, 0.00025);
  EXPECT_LT(high, 0.00035);
}

// The rate is taken from the clock when a frame starts: a clock change
// applies to the next frame.
TEST(UsicBaud, FollowsTheClockFromTheNextFrame) {
  UsicBench b(8'000'000);
  b.setup_console();
  b.clear_edges();
  b.wr(kCh1 + usic::IN, 0x55);
  b.run_for(micros(10));
  b.ctx.set_clocks(32'000'000, 32'000'000);  // during the first frame
  b.wr(kCh1 + usic::IN, 0x55);
  b.run_for(millis(1));
  const auto e = b.changes(1, 2);
  ASSERT_EQ(e.size(), 20u);
  const double slow = 1e12 / (8e6 * 177 / 1024 / 3 / 16), fast = 1e12 / (32e6 * 177 / 1024 / 3 / 16);
  EXPECT_NEAR(static_cast<double>(e[9].at - e[0].at), 9 * slow, 1.0);
  EXPECT_NEAR(static_cast<double>(e[10].at - e[0].at), 10 * slow, 1.0);  // back to back
  EXPECT_NEAR(static_cast<double>(e[19].at - e[10].at), 9 * fast, 1.0);
}

// Without a divider clock nothing is shifted, and the guest is told.
TEST(UsicBaud, NoFrameWithoutDividerClock) {
  UsicBench b;
  b.setup_console();
  b.wr(kCh1 + usic::FDR, 0);  // divider off
  b.clear_edges();
  b.wr(kCh1 + usic::IN, 'x');
  b.run_for(millis(1));
  EXPECT_TRUE(b.changes(1, 2).empty());
  EXPECT_EQ(b.tx_level(kCh1), 1u);
  bool reported = false;
  for (const auto& l : b.trace)
    reported |= l.find("guest: USIC0 ch1: shifting with the fractional divider off") != std::string::npos;
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace usic_test
