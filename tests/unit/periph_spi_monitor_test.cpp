// The SPI bus monitor on the pins' nets, with the port model between the
// pins and the outside: the bus pins are driven from port latches (OMR
// writes, 100 kHz by hand), the bridge chain answers on the data-in pin,
// and the monitor decodes what the nets carried.  Model level, no core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/spi_monitor.h"
#include "board/tdb4718.h"
#include "chip/ports.h"

namespace sim {
namespace {

constexpr Time kHalf = 5 * kPicosPerMicro;
constexpr uint32_t kPort1 = Ports::Reg::kPortStride;

class SpiMonitorTest : public ::testing::Test {
 protected:
  explicit SpiMonitorTest(BoardOptions o = {}) : opts(o), chain(ctx, opts) {
    ctx.trace.enable(TraceCat::Spi);
    ctx.trace.set_sink([this](TraceCat, Time, const std::string& line) { lines.push_back(line); });
    // Latch levels first, then the modes: SS0 high, SCLK low, MOSI high;
    // DIS1/DIS2 low (bridges enabled); MISO stays an input.
    ports.write(Ports::Reg::OMR, (1u << 9) | (0x10000u << 7) | (0x10000u << 1) | (0x10000u << 4), 4);
    ports.write(kPort1 + Ports::Reg::OMR, 1u << 1, 4);
    ports.write(Ports::Reg::IOCR0, 0x80008000, 4);           // P0.1, P0.3 push-pull
    ports.write(Ports::Reg::IOCR1, 0x80000080, 4);           // P0.4, P0.7
    ports.write(Ports::Reg::IOCR2, 0x00008000, 4);           // P0.9
    ports.write(kPort1 + Ports::Reg::IOCR0, 0x00008000, 4);  // P1.1; P1.0 input
  }
  void pin(uint32_t port_base, int n, bool level) {
    ports.write(port_base + Ports::Reg::OMR, level ? 1u << n : 0x10000u << n, 4);
  }
  void step() { ctx.set_now(ctx.now() + kHalf); }
  void frame(uint32_t tx, int bits) {
    pin(0, 9, false);
    for (int bit = bits - 1; bit >= 0; --bit) {
      pin(kPort1, 1, (tx >> bit) & 1u);
      step();
      pin(0, 7, true);
      step();
      pin(0, 7, false);
    }
    step();
    pin(0, 9, true);
    step();
  }

  Context ctx;
  BoardOptions opts;
  Ports ports{ctx};
  BridgeChain chain;
  SpiBusMonitor monitor{ctx};
  std::vector<std::string> lines;
};

TEST_F(SpiMonitorTest, RecordsFramesWithTimesAndWords) {
  ctx.set_now(micros(100));
  frame(0x0000, 16);
  frame(0x0000, 16);
  frame(0xE5E3, 16);
  frame(0x6060, 16);
  frame(0x6060, 16);
  const auto& f = monitor.frames();
  ASSERT_EQ(f.size(), 5u);
  // 16 periods of 10 us, 5 us before slave select rises: 165 us per frame, 5 us apart.
  EXPECT_EQ(f[0].start, micros(100));
  EXPECT_EQ(f[0].end, micros(265));
  EXPECT_EQ(f[1].start, micros(270));
  EXPECT_EQ(f[0].bits, 16);
  EXPECT_EQ(f[1].tx, 0x0000u);
  EXPECT_EQ(f[1].rx, 0xDFDFu);
  EXPECT_EQ(f[2].tx, 0xE5E3u);
  EXPECT_EQ(f[4].tx, 0x6060u);
  EXPECT_EQ(f[4].rx, 0x6563u);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "[    0.000435] spi: tx=0x0000 rx=0xDFDF");
  EXPECT_EQ(lines[4], "[    0.000945] spi: tx=0x6060 rx=0x6563");
}

TEST_F(SpiMonitorTest, CountsClockPeriodsOfShortFrames) {
  frame(0xA5, 8);
  ASSERT_EQ(monitor.frames().size(), 1u);
  EXPECT_EQ(monitor.frames()[0].bits, 8);
  EXPECT_EQ(monitor.frames()[0].tx, 0xA5u);
  EXPECT_EQ(monitor.frames()[0].rx, 0xDFu);  // channel 2's answer only
}

TEST_F(SpiMonitorTest, ClockOutsideAFrameAndSelectGlitchesAreIgnored) {
  step();
  pin(0, 7, true);
  step();
  pin(0, 7, false);
  EXPECT_TRUE(monitor.frames().empty());
  frame(0, 0);  // slave select pulse without a clock
  EXPECT_TRUE(monitor.frames().empty());
  frame(0x2020, 16);
  monitor.clear();
  EXPECT_TRUE(monitor.frames().empty());
}

class SpiMonitorNoBridges : public SpiMonitorTest {
 protected:
  SpiMonitorNoBridges() : SpiMonitorTest(BoardOptions{false, {0x21, 0x21}, true, 115200}) {}
};

TEST_F(SpiMonitorNoBridges, UndrivenDataInReadsAllOnes) {
  frame(0x0000, 16);
  ASSERT_EQ(monitor.frames().size(), 1u);
  EXPECT_EQ(monitor.frames()[0].rx, 0xFFFFu);
}

}  // namespace
}  // namespace sim
