// The core's block counts on the firmware: counting changes nothing the
// firmware does, every cycle and instruction goes to a block, every
// conditional branch that ran is counted one way or the other (across
// the tick's and the UART's interrupts), and the counts are the same
// however the runs are cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arch/block_counts.h"
#include "firmware_board.h"

namespace {

struct Counted {
  std::vector<std::pair<uint32_t, uint64_t>> ran;          // by instruction
  std::vector<std::pair<uint32_t, uint64_t>> taken, fell;  // by block
  std::string console;
  uint64_t cycles = 0, instructions = 0, counted_cycles = 0;
};

class BoardCounts : public fwtest::FirmwareBoard {
 protected:
  // `line` typed from the snapshot, the board run 120 ms in runs of
  // `slice`, with the blocks counted or not.
  Counted run(const sim::Board::Snapshot& from, const char* line, sim::Time slice, bool counted) {
    board().restore(from);
    sim::BlockCounts counts;
    if (counted) board().set_block_counts(&counts);
    const sim::BoardStats s0 = board().stats();
    board().console_send(line);
    const sim::Time end = board().now() + sim::millis(120);
    while (board().now() < end) board().run_until(std::min(end, board().now() + slice));
    board().set_block_counts(nullptr);
    const sim::BoardStats s1 = board().stats();
    Counted r;
    r.console = board().console_output();
    r.cycles = s1.cycles - s0.cycles;
    r.instructions = s1.instructions - s0.instructions;
    r.counted_cycles = counts.cycles();
    r.ran = counts.by_instruction();
    const std::vector<sim::BlockCounts::Count> by = counts.by_code();
    for (size_t c = 1; c < by.size(); ++c) {
      const sim::BlockCounts::Code& code = counts.codes()[c];
      if (!code.cond_end) continue;
      EXPECT_EQ(by[c].taken + by[c].fell_through, by[c].runs) << "block at 0x" << std::hex << code.address;
      r.taken.emplace_back(code.address, by[c].taken);
      r.fell.emplace_back(code.address, by[c].fell_through);
    }
    std::sort(r.taken.begin(), r.taken.end());
    std::sort(r.fell.begin(), r.fell.end());
    return r;
  }
};

TEST_F(BoardCounts, CountingIsExactAndChangesNothing) {
  ASSERT_TRUE(boot());
  const sim::Board::Snapshot snap = board().snapshot();
  const Counted whole = run(snap, "dia\r", sim::millis(120), true);
  ASSERT_NE(whole.console.find("no failure ch2"), std::string::npos) << fwtest::printable(whole.console);
  EXPECT_EQ(whole.counted_cycles, whole.cycles);
  uint64_t n = 0;
  for (const auto& [address, times] : whole.ran) n += times;
  EXPECT_EQ(n, whole.instructions);
  EXPECT_GT(whole.taken.size(), 50u);

  const Counted plain = run(snap, "dia\r", sim::millis(120), false);
  EXPECT_EQ(plain.console, whole.console);
  EXPECT_EQ(plain.cycles, whole.cycles);
  EXPECT_EQ(plain.instructions, whole.instructions);

  // 37 us runs stop in the middle of characters, frames and handlers.
  const Counted sliced = run(snap, "dia\r", sim::micros(37), true);
  EXPECT_EQ(sliced.console, whole.console);
  EXPECT_EQ(sliced.ran, whole.ran);
  EXPECT_EQ(sliced.taken, whole.taken);
  EXPECT_EQ(sliced.fell, whole.fell);
}

}  // namespace
