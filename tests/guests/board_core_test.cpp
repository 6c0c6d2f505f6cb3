// The board's Cortex-M0 core, through the Board API and the small images in
// tests/guests/images: exception entry and return, SysTick, idle skipping, faults,
// calls and cycle counts.  (That a run of the firmware repeats exactly is
// board_core_slicing_test's first case.)
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "arch/unicorn_store_path.h"
#include "board/board.h"
#include "board/memory_map.h"
#include "guest_image.h"

namespace {

using sim::Board;
using sim::StopReason;

constexpr uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014, kSystCvr = 0xE000E018, kSystCalib = 0xE000E01C;
constexpr uint32_t kIcsr = 0xE000ED04, kPendSvSet = 0x10000000;
constexpr uint32_t kCountflag = 1u << 16;
constexpr uint32_t kScratch = 0x20001000;
// The reset clock: MCLK 8 MHz, 125 ns a cycle.
constexpr uint64_t kResetHz = 8'000'000;
constexpr sim::Time cycles(uint64_t n) { return sim::cycles_to_time(n, kResetHz); }

using fwtest::guest_image;

class CoreImage : public ::testing::Test {
 protected:
  // Loads an image and runs it to `ready`, where it waits for the test.
  void load(const char* name, sim::BoardOptions options = {}) {
    board_ = std::make_unique<Board>(options);
    std::string error;
    ASSERT_TRUE(board_->load_elf(guest_image(name), &error)) << error;
    board_->context().trace.set_sink(
        [this](sim::TraceCat, sim::Time, const std::string& line) { lines_.push_back(line); });
    board_->context().trace.enable(sim::TraceCat::Fault);
    board_->context().trace.enable(sim::TraceCat::Guest);
    if (board_->symbol("ready")) {
      ASSERT_EQ(board_->run_to("ready", sim::millis(1)), StopReason::Breakpoint);
    }
  }
  uint32_t sym(const char* name) {
    const auto a = board_->symbol(name);
    EXPECT_TRUE(a) << "no symbol " << name;
    return a.value_or(0);
  }
  void jump(const char* label) { board_->set_reg(15, sym(label)); }
  std::vector<std::string> lines_with(const char* what) const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(what) != std::string::npos) out.push_back(l);
    return out;
  }

  std::unique_ptr<Board> board_;
  std::vector<std::string> lines_;
};

// --- exception entry and return -----------------------------------------------------

struct FrameCase {
  const char* name;
  uint32_t sp;  // SP when the exception comes
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name << " sp=0x" << std::hex << c.sp << std::dec; }

class ExceptionFrame : public CoreImage, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ExceptionFrame, EntryAndReturnKeepEveryRegister) {
  load("core_exc");
  Board& b = *board_;
  const uint32_t sp = GetParam().sp;
  const bool skip_word = (sp & 4) != 0;
  b.set_reg(13, sp);
  jump("pend");
  ASSERT_EQ(b.run_to("back", sim::millis(1)), StopReason::Breakpoint);
  EXPECT_EQ(b.read32(sym("handled")), 1u);
  EXPECT_EQ(b.read32(sym("svc_count")), 1u);

  // Every register as the thread left it, though both handlers clobbered r0-r3, r12 and LR.
  const uint32_t expected[15] = {kPendSvSet, 0x01010101, 0x02020202, 0x03030303, 0x04040404,
                                 0x05050505, 0x06060606, kIcsr,      0x08080808, 0x09090909,
                                 0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, sp,         0x0E0E0E0E};
  for (int r = 0; r < 15; ++r) EXPECT_EQ(b.reg(r), expected[r]) << "r" << r;
  EXPECT_EQ(b.reg(15), sym("back"));

  // The frame: 8 words below SP, one more word skipped to reach an 8-byte
  // boundary, and xPSR bit 9 telling so.
  const uint32_t frame = b.read32(sym("handler_sp"));
  EXPECT_EQ(frame, sp - 32 - (skip_word ? 4 : 0));
  EXPECT_EQ(frame % 8, 0u);
  EXPECT_EQ(b.read32(frame + 0), kPendSvSet);
  EXPECT_EQ(b.read32(frame + 12), 0x03030303u);
  EXPECT_EQ(b.read32(frame + 16), 0x0C0C0C0Cu);
  EXPECT_EQ(b.read32(frame + 20), 0x0E0E0E0Eu);
  EXPECT_EQ(b.read32(frame + 24), sym("pended"));  // taken right after the store that pended it
  const uint32_t stacked_psr = b.read32(frame + 28);
  EXPECT_EQ(stacked_psr & 0xF0000000, 0x30000000u);  // C and V
  EXPECT_EQ((stacked_psr >> 9) & 1, skip_word ? 1u : 0u);
  EXPECT_EQ(stacked_psr & 0x3F, 0u);                    // taken from thread mode
  EXPECT_EQ(b.read32(sym("handler_lr")), 0xFFFFFFF9u);  // return to thread mode
  EXPECT_EQ(b.read32(sym("svc_lr")), 0xFFFFFFF1u);      // nested: return to the handler

  // The flags as well: the thread reads them after the return.
  ASSERT_EQ(b.run_to("flags", sim::millis(1)), StopReason::Breakpoint);
  EXPECT_EQ(b.reg(0) & 0xF0000000, 0x30000000u);
  EXPECT_FALSE(b.fault().faulted);
}

INSTANTIATE_TEST_SUITE_P(Sp, ExceptionFrame,
                         ::testing::Values(FrameCase{"Aligned", 0x20003000}, FrameCase{"WordSkipped", 0x20002FFC}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- SysTick ----------------------------------------------------------------------------

// Times at which the core reached the SysTick handler, up to `until`.
std::vector<sim::Time> handler_entries(Board& b, sim::Time until) {
  std::vector<sim::Time> at;
  while (b.now() < until && b.run_to("systick", until - b.now()) == StopReason::Breakpoint) at.push_back(b.now());
  return at;
}

TEST_F(CoreImage, SysTickInterruptsEveryLoadPlusOneCycles) {
  load("core_systick");
  jump("periodic");
  const sim::Time start = board_->now();
  const auto at = handler_entries(*board_, start + sim::millis(5) + sim::micros(500));
  ASSERT_EQ(at.size(), 5u);
  // The first after 8000 cycles of counting (plus set-up, entry and veneer).
  EXPECT_GT(at[0] - start, sim::millis(1));
  EXPECT_LT(at[0] - start, sim::millis(1) + sim::micros(10));
  // LOAD 7999: one exception every 8000 cycles, 1 ms at 8 MHz, exactly.
  for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], sim::millis(1)) << i;
  EXPECT_EQ(board_->read32(sym("ticks")), 5u);  // and each run counted once
}

TEST_F(CoreImage, SysTickCountsDownSetsCountflagAtZeroAndReadingClearsIt) {
  load("core_systick");  // waits at `ready`: the timer is the test's
  Board& b = *board_;
  b.mmio_write(kSystRvr, 999);
  b.mmio_write(kSystCvr, 0);
  // No reference clock: CALIB says so (NOREF, no 10 ms value) and
  // CLKSOURCE reads as one whatever is written.
  EXPECT_EQ(b.mmio_read(kSystCalib), 0x80000000u);
  EXPECT_EQ(b.mmio_read(kSystCsr), 4u);
  b.mmio_write(kSystCsr, 1);  // enable, CLKSOURCE 0 (ignored), no interrupt
  EXPECT_EQ(b.mmio_read(kSystCsr), 5u);
  EXPECT_EQ(lines_with("guest: SCS: SysTick CLKSOURCE 0 written").size(), 1u);
  // From 0 the count reloads to 999 on the first cycle and reaches 0 on the 1000th.
  b.run_for(cycles(500));
  EXPECT_EQ(b.mmio_read(kSystCvr), 500u);
  EXPECT_EQ(b.mmio_read(kSystCsr) & kCountflag, 0u);
  b.run_for(cycles(499));
  EXPECT_EQ(b.mmio_read(kSystCvr), 1u);
  EXPECT_EQ(b.mmio_read(kSystCsr) & kCountflag, 0u);
  b.run_for(cycles(11));
  EXPECT_EQ(b.mmio_read(kSystCvr), 990u);
  EXPECT_EQ(b.mmio_read(kSystCsr), 5u | kCountflag);
  EXPECT_EQ(b.mmio_read(kSystCsr), 5u);  // the read cleared it
  // Writing VAL clears the count and the flag.
  b.run_for(cycles(1000));
  b.mmio_write(kSystCvr, 1234);
  EXPECT_EQ(b.mmio_read(kSystCsr) & kCountflag, 0u);
  EXPECT_EQ(b.mmio_read(kSystCvr), 0u);
  // Disabled, the count stands still.
  b.run_for(cycles(10));
  b.mmio_write(kSystCsr, 4);
  const uint32_t frozen = b.mmio_read(kSystCvr);
  b.run_for(sim::millis(1));
  EXPECT_EQ(b.mmio_read(kSystCvr), frozen);
  EXPECT_EQ(b.mmio_read(kSystCsr) & kCountflag, 0u);
}

// A handler that runs 3.5 periods: the ticks that fall due meanwhile leave
// SysTick pending once, so it runs once more right after, then on the
// period again.  Ticks are not made up.
TEST_F(CoreImage, OverdueTicksCollapseIntoOneFurtherRun) {
  load("core_systick");
  jump("overdue");
  const auto at = handler_entries(*board_, board_->now() + sim::millis(10) + sim::micros(200));
  // Ticks at 1 (long run to about 4.5), pending collapsed -> ~4.5, then 5, 6, 7, 8, 9, 10.
  ASSERT_EQ(at.size(), 8u);
  EXPECT_GT(at[1] - at[0], sim::micros(3500));
  EXPECT_LT(at[1] - at[0], sim::micros(3520));
  EXPECT_EQ(at[2] - at[0], sim::millis(4));
  for (size_t i = 3; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], sim::millis(1));
}

// --- idle time ----------------------------------------------------------------------------

TEST_F(CoreImage, SelfLoopSecondTakesAHandfulOfInstructions) {
  load("idle");
  ASSERT_EQ(board_->run_for(sim::seconds(1)), StopReason::TimeReached);
  const sim::BoardStats s = board_->stats();
  EXPECT_EQ(s.sim_time, sim::seconds(1));
  EXPECT_EQ(s.cycles, kResetHz);  // one second of core cycles, all counted
  EXPECT_LT(s.instructions, 10u);
}

TEST_F(CoreImage, PollingLoopSkipsToTheEventThatEndsIt) {
  load("core_poll");
  ASSERT_EQ(board_->run_for(sim::seconds(1) + sim::micros(500)), StopReason::TimeReached);
  EXPECT_EQ(board_->reg(4), 1000u);  // every period seen, none twice
  const sim::BoardStats s = board_->stats();
  EXPECT_GE(s.cycles, kResetHz);
  // Spinning would take some 4 million instructions (6 cycles for three).
  EXPECT_LT(s.instructions, s.cycles / 100);
}

// A loop waiting for a RAM word, with no event on the board: skipped to the
// end of each run, it still sees the word as soon as the host writes it.
TEST_F(CoreImage, IdleLoopSeesAHostWriteToTheWordItPolls) {
  load("core_flag");
  constexpr uint32_t kFlag = 0x20001000;
  board_->write32(kFlag, 0);
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::TimeReached);
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::TimeReached);
  EXPECT_EQ(board_->reg(4), 0u);
  EXPECT_LT(board_->stats().instructions, 100u);  // waited, not spun
  board_->write32(kFlag, 1);
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::TimeReached);
  EXPECT_EQ(board_->reg(4), 1u);
}

// A loop reading a pin whose net carries a frame (its level changes with no
// event) is not idle: it sees the start bit when it comes, not at the next
// event, of which there is none.
TEST_F(CoreImage, LoopReadingAPinSeesAFrameWithoutAnEvent) {
  load("core_pin_wait");
  ASSERT_EQ(board_->run_for(sim::micros(10)), StopReason::TimeReached);
  const sim::Time start = board_->now() + sim::micros(100);
  // The net as the port publishes it: a frame from `start` on (start bit 0).
  sim::Context& ctx = board_->context();
  ctx.wiring.set_net(1, 5, sim::Waveform::serial(start, sim::micros(10) << 16, 0x200, 10), board_->now());
  ctx.state_changed();
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::TimeReached);
  EXPECT_EQ(board_->reg(4), 1u);
}

TEST_F(CoreImage, MmioLogNamesTheInstructionTimeAndValue) {
  load("core_poll");
  board_->run_for(sim::micros(10));  // past the set-up
  board_->set_mmio_log(true);
  board_->run_for(sim::micros(2500));
  const auto& log = board_->mmio_log();
  ASSERT_FALSE(log.empty());
  int flagged = 0;
  sim::Time last = 0;
  for (const auto& a : log) {
    EXPECT_EQ(a.address, kSystCsr);
    EXPECT_FALSE(a.write);
    EXPECT_EQ(a.size, 4);
    EXPECT_EQ(a.pc, sym("poll"));
    EXPECT_GE(a.at, last);
    last = a.at;
    if (a.value & kCountflag) {
      ++flagged;
      // Seen within one poll round (6 cycles) of the zero at 1 ms, 2 ms.
      const sim::Time into = a.at % sim::millis(1);
      EXPECT_LT(into, cycles(20)) << sim::to_seconds(a.at);
    }
  }
  EXPECT_EQ(flagged, 2);
}

// --- faults ---------------------------------------------------------------------------------

struct FaultCase {
  const char* name;
  const char* entry;
  const char* insn;
  const char* cause;
  const char* reported;  // the cause in the fault report's first line: with the access's address
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name << " (" << c.cause << ")"; }

const FaultCase kFaultCases[] = {
    {"UndefinedInstruction", "f_undef", "insn_undef", "undefined instruction", "undefined instruction"},
    {"UnalignedLoad", "f_unaligned_load", "insn_unaligned_load", "unaligned access", "unaligned access at 0x20001001"},
    {"UnalignedStore", "f_unaligned_store", "insn_unaligned_store", "unaligned access",
     "unaligned access at 0x20001002"},
    {"UnalignedHalfword", "f_unaligned_half", "insn_unaligned_half", "unaligned access",
     "unaligned access at 0x20001003"},
    {"UnmappedRead", "f_unmapped", "insn_unmapped", "unmapped read at 0x30000000", "unmapped read at 0x30000000"},
    {"FlashWrite", "f_flash_write", "insn_flash_write", "write to flash at 0x10008000", "write to flash at 0x10008000"},
    {"PriorityRegisterByte", "f_shp_byte", "insn_shp_byte", "priority register byte access",
     "priority register byte access at 0xE000ED23"},
    {"UnalignedPeripheral", "f_mmio_unaligned", "insn_mmio_unaligned", "unaligned access",
     "unaligned access at 0x40010026"},
    {"LaterAccessOfABlock", "f_second_of_block", "insn_second_of_block", "unmapped read at 0x30000004",
     "unmapped read at 0x30000004"},
};

class HardFault : public CoreImage, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HardFault, LandsInItsSlotWithTheFaultingPc) {
  const FaultCase& c = GetParam();
  load("core_faults");
  Board& b = *board_;
  jump(c.entry);
  ASSERT_EQ(b.run_for(sim::millis(1)), StopReason::Fault);
  const sim::FaultInfo& f = b.fault();
  EXPECT_TRUE(f.faulted);
  EXPECT_FALSE(f.locked_up);
  EXPECT_EQ(f.cause, c.cause);
  EXPECT_EQ(f.pc, sym(c.insn));
  // It went on through the HardFault veneer into the handler's endless loop.
  EXPECT_TRUE(f.stuck);
  EXPECT_EQ(f.exception, 3);
  EXPECT_EQ(b.reg(15), sym("hf_loop"));
  EXPECT_EQ(b.read32(b.reg(13) + 24), sym(c.insn));  // the stacked return address
  EXPECT_EQ(b.reg(5), 0u);                           // nothing after the instruction ran
  EXPECT_EQ(b.stats().faults, 1u);
  // One report, its first line naming the instruction by its label.
  char line[160];
  std::snprintf(line, sizeof line, "fault: HardFault at 0x%08X <%s> (%s)", sym(c.insn), c.insn, c.reported);
  EXPECT_EQ(lines_with("fault: HardFault at").size(), 1u);
  EXPECT_EQ(lines_with(line).size(), 1u) << (lines_.empty() ? "" : lines_.front());
  // The faulting store did not happen.
  for (uint32_t a = kScratch; a < kScratch + 8; a += 4) EXPECT_EQ(b.read32(a), 0xA5A5A5A5u);
  // A stopped core stays stopped.
  const sim::Time t = b.now();
  EXPECT_EQ(b.run_for(sim::millis(1)), StopReason::Fault);
  EXPECT_EQ(b.now(), t);
}

INSTANTIATE_TEST_SUITE_P(Causes, HardFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CoreImage, FaultInTheHardFaultHandlerLocksUp) {
  load("core_faults");
  jump("f_lockup");
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  const sim::FaultInfo& f = board_->fault();
  EXPECT_TRUE(f.faulted);
  EXPECT_TRUE(f.locked_up);
  EXPECT_FALSE(f.stuck);
  EXPECT_EQ(f.cause, "lock-up");
  EXPECT_EQ(f.pc, sym("insn_in_handler"));
  EXPECT_EQ(board_->stats().faults, 2u);  // the first fault, then the one in its handler
  EXPECT_EQ(lines_with("fault: HardFault at").size(), 1u);
  EXPECT_EQ(lines_with("fault: lock-up at").size(), 1u);
}

TEST_F(CoreImage, InterruptHandlerThatNeverReturnsStopsTheRun) {
  load("core_faults");
  jump("f_irq");
  ASSERT_EQ(board_->run_for(sim::millis(1)), StopReason::Fault);
  const sim::FaultInfo& f = board_->fault();
  EXPECT_FALSE(f.faulted);
  EXPECT_TRUE(f.stuck);
  EXPECT_EQ(f.exception, 16);  // device interrupt 0
  EXPECT_EQ(board_->reg(15), sym("irq0"));
  EXPECT_EQ(lines_with("fault: stuck in the interrupt 0 handler's endless loop").size(), 1u);
}

TEST_F(CoreImage, UnalignedRamAccessCompletesWithTheCheckOff) {
  sim::BoardOptions o;
  o.check_alignment = false;
  load("core_faults", o);
  jump("f_unaligned_load");
  EXPECT_EQ(board_->run_for(sim::millis(1)), StopReason::TimeReached);
  EXPECT_FALSE(board_->fault().faulted);
  EXPECT_EQ(board_->reg(5), 1u);
}

TEST_F(CoreImage, UnassignedPeripheralWordsReadZeroAndAreReportedOnce) {
  constexpr uint32_t kUnassigned = 0x40030000;
  static_assert(!sim::memory_map::unit_at(kUnassigned), "pick an address no unit of the memory map holds");
  load("idle");
  EXPECT_EQ(board_->mmio_read(kUnassigned), 0u);
  EXPECT_EQ(board_->mmio_read(kUnassigned), 0u);
  board_->mmio_write(kUnassigned + 2, 0xFF, 1);
  EXPECT_EQ(board_->mmio_read(0xE0001000), 0u);
  EXPECT_EQ(lines_with("guest: bus:").size(), 2u);
  EXPECT_EQ(lines_with("0x40030000").size(), 1u);
}

// --- code in RAM ----------------------------------------------------------------------------

// The core writes a routine into RAM, calls it, changes a byte of it with a
// store of its own and calls it again: the second call runs the new code
// (the store drops Unicorn's translation of the old).  The board's stores
// to RAM go without Unicorn 2.0.1's page lock set (unicorn_store_path.h):
// that must cost nothing of this, and with 2.0.1 the program must really
// be using the board's functions (they are exported from it).
TEST_F(CoreImage, RoutineRewrittenInRamRunsAsRewritten) {
  load("core_smc");
  ASSERT_EQ(board_->run_to("done", sim::millis(1)), StopReason::Breakpoint);
  EXPECT_EQ(board_->read32(sym("first")), 1u);
  EXPECT_EQ(board_->read32(sym("second")), 2u);
  EXPECT_EQ(sim::unicorn_store_path::lock_set_skipped(), (uc_version(nullptr, nullptr) >> 8) == 0x020001u);
}

// --- calls, breakpoints and cycles ------------------------------------------------------------

TEST_F(CoreImage, CallPassesFourArgumentsAndRestoresTheCore) {
  load("core_call");
  Board& b = *board_;
  uint32_t before[16];
  for (int r = 0; r < 16; ++r) before[r] = b.reg(r);
  EXPECT_EQ(b.call("mix4", {1, 2, 3, 4}), 1234u);
  EXPECT_EQ(b.call("mix4", {9, 0, 0, 7}), 9007u);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(b.reg(r), before[r]) << "r" << r;

  // One that never returns: nothing, after the timeout of simulated time.
  const sim::Time t = b.now();
  EXPECT_EQ(b.call("spin", {}, sim::millis(2)), std::nullopt);
  EXPECT_EQ(b.now(), t + sim::millis(2));
  EXPECT_EQ(b.reg(15), before[15]);

  // One that faults: nothing, the fault is on record, and the core is usable again.
  EXPECT_EQ(b.call("crash"), std::nullopt);
  EXPECT_TRUE(b.fault().faulted);
  EXPECT_EQ(b.fault().cause, "undefined instruction");
  EXPECT_EQ(b.call("mix4", {5, 6, 7, 8}), 5678u);
  EXPECT_EQ(b.call("no_such_function"), std::nullopt);
}

TEST_F(CoreImage, CyclesFollowTheCoreTimingAndBreakpointsStopMidBlock) {
  load("core_call");
  Board& b = *board_;
  jump("count");
  const sim::BoardStats s0 = b.stats();
  ASSERT_EQ(b.run_to("after"), StopReason::Breakpoint);
  const sim::BoardStats s1 = b.stats();
  // ldr 2, then 1000 x subs 1, 999 x bne taken 3, bne not taken 1.
  EXPECT_EQ(s1.cycles - s0.cycles, 4000u);
  EXPECT_EQ(s1.instructions - s0.instructions, 2001u);
  EXPECT_EQ(s1.sim_time - s0.sim_time, cycles(4000));
  // `mid` lies inside the block that starts at `after`.
  ASSERT_EQ(b.run_to("mid"), StopReason::Breakpoint);
  EXPECT_EQ(b.reg(15), sym("mid"));
  EXPECT_EQ(b.stats().cycles - s1.cycles, 2u);
  EXPECT_EQ(b.stats().instructions - s1.instructions, 2u);
  // Already there: the run goes on to the next time the address comes.
  EXPECT_EQ(b.run_to("mid", sim::millis(1)), StopReason::TimeReached);
}

// --- stopping and restarting between blocks ---------------------------------------------------

// core_restart's round of three 5-cycle blocks, each counting in its own
// register, stopped wherever a run ends and at every SysTick zero (every 97
// cycles, so that the stops fall in every block in turn).  After k blocks
// the registers and the PC follow from k alone; a block run twice or
// skipped on a restart puts a count out of step.
struct RunMode {
  const char* name;
  StopReason (*run)(Board& b, sim::Time slice, uint32_t unreached);
};
void PrintTo(const RunMode& c, std::ostream* os) { *os << c.name; }

const RunMode kRunModes[] = {
    {"RunFor", [](Board& b, sim::Time slice, uint32_t) { return b.run_for(slice); }},
    {"RunUntilTime", [](Board& b, sim::Time slice, uint32_t) { return b.run_until(b.now() + slice); }},
    {"RunUntilCondition", [](Board& b, sim::Time slice, uint32_t) { return b.run_until([] { return false; }, slice); }},
    {"RunToUnreachedAddress",
     [](Board& b, sim::Time slice, uint32_t unreached) { return b.run_to_address(unreached, slice); }},
};

class RestartBetweenBlocks : public CoreImage, public ::testing::WithParamInterface<RunMode> {};

TEST_P(RestartBetweenBlocks, EveryBlockRunsOnceInTurn) {
  load("core_restart");
  Board& b = *board_;
  for (int r = 4; r <= 6; ++r) b.set_reg(r, 0);
  jump("block_a");
  const uint32_t block[3] = {sym("block_a"), sym("block_b"), sym("block_c")};
  const uint32_t unreached = sym("nowhere");
  const uint64_t c0 = b.stats().cycles;
  // Runs of 7 cycles (875 ns at 8 MHz) end in every block in turn as well.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(GetParam().run(b, cycles(7), unreached), StopReason::TimeReached) << "run " << i;
    const uint64_t spent = b.stats().cycles - c0;
    ASSERT_EQ(spent % 5, 0u) << "run " << i << ": stopped inside a block";
    const uint64_t k = spent / 5;
    ASSERT_EQ(b.reg(15), block[k % 3]) << "run " << i << ", " << k << " blocks";
    ASSERT_EQ(b.reg(4), (k + 2) / 3) << "run " << i << ", " << k << " blocks";
    ASSERT_EQ(b.reg(5), (k + 1) / 3) << "run " << i << ", " << k << " blocks";
    ASSERT_EQ(b.reg(6), k / 3) << "run " << i << ", " << k << " blocks";
  }
  EXPECT_GT(b.reg(6), 100u);  // 2100 cycles: 140 rounds
}

INSTANTIATE_TEST_SUITE_P(Modes, RestartBetweenBlocks, ::testing::ValuesIn(kRunModes),
                         [](const auto& p) { return std::string(p.param.name); });

// A breakpoint inside a block, hit once a round; the SysTick zeros stop the
// core between the hits.
TEST_F(CoreImage, BreakpointInsideABlockIsHitOnceARound) {
  load("core_restart");
  Board& b = *board_;
  for (int r = 4; r <= 6; ++r) b.set_reg(r, 0);
  jump("block_a");
  const uint64_t c0 = b.stats().cycles;
  for (uint32_t n = 1; n <= 100; ++n) {
    ASSERT_EQ(b.run_to("mid", sim::millis(1)), StopReason::Breakpoint) << "round " << n;
    ASSERT_EQ(b.reg(15), sym("mid")) << "round " << n;
    ASSERT_EQ(b.reg(4), n) << "round " << n;
    ASSERT_EQ(b.reg(5), n) << "round " << n;
    ASSERT_EQ(b.reg(6), n - 1) << "round " << n;
    // n - 1 rounds of 15 cycles, block_a (5) and block_b's adds (1).
    ASSERT_EQ(b.stats().cycles - c0, 15u * (n - 1) + 6) << "round " << n;
  }
}

// A call stopped some 130 times by the SysTick zeros: 1000 rounds of 13
// cycles, each block counted once a round.
TEST_F(CoreImage, CallGoesOnWhereEventsStopIt) {
  load("core_restart");
  EXPECT_EQ(board_->call("count3", {1000}), 1000u + (1000u << 10) + (1000u << 20));
}

}  // namespace
