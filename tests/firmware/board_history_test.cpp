// Going back in a board's run: to any moment of it -- at a slice's end, at
// a debugger's stop inside a block, between two inputs made at one time --
// the board comes to exactly the state it had there, its snapshots thinned
// to a small budget or not; an input made in the past cuts the history
// there and the run goes on from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "board/board.h"
#include "board/history.h"

namespace {

using sim::Board;
using sim::History;
using sim::Moment;
using sim::Time;

// Everything of the board's state a moment is told by.
struct State {
  Moment at;
  uint32_t regs[17] = {};
  std::string ram, console;
  sim::BridgeState bridge1;
  bool operator==(const State& o) const {
    return at == o.at && std::equal(std::begin(regs), std::end(regs), std::begin(o.regs)) && ram == o.ram &&
           console == o.console && bridge1.drive == o.bridge1.drive && bridge1.diagnosis == o.bridge1.diagnosis &&
           bridge1.duty_percent == o.bridge1.duty_percent;
  }
};

State state_of(Board& b, const History& h) {
  State s;
  s.at = h.now();
  for (int r = 0; r < 16; ++r) s.regs[r] = b.reg(r);
  s.regs[16] = b.xpsr();
  const auto ram = b.read_bytes(0x20000000, 0x4000);
  s.ram = sim::sha256_hex(std::string(ram.begin(), ram.end()));
  s.console = b.console_output();
  s.bridge1 = b.bridge(1);
  return s;
}

struct Budget {
  const char* name;
  size_t bytes;
};
void PrintTo(const Budget& b, std::ostream* os) { *os << b.name; }

class GoingBack : public ::testing::TestWithParam<Budget> {};

// A session: keys typed, a failure injected, the devices off and on, a
// debugger's breakpoint in the transmit loop with a memory write while it
// stands there, steps; the state noted at slices' ends, at stops and
// between inputs made at one moment.
TEST_P(GoingBack, ComesToTheStateTheRunHadThere) {
  Board b;
  std::string error;
  ASSERT_TRUE(b.load_elf(BRIDGETERM_ELF, &error)) << error;
  History::Options o;
  o.budget_bytes = GetParam().bytes;
  o.snapshot_every = 0;  // every slice: many to thin
  History h(b, o);
  std::vector<State> seen;
  auto note = [&] { seen.push_back(state_of(b, h)); };
  // Its second instruction: inside the block the function starts with.
  const uint32_t loop = b.symbol("VEK_UART_CH_Transmit").value_or(0) + 2;
  int stops = 0;
  b.run_for(sim::millis(60));  // the banner: the receiver is set up
  for (int k = 0; k < 60; ++k) {
    b.run_for(sim::micros(3000 + 1700 * (k % 7)));
    h.snapshot_if_due();
    note();
    switch (k % 10) {
      case 1: b.console_send("help\r"); break;
      case 3:
        b.bridge_inject_diag(1, 0xD3);
        note();
        b.console_send("dia\r");
        break;
      case 5: b.set_bridges(!b.bridges_present()); break;
      case 7:
        b.add_breakpoint(loop);
        if (b.run_for(sim::millis(5)) == sim::StopReason::Debug) {
          ++stops;
          note();  // inside a block
          const uint8_t bytes[] = {0x5A};
          b.debug_write(0x20003000, bytes);
          note();
          b.step();
          b.step();
          note();
        }
        b.remove_breakpoint(loop);
        break;
      default: break;
    }
  }
  ASSERT_GT(seen.size(), 60u);
  EXPECT_GE(stops, 3) << "the debugger's moments were not there to go back to";
  if (GetParam().bytes < (size_t{8} << 20)) {
    EXPECT_LE(h.snapshot_bytes(), GetParam().bytes);
    EXPECT_LT(h.snapshots(), 30u) << "not thinned";
  }
  // Back to every noted moment, from the last one first: the same state.
  const State present = state_of(b, h);
  std::vector<size_t> order(seen.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = (i * 37) % order.size();
  for (const size_t i : order) {
    ASSERT_TRUE(h.go_to(seen[i].at, &error)) << "moment " << i << ": " << error;
    EXPECT_TRUE(state_of(b, h) == seen[i]) << "moment " << i << " at " << sim::to_seconds(seen[i].at.at) << " s";
    EXPECT_TRUE(h.in_past() || i == seen.size() - 1);
  }
  ASSERT_TRUE(h.go_to(present.at, &error)) << error;
  EXPECT_TRUE(state_of(b, h) == present);
  EXPECT_FALSE(h.in_past());
}

INSTANTIATE_TEST_SUITE_P(Budgets, GoingBack,
                         ::testing::Values(Budget{"Ample", size_t{256} << 20}, Budget{"Small", size_t{2} << 20}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HistoryCut, AnInputInThePastDropsWhatCameAfterIt) {
  Board b;
  std::string error;
  ASSERT_TRUE(b.load_elf(BRIDGETERM_ELF, &error)) << error;
  History h(b);
  std::vector<History::Change::Kind> changes;
  h.on_change([&](const History::Change& c) { changes.push_back(c.kind); });
  b.run_for(sim::millis(50));
  b.console_send("d");
  b.run_for(sim::millis(20));
  const Moment before_i = h.now();
  b.console_send("i");
  b.run_for(sim::millis(20));
  b.console_send("a\r");
  b.run_for(sim::millis(100));
  ASSERT_EQ(h.entries().size(), 3u);
  const Moment present = h.head();

  // Back, and on through the same history: the inputs are made again.
  ASSERT_TRUE(h.go_to(before_i, &error)) << error;
  EXPECT_EQ(*h.next_due(), before_i);
  h.make_due();
  EXPECT_EQ(h.made(), 2u);
  EXPECT_EQ(h.head(), present);
  EXPECT_EQ(changes.size(), 3u);

  // Back again, and another key instead: the history goes another way.
  ASSERT_TRUE(h.go_to(before_i, &error)) << error;
  b.console_send("x");
  EXPECT_EQ(changes, (std::vector<History::Change::Kind>{History::Change::Kind::Input, History::Change::Kind::Input,
                                                         History::Change::Kind::Input, History::Change::Kind::Cut,
                                                         History::Change::Kind::Input}));
  ASSERT_EQ(h.entries().size(), 2u);
  EXPECT_EQ(h.entries().back().input.bytes, "x");
  EXPECT_FALSE(h.in_past());
  EXPECT_FALSE(h.go_to(present, &error)) << "the old present is gone";
  b.run_for(sim::millis(20));
  EXPECT_NE(b.console_output().find("dx"), std::string::npos) << b.console_output();
}

// Where a debugger stands: the moment and the registers it shows.
struct Place {
  Moment at;
  uint32_t regs[17] = {};
  bool operator==(const Place& o) const {
    return at == o.at && std::equal(std::begin(regs), std::end(regs), std::begin(o.regs));
  }
};
Place place(Board& b, const History& h) {
  Place p;
  p.at = h.now();
  for (int r = 0; r < 16; ++r) p.regs[r] = b.reg(r);
  p.regs[16] = b.xpsr();
  return p;
}

class Backwards : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(b.load_elf(BRIDGETERM_ELF, &error)) << error;
    history = std::make_unique<History>(b);
    b.run_for(sim::millis(60));
    b.console_send("help\r");
    for (int k = 0; k < 40; ++k) {  // the table printing, snapshots on the way
      b.run_for(sim::millis(3));
      history->snapshot_if_due();
    }
  }
  Board b;
  std::unique_ptr<History> history;
};

// Steps forward through the transmit loop and at least one tick's entry,
// then back: each step back lands where the step forward started, with its
// registers; the steps back cross the exception's entry both ways.
TEST_F(Backwards, AStepBackUndoesAStep) {
  // At the prompt again: the main loop waits for the tick, the tick's
  // handler reads the console.
  for (int k = 0; k < 80; ++k) {
    b.run_for(sim::millis(3));
    history->snapshot_if_due();
  }
  b.console_send("d");
  std::vector<Place> forward{place(b, *history)};
  bool entered = false;
  for (int i = 0; i < 600 && !(entered && forward.size() > 40); ++i) {
    const uint32_t ipsr = b.xpsr() & 0x3F;
    b.step();
    forward.push_back(place(b, *history));
    if (ipsr == 0 && (b.xpsr() & 0x3F) != 0) entered = true;
  }
  ASSERT_TRUE(entered) << "no exception was entered while stepping";
  std::string error;
  for (size_t i = forward.size() - 1; i > 0; --i) {
    ASSERT_TRUE(history->step_back(&error)) << "step back " << i << ": " << error;
    ASSERT_TRUE(place(b, *history) == forward[i - 1])
        << "step back to " << i - 1 << " of " << forward.size() << ": pc 0x" << std::hex << b.reg(15) << ", not 0x"
        << forward[i - 1].regs[15];
  }
}

// A watchpoint on the line editor's count, and a breakpoint: continuing
// back stops at each of their stops of the run before, the last first, at
// the writing instruction with the registers of that moment.
TEST_F(Backwards, ContinuingBackStopsAtEachEarlierHit) {
  const uint32_t nchar = b.symbol("_ZZ15SysTick_HandlerE5nchar").value();
  const uint32_t diagnosis = b.symbol("show_diagnosis").value() + 2;
  b.console_send("dia\r");
  ASSERT_TRUE(b.add_watchpoint(nchar, 4, sim::WatchKind::Write));
  ASSERT_TRUE(b.add_breakpoint(diagnosis));
  std::vector<std::pair<Place, sim::DebugStop::Kind>> hits;
  while (b.now() < sim::millis(400)) {
    if (b.run_until(sim::millis(400)) == sim::StopReason::Debug)
      hits.emplace_back(place(b, *history), b.debug_stop().kind);
    history->snapshot_if_due();
  }
  ASSERT_GE(hits.size(), 5u);  // d, i, a, the CR (nchar back to 0), show_diagnosis
  for (const auto kind : {sim::DebugStop::Kind::Watchpoint, sim::DebugStop::Kind::Breakpoint})
    ASSERT_TRUE(std::any_of(hits.begin(), hits.end(), [&](const auto& h) { return h.second == kind; }));
  std::string error;
  for (size_t i = hits.size(); i-- > 0;) {
    sim::DebugStop stop;
    ASSERT_TRUE(history->continue_back(&stop, &error)) << "hit " << i << ": " << error;
    ASSERT_TRUE(place(b, *history) == hits[i].first)
        << "hit " << i << " of " << hits.size() << ": at " << history->now().inputs << "/" << history->now().at << "/"
        << history->now().instructions << " pc 0x" << std::hex << b.reg(15) << ", not " << std::dec
        << hits[i].first.at.inputs << "/" << hits[i].first.at.at << "/" << hits[i].first.at.instructions << " pc 0x"
        << std::hex << hits[i].first.regs[15] << " (the one after: pc 0x" << hits[i + 1].first.regs[15] << ")";
    EXPECT_EQ(stop.kind, hits[i].second);
    if (stop.kind == sim::DebugStop::Kind::Watchpoint) {
      EXPECT_EQ(stop.data_address, nchar);
    }
  }
  // Before the points were set "help" was typed: the watchpoint set now
  // stops there too, going back; without points nothing does.
  sim::DebugStop stop;
  ASSERT_TRUE(history->continue_back(&stop, &error)) << error;
  EXPECT_LT(history->now(), hits.front().first.at);
  EXPECT_EQ(stop.kind, sim::DebugStop::Kind::Watchpoint);
  b.remove_breakpoint(diagnosis);
  b.remove_watchpoint(nchar, 4, sim::WatchKind::Write);
  EXPECT_FALSE(history->continue_back(&stop, &error)) << "a stop without a point";
  EXPECT_EQ(history->now(), history->start());
}

}  // namespace
