// The SPI master on the pins: slave select, leading and trailing delays,
// the shift clock, data out MSB first, data in from the P1.0 net into the
// receive FIFO, words and frames as the firmware's transfers make them.
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "usic_fixture.h"

namespace usic_test {
namespace {

constexpr Time kPeriod = micros(10);  // 100 kHz

// A 16-bit SPI slave on the nets, as a bridge chain behaves on the wire: it
// presents its answer's first bit when slave select falls, samples data in
// on rising clock edges and shifts its answer out on falling ones.
class TestSlave {
 public:
  std::deque<uint16_t> answers;    // one per frame; 0xFFFF when none is queued
  std::vector<uint32_t> received;  // what it clocked in, one entry per frame
  std::vector<int> clocks;         // rising edges per frame

  explicit TestSlave(Context& ctx) : ctx_(ctx) {
    ctx.wiring.on_net(0, 9, [this](const Waveform& w, Time at) {
      selected_ = !w.level;
      if (selected_) {
        out_ = answers.empty() ? 0xFFFF : answers.front();
        if (!answers.empty()) answers.pop_front();
        bit_ = 15;
        received.push_back(0);
        clocks.push_back(0);
        drive(at);
      }
    });
    ctx.wiring.on_net(0, 7, [this](const Waveform& w, Time at) {
      if (!selected_) return;
      if (w.level) {
        received.back() = (received.back() << 1) | (ctx_.wiring.net_level(1, 1, at) ? 1 : 0);
        ++clocks.back();
      } else {
        --bit_;
        drive(at);
      }
    });
  }

 private:
  void drive(Time at) { ctx_.wiring.drive_external(1, 0, bit_ >= 0 ? ((out_ >> bit_) & 1) != 0 : true, at); }
  Context& ctx_;
  bool selected_ = false;
  uint16_t out_ = 0xFFFF;
  int bit_ = 15;
};

class UsicSpi : public ::testing::Test {
 protected:
  UsicBench b;
  TestSlave slave{b.ctx};
  void SetUp() override {
    b.setup_spi();
    b.clear_edges();
  }
  // The firmware's one-word transfer: flush, two discarded reads, the word
  // into IN[0], wait while the receive FIFO is empty, read, clear the events.
  uint16_t transfer(uint16_t word) {
    b.rmw(kCh0 + usic::TRBSCR, ~0u, 0x4000);
    b.rd(kCh0 + usic::OUTR);
    b.rd(kCh0 + usic::OUTR);
    b.rmw(kCh0 + usic::CCR, ~0xC0u, 0);
    b.wr(kCh0 + usic::IN, word);
    EXPECT_TRUE(b.run_while_not([&] { return !b.rx_empty(kCh0); }, millis(1)));
    const uint16_t answer = static_cast<uint16_t>(b.rd(kCh0 + usic::OUTR));
    b.rmw(kCh0 + usic::TRBSCR, ~0u, 0x5);
    return answer;
  }
  std::vector<Time> rising(Time from = 0) {
    std::vector<Time> r;
    for (const Edge& e : b.changes(0, 7, from))
      if (e.level) r.push_back(e.at);
    return r;
  }
  // Slave-select low periods: (fall, rise).
  std::vector<std::pair<Time, Time>> selects() {
    std::vector<std::pair<Time, Time>> out;
    for (const Edge& e : b.changes(0, 9)) {
      if (!e.level)
        out.push_back({e.at, kNever});
      else if (!out.empty())
        out.back().second = e.at;
    }
    return out;
  }
};

TEST_F(UsicSpi, OneWordOnThePins) {
  slave.answers = {0x3CD2};
  const Time t0 = b.ctx.now();
  b.wr(kCh0 + usic::IN, 0x5AC3);
  EXPECT_NE(b.rd(kCh0 + usic::PSR) & usic::psr::MSLS, 0u);
  b.run_until(t0 + micros(170) - 1);
  EXPECT_TRUE(b.rx_empty(kCh0)) << "not before the last bit is in";
  b.run_until(t0 + micros(170));
  EXPECT_FALSE(b.rx_empty(kCh0)) << "at the rising edge of the last bit";
  b.run_until(t0 + millis(1));

  // slave select: low at the write, high after 2 + 16 + 2 periods
  const auto ss = selects();
  ASSERT_EQ(ss.size(), 1u);
  EXPECT_EQ(ss[0].first, t0);
  EXPECT_EQ(ss[0].second, t0 + 20 * kPeriod);
  // the clock: idle low, 16 periods of 10 us after the 2-period leading delay,
  // high in the first half of each
  const auto up = rising();
  ASSERT_EQ(up.size(), 16u);
  for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(up[i], t0 + 2 * kPeriod + i * kPeriod) << "rising " << i;
  const auto clk = b.changes(0, 7);
  ASSERT_EQ(clk.size(), 32u);
  EXPECT_FALSE(clk.back().level);
  EXPECT_EQ(clk.back().at, t0 + 17 * kPeriod + kPeriod / 2);
  EXPECT_EQ(clk.back().at + kPeriod / 2 + 2 * kPeriod, ss[0].second) << "trailing delay of 2 periods";
  // data out MSB first (as the slave clocked it in), its first bit already at
  // slave select falling; data in from P1.0
  ASSERT_EQ(slave.received.size(), 1u);
  EXPECT_EQ(slave.received[0], 0x5AC3u);
  const auto mosi = b.changes(1, 1);
  ASSERT_FALSE(mosi.empty());
  EXPECT_EQ(mosi[0].at, t0);
  EXPECT_FALSE(mosi[0].level) << "0x5AC3 starts with a 0 (the line idled at 1)";
  for (const Edge& e : mosi) {
    if (e.at > t0 && e.at < ss[0].second) {
      EXPECT_EQ((e.at - t0 - 2 * kPeriod) % kPeriod, kPeriod / 2) << "changes on falling edges only";
    }
  }
  // the answer, with the word length and first-of-frame mark in OUTR bits 16-20
  EXPECT_EQ(b.rd(kCh0 + usic::OUTR), 0x001F0000u | 0x3CD2);
  EXPECT_EQ(b.rd(kCh0 + usic::PSR) & usic::psr::MSLS, 0u);
  EXPECT_NE(b.rd(kCh0 + usic::PSR) & usic::psr::MSLSEV, 0u);
}

// Two of the firmware's transfers in a row: two frames of 16 clocks.  The
// second word, written just after the first answer came in, waits for the
// trailing delay and the next-frame delay of 1 period.
TEST_F(UsicSpi, TwoTransfersGiveTwoFrames) {
  slave.answers = {0xDFDF, 0x2121};
  const Time t0 = b.ctx.now();
  EXPECT_EQ(transfer(0x0000), 0xDFDF);
  EXPECT_EQ(transfer(0x2020), 0x2121);
  b.run_for(millis(1));
  const auto ss = selects();
  ASSERT_EQ(ss.size(), 2u);
  EXPECT_EQ(slave.clocks, (std::vector<int>{16, 16}));
  EXPECT_EQ(slave.received, (std::vector<uint32_t>{0x0000, 0x2020}));
  EXPECT_EQ(ss[0].second, t0 + 20 * kPeriod);
  EXPECT_EQ(ss[1].first, ss[0].second + kPeriod);
  EXPECT_EQ(ss[1].second - ss[1].first, 20 * kPeriod);
}

// Frames as PCR and SCTR shape them.
struct FrameCase {
  const char* name;
  int words;                // written at once
  bool iw;                  // inter-word delay enabled
  bool fem;                 // frame end mode
  uint32_t frame_bits;      // SCTR frame length
  std::vector<int> frames;  // clocks per slave-select period
  Time word_pitch;          // first rising edge of a word to that of the next, same frame
};
void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name << " words=" << c.words << " frame_bits=" << c.frame_bits;
}

const FrameCase kFrames[] = {
    {"one_word", 1, true, false, 64, {16}, 0},
    {"two_words_with_delay", 2, true, false, 64, {32}, 17 * kPeriod},
    {"two_words_back_to_back", 2, false, false, 64, {32}, 16 * kPeriod},
    {"frame_length_cuts_at_64", 5, true, false, 64, {64, 16}, 17 * kPeriod},
    {"frame_of_one_word", 3, true, false, 16, {16, 16, 16}, 0},
    {"frame_end_mode_holds_select", 1, true, true, 64, {32}, 0},  // a second word comes later
};

class UsicSpiFrames : public UsicSpi, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UsicSpiFrames, ClocksPerSelectPeriod) {
  const FrameCase& k = GetParam();
  if (!k.iw) b.rmw(kCh0 + usic::PCR, ~(1u << 24), 0);
  if (k.fem) b.rmw(kCh0 + usic::PCR, ~0u, 0x8);
  b.rmw(kCh0 + usic::SCTR, 0xFFC0FFFF, (k.frame_bits - 1) << 16);
  for (int i = 0; i < k.words; ++i) b.wr(kCh0 + usic::IN, 0x8001 + i);
  if (k.fem) {
    b.run_for(micros(500));
    EXPECT_EQ(b.rd(kCh0 + usic::PSR) & usic::psr::MSLS, usic::psr::MSLS) << "select held while no word comes";
    b.wr(kCh0 + usic::IN, 0x4242);
  }
  b.run_for(millis(3));
  if (k.fem) b.rmw(kCh0 + usic::PCR, ~0x8u, 0);
  EXPECT_EQ(slave.clocks, k.frames);
  EXPECT_EQ(b.rx_level(kCh0), static_cast<uint32_t>(k.words + (k.fem ? 1 : 0)));
  if (k.word_pitch) {
    const auto up = rising();
    ASSERT_GE(up.size(), 17u);
    EXPECT_EQ(up[16] - up[0], k.word_pitch);
  }
  // received words: the first of each frame marked in OUTR bit 20
  int first_marks = 0;
  while (!b.rx_empty(kCh0)) first_marks += (b.rd(kCh0 + usic::OUTR) >> 20) & 1;
  EXPECT_EQ(first_marks, static_cast<int>(k.frames.size()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, UsicSpiFrames, ::testing::ValuesIn(kFrames),
                         [](const auto& p) { return std::string(p.param.name); });

// Without the master slave-select enable there is no select and no delay.
TEST_F(UsicSpi, NoSelectNoDelays) {
  b.rmw(kCh0 + usic::PCR, ~1u, 0);
  const Time t0 = b.ctx.now();
  b.wr(kCh0 + usic::IN, 0x1111);
  b.run_for(millis(1));
  EXPECT_TRUE(selects().empty());
  const auto up = rising();
  ASSERT_EQ(up.size(), 16u);
  EXPECT_EQ(up[0], t0);
}

// The plain buffers: TBUF in, RBUF out with its valid bits, the receiver
// start flag at the first bit.
TEST_F(UsicSpi, BufferPathWithoutFifos) {
  b.configure_tx_fifo(kCh0, 16, 0, 0);
  b.configure_rx_fifo(kCh0, 0, 0, 0);
  b.wr(kCh0 + usic::PSCR, 0xFFFFFFFF);
  slave.answers = {0xBEEF};
  const Time t0 = b.ctx.now();
  b.wr(kCh0 + usic::TBUF, 0x1234);
  EXPECT_EQ(b.rd(kCh0 + usic::TCSR) & 0x80, 0u);
  b.run_until(t0 + 2 * kPeriod);
  EXPECT_NE(b.rd(kCh0 + usic::PSR) & usic::psr::RSIF, 0u) << "at the first rising edge";
  ASSERT_TRUE(b.run_while_not([&] { return (b.rd(kCh0 + usic::RBUFSR) & 0x6000) != 0; }, millis(1)));
  EXPECT_EQ(b.ctx.now(), t0 + 17 * kPeriod);
  EXPECT_EQ(b.rd(kCh0 + usic::RBUF), 0xBEEFu);
  EXPECT_EQ(b.rd(kCh0 + usic::RBUFSR) & 0x6000, 0u);
  EXPECT_NE(b.rd(kCh0 + usic::PSR) & usic::psr::RIF, 0u);
}

// Undriven data in (no devices on the bus) floats high: all ones.
TEST(UsicSpiBare, UndrivenDataInReadsOnes) {
  UsicBench b;
  b.setup_spi();
  b.wr(kCh0 + usic::IN, 0x0000);
  b.run_for(millis(1));
  EXPECT_EQ(b.rd(kCh0 + usic::OUTR) & 0xFFFF, 0xFFFFu);
}

}  // namespace
}  // namespace usic_test
