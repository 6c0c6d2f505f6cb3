// A debugger's stops change nothing the firmware does: breakpoints hit and
// continued, single steps anywhere, watchpoints on a word the shell writes
// and stops at an exact instruction count give the same console output at
// the same times, the same peripheral accesses at the same cycles and the
// same counts as one run that nobody stopped.  That is what lets a replay
// be stopped anywhere and a reverse step land where the run was.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "typed_session.h"

namespace {

using sim::Board;
using sim::Time;

struct Record {
  std::string console;
  std::vector<Time> byte_times;
  std::vector<sim::MmioAccess> mmio;
  uint64_t cycles = 0, instructions = 0;
  Time end = 0;
  unsigned stops = 0;  // the debugger's stops on the way
};

// A way of disturbing the run from now to `until`; returns the stops made.
struct Disturbance {
  const char* name;
  std::function<void(Board&)> arm;  // sets the points before the run
  std::function<unsigned(Board&, Time until)> drive;
};
void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

// Runs to `until`, going on at every debugger's stop.
unsigned run_through_stops(Board& b, Time until) {
  unsigned stops = 0;
  while (b.now() < until)
    if (b.run_until(until) == sim::StopReason::Debug) ++stops;
  return stops;
}

uint32_t sym(Board& b, const char* name) {
  const auto a = b.symbol(name);
  EXPECT_TRUE(a.has_value()) << name;
  return a.value_or(0);
}

const Disturbance kDisturbances[] = {
    {"Nothing", [](Board&) {}, [](Board& b, Time until) { return run_through_stops(b, until); }},
    // Inside the transmit loop and the tick handler: stops in the middle of
    // blocks, with interrupts falling due while the core stands there.
    {"Breakpoints",
     [](Board& b) {
       b.add_breakpoint(sym(b, "uart_print") + 6);
       b.add_breakpoint(sym(b, "SysTick_Handler") + 4);
       b.add_breakpoint(sym(b, "show_diagnosis") + 10);
     },
     [](Board& b, Time until) { return run_through_stops(b, until); }},
    {"WatchpointOnTheLineEditor",
     [](Board& b) { ASSERT_TRUE(b.add_watchpoint(sym(b, "_ZZ15SysTick_HandlerE5nchar"), 4, sim::WatchKind::Write)); },
     [](Board& b, Time until) { return run_through_stops(b, until); }},
    {"WatchpointNeverHit", [](Board& b) { ASSERT_TRUE(b.add_watchpoint(0x20003000, 4, sim::WatchKind::Write)); },
     [](Board& b, Time until) { return run_through_stops(b, until) + 21; }},
    // A few instructions stepped every so often, wherever the core is.
    {"Steps", [](Board&) {},
     [](Board& b, Time until) {
       unsigned stops = 0;
       // (A step waits out an idle loop up to its next event, the 10 ms tick
       // at most: none is begun that could pass the input's time.)
       for (unsigned k = 0; b.now() + sim::millis(11) < until; ++k) {
         b.run_until(std::min(until - sim::millis(11), b.now() + sim::micros(37 + (k * 53) % 400)));
         for (unsigned i = 0; i < 1 + k % 5 && b.now() + sim::millis(11) < until; ++i, ++stops) b.step();
       }
       return stops + run_through_stops(b, until);
     }},
    // Stops at an exact instruction count, inside blocks or not.
    {"InstructionCounts", [](Board&) {},
     [](Board& b, Time until) {
       unsigned stops = 0;
       for (uint64_t k = 1; b.now() < until; ++k) {
         b.run_until(std::min(until, b.now() + sim::micros(200)));
         if (b.now() >= until) break;
         // A point a little ahead in the run: its time is not known, its count is.
         const uint64_t n = b.instructions() + 1 + (k * 7919) % 600;
         b.stop_at_instructions(n);
         b.run_until(until);
         b.stop_at_instructions(std::nullopt);
         if (b.instructions() == n) ++stops;
         EXPECT_TRUE(b.instructions() == n || b.now() == until) << "stopped at " << b.instructions() << " for " << n;
       }
       return stops;
     }},
};

Record run(const Disturbance& d) {
  Record r;
  Board b;
  std::string error;
  EXPECT_TRUE(b.load_elf(BRIDGETERM_ELF, &error)) << error;
  b.set_mmio_log(true);
  b.on_console_byte([&r](uint8_t, Time at) { r.byte_times.push_back(at); });
  d.arm(b);
  fwtest::type_session(b, [&](Board& board, Time until) { r.stops += d.drive(board, until); });
  r.console = b.console_output();
  r.mmio = b.mmio_log();
  r.cycles = b.stats().cycles;
  r.instructions = b.instructions();
  r.end = b.now();
  return r;
}

class DebugStops : public ::testing::TestWithParam<Disturbance> {
 protected:
  static void SetUpTestSuite() { reference_ = new Record(run(kDisturbances[0])); }
  static void TearDownTestSuite() {
    delete reference_;
    reference_ = nullptr;
  }
  static Record* reference_;
};
Record* DebugStops::reference_ = nullptr;

TEST_P(DebugStops, ChangeNothingTheFirmwareDoes) {
  const Record& a = *reference_;
  ASSERT_NE(a.console.find("0xDFDF"), std::string::npos);
  ASSERT_GT(a.mmio.size(), 10000u);
  const Record b = run(GetParam());
  if (std::string(GetParam().name) != "Nothing") {
    EXPECT_GT(b.stops, 20u) << "the debugger hardly stopped the core";
  }
  EXPECT_EQ(b.console, a.console);
  EXPECT_EQ(b.byte_times, a.byte_times);
  EXPECT_EQ(b.cycles, a.cycles);
  EXPECT_EQ(b.instructions, a.instructions);
  EXPECT_EQ(b.end, a.end);
  const size_t n = std::min(a.mmio.size(), b.mmio.size());
  for (size_t i = 0; i < n; ++i) {
    const auto &x = a.mmio[i], &y = b.mmio[i];
    ASSERT_TRUE(x.at == y.at && x.pc == y.pc && x.address == y.address && x.value == y.value && x.write == y.write)
        << "access " << i << " of " << a.mmio.size() << ": 0x" << std::hex << y.address
        << (y.write ? " written " : " read ") << y.value << " (without stops " << x.value << ") at pc 0x" << y.pc
        << std::dec << ", t=" << sim::to_seconds(y.at) << " s (without stops: 0x" << std::hex << x.address
        << " at pc 0x" << x.pc << std::dec << ", t=" << sim::to_seconds(x.at) << " s)";
  }
  EXPECT_EQ(b.mmio.size(), a.mmio.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DebugStops, ::testing::ValuesIn(kDisturbances),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
