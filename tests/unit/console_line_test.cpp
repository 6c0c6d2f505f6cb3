// Faults on the console line from the terminal's side, and how the board's
// UART receiver takes them: a break, a frame with its stop bit low,
// characters sent before the receiver is set up, and a stream that the
// receiver joins in the middle of a frame.
#include <string>
#include <vector>

#include "usic_fixture.h"

namespace usic_test {
namespace {

constexpr Time kTermBit = cycles_to_time(1, 115200);  // 8680.56 ns

class ConsoleLine : public ::testing::Test {
 protected:
  UsicBench b;
  void SetUp() override { b.with_terminal(); }
  std::string received() {
    std::string got;
    while (!b.rx_empty(kCh1)) got.push_back(static_cast<char>(b.rd(kCh1 + usic::OUTR) & 0xFF));
    return got;
  }
  std::vector<std::string> uart_lines() const {
    std::vector<std::string> out;
    for (const auto& l : b.trace)
      if (l.find("] uart: ") != std::string::npos) out.push_back(l.substr(l.find("uart: ")));
    return out;
  }
};

using Lines = std::vector<std::string>;

// Each fault between two good bytes: what the FIFO holds, the status flags
// and the trace.
struct FaultCase {
  const char* name;
  void (*send)(ConsoleTerminal&);
  std::string fifo;  // 'U', the fault's word, 'U'
  uint32_t psr;      // flags the fault sets
  Lines trace;
  Time low;  // the longest low stretch on the line
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaults[] = {
    // 1 ms at 115200 baud: 115.2 bit times, rounded up to 116.
    {"Break1ms",
     [](ConsoleTerminal& t) { t.send_break(millis(1)); },
     std::string("U\0U", 3),
     usic::psr::FER0 | usic::psr::SBD,
     {"uart: framing error, word 0x00 (break)"},
     cycles_to_time(116, 115200)},
    // Shorter than a frame: still a whole frame low, so the receiver sees a break.
    {"BreakAtLeastAFrame",
     [](ConsoleTerminal& t) { t.send_break(micros(1)); },
     std::string("U\0U", 3),
     usic::psr::FER0 | usic::psr::SBD,
     {"uart: framing error, word 0x00 (break)"},
     cycles_to_time(10, 115200)},
    // 'k' = 0x6B with a low stop bit: the word is delivered, flagged.
    {"BadStopBit",
     [](ConsoleTerminal& t) { t.send_bad_stop('k'); },
     "UkU",
     usic::psr::FER0,
     {"uart: framing error, word 0x6B"},
     cycles_to_time(2, 115200)},  // data bit 7 and the stop bit
};

class ConsoleLineFault : public ConsoleLine, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConsoleLineFault, ReceivedBetweenGoodBytes) {
  const FaultCase& c = GetParam();
  b.setup_console();
  b.wr(kCh1 + usic::PSCR, 0xFFFFFFFF);
  b.clear_edges();
  b.term->send("U");  // 0x55: no two bits low in a row
  c.send(*b.term);
  b.term->send("U");
  EXPECT_FALSE(b.term->idle());
  b.run_for(millis(3));
  EXPECT_TRUE(b.term->idle());
  EXPECT_EQ(received(), c.fifo);
  EXPECT_EQ(b.rd(kCh1 + usic::PSR) & (usic::psr::FER0 | usic::psr::SBD), c.psr);
  EXPECT_EQ(uart_lines(), c.trace);
  // The line: the longest low stretch is the fault's, and every edge falls on
  // the terminal's bit grid, counted from the first start bit.
  Time longest = 0, fell = 0;
  const Time t0 = b.changes(1, 3).front().at;
  for (const Edge& e : b.changes(1, 3)) {
    if (!e.level)
      fell = e.at;
    else
      longest = std::max(longest, e.at - fell);
    const Time bits = (e.at - t0 + kTermBit / 2) / kTermBit;
    EXPECT_NEAR(static_cast<double>(e.at - t0), static_cast<double>(cycles_to_time(bits, 115200)), 1.0);
  }
  EXPECT_NEAR(static_cast<double>(longest), static_cast<double>(c.low), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ConsoleLineFault, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// Sent while the channel is still off: lost, and counted in one line when
// the terminal has sent them all.  After set-up nothing more is lost.
TEST_F(ConsoleLine, CharactersBeforeTheReceiverAreLostAndTraced) {
  EXPECT_FALSE(b.ctx.wiring.received(1, 3));  // what the terminal sees on its line
  b.term->send("dia\r");
  b.run_for(millis(1));
  EXPECT_EQ(uart_lines(), (Lines{"uart: 4 characters lost, receiver not enabled"}));
  b.setup_console();
  EXPECT_TRUE(b.ctx.wiring.received(1, 3));
  EXPECT_EQ(received(), "");
  b.term->send("rev\r");
  b.run_for(millis(1));
  EXPECT_EQ(received(), "rev\r");
  EXPECT_EQ(uart_lines().size(), 1u);
}

// The receiver comes up after the start bit of 0x01: it takes the falling
// edge after data bit 0 as a start bit, and its stop bit lands on data bit
// 0 of the following 0x00, which is low.  The first character counts as
// lost (it began before the receiver), the mis-framed one is traced.
TEST_F(ConsoleLine, ReceiverJoiningMidFrameReportsTheFramingError) {
  b.term->send(std::string("\x01\x00", 2));
  b.run_for(kTermBit * 3 / 2);  // inside data bit 0 (high)
  b.setup_console();
  b.run_for(millis(1));
  const Lines lines = uart_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "uart: 1 character lost, receiver not enabled");
  EXPECT_EQ(lines[1].rfind("uart: framing error, word 0x", 0), 0u) << lines[1];
}

}  // namespace
}  // namespace usic_test
