// The board's core under the real firmware image: the clock the firmware
// sets up, its tick, symbols by plain name, calls into drivers, statistics.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "elf_image.h"

namespace {

using sim::Board;
using sim::StopReason;

class FirmwareCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    board_ = new Board();
    ok_ = board_->load_elf(BRIDGETERM_ELF, &error_);
  }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ok_) << error_;
    board_->reset();
    board_->context().trace.disable_all();
    board_->context().trace.set_sink({});
  }
  // Runs from reset until the banner's prompt is out.
  void boot() {
    const auto banner = [] { return board_->console_output().find("'help'\r\n\r\n>") != std::string::npos; };
    ASSERT_EQ(board_->run_until(banner, sim::millis(200)), StopReason::Condition);
  }
  static Board* board_;
  static bool ok_;
  static std::string error_;
};

Board* FirmwareCore::board_ = nullptr;
bool FirmwareCore::ok_ = false;
std::string FirmwareCore::error_;

// The firmware programs MCLK to 32 MHz and loads SysTick with
// SystemCoreClock / 100 - 1: the board's time follows the new clock, so
// the ticks come every 10 ms of simulated time, to the picosecond.
TEST_F(FirmwareCore, TicksEveryTenMillisecondsAtThirtyTwoMegahertz) {
  std::vector<sim::Time> entries;
  board_->context().trace.enable(sim::TraceCat::Exc);
  board_->context().trace.set_sink([&](sim::TraceCat, sim::Time at, const std::string& line) {
    if (line.find("exc: enter SysTick") != std::string::npos) entries.push_back(at);
  });
  boot();
  const sim::BoardStats s0 = board_->stats();
  board_->run_for(sim::millis(100));
  const sim::BoardStats s1 = board_->stats();
  EXPECT_EQ(s1.cycles - s0.cycles, 3'200'000u);  // 100 ms at 32 MHz
  ASSERT_GE(entries.size(), 10u);
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i] - entries[i - 1], sim::millis(10)) << i;
  EXPECT_FALSE(board_->fault().faulted);
  EXPECT_FALSE(board_->fault().stuck);
}

TEST_F(FirmwareCore, SymbolsByExactOrPlainName) {
  sim::ElfImage image;
  ASSERT_TRUE(image.load(BRIDGETERM_ELF));
  const auto mangled = image.symbol("_Z10uart_printPKc");
  ASSERT_TRUE(mangled);
  // A C++ function by its plain name, the Thumb bit cleared.
  EXPECT_EQ(board_->symbol("uart_print"), mangled->value & ~1u);
  EXPECT_EQ(board_->symbol("_Z10uart_printPKc"), mangled->value & ~1u);
  EXPECT_EQ(board_->symbol_size("uart_print"), mangled->size);
  // extern "C" names as they are; objects keep their address.
  EXPECT_EQ(board_->symbol("Reset_Handler"), image.symbol("Reset_Handler")->value & ~1u);
  EXPECT_EQ(board_->symbol("__initial_sp"), image.symbol("__initial_sp")->value);
  EXPECT_EQ(board_->symbol("no_such_thing"), std::nullopt);
}

// A driver function called alone, with time and the peripherals running:
// uart_print sends a string from RAM on the console line.
TEST_F(FirmwareCore, CallRunsAFirmwareFunctionWithThePeripheralsRunning) {
  boot();
  board_->run_for(sim::millis(20));
  const uint32_t text = 0x20003000;  // heap area: the firmware allocates nothing
  const std::string hello = "called\r\n";
  for (size_t i = 0; i <= hello.size(); ++i)
    board_->write8(text + static_cast<uint32_t>(i), i < hello.size() ? static_cast<uint8_t>(hello[i]) : 0);
  const uint32_t pc = board_->reg(15), sp = board_->reg(13);
  const size_t before = board_->console_output().size();
  ASSERT_TRUE(board_->call("uart_print", {text}, sim::millis(50)).has_value());
  board_->run_for(sim::millis(2));  // the last character on the line
  EXPECT_EQ(board_->console_output().substr(before), hello);
  EXPECT_EQ(board_->reg(15), pc);
  EXPECT_EQ(board_->reg(13), sp);
  // The firmware runs on as before.
  board_->console_send("rev\r");
  board_->run_for(sim::millis(100));
  EXPECT_NE(board_->console_output().find("0x2121"), std::string::npos) << board_->console_output().substr(before);
}

TEST_F(FirmwareCore, StatisticsAfterACommand) {
  boot();
  board_->console_send("help\r");
  board_->run_for(sim::millis(400));
  const sim::BoardStats s = board_->stats();
  EXPECT_EQ(s.sim_time, board_->now());
  EXPECT_GT(s.instructions, 10'000u);
  EXPECT_GT(s.cycles, s.instructions);
  EXPECT_GT(s.wall_seconds, 0.0);
  EXPECT_EQ(s.faults, 0u);
  // Some of the 1 KB stack was used, and not all of it.
  EXPECT_GT(s.stack_peak_bytes, 64u);
  EXPECT_LT(s.stack_peak_bytes, 0x400u);
  // The break is 0 until _sbrk is called, or inside the heap.
  if (s.heap_break != 0) {
    EXPECT_GE(s.heap_break, *board_->symbol("__bss_end"));
    EXPECT_LE(s.heap_break, 0x20003FFCu);
  }
}

}  // namespace
