// The core runs long stretches of proven code without the per-access memory
// hook (core_alignment.h).  These loops run far past the point where it
// drops the hook; what the hook gave must still be exact: the unaligned
// access still faults at its instruction, an access that leaves memory
// faults at its own, and a peripheral access is logged with its own
// instruction and cycle.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

using sim::Board;
using sim::StopReason;

constexpr uint64_t kResetHz = 8'000'000;  // 125 ns a cycle
constexpr uint32_t kSystCvr = 0xE000E018;

class Unchecked : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(board_.load_elf(std::string(TEST_IMAGE_DIR) + "/core_unchecked.elf", &error)) << error;
    board_.context().trace.enable(sim::TraceCat::Fault);
    board_.context().trace.set_sink([this](sim::TraceCat, sim::Time, const std::string& l) { lines_.push_back(l); });
    ASSERT_EQ(board_.run_to("ready", sim::millis(1)), StopReason::Breakpoint);
  }
  uint32_t sym(const char* name) { return board_.symbol(name).value_or(0); }

  Board board_;
  std::vector<std::string> lines_;
};

struct FaultCase {
  const char* entry;
  const char* insn;
  const char* cause;
  uint64_t min_instructions;  // well past the 4096 blocks that drop the hook
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.entry; }

class UncheckedFault : public Unchecked, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UncheckedFault, IsTakenAtItsOwnInstruction) {
  const FaultCase& c = GetParam();
  board_.set_reg(15, sym(c.entry));
  const uint64_t i0 = board_.stats().instructions;
  ASSERT_EQ(board_.run_for(sim::seconds(1)), StopReason::Fault);
  EXPECT_GT(board_.stats().instructions - i0, c.min_instructions);
  const sim::FaultInfo& f = board_.fault();
  EXPECT_TRUE(f.faulted);
  EXPECT_EQ(f.cause, c.cause);
  EXPECT_EQ(f.pc, sym(c.insn));
  EXPECT_EQ(board_.reg(15), sym("hf_loop"));
  EXPECT_EQ(board_.read32(board_.reg(13) + 24), sym(c.insn));  // the stacked return address
  // One fault report: its first line names the instruction and the cause.
  ASSERT_FALSE(lines_.empty());
  EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                          [](const std::string& l) { return l.find("fault:  ") == std::string::npos; }),
            1);
  char line[120];
  std::snprintf(line, sizeof line, "fault: HardFault at 0x%08X <%s> (%s", sym(c.insn), c.insn, c.cause);
  EXPECT_NE(lines_[0].find(line), std::string::npos) << lines_[0];
}

// Walking 0x20000400..0x20003FFF: 15360 passes of 4 instructions.  Table
// rounds of 3000 passes of 6 instructions; the second round's first load.
const FaultCase kFaultCases[] = {
    {"walk_off_ram", "insn_walk", "unmapped read at 0x20004000", 4 * 15000},
    {"table_shift", "insn_table", "unaligned access", 6 * 2900},
};

INSTANTIATE_TEST_SUITE_P(Loops, UncheckedFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& p) { return std::string(p.param.entry); });

// 6000 passes of "ldr (RAM), ldr (VAL), subs, bne": every VAL read logged
// at the VAL load, 8 cycles (1 us at 8 MHz) after the one before.
TEST_F(Unchecked, PeripheralAccessesKeepTheirInstructionAndCycle) {
  // Twice: the second time starts without the hook, code translated in
  // the first run's unchecked stretch is met again with the hook back on.
  board_.set_reg(15, sym("poll_mmio"));
  ASSERT_EQ(board_.run_to("polled", sim::millis(100)), StopReason::Breakpoint);
  board_.set_mmio_log(true);
  board_.set_reg(15, sym("poll_mmio"));
  ASSERT_EQ(board_.run_to("polled", sim::millis(100)), StopReason::Breakpoint);
  std::vector<sim::MmioAccess> reads;
  for (const auto& a : board_.mmio_log())
    if (a.address == kSystCvr) reads.push_back(a);
  ASSERT_EQ(reads.size(), 6000u);
  for (size_t i = 0; i < reads.size(); ++i) {
    ASSERT_EQ(reads[i].pc, sym("insn_poll")) << "read " << i;
    if (i == 0) continue;
    ASSERT_EQ(reads[i].at - reads[i - 1].at, sim::cycles_to_time(8, kResetHz)) << "read " << i;
    ASSERT_EQ(reads[i - 1].value - reads[i].value, 8u) << "read " << i;  // the count moved on by as much
  }
  EXPECT_FALSE(board_.fault().faulted);
}

}  // namespace
