// The core's block counts on small guests: every cycle and instruction the
// clock counts goes to one block, runs cut short by breakpoints and steps
// count the instructions that ran, conditional branches are counted each
// way, and where the runs stop changes none of it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "arch/block_counts.h"
#include "board/board.h"
#include "guest_image.h"

namespace {

using sim::BlockCounts;
using sim::Board;
using sim::StopReason;

using fwtest::guest_image;

class BlockCountsTest : public ::testing::Test {
 protected:
  void load(const char* name) {
    board_ = std::make_unique<Board>();
    std::string error;
    ASSERT_TRUE(board_->load_elf(guest_image(name), &error)) << error;
    if (board_->symbol("ready")) {
      ASSERT_EQ(board_->run_to("ready", sim::millis(1)), StopReason::Breakpoint);
    }
  }
  uint32_t sym(const char* name) {
    const auto a = board_->symbol(name);
    EXPECT_TRUE(a) << "no symbol " << name;
    return a.value_or(0);
  }
  // `name` loaded, the core put at `entry` and its blocks counted in
  // counts_ from there, the clock's counts then in start_.
  void count_from(const char* name, const char* entry) {
    load(name);
    board_->set_reg(15, sym(entry));
    board_->set_block_counts(&counts_);
    start_ = board_->stats();
  }
  // The counts of the block starting at `address`, summed over its codes.
  BlockCounts::Count at(const BlockCounts& counts, uint32_t address) {
    BlockCounts::Count sum;
    const std::vector<BlockCounts::Count> by = counts.by_code();
    for (size_t c = 1; c < by.size(); ++c)
      if (counts.codes()[c].address == address) sum += by[c];
    return sum;
  }
  std::map<uint32_t, uint64_t> instructions(const BlockCounts& counts) {
    const auto v = counts.by_instruction();
    return {v.begin(), v.end()};
  }

  BlockCounts counts_;  // outlives the board it is attached to
  sim::BoardStats start_;
  std::unique_ptr<Board> board_;
};

// `count`: "ldr r0, =1000", then 1000 times "subs; bne", the branch taken
// 999 times; the breakpoint at `after` stops before the block there runs
// any instruction, the one at `mid` after two of it.
TEST_F(BlockCountsTest, LoopBranchesAndBreakpointsAreCountedExactly) {
  count_from("core_call", "count");
  Board& b = *board_;
  const BlockCounts& counts = counts_;
  const sim::BoardStats s0 = start_;
  ASSERT_EQ(b.run_to("after"), StopReason::Breakpoint);
  ASSERT_EQ(b.run_to("mid"), StopReason::Breakpoint);
  b.set_block_counts(nullptr);
  const sim::BoardStats s1 = b.stats();

  // The first pass is the block at `count` (ldr, subs, bne: 6 cycles), the
  // other 999 the block at the loop's head: 998 taken (4), one not (2).
  const BlockCounts::Count first = at(counts, sym("count"));
  EXPECT_EQ(first.runs, 1u);
  EXPECT_EQ(first.taken, 1u);
  EXPECT_EQ(first.cycles, 6u);
  const BlockCounts::Count loop = at(counts, sym("count") + 2);
  EXPECT_EQ(loop.runs, 999u);
  EXPECT_EQ(loop.taken, 998u);
  EXPECT_EQ(loop.fell_through, 1u);
  EXPECT_EQ(loop.cycles, 998u * 4 + 2);
  // The block at `after` ran twice, to the two breakpoints: no instruction,
  // then two of them (2 cycles).
  const BlockCounts::Count tail = at(counts, sym("after"));
  EXPECT_EQ(tail.runs, 0u);
  EXPECT_EQ(tail.cycles, 2u);
  std::map<uint32_t, uint64_t> ran = instructions(counts);
  EXPECT_EQ(ran[sym("count")], 1u);
  EXPECT_EQ(ran[sym("count") + 2], 1000u);  // subs
  EXPECT_EQ(ran[sym("count") + 4], 1000u);  // bne
  EXPECT_EQ(ran[sym("after")], 1u);
  EXPECT_EQ(ran[sym("after") + 2], 1u);
  EXPECT_EQ(ran.count(sym("mid")), 0u);

  EXPECT_EQ(counts.cycles(), s1.cycles - s0.cycles);
  uint64_t n = 0;
  for (const auto& [address, times] : ran) n += times;
  EXPECT_EQ(n, s1.instructions - s0.instructions);
}

// SysTick every 97 cycles lands between the loop's instructions: a pass
// cut short after its subs counts the subs alone, the bne then runs in a
// block of its own after the return, and each way of the branch is
// counted all the same; every cycle (the entries and returns included)
// goes to a block.
TEST_F(BlockCountsTest, RunsCutShortByInterruptsCountWhatRan) {
  count_from("core_irq_loop", "count");
  Board& b = *board_;
  const BlockCounts& counts = counts_;
  const sim::BoardStats s0 = start_;
  const uint32_t ticks0 = b.read32(sym("ticks"));
  ASSERT_EQ(b.run_to("done"), StopReason::Breakpoint);
  b.set_block_counts(nullptr);
  EXPECT_GT(b.read32(sym("ticks")) - ticks0, 40u);
  std::map<uint32_t, uint64_t> ran = instructions(counts);
  EXPECT_EQ(ran[sym("count") + 2], 1000u);  // subs
  EXPECT_EQ(ran[sym("count") + 4], 1000u);  // bne
  uint64_t taken = 0, fell = 0, cut_after_subs = 0;
  const std::vector<BlockCounts::Count> by = counts.by_code();
  for (size_t c = 1; c < by.size(); ++c) {
    const BlockCounts::Code& code = counts.codes()[c];
    if (code.insns.back().address != sym("count") + 4) continue;
    taken += by[c].taken;
    fell += by[c].fell_through;
    if (code.address == sym("count") + 2 && by[c].cut.size() > 1) cut_after_subs += by[c].cut[1];
  }
  EXPECT_EQ(taken, 999u);
  EXPECT_EQ(fell, 1u);
  EXPECT_GT(cut_after_subs, 0u) << "no interrupt landed between subs and bne";
  EXPECT_EQ(counts.cycles(), b.stats().cycles - s0.cycles);
}

// Stepping: every step is a block of its own that runs one instruction;
// each instruction of the loop's first passes counted once a pass.
TEST_F(BlockCountsTest, StepsCountTheOneInstructionThatRan) {
  count_from("core_call", "count");
  Board& b = *board_;
  const BlockCounts& counts = counts_;
  const sim::BoardStats s0 = start_;
  for (int i = 0; i < 7; ++i) ASSERT_EQ(b.step(), StopReason::Debug);  // ldr, then 3 x (subs, bne)
  b.set_block_counts(nullptr);
  std::map<uint32_t, uint64_t> ran = instructions(counts);
  EXPECT_EQ(ran, (std::map<uint32_t, uint64_t>{{sym("count"), 1}, {sym("count") + 2, 3}, {sym("count") + 4, 3}}));
  EXPECT_EQ(counts.cycles(), b.stats().cycles - s0.cycles);
  EXPECT_EQ(b.stats().cycles - s0.cycles, 2u + 3 * (1 + 3));
  // The branch was stepped as a block of its own, taken each time.
  EXPECT_EQ(at(counts, sym("count") + 4).taken, 3u);
}

// core_restart's round of three blocks stopped by the SysTick zeros every
// 97 cycles, in one long run and in runs of 7 cycles that end in every
// block in turn, and count3's loop in a call: the same counts.
struct Slicing {
  const char* name;
  sim::Time slice;
};
void PrintTo(const Slicing& c, std::ostream* os) { *os << c.name; }

class BlockCountsSlicing : public BlockCountsTest, public ::testing::WithParamInterface<Slicing> {};

TEST_P(BlockCountsSlicing, WhereRunsStopChangesNoCount) {
  const auto run = [&](sim::Time slice) {
    load("core_restart");
    Board& b = *board_;
    for (int r = 4; r <= 6; ++r) b.set_reg(r, 0);
    b.set_reg(15, sym("block_a"));
    auto counts = std::make_unique<BlockCounts>();
    b.set_block_counts(counts.get());
    const uint64_t c0 = b.stats().cycles;
    const sim::Time end = b.now() + sim::micros(300);
    while (b.now() < end) b.run_until(std::min(end, b.now() + slice));
    EXPECT_EQ(b.call("count3", {50}), 50u + (50u << 10) + (50u << 20));
    b.set_block_counts(nullptr);
    EXPECT_EQ(counts->cycles(), b.stats().cycles - c0);
    return instructions(*counts);
  };
  const std::map<uint32_t, uint64_t> whole = run(sim::micros(300));
  const std::map<uint32_t, uint64_t> sliced = run(GetParam().slice);
  EXPECT_EQ(sliced, whole);
  EXPECT_EQ(whole.at(sym("count3")), 1u);
  // 300 us at 8 MHz: 2400 cycles, 160 rounds of three 5-cycle blocks.
  EXPECT_EQ(whole.at(sym("block_a")), 160u);
  EXPECT_EQ(whole.at(sym("block_c")), 160u);
}

const Slicing kSlicings[] = {{"SevenCycles", sim::cycles_to_time(7, 8'000'000)}, {"OneMicrosecond", sim::micros(1)}};
INSTANTIATE_TEST_SUITE_P(Runs, BlockCountsSlicing, ::testing::ValuesIn(kSlicings),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
