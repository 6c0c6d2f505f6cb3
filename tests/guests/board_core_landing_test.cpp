// Where the core takes an exception that falls due inside a block: at the
// first instruction boundary at or after the cycle it becomes pending, by
// the decoder's cycles, whether the board runs, runs to a breakpoint or is
// stepped; after CPSIE when it fell due masked.  And a run with thousands of
// such landings is the same whatever slices the host runs it in, with the
// events inside the emulation or not, from a snapshot again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/board.h"
#include "guest_image.h"

namespace {

using sim::Board;
using sim::StopReason;
using sim::Time;

constexpr uint32_t kSystCsr = 0xE000E010;
// The reset clock: MCLK 8 MHz, 125 ns a cycle.
constexpr Time cycles(uint64_t n) { return sim::cycles_to_time(n, 8'000'000); }

using fwtest::guest_image;

// --- where one entry lands (core_landing.S) -------------------------------------------

struct LandingCase {
  const char* name;
  const char* entry;  // plain, inline or masked
  uint32_t load;      // SysTick falls due load + 1 cycles after the CTRL store starts
  const char* lands;  // the instruction it returns to
  uint64_t taken;     // cycles from the CTRL store to the boundary where it is taken
};
void PrintTo(const LandingCase& c, std::ostream* os) { *os << c.name; }

// `plain`: the store (2 cycles) and B (3) before `run`, whose instructions
// start 0, 1, 2, 3 (LDR, 2 cycles), 5, 6 and 7 (B, 3) cycles into it.
const LandingCase kLandings[] = {
    {"AtTheBlockStart", "plain", 4, "run", 5},  // due 5 cycles on: `run` itself
    {"AtTheSecondInstruction", "plain", 5, "run1", 6},
    {"BeforeTheLoad", "plain", 7, "run3", 8},
    {"DuringTheLoad", "plain", 8, "run4", 10},     // due 1 cycle into the LDR: after it
    {"BeforeTheBranch", "plain", 11, "run6", 12},  // the block's last instruction
    {"DuringTheBranch", "plain", 12, "park", 15},  // where the branch goes
    {"AtTheBlockEnd", "plain", 14, "park", 15},
    // `inline`: the store (2 cycles) and ADDS (1 each) in one block: due
    // 4 cycles on, at the third ADDS, in the block whose store started the
    // count.
    {"InTheBlockThatStartsTheCount", "inline", 3, "inline3", 4},
    // `masked`: the store, CPSID (1), six ADDS (1 each) and CPSIE (1): due
    // 7 cycles on, masked, taken after CPSIE 10 cycles on.
    {"MaskedUntilCpsie", "masked", 6, "unmasked", 10},
};

// How the board is driven up to the entry; every way lands the same.
enum class Drive { Run, RunToTheLanding, DebuggerBreakpoint, Steps };
const char* drive_name(Drive d) {
  switch (d) {
    case Drive::Run: return "Run";
    case Drive::RunToTheLanding: return "RunToTheLanding";
    case Drive::DebuggerBreakpoint: return "DebuggerBreakpoint";
    case Drive::Steps: return "Steps";
  }
  return "";
}
void PrintTo(Drive d, std::ostream* os) { *os << drive_name(d); }

class Landing : public ::testing::TestWithParam<std::tuple<LandingCase, Drive>> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(b_.load_elf(guest_image("core_landing"), &error)) << error;
    ASSERT_EQ(b_.run_to("ready", sim::millis(1)), StopReason::Breakpoint);
    b_.context().trace.enable(sim::TraceCat::Exc);
    b_.context().trace.set_sink([this](sim::TraceCat, Time at, const std::string& line) {
      if (line.find("enter SysTick") != std::string::npos && entered_ == 0) entered_ = at;
    });
    b_.set_mmio_log(true);
  }
  uint32_t sym(const char* name) {
    const auto a = b_.symbol(name);
    EXPECT_TRUE(a) << "no symbol " << name;
    return a.value_or(0);
  }
  // When the CTRL store that started the count was made.
  Time counting_since() const {
    for (const auto& a : b_.mmio_log())
      if (a.write && a.address == kSystCsr && a.value == 7) return a.at;
    ADD_FAILURE() << "SysTick was never started";
    return 0;
  }

  Board b_;
  Time entered_ = 0;
};

TEST_P(Landing, TakenAtTheFirstBoundaryAtOrAfterItFallsDue) {
  const auto& [c, drive] = GetParam();
  const uint32_t lands = sym(c.lands);
  b_.set_reg(4, c.load);
  b_.set_reg(15, sym(c.entry));
  const Time end = b_.now() + sim::millis(1);
  switch (drive) {
    case Drive::Run: EXPECT_EQ(b_.run_until(end), StopReason::TimeReached); break;
    case Drive::RunToTheLanding:
      // The exception comes before the instruction that would hit the breakpoint.
      ASSERT_EQ(b_.run_to_address(lands, sim::millis(1)), StopReason::Breakpoint);
      EXPECT_EQ(b_.read32(sym("entries")), 1u);
      break;
    case Drive::DebuggerBreakpoint:
      ASSERT_TRUE(b_.add_breakpoint(lands));
      ASSERT_EQ(b_.run_until(end), StopReason::Debug);
      EXPECT_EQ(b_.reg(15), lands);
      EXPECT_EQ(b_.read32(sym("entries")), 1u);
      break;
    case Drive::Steps:
      for (int n = 0; n < 200 && b_.read32(sym("entries")) == 0; ++n) ASSERT_EQ(b_.step(), StopReason::Debug);
      break;
  }
  EXPECT_EQ(b_.read32(sym("entries")), 1u);
  EXPECT_EQ(b_.read32(sym("landed")), lands) << "returned to 0x" << std::hex << b_.read32(sym("landed"));
  // The handler is entered 16 cycles after the boundary.
  EXPECT_EQ(entered_ - counting_since(), cycles(c.taken + 16));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Landing,
    ::testing::Combine(::testing::ValuesIn(kLandings),
                       ::testing::Values(Drive::Run, Drive::RunToTheLanding, Drive::DebuggerBreakpoint, Drive::Steps)),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + "_" + drive_name(std::get<1>(p.param)); });

// --- thousands of landings, whatever the slicing (diff/landing.S) ------------------------

constexpr uint32_t kSlots = 0x20003000;

struct Record {
  std::vector<uint32_t> slots;
  std::vector<std::pair<Time, std::string>> exc;  // the exc trace lines
  uint64_t cycles = 0, instructions = 0;
  Time end = 0;
};

struct Slicing {
  const char* name;
  std::function<void(Board&, Time until, Record&)> drive;
  bool shortcuts = true;  // events inside the emulation, idle passes on the host
};
void PrintTo(const Slicing& s, std::ostream* os) { *os << s.name; }

void slices_of(Board& b, Time until, const std::vector<Time>& lengths) {
  for (size_t k = 0; b.now() < until; ++k) b.run_until(std::min(until, b.now() + lengths[k % lengths.size()]));
}

// The guest takes some 125 ms of its 8 MHz clock.
constexpr Time kEnd = sim::millis(200);

const Slicing kSlicings[] = {
    {"OneRun", [](Board& b, Time until, Record&) { b.run_until(until); }},
    {"OneRunStoppingAtEveryEvent", [](Board& b, Time until, Record&) { b.run_until(until); }, false},
    {"TenMicroseconds", [](Board& b, Time until, Record&) { slices_of(b, until, {sim::micros(10)}); }},
    {"OddLengths",
     [](Board& b, Time until, Record&) {
       slices_of(b, until, {sim::micros(37), sim::micros(113), cycles(7), sim::micros(330), cycles(1)});
     },
     false},
    // Stopping at an instruction inside the loop, as a breakpoint does.
    {"RunToTheLoopsMiddle",
     [](Board& b, Time until, Record&) {
       const uint32_t mid = *b.symbol("loop") + 2 * 17;
       while (b.now() < sim::millis(3)) b.run_to_address(mid, sim::millis(3) - b.now());
       b.run_until(until);
     }},
    // A debugger's watchpoint on the handler's count: a stop in every run
    // of the handler, each resumed.
    {"WatchingTheEntryCount",
     [](Board& b, Time until, Record&) {
       constexpr uint32_t kEntries = 0x20000210;
       b.add_watchpoint(kEntries, 4, sim::WatchKind::Write);
       while (b.now() < sim::millis(3)) b.run_until(sim::millis(3));
       b.clear_debug_points();
       b.run_until(until);
     }},
    {"StepsForAWhile",
     [](Board& b, Time until, Record&) {
       for (int n = 0; n < 20000; ++n) b.step();
       b.run_until(until);
     }},
    // Stops at instruction counts, the way going back in a run's history
    // comes to a moment: odd strides, so that some fall on a landing.
    {"InstructionCounts",
     [](Board& b, Time until, Record&) {
       for (uint64_t stride = 1; b.now() < sim::millis(20); stride = stride * 7 % 1013 + 1) {
         b.stop_at_instructions(b.instructions() + stride);
         b.run_until(until);
       }
       b.stop_at_instructions(std::nullopt);
       b.run_until(until);
     }},
    // From a snapshot taken in the middle, after the run went on past it.
    {"FromASnapshot",
     [](Board& b, Time until, Record& r) {
       b.run_until(sim::millis(60) + cycles(3));
       const Board::Snapshot s = b.snapshot();
       b.run_until(sim::millis(90));
       b.restore(s);
       std::erase_if(r.exc, [&](const auto& line) { return line.first > s.time(); });
       slices_of(b, until, {sim::micros(250)});
     }},
};

Record run(const Slicing& s) {
  Record r;
  Board b;
  std::string error;
  EXPECT_TRUE(b.load_elf(guest_image("diff/board/landing"), &error)) << error;
  b.set_events_in_emulation(s.shortcuts);
  b.context().trace.enable(sim::TraceCat::Exc);
  b.context().trace.set_sink([&r](sim::TraceCat, Time at, const std::string& l) { r.exc.emplace_back(at, l); });
  s.drive(b, kEnd, r);
  for (uint32_t i = 0; i < 256; ++i) r.slots.push_back(b.read32(kSlots + 4 * i));
  r.cycles = b.stats().cycles;
  r.instructions = b.stats().instructions;
  r.end = b.now();
  return r;
}

class LandingSlicing : public ::testing::TestWithParam<Slicing> {
 protected:
  static void SetUpTestSuite() { reference_ = std::make_unique<Record>(run(kSlicings[0])); }
  static void TearDownTestSuite() { reference_.reset(); }
  static std::unique_ptr<Record> reference_;
};
std::unique_ptr<Record> LandingSlicing::reference_;

TEST_P(LandingSlicing, GuestSeesTheSameLandings) {
  const Record& a = *reference_;
  // The reference finished, its entries spread over the loop.
  ASSERT_EQ(a.slots[34], 3000u);
  ASSERT_EQ(a.slots[255], 0x0D0E0D0Eu);
  ASSERT_EQ(std::count(a.slots.begin(), a.slots.begin() + 33, 1u), 33);

  const Record b = run(GetParam());
  EXPECT_EQ(b.slots, a.slots);
  EXPECT_EQ(b.cycles, a.cycles);
  EXPECT_EQ(b.instructions, a.instructions);
  EXPECT_EQ(b.end, a.end);
  ASSERT_EQ(b.exc.size(), a.exc.size());
  for (size_t i = 0; i < a.exc.size(); ++i)
    ASSERT_TRUE(b.exc[i] == a.exc[i]) << "exc line " << i << ": " << b.exc[i].second << " at " << b.exc[i].first
                                      << " (reference: " << a.exc[i].second << " at " << a.exc[i].first << ")";
}

INSTANTIATE_TEST_SUITE_P(Slicings, LandingSlicing, ::testing::ValuesIn(kSlicings),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
