// The core under a debugger, through the Board API and tests/guests/images/gdb_core.S:
// breakpoints and watchpoints stop before the instruction, steps execute
// exactly one instruction, faults and BKPT halt the core, halt requests.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "board/board.h"
#include "guest_image.h"

namespace {

using sim::Board;
using sim::DebugStop;
using sim::StopReason;
using sim::WatchKind;

constexpr uint32_t kPort0Out = 0x40040000;
constexpr uint32_t kPendSvVeneer = 0x20000000 + 4 * 14;
constexpr uint32_t kPaint = 0xA5A5A5A5;  // power-on RAM

using fwtest::guest_image;

sim::BoardOptions alignment_check(bool on) {
  sim::BoardOptions o;
  o.check_alignment = on;
  return o;
}

class DebugCore : public ::testing::Test {
 protected:
  explicit DebugCore(const sim::BoardOptions& options = {}) : board_(std::make_unique<Board>(options)), b(*board_) {}
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(b.load_elf(guest_image("gdb_core"), &error)) << error;
    ASSERT_EQ(b.run_to("ready", sim::millis(1)), StopReason::Breakpoint);
  }
  uint32_t sym(const char* name) {
    const auto a = b.symbol(name);
    EXPECT_TRUE(a) << "no symbol " << name;
    return a.value_or(0);
  }
  void jump(const char* label) { b.set_reg(15, sym(label)); }
  uint64_t cycles() const { return b.stats().cycles; }
  // Runs for up to a millisecond; the stop a debugger would see.
  StopReason run() { return b.run_for(sim::millis(1)); }

  std::unique_ptr<Board> board_;
  Board& b;
};

// --- breakpoints --------------------------------------------------------------------

struct BreakCase {
  const char* label;
  uint64_t cycles;   // from `count` to the first stop
  uint32_t r4;       // the round it stops in
  uint32_t counter;  // stores made before
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.label; }

class Breakpoint : public DebugCore, public ::testing::WithParamInterface<BreakCase> {};

// count: movs 1 + three ldr 6 = 7 cycles to `round`; a round is adds 1,
// str 2, ldr 2, strb 2, ldr 2, b 3 = 12 cycles.
TEST_P(Breakpoint, StopsBeforeItsInstructionEveryRound) {
  const BreakCase& c = GetParam();
  b.add_breakpoint(sym(c.label));
  jump("count");
  const uint64_t c0 = cycles();
  for (uint32_t round = 0; round < 3; ++round) {
    ASSERT_EQ(run(), StopReason::Debug) << "round " << round;
    EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Breakpoint);
    EXPECT_EQ(b.debug_stop().pc, sym(c.label));
    EXPECT_EQ(b.reg(15), sym(c.label));
    EXPECT_EQ(b.reg(4), c.r4 + round);
    EXPECT_EQ(b.read32(sym("counter")), c.counter + round);
    EXPECT_EQ(cycles() - c0, c.cycles + 12 * round);
  }
  EXPECT_TRUE(b.remove_breakpoint(sym(c.label)));
  EXPECT_FALSE(b.remove_breakpoint(sym(c.label)));
  EXPECT_EQ(run(), StopReason::TimeReached);
  EXPECT_GT(b.reg(4), 100u);
}

INSTANTIATE_TEST_SUITE_P(Places, Breakpoint,
                         ::testing::Values(BreakCase{"round", 7, 0, 0},          // a block's first instruction
                                           BreakCase{"store_counter", 8, 1, 0},  // inside the block
                                           BreakCase{"read_port", 14, 1, 1}),    // its last memory access
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(DebugCore, TwoBreakpointsTakeTurnsAndTheResumedOneWaitsARound) {
  b.add_breakpoint(sym("round"));
  b.add_breakpoint(sym("read_port"));
  jump("count");
  for (uint32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(run(), StopReason::Debug);
    EXPECT_EQ(b.reg(15), sym("round"));
    EXPECT_EQ(b.reg(4), n - 1);
    ASSERT_EQ(run(), StopReason::Debug);
    EXPECT_EQ(b.reg(15), sym("read_port"));
    EXPECT_EQ(b.reg(4), n);
  }
}

TEST_F(DebugCore, BreakpointsNeedCodeMemoryAndLeaveItUnpatched) {
  EXPECT_FALSE(b.add_breakpoint(0x30000000));
  EXPECT_FALSE(b.add_breakpoint(kPort0Out));
  const uint32_t a = sym("store_counter");
  const uint16_t insn = b.read16(a);
  EXPECT_TRUE(b.add_breakpoint(a));
  EXPECT_FALSE(b.add_breakpoint(a | 1));  // the same instruction
  EXPECT_EQ(b.read16(a), insn);
  b.clear_debug_points();
  jump("count");
  EXPECT_EQ(run(), StopReason::TimeReached);
}

// --- watchpoints ----------------------------------------------------------------------

struct WatchCase {
  const char* name;
  const char* base;
  uint32_t offset, length;
  WatchKind kind;
  const char* stop_label;  // the instruction it stops before, in round 1
  uint32_t data_offset;    // reported address, from base
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

// Each case with the core's alignment check (whose memory hook counts the
// accesses of a block) and without.
class Watchpoint : public DebugCore, public ::testing::WithParamInterface<std::tuple<WatchCase, bool>> {
 protected:
  Watchpoint() : DebugCore(alignment_check(std::get<1>(GetParam()))) {}
};

// A round of `count` makes its accesses in this order.
int place(const std::string& label) {
  static const char* const kOrder[] = {"store_counter", "load_counter", "store_flag", "read_port"};
  for (int i = 0; i < 4; ++i)
    if (label == kOrder[i]) return i;
  return -1;
}

TEST_P(Watchpoint, StopsBeforeTheAccessGoesOn) {
  const WatchCase& c = std::get<0>(GetParam());
  const uint32_t base = c.base ? sym(c.base) : kPort0Out;
  ASSERT_TRUE(b.add_watchpoint(base + c.offset, c.length, c.kind));
  EXPECT_FALSE(b.add_watchpoint(base + c.offset, c.length, c.kind));  // set already
  b.set_reg(5, 0x55);
  b.set_reg(6, 0x66);
  b.set_mmio_log(true);
  jump("count");
  const int at = place(c.stop_label);
  for (uint32_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run(), StopReason::Debug);
    const DebugStop& s = b.debug_stop();
    EXPECT_EQ(s.kind, DebugStop::Kind::Watchpoint);
    EXPECT_EQ(s.watch, c.kind);
    EXPECT_EQ(s.pc, sym(c.stop_label));
    EXPECT_EQ(b.reg(15), sym(c.stop_label));
    EXPECT_EQ(s.data_address, base + c.data_offset);
    EXPECT_EQ(b.reg(4), round);
    // The accesses before it in the round are made, it and those after not:
    // no store, no load into the register, no bus cycle at the port.
    EXPECT_EQ(b.read32(sym("counter")), at > 0 ? round : round - 1);
    EXPECT_EQ(b.reg(5), at > 1 ? round : (round == 1 ? 0x55u : round - 1));
    EXPECT_EQ(b.read32(sym("flag")), (at > 2 ? round : round - 1) << 16);
    EXPECT_EQ(b.reg(6), round == 1 ? 0x66u : 0u);  // the latch reads 0 after reset
    EXPECT_EQ(b.mmio_log().size(), round - 1);
  }
  EXPECT_TRUE(b.remove_watchpoint(base + c.offset, c.length, c.kind));
  EXPECT_EQ(run(), StopReason::TimeReached);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Watchpoint,
    ::testing::Combine(
        ::testing::Values(WatchCase{"WriteWord", "counter", 0, 4, WatchKind::Write, "store_counter", 0},
                          WatchCase{"ReadWord", "counter", 0, 4, WatchKind::Read, "load_counter", 0},
                          WatchCase{"AccessPeripheral", nullptr, 0, 4, WatchKind::Access, "read_port", 0},
                          // The word store reaches the upper half that is watched.
                          WatchCase{"WriteUpperHalf", "counter", 2, 2, WatchKind::Write, "store_counter", 2},
                          WatchCase{"WriteByte", "flag", 2, 1, WatchKind::Write, "store_flag", 2},
                          WatchCase{"ReadPeripheral", nullptr, 0, 4, WatchKind::Read, "read_port", 0}),
        ::testing::Bool()),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "" : "_Unchecked"); });

TEST_F(DebugCore, AWatchpointIgnoresBytesBesideItAndAccessesOfTheOtherKind) {
  const uint32_t flag = sym("flag");  // the loop stores byte 2 only
  EXPECT_TRUE(b.add_watchpoint(flag, 2, WatchKind::Access));
  EXPECT_TRUE(b.add_watchpoint(flag + 3, 1, WatchKind::Write));
  EXPECT_TRUE(b.add_watchpoint(flag + 2, 1, WatchKind::Read));
  EXPECT_TRUE(b.add_watchpoint(kPort0Out, 4, WatchKind::Write));  // the loop only reads the port
  EXPECT_TRUE(b.add_watchpoint(sym("counter"), 4, WatchKind::Read));
  EXPECT_TRUE(b.remove_watchpoint(sym("counter"), 4, WatchKind::Read));
  EXPECT_FALSE(b.remove_watchpoint(sym("counter"), 4, WatchKind::Write));
  EXPECT_FALSE(b.add_watchpoint(flag, 0, WatchKind::Write));
  jump("count");
  EXPECT_EQ(run(), StopReason::TimeReached);
  EXPECT_GT(b.reg(4), 100u);
}

class Unchecked : public DebugCore {
 protected:
  Unchecked() : DebugCore(alignment_check(false)) {}
};

// The store and the load of a round address the same word: only the count
// of the block's accesses tells them apart.
TEST_F(Unchecked, AnAccessWatchpointStopsAtTheStoreAndAtTheLoad) {
  b.add_watchpoint(sym("counter"), 4, WatchKind::Access);
  jump("count");
  for (const char* at : {"store_counter", "load_counter", "store_counter"}) {
    ASSERT_EQ(run(), StopReason::Debug);
    EXPECT_EQ(b.reg(15), sym(at));
  }
  EXPECT_EQ(b.reg(4), 2u);
}

TEST_F(DebugCore, AWatchedPushStopsWithTheStackPointerUnmoved) {
  const uint32_t top = sym("stack_top");
  b.add_watchpoint(top - 4, 4, WatchKind::Write);  // r7's word, the push's last
  jump("stack");
  ASSERT_EQ(run(), StopReason::Debug);
  EXPECT_EQ(b.reg(15), sym("stack_push"));
  EXPECT_EQ(b.reg(13), top);
  EXPECT_EQ(b.read32(top - 4), kPaint);
  ASSERT_EQ(b.step(), StopReason::Debug);
  EXPECT_EQ(b.reg(13), top - 16);
  for (uint32_t r = 4; r <= 7; ++r) EXPECT_EQ(b.read32(top - 16 + 4 * (r - 4)), r);
}

// --- steps ------------------------------------------------------------------------------

struct StepCase {
  const char* from;
  const char* to;
  uint64_t cycles;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.from << "->" << c.to; }

TEST_F(DebugCore, AStepIsOneInstructionAndItsCycles) {
  static const StepCase kSteps[] = {
      {"s_movs", "s_ldr", 1}, {"s_ldr", "s_str", 2}, {"s_str", "s_cmp", 2}, {"s_cmp", "s_bne", 1},
      {"s_bne", "s_beq", 1},  // not taken
      {"s_beq", "taken", 3},  {"taken", "leaf", 4},  {"leaf", "s_back", 3}, {"s_back", "ready", 3},
  };
  jump("straight");
  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(::testing::PrintToString(c));
    ASSERT_EQ(b.reg(15), sym(c.from));
    const uint64_t c0 = cycles(), i0 = b.stats().instructions;
    ASSERT_EQ(b.step(), StopReason::Debug);
    EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Step);
    EXPECT_EQ(b.reg(15), sym(c.to));
    EXPECT_EQ(b.debug_stop().pc, sym(c.to));
    EXPECT_EQ(cycles() - c0, c.cycles);
    EXPECT_EQ(b.stats().instructions - i0, 1u);
    EXPECT_EQ(b.now(), sim::cycles_to_time(cycles(), 8'000'000));
  }
  EXPECT_EQ(b.read32(sym("counter")), 1u);
}

// From a breakpoint a step runs its instruction and stops before the next,
// a step even where another breakpoint is; a run from there goes on.
TEST_F(DebugCore, AStepAtABreakpointRunsItsInstruction) {
  b.add_breakpoint(sym("s_ldr"));
  b.add_breakpoint(sym("s_str"));
  jump("straight");
  ASSERT_EQ(run(), StopReason::Debug);
  ASSERT_EQ(b.reg(15), sym("s_ldr"));
  ASSERT_EQ(b.step(), StopReason::Debug);
  EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Step);
  EXPECT_EQ(b.reg(15), sym("s_str"));
  EXPECT_EQ(b.reg(1), sym("counter"));
  ASSERT_EQ(b.run_to("ready"), StopReason::Breakpoint);
  EXPECT_EQ(b.read32(sym("counter")), 1u);
}

// A watchpoint set after the core stopped before the watched store (at a
// breakpoint on it, at a halt) stops it at that store; only the watchpoint
// that stopped the core lets its instruction go on.
TEST_F(DebugCore, AWatchedStoreRightAfterABreakpointStillStops) {
  b.add_breakpoint(sym("store_counter"));
  jump("count");
  ASSERT_EQ(run(), StopReason::Debug);
  ASSERT_EQ(b.debug_stop().kind, DebugStop::Kind::Breakpoint);
  b.add_watchpoint(sym("counter"), 4, WatchKind::Write);
  ASSERT_EQ(run(), StopReason::Debug);
  EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Watchpoint);
  EXPECT_EQ(b.reg(15), sym("store_counter"));
  EXPECT_EQ(b.read32(sym("counter")), 0u);
  ASSERT_EQ(b.step(), StopReason::Debug);  // through the store it stopped
  EXPECT_EQ(b.read32(sym("counter")), 1u);
  EXPECT_EQ(b.reg(15), sym("load_counter"));
}

// The store to ICSR pends PendSV; the step after it is the exception's
// entry (16 cycles), and the core stands at the handler's veneer.
TEST_F(DebugCore, APendingExceptionIsTheNextStep) {
  jump("pend");
  ASSERT_EQ(b.step(), StopReason::Debug);
  ASSERT_EQ(b.step(), StopReason::Debug);
  ASSERT_EQ(b.reg(15), sym("pend_store"));
  ASSERT_EQ(b.step(), StopReason::Debug);
  EXPECT_EQ(b.reg(15), sym("after_pend"));
  const uint64_t c0 = cycles(), i0 = b.stats().instructions;
  ASSERT_EQ(b.step(), StopReason::Debug);
  EXPECT_EQ(b.reg(15), kPendSvVeneer);
  EXPECT_EQ(b.xpsr() & 0x3F, 14u);
  EXPECT_EQ(cycles() - c0, 16u);
  EXPECT_EQ(b.stats().instructions, i0);
  EXPECT_EQ(b.read32(sym("pendsv_count")), 0u);
  ASSERT_EQ(b.run_to("ready"), StopReason::Breakpoint);
  EXPECT_EQ(b.read32(sym("pendsv_count")), 1u);
}

// --- halting ----------------------------------------------------------------------------

struct FaultCase {
  const char* routine;
  const char* insn;
  const char* cause;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.routine; }

class HaltOnFault : public DebugCore, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HaltOnFault, StopsAtTheInstructionThenTakesTheHardFault) {
  const FaultCase& c = GetParam();
  b.set_halt_on_fault(true);
  jump(c.routine);
  ASSERT_EQ(run(), StopReason::Debug);
  EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Fault);
  EXPECT_EQ(b.debug_stop().pc, sym(c.insn));
  EXPECT_NE(b.debug_stop().cause.find(c.cause), std::string::npos) << b.debug_stop().cause;
  EXPECT_EQ(b.reg(15), sym(c.insn));
  EXPECT_EQ(b.reg(5), 0u);
  EXPECT_FALSE(b.fault().faulted);
  EXPECT_EQ(b.stats().faults, 0u);
  // Dropped, the instruction runs again and faults again.
  b.discard_held_fault();
  ASSERT_EQ(run(), StopReason::Debug);
  EXPECT_EQ(b.reg(15), sym(c.insn));
  EXPECT_EQ(b.stats().faults, 0u);
  // Resumed, it is the HardFault: its frame returns to the instruction.
  ASSERT_EQ(run(), StopReason::Fault);  // the handler's endless loop
  EXPECT_TRUE(b.fault().faulted);
  EXPECT_EQ(b.fault().pc, sym(c.insn));
  EXPECT_EQ(b.stats().faults, 1u);
  EXPECT_EQ(b.reg(15), sym("hardfault"));
  EXPECT_EQ(b.read32(b.reg(13) + 24), sym(c.insn));
  EXPECT_EQ(b.reg(5), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, HaltOnFault,
                         ::testing::Values(FaultCase{"f_undef", "insn_undef", "undefined instruction"},
                                           FaultCase{"f_unaligned", "insn_unaligned", "unaligned access"},
                                           FaultCase{"f_unmapped", "insn_unmapped", "unmapped write"}),
                         [](const auto& p) { return std::string(p.param.routine); });

TEST_F(DebugCore, AFaultsStepIsTheHardFaultsEntry) {
  b.set_halt_on_fault(true);
  jump("f_unaligned");
  ASSERT_EQ(run(), StopReason::Debug);
  ASSERT_EQ(b.step(), StopReason::Debug);
  EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Step);
  EXPECT_EQ(b.reg(15), 0x20000000u + 4 * 3);
  EXPECT_EQ(b.xpsr() & 0x3F, 3u);
  EXPECT_TRUE(b.fault().faulted);
}

TEST_F(DebugCore, BkptHaltsTheCoreWithADebuggerAndFaultsWithout) {
  b.set_halt_on_fault(true);
  jump("f_bkpt");
  for (int i = 0; i < 2; ++i) {  // a resume executes it again
    ASSERT_EQ(run(), StopReason::Debug);
    EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Bkpt);
    EXPECT_EQ(b.reg(15), sym("insn_bkpt"));
  }
  b.set_halt_on_fault(false);
  EXPECT_EQ(run(), StopReason::Fault);
  EXPECT_EQ(b.fault().pc, sym("insn_bkpt"));
}

TEST_F(DebugCore, AHaltRequestStopsARunningCoreAtOnceAndAnIdleOneNow) {
  jump("count");
  const sim::Time t0 = b.now();
  int calls = 0;
  const auto r = b.run_until(
      [&] {
        if (++calls == 3) b.request_halt();
        return false;
      },
      sim::seconds(1));
  ASSERT_EQ(r, StopReason::Debug);
  EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Halt);
  EXPECT_LT(b.now() - t0, sim::millis(4));  // the condition is looked at every millisecond
  const uint32_t r4 = b.reg(4);
  const sim::Time t1 = b.now();
  b.request_halt();
  EXPECT_TRUE(b.debug_stopped());
  EXPECT_EQ(b.now(), t1);
  EXPECT_EQ(b.reg(4), r4);
  EXPECT_EQ(run(), StopReason::TimeReached);  // a run resumes
  EXPECT_GT(b.reg(4), r4);
  EXPECT_FALSE(b.debug_stopped());
}

TEST_F(DebugCore, ResetKeepsThePointsAndForgetsTheStop) {
  b.add_breakpoint(sym("ready"));
  b.set_halt_on_fault(true);
  jump("f_undef");
  ASSERT_EQ(run(), StopReason::Debug);
  b.reset();
  EXPECT_FALSE(b.debug_stopped());
  ASSERT_EQ(run(), StopReason::Debug);  // reset runs to `ready`
  EXPECT_EQ(b.debug_stop().kind, DebugStop::Kind::Breakpoint);
  EXPECT_EQ(b.reg(15), sym("ready"));
  EXPECT_FALSE(b.fault().faulted);
}

}  // namespace
