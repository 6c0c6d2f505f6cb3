// The board's core under the real firmware image: the clock the firmware
// sets up, its tick, symbols by plain name, calls into drivers, statistics.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/elf_image.h"
#include "board/board.h"
#include "firmware_board.h"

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
    board_->set_pin_history(true);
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
// The flash is the board's: a reset starts what it holds (its vector
// table too), and only loading an image programs it again.
TEST(BoardFlash, AResetRunsWhatTheFlashHoldsAndALoadProgramsItAgain) {
  Board b;
  ASSERT_TRUE(b.load_elf(BRIDGETERM_ELF));
  const uint32_t vectors = 0x10001000;
  const uint32_t reset_vector = b.read32(vectors + 4);
  const uint32_t main_at = *b.symbol("main");
  b.write32(vectors + 4, main_at | 1);  // the reset vector points at main now
  b.reset();
  EXPECT_EQ(b.reg(15), main_at);
  EXPECT_EQ(b.read32(vectors + 4), main_at | 1);
  ASSERT_TRUE(b.load_elf(BRIDGETERM_ELF));
  EXPECT_EQ(b.read32(vectors + 4), reset_vector);
  EXPECT_EQ(b.reg(15), reset_vector & ~1u);
}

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

// Pin history off: the edges of the console line are not kept; back on,
// they are again.  The setting holds across a reset.
TEST_F(FirmwareCore, PinHistoryCanBeSwitchedOff) {
  board_->set_pin_history(false);
  board_->reset();
  boot();
  board_->console_send("rev\r");
  board_->run_for(sim::millis(100));
  ASSERT_NE(board_->console_output().find("0x2121"), std::string::npos);
  EXPECT_TRUE(board_->pin_history().empty());

  board_->set_pin_history(true);
  const sim::Time on = board_->now();
  board_->console_send("rev\r");
  board_->run_for(sim::millis(100));
  // The console's transmit line: at least a start bit and a stop bit per character of "0x2121".
  int tx_edges = 0;
  for (const sim::PinChange& c : board_->pin_history()) {
    EXPECT_GE(c.at, on);
    if (c.port == 1 && c.pin == 2) ++tx_edges;
  }
  EXPECT_GE(tx_edges, 12);
}

// A session of any length keeps the console's last bytes only, and no SPI
// frames: listeners hear every byte, the board holds the tail and counts
// what it let go of.
TEST(FirmwareLongRun, KeepsTheConsolesTailAndNoFramesWhenAsked) {
  Board b;
  std::string error;
  ASSERT_TRUE(b.load_elf(BRIDGETERM_ELF, &error)) << error;
  std::string heard;
  b.on_console_byte([&heard](uint8_t c, sim::Time) { heard += static_cast<char>(c); });
  b.limit_console_output(300);
  b.set_spi_history(false);
  const auto banner = [&heard] { return heard.find("'help'\r\n\r\n>") != std::string::npos; };
  ASSERT_EQ(b.run_until(banner, sim::millis(200)), StopReason::Condition);
  for (const char* line : {"help\r", "dia\r", "rev\r"}) {
    b.console_send(line);
    b.run_for(sim::millis(400));
  }
  const std::string& out = b.console_output();
  ASSERT_GT(heard.size(), 2000u);  // the banner and the help table
  EXPECT_GE(out.size(), 300u);
  EXPECT_LE(out.size(), 600u);
  EXPECT_EQ(b.console_output_offset() + out.size(), heard.size());
  EXPECT_EQ(out, heard.substr(heard.size() - out.size()));
  EXPECT_NE(out.find("0x2121"), std::string::npos);  // rev's answer, the last
  EXPECT_TRUE(b.spi_frames().empty());               // dia exchanged frames
  // Cleared output counts as let go of; a reset starts the count afresh.
  b.console_clear();
  EXPECT_EQ(b.console_output_offset(), heard.size());
  b.reset();
  EXPECT_EQ(b.console_output_offset(), 0u);
  EXPECT_TRUE(b.console_output().empty());
}

// A condition that only the console's events can make true ends the run
// where the same condition looked at every simulated millisecond as well
// ends it: at the event that brought the prompt, to the cycle.
TEST_F(FirmwareCore, AConditionOnEventsEndsTheRunWhereAPolledOneDoes) {
  struct End {
    sim::Time at;
    uint64_t cycles, instructions;
    std::string console;
  };
  const auto answered = [] {
    const std::string& out = board_->console_output();
    return out.find("0x2121") != std::string::npos && out.back() == '>';
  };
  const auto run = [&](bool polled) {
    board_->reset();
    boot();
    board_->console_send("rev\r");
    const StopReason why =
        polled ? board_->run_until(answered, sim::millis(200)) : board_->run_until_event(answered, sim::millis(200));
    EXPECT_EQ(why, StopReason::Condition);
    const sim::BoardStats s = board_->stats();
    return End{board_->now(), s.cycles, s.instructions, board_->console_output()};
  };
  const End polled = run(true);
  const End on_events = run(false);
  EXPECT_EQ(on_events.at, polled.at);
  EXPECT_EQ(on_events.cycles, polled.cycles);
  EXPECT_EQ(on_events.instructions, polled.instructions);
  EXPECT_EQ(on_events.console, polled.console);
}

// --- stopping and restarting inside a block -------------------------------------------------

// The board stops the core between blocks for every event (each UART bit
// edge while the firmware prints) and at the end of every run; the core must
// go on exactly where it stopped, whatever kind of run it is and whether a
// breakpoint is armed.  One instruction run twice (an address increment in
// uart_print's loop) leaves the firmware waiting on the wrong register for
// ever.
struct RunMode {
  const char* name;
  sim::Time slice;  // the printing is run in runs of this much simulated time
  sim::StopReason (*run)(Board& b, sim::Time slice);
};
void PrintTo(const RunMode& c, std::ostream* os) { *os << c.name << " slice=" << c.slice << " ps"; }

constexpr uint32_t kNeverReached = 0x10000100;  // below the image, never executed

const RunMode kRunModes[] = {
    {"RunFor", sim::millis(1), [](Board& b, sim::Time slice) { return b.run_for(slice); }},
    {"RunUntilTime", sim::millis(1), [](Board& b, sim::Time slice) { return b.run_until(b.now() + slice); }},
    {"RunUntilCondition", sim::millis(1),
     [](Board& b, sim::Time slice) { return b.run_until([] { return false; }, slice); }},
    {"RunUntilEventCondition", sim::millis(1),
     [](Board& b, sim::Time slice) { return b.run_until_event([] { return false; }, slice); }},
    {"RunToUnreachedAddress", sim::millis(1),
     [](Board& b, sim::Time slice) { return b.run_to_address(kNeverReached, slice); }},
    // The whole output in one run with the breakpoint armed throughout.
    {"RunToUnreachedAddressOnce", sim::millis(400),
     [](Board& b, sim::Time slice) { return b.run_to_address(kNeverReached, slice); }},
};

class RestartInsideABlock : public fwtest::FirmwareBoard, public ::testing::WithParamInterface<RunMode> {};

TEST_P(RestartInsideABlock, HelpPrintsWhole) {
  const RunMode& m = GetParam();
  ASSERT_TRUE(boot());
  take_console();
  type("help");
  board().console_send("\r");
  // ~2600 characters at 115200 baud take some 230 ms.
  for (sim::Time t = 0; t < sim::millis(400); t += m.slice)
    ASSERT_EQ(m.run(board(), m.slice), StopReason::TimeReached) << "at " << sim::to_seconds(t) << " s";
  EXPECT_EQ(fwtest::printable(console()), fwtest::printable("help\r\n>" + fwtest::help_table()));
  EXPECT_FALSE(board().fault().faulted);
}

INSTANTIATE_TEST_SUITE_P(Modes, RestartInsideABlock, ::testing::ValuesIn(kRunModes),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
