// The serial unit's shared FIFO memory and its buffer paths: windows at
// their data pointers, filling levels, the standard events at their limits,
// the error events with the words they lose, flushes, OUTR order, and the
// plain TBUF/RBUF paths; plus the register rules around them (module enable,
// clock gating, reserved words).
#include <ostream>
#include <string>

#include "usic_fixture.h"

namespace usic_test {
namespace {

using namespace usic::trbsr;

constexpr uint32_t kHold = 0x100;  // TCSR: single shot, transfers disabled (words wait)
constexpr uint32_t kGo = 0x500;    // TCSR: single shot, start when valid

// A console channel whose receive line is driven by a terminal.
class UsicConsole : public ::testing::Test {
 protected:
  UsicBench b;
  void SetUp() override {
    b.with_terminal();
    b.setup_console();
  }
  // One 8N1 frame at the terminal's 115200 baud.
  static constexpr Time kFrame = 10 * kPicosPerSecond / 115200;
  // Sends bytes from the terminal and runs until they are all in.
  void receive(const std::string& s) {
    b.term->send(s);
    b.run_for(kFrame * s.size() + micros(20));
  }
  std::string drain() {
    std::string out;
    while (!b.rx_empty(kCh1)) out.push_back(static_cast<char>(b.rd(kCh1 + usic::OUTR) & 0xFF));
    return out;
  }
  bool traced(const std::string& what) {
    for (const auto& l : b.trace)
      if (l.find(what) != std::string::npos) return true;
    return false;
  }
};

// --- windows --------------------------------------------------------------------------

struct WindowCase {
  const char* name;
  uint32_t dptr, size_code, words;
};
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name << " dptr=" << c.dptr << " size=" << c.size_code << " words=" << c.words;
}

const WindowCase kWindows[] = {
    {"console_tx_40_8", 40, 3, 5}, {"spi_tx_16_16", 16, 4, 16},
    {"two_at_0", 0, 1, 2},         {"wraps_past_63", 60, 3, 8},  // entries 60..63 then 0..3
    {"whole_memory", 0, 6, 64},
};

class UsicFifoWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(UsicFifoWindow, WordsLandInTheWindowOnly) {
  const WindowCase& k = GetParam();
  UsicBench b;
  b.setup_console();
  b.wr(kCh1 + usic::TCSR, kHold);
  b.configure_tx_fifo(kCh1, k.dptr, k.size_code, 1);
  for (uint32_t i = 0; i < k.words; ++i) b.wr(kCh1 + usic::IN, 0xA00 + i);
  EXPECT_EQ(b.tx_level(kCh1), k.words);
  for (uint32_t e = 0; e < 64; ++e) {
    const uint32_t rel = (e - k.dptr) & 63;
    const uint32_t expect = rel < k.words ? 0xA00 + rel : 0;
    EXPECT_EQ(b.usic->fifo_entry(static_cast<int>(e)) & 0xFFFF, expect) << "entry " << e;
  }
  const uint32_t size = 1u << k.size_code;
  const uint32_t ptr = b.rd(kCh1 + usic::TRBPTR);
  EXPECT_EQ(ptr & 0x3F, (k.dptr + k.words % size) & 63) << "input pointer";
  EXPECT_EQ((ptr >> 8) & 0x3F, k.dptr) << "output pointer";
  EXPECT_EQ((b.trbsr(kCh1) & TFULL) != 0, k.words == size);
}

INSTANTIATE_TEST_SUITE_P(Layouts, UsicFifoWindow, ::testing::ValuesIn(kWindows),
                         [](const auto& p) { return std::string(p.param.name); });

// The board's division of the memory: four FIFOs that do not disturb each other.
TEST(UsicFifo, BoardLayoutKeepsTheFourFifosApart) {
  UsicBench b;
  b.setup_spi();
  b.setup_console();
  b.wr(kCh0 + usic::TCSR, kHold);
  b.wr(kCh1 + usic::TCSR, kHold);
  for (uint32_t i = 0; i < 16; ++i) b.wr(kCh0 + usic::IN, 0x1000 + i);
  for (uint32_t i = 0; i < 8; ++i) b.wr(kCh1 + usic::IN, 0x40 + i);
  for (uint32_t e = 0; e < 64; ++e) {
    uint32_t expect = 0;
    if (e >= 16 && e < 32) expect = 0x1000 + e - 16;
    if (e >= 40 && e < 48) expect = 0x40 + e - 40;
    EXPECT_EQ(b.usic->fifo_entry(static_cast<int>(e)) & 0xFFFF, expect) << "entry " << e;
  }
}

// --- standard transmit event ------------------------------------------------------------

struct TxEventCase {
  const char* name;
  uint32_t limit;
  bool lof;
  int event_at;  // LOF 0: frame index at which the event comes (the take that
                 // lowers the level from the limit); LOF 1: the write that
                 // raises it from the limit (1-based)
};
void PrintTo(const TxEventCase& c, std::ostream* os) { *os << c.name << " limit=" << c.limit << " lof=" << c.lof; }

const TxEventCase kTxEvents[] = {
    {"limit1_falling", 1, false, 2},  // 3 words: levels 3->2 (t=0), 2->1 (1 frame), 1->0 (2 frames)
    {"limit2_falling", 2, false, 1}, {"limit3_falling", 3, false, 0},
    {"limit1_rising", 1, true, 2},  // the second write takes 1 -> 2
    {"limit0_rising", 0, true, 1},
};

class UsicTxEvent : public UsicConsole, public ::testing::WithParamInterface<TxEventCase> {};

TEST_P(UsicTxEvent, RaisedWhenTheLevelLeavesTheLimit) {
  const TxEventCase& k = GetParam();
  b.configure_tx_fifo(kCh1, 40, 3, k.limit);
  if (k.lof) b.rmw(kCh1 + usic::TBCTR, ~0u, 1u << 28);
  b.wr(kCh1 + usic::TCSR, kHold);
  for (int i = 1; i <= 3; ++i) {
    b.wr(kCh1 + usic::IN, 'a' + i);
    EXPECT_EQ((b.trbsr(kCh1) & STBI) != 0, k.lof && i >= k.event_at) << "after write " << i;
  }
  if (k.lof) return;
  // 8N1 at 115234.375 baud: 10 bits = 86.78 us per frame, back to back
  const double frame_ps = 10 * 1e12 * 1024 * 3 * 16 / (32e6 * 177);
  const Time t0 = b.ctx.now();
  b.wr(kCh1 + usic::TCSR, kGo);
  ASSERT_TRUE(b.run_while_not([&] { return (b.trbsr(kCh1) & STBI) != 0; }, millis(1)));
  EXPECT_NEAR(static_cast<double>(b.ctx.now() - t0), k.event_at * frame_ps, 2.0);
  EXPECT_EQ(b.tx_level(kCh1), 3u - static_cast<uint32_t>(k.event_at) - 1);
}

INSTANTIATE_TEST_SUITE_P(Limits, UsicTxEvent, ::testing::ValuesIn(kTxEvents),
                         [](const auto& p) { return std::string(p.param.name); });

// The console's use: a character written to an idle transmitter is taken at
// once and raises the event; clearing it needs TRBSCR bit 8, bit 9 clears only
// the error event.
TEST_F(UsicConsole, EventOfTheWordJustWrittenAndItsClear) {
  b.wr(kCh1 + usic::IN, 'x');
  EXPECT_EQ(b.trbsr(kCh1) & (STBI | TBERI), STBI);
  b.wr(kCh1 + usic::IN, 'y');  // waits behind 'x'
  EXPECT_EQ(b.tx_level(kCh1), 1u);
  b.rmw(kCh1 + usic::TRBSCR, ~0u, 0x200);
  EXPECT_NE(b.trbsr(kCh1) & STBI, 0u) << "bit 9 clears only the error event";
  b.rmw(kCh1 + usic::TRBSCR, ~0u, 0x100);
  EXPECT_EQ(b.trbsr(kCh1) & STBI, 0u);
  b.run_for(kFrame);  // 'x' out, 'y' taken
  EXPECT_NE(b.trbsr(kCh1) & STBI, 0u);
  b.run_for(kFrame);
  EXPECT_EQ(b.term->output(), "xy");
}

// --- errors and losses ---------------------------------------------------------------------

TEST_F(UsicConsole, WordIntoFullTransmitFifoIsLostAndFlagged) {
  b.wr(kCh1 + usic::TCSR, kHold);
  const std::string text = "12345678";
  for (char ch : text) b.wr(kCh1 + usic::IN, static_cast<uint8_t>(ch));
  EXPECT_NE(b.trbsr(kCh1) & TFULL, 0u);
  EXPECT_EQ(b.trbsr(kCh1) & TBERI, 0u);
  b.wr(kCh1 + usic::IN, '9');
  EXPECT_NE(b.trbsr(kCh1) & TBERI, 0u);
  EXPECT_EQ(b.tx_level(kCh1), 8u);
  EXPECT_EQ(b.usic->fifo_entry(40) & 0xFF, static_cast<uint32_t>('1')) << "the lost word overwrote nothing";
  b.wr(kCh1 + usic::TCSR, kGo);
  b.run_for(kFrame * 10);
  EXPECT_EQ(b.term->output(), text);
}

TEST_F(UsicConsole, WordsIntoFullReceiveFifoAreLostCountedAndTracedOnce) {
  receive("ABCDEFGHIJK");  // 11 characters into 8 entries
  EXPECT_EQ(b.rx_level(kCh1), 8u);
  EXPECT_NE(b.trbsr(kCh1) & RBERI, 0u);
  EXPECT_NE(b.trbsr(kCh1) & RFULL, 0u);
  EXPECT_FALSE(traced("characters lost")) << "traced when the run of losses ends";
  EXPECT_EQ(b.rd(kCh1 + usic::OUTR) & 0xFF, static_cast<uint32_t>('A'));
  EXPECT_TRUE(traced("uart: 3 characters lost, receive FIFO full"));
  EXPECT_EQ(drain(), "BCDEFGH");
  b.trace.clear();
  receive("xy");
  EXPECT_EQ(drain(), "xy");
  EXPECT_FALSE(traced("characters lost"));
  receive("123456789");  // one too many
  EXPECT_EQ(drain(), "12345678");
  EXPECT_TRUE(traced("uart: 1 character lost, receive FIFO full"));
}

// --- receive event, order, empty -------------------------------------------------------------

TEST_F(UsicConsole, ReceiveLimitEventWhenTheEighthCharacterArrives) {
  // limit 7 with LOF 1: the level equals 7 and rises
  b.term->send("abcdefgh");
  for (uint32_t n = 1; n <= 8; ++n) {
    ASSERT_TRUE(b.run_while_not([&] { return b.rx_level(kCh1) == n; }, millis(1))) << n;
    EXPECT_EQ((b.trbsr(kCh1) & SRBI) != 0, n == 8) << "after character " << n;
  }
  b.rmw(kCh1 + usic::TRBSCR, ~0u, 0x5);
  EXPECT_EQ(b.trbsr(kCh1) & SRBI, 0u);
}

TEST_F(UsicConsole, OutrGivesTheOldestAndAnEmptyFifoRepeatsTheLast) {
  EXPECT_TRUE(b.rx_empty(kCh1));
  receive("q");
  EXPECT_FALSE(b.rx_empty(kCh1));
  EXPECT_EQ(b.rd(kCh1 + usic::OUTDR) & 0xFF, static_cast<uint32_t>('q')) << "OUTDR does not pop";
  EXPECT_EQ(b.rx_level(kCh1), 1u);
  receive("rs");
  EXPECT_EQ(drain(), "qrs");
  EXPECT_TRUE(b.rx_empty(kCh1));
  const uint32_t events = b.trbsr(kCh1);
  EXPECT_EQ(b.rd(kCh1 + usic::OUTR) & 0xFFFF, static_cast<uint32_t>('s'));
  EXPECT_EQ(b.trbsr(kCh1), events) << "reading an empty FIFO changes nothing";
  // the received word's length - 1 comes in OUTR bits 16-19
  receive("t");
  EXPECT_EQ(b.rd(kCh1 + usic::OUTR), (7u << 16) | 't');
}

TEST_F(UsicConsole, FlushEmptiesEachFifo) {
  receive("old");
  b.rmw(kCh1 + usic::TRBSCR, ~0u, 0x4000);
  EXPECT_TRUE(b.rx_empty(kCh1));
  EXPECT_EQ(b.rx_level(kCh1), 0u);
  receive("N");
  EXPECT_EQ(drain(), "N");

  b.wr(kCh1 + usic::TCSR, kHold);
  for (char ch : std::string("zap")) b.wr(kCh1 + usic::IN, static_cast<uint8_t>(ch));
  b.rmw(kCh1 + usic::TRBSCR, ~0u, 0x8000);
  EXPECT_EQ(b.tx_level(kCh1), 0u);
  EXPECT_NE(b.trbsr(kCh1) & TEMPTY, 0u);
  b.wr(kCh1 + usic::TCSR, kGo);
  b.run_for(kFrame * 4);
  EXPECT_EQ(b.term->output(), "");
}

// --- the plain buffers, FIFOs off --------------------------------------------------------------

TEST_F(UsicConsole, TbufAndRbufWithoutFifos) {
  b.configure_tx_fifo(kCh1, 40, 0, 0);
  b.configure_rx_fifo(kCh1, 32, 0, 0);
  b.wr(kCh1 + usic::PSCR, 0xFFFFFFFF);
  b.wr(kCh1 + usic::TBUF, 'O');
  EXPECT_EQ(b.rd(kCh1 + usic::TCSR) & 0x80, 0u) << "taken at once by the idle shifter";
  EXPECT_NE(b.rd(kCh1 + usic::PSR) & usic::psr::TBIF, 0u);
  b.wr(kCh1 + usic::TBUF, 'K');
  EXPECT_NE(b.rd(kCh1 + usic::TCSR) & 0x80, 0u) << "waits while the shifter is busy";
  b.run_for(kFrame * 3);
  EXPECT_EQ(b.term->output(), "OK");

  receive("ab");
  EXPECT_EQ(b.rd(kCh1 + usic::RBUFSR) & 0x6000, 0x6000u) << "both receive buffers hold a word";
  receive("c");  // no room: dropped, data lost flagged
  EXPECT_NE(b.rd(kCh1 + usic::PSR) & usic::psr::DLIF, 0u);
  EXPECT_EQ(b.rd(kCh1 + usic::RBUF), static_cast<uint32_t>('a'));
  EXPECT_EQ(b.rd(kCh1 + usic::RBUF), static_cast<uint32_t>('b'));
  EXPECT_EQ(b.rd(kCh1 + usic::RBUFSR) & 0x6000, 0u);
  receive("d");
  EXPECT_NE(b.rd(kCh1 + usic::RBUFSR) & 0x6000, 0u);
  EXPECT_EQ(b.rd(kCh1 + usic::RBUF), static_cast<uint32_t>('d'));
  EXPECT_NE(b.rd(kCh1 + usic::PSR) & usic::psr::RIF, 0u);
  b.wr(kCh1 + usic::PSCR, usic::psr::RIF | usic::psr::DLIF);
  EXPECT_EQ(b.rd(kCh1 + usic::PSR) & (usic::psr::RIF | usic::psr::DLIF), 0u);
}

// --- register rules ------------------------------------------------------------------------------

TEST(UsicRegisters, ModuleEnableNeedsItsWriteEnable) {
  UsicBench b;
  b.wr(kCh1 + usic::KSCFG, 0x1);  // bit 0 without bit 1: ignored
  EXPECT_EQ(b.rd(kCh1 + usic::KSCFG), 0u);
  b.wr(kCh1 + usic::KSCFG, 0x3);
  EXPECT_EQ(b.rd(kCh1 + usic::KSCFG), 1u);
  EXPECT_EQ(b.rd(kCh0 + usic::KSCFG), 0u) << "the other channel stays off";
  b.wr(kCh1 + usic::KSCFG, 0x0);  // no write enable: stays on
  EXPECT_EQ(b.rd(kCh1 + usic::KSCFG), 1u);
}

TEST(UsicRegisters, GatedClockIgnoresWritesAndReports) {
  UsicBench b;
  b.ctx.set_gated_mask(static_cast<uint32_t>(Gate::USIC0));
  b.wr(kCh1 + usic::FDR, 0x8000 | 177);
  b.ctx.set_gated_mask(0);
  EXPECT_EQ(b.rd(kCh1 + usic::FDR), 0u);
  ASSERT_FALSE(b.trace.empty());
  EXPECT_NE(b.trace.back().find("guest: USIC0 ch1 FDR: write of 0x000080B1 ignored, module clock gated"),
            std::string::npos)
      << b.trace.back();
}

TEST(UsicRegisters, IdentificationAndReservedWords) {
  UsicBench b;
  EXPECT_EQ(b.rd(kCh0 + usic::ID), usic::kModuleId);
  EXPECT_EQ(b.rd(kCh1 + usic::ID), 0u);
  EXPECT_EQ(b.rd(kCh1 + usic::CCFG), usic::kChannelConfig);
  EXPECT_EQ(b.trbsr(kCh0), REMPTY | TEMPTY);
  b.trace.clear();
  b.wr(kCh1 + 0x06C, 1);
  b.wr(kCh1 + 0x06C, 2);
  EXPECT_EQ(b.rd(kCh1 + 0x06C), 0u);
  ASSERT_EQ(b.trace.size(), 1u) << "reported once";
  EXPECT_NE(b.trace[0].find("guest: USIC0 ch1 +0x06C: reserved word"), std::string::npos) << b.trace[0];
}

// A byte write merges into the register.
TEST(UsicRegisters, NarrowWritesMerge) {
  UsicBench b;
  b.wr(kCh1 + usic::BRG, 0x00023C00);
  b.usic->write(kCh1 + usic::BRG + 2, 0x05, 1);
  EXPECT_EQ(b.rd(kCh1 + usic::BRG), 0x00053C00u);
  EXPECT_EQ(b.usic->read(kCh1 + usic::BRG + 1, 1), 0x3Cu);
}

}  // namespace
}  // namespace usic_test
