// Profiles by call stack, held to the cycle against profile.c, whose
// functions' cycles follow from the core's timing table (the guest says
// how): collapsed stacks, the callgrind file's costs and calls, a stack
// unwound for a profile started in the middle, and an interrupted loop
// whose profile adds up to the clock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "arch/block_counts.h"
#include "board/board.h"
#include "board/profile.h"
#include "guest_image.h"

namespace {

using sim::BlockCounts;
using sim::Board;
using sim::StopReason;

using fwtest::guest_image;

// The callgrind file read back: each function's own cycles, and its calls
// (callee -> count, cycles inside).
struct Callgrind {
  uint64_t summary = 0;
  std::map<std::string, uint64_t> self;
  std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> calls;
};

Callgrind read_callgrind(const std::string& text) {
  Callgrind c;
  std::map<std::string, std::string> fn_ids;
  // "(N) name" defines N, "(N)" uses it.
  const auto name = [&](const std::string& v) {
    const size_t close = v.find(')');
    const std::string id = v.substr(0, close + 1);
    if (close + 1 < v.size()) fn_ids[id] = v.substr(close + 2);
    return fn_ids[id];
  };
  std::istringstream in(text);
  std::string line, fn, cfn;
  bool call_line = false;
  uint64_t calls = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("summary: ")) c.summary = std::stoull(line.substr(9));
    if (line.starts_with("fn=")) fn = name(line.substr(3));
    if (line.starts_with("cfn=")) cfn = name(line.substr(4));
    if (line.starts_with("calls=")) {
      calls = std::stoull(line.substr(6));
      call_line = true;
      continue;
    }
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const uint64_t cost = std::stoull(line.substr(line.find(' ') + 1));
    if (call_line) {
      auto& [n, cycles] = c.calls[{fn, cfn}];
      n += calls;
      cycles += cost;
      call_line = false;
    } else {
      c.self[fn] += cost;
    }
  }
  return c;
}

class ImageProfileTest : public ::testing::Test {
 protected:
  void load(const char* name) {
    board_ = std::make_unique<Board>();
    std::string error;
    ASSERT_TRUE(board_->load_elf(guest_image(name), &error)) << error;
    ASSERT_TRUE(profile_.load(guest_image(name), &error)) << error;
  }
  std::unique_ptr<Board> board_;
  sim::ImageProfile profile_;
};

// profile.c's header: reset 20 of its own, middle 15 (pop {pc} is 4), leaf
// 5 a call, spin 14, the SVC's entry and return 32, its veneer 5 and
// handler 3; 99 in all, the clock's count at `done`.
constexpr const char* kProfile =
    "reset 20\n"
    "reset;leaf 5\n"
    "reset;middle 15\n"
    "reset;middle;[SVCall] 32\n"
    "reset;middle;[SVCall];0x2000002C 5\n"
    "reset;middle;[SVCall];svc_handler 3\n"
    "reset;middle;leaf 5\n"
    "reset;middle;spin 14\n";

TEST_F(ImageProfileTest, CollapsedStacksHoldEachFunctionsCyclesToTheCycle) {
  load("profile");
  BlockCounts counts(BlockCounts::Keep::Stacks);
  board_->set_block_counts(&counts);
  ASSERT_EQ(board_->run_to("done"), StopReason::Breakpoint);
  board_->set_block_counts(nullptr);
  EXPECT_EQ(profile_.folded(counts), kProfile);
  EXPECT_EQ(board_->stats().cycles, 99u);
}

TEST_F(ImageProfileTest, CallgrindHoldsTheSameCyclesAndTheCalls) {
  load("profile");
  BlockCounts counts(BlockCounts::Keep::Stacks);
  board_->set_block_counts(&counts);
  ASSERT_EQ(board_->run_to("done"), StopReason::Breakpoint);
  board_->set_block_counts(nullptr);
  const std::string text = profile_.callgrind(counts, "bridgeterm-sim profile.elf");
  EXPECT_TRUE(text.starts_with("# callgrind format\nversion: 1\n")) << text;
  const Callgrind c = read_callgrind(text);
  EXPECT_EQ(c.summary, 99u);
  EXPECT_EQ(c.self, (std::map<std::string, uint64_t>{{"reset", 20},
                                                     {"middle", 15},
                                                     {"leaf", 10},
                                                     {"spin", 14},
                                                     {"[SVCall]", 32},
                                                     {"0x2000002C", 5},
                                                     {"svc_handler", 3}}));
  using Edge = std::pair<std::string, std::string>;
  using Calls = std::pair<uint64_t, uint64_t>;
  EXPECT_EQ(c.calls, (std::map<Edge, Calls>{
                         {{"reset", "middle"}, {1, 15 + 5 + 14 + 40}},
                         {{"reset", "leaf"}, {1, 5}},
                         {{"middle", "leaf"}, {1, 5}},
                         {{"middle", "spin"}, {1, 14}},
                         {{"middle", "[SVCall]"}, {1, 40}},
                         // The handler's code, and the veneer's, run in the exception's frame.
                         {{"[SVCall]", "0x2000002C"}, {1, 5}},
                         {{"[SVCall]", "svc_handler"}, {1, 3}},
                     }));
}

// Counts attached at spin's first instruction: with the stack unwound
// there the rest of the run has its whole stacks; without it the frames
// it returns through are not known.
TEST_F(ImageProfileTest, AProfileStartedInsideACallTakesTheStackItStandsIn) {
  load("profile");
  ASSERT_EQ(board_->run_to("spin"), StopReason::Breakpoint);
  const std::vector<BlockCounts::SeedFrame> stack = profile_.stack_of(*board_);
  ASSERT_EQ(stack.size(), 2u);  // middle from reset, spin from middle
  EXPECT_EQ(stack[0].entry, *board_->symbol("middle"));
  EXPECT_EQ(stack[1].entry, *board_->symbol("spin"));
  const std::unique_ptr<Board> again = std::move(board_);
  const sim::Board::Snapshot at_spin = again->snapshot();

  const auto profile = [&](bool seeded) {
    again->restore(at_spin);
    BlockCounts counts(BlockCounts::Keep::Stacks);
    again->set_block_counts(&counts);
    if (seeded) counts.seed(stack);
    EXPECT_EQ(again->run_to("done"), StopReason::Breakpoint);
    again->set_block_counts(nullptr);
    return profile_.folded(counts);
  };
  EXPECT_EQ(profile(true),
            "reset 4\n"  // bl leaf
            "reset;leaf 5\n"
            "reset;middle 5\n"  // svc, pop {pc}
            "reset;middle;[SVCall] 32\n"
            "reset;middle;[SVCall];0x2000002C 5\n"
            "reset;middle;[SVCall];svc_handler 3\n"
            "reset;middle;spin 14\n");
  EXPECT_NE(profile(false).find("\nspin 14\n"), std::string::npos);
}

// SysTick interrupts a counting loop every 97 cycles: each interrupt a
// frame on the stack of the function it came in (count, at the root: the
// test jumped there), and the profile adds up to the clock.
TEST_F(ImageProfileTest, InterruptsAreFramesOnTheStackTheyCameOnAndAllCyclesAreThere) {
  load("core_irq_loop");
  ASSERT_EQ(board_->run_to("ready", sim::millis(1)), StopReason::Breakpoint);
  board_->set_reg(15, *board_->symbol("count"));
  BlockCounts counts(BlockCounts::Keep::Stacks);
  board_->set_block_counts(&counts);
  const uint64_t c0 = board_->stats().cycles;
  const uint32_t t0 = board_->read32(*board_->symbol("ticks"));
  ASSERT_EQ(board_->run_to("done"), StopReason::Breakpoint);
  board_->set_block_counts(nullptr);
  const uint32_t ticks = board_->read32(*board_->symbol("ticks")) - t0;
  std::map<std::string, uint64_t> stacks;
  uint64_t sum = 0;
  const std::string folded = profile_.folded(counts);
  SCOPED_TRACE(folded);
  std::istringstream in(folded);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.rfind(' ');
    stacks[line.substr(0, space)] = std::stoull(line.substr(space + 1));
    sum += stacks[line.substr(0, space)];
  }
  EXPECT_EQ(sum, board_->stats().cycles - c0);
  // Each entry and return 32, the handler 5 loads, an add, a store and
  // bx lr (2 + 2 + 1 + 2 + 3) and the veneer 5.
  EXPECT_EQ(stacks["count;[SysTick]"], 32u * ticks);
  EXPECT_EQ(stacks["count;[SysTick];systick"], 10u * ticks);
  // The loop: ldr 2, 1000 x subs 1, 999 x bne taken 3, one not 1.
  EXPECT_EQ(stacks["count"], 4000u);
}

}  // namespace
