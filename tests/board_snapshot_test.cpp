// Board snapshots: the whole board copied in memory and put back, as often
// as wanted, so that it goes on exactly as it went on from the snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::printable;

// Everything a run shows to the outside, and the counts that say what the
// core executed.
struct Record {
  std::string console;
  std::vector<std::string> trace;
  std::vector<sim::PinChange> pins;
  std::vector<sim::SpiFrame> frames;
  sim::BridgeState bridge1, bridge2;
  sim::Time time = 0;
  uint64_t cycles = 0, instructions = 0;
  bool faulted = false;
};

bool same_pins(const std::vector<sim::PinChange>& a, const std::vector<sim::PinChange>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].at != b[i].at || a[i].port != b[i].port || a[i].pin != b[i].pin || a[i].carrying != b[i].carrying)
      return false;
  return true;
}

bool same_frames(const std::vector<sim::SpiFrame>& a, const std::vector<sim::SpiFrame>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].bits != b[i].bits || a[i].tx != b[i].tx ||
        a[i].rx != b[i].rx)
      return false;
  return true;
}

bool same_bridge(const sim::BridgeState& a, const sim::BridgeState& b) {
  return a.drive == b.drive && a.duty_percent == b.duty_percent && a.frequency_hz == b.frequency_hz &&
         a.spi_control == b.spi_control && a.control == b.control && a.diagnosis == b.diagnosis;
}

void expect_same(const Record& a, const Record& b, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a.console, b.console) << printable(a.console) << "\n-- against --\n" << printable(b.console);
  ASSERT_EQ(a.trace.size(), b.trace.size());
  for (size_t i = 0; i < a.trace.size(); ++i) ASSERT_EQ(a.trace[i], b.trace[i]) << "trace line " << i;
  EXPECT_TRUE(same_pins(a.pins, b.pins)) << a.pins.size() << " against " << b.pins.size() << " pin changes";
  EXPECT_TRUE(same_frames(a.frames, b.frames)) << a.frames.size() << " against " << b.frames.size() << " frames";
  EXPECT_TRUE(same_bridge(a.bridge1, b.bridge1));
  EXPECT_TRUE(same_bridge(a.bridge2, b.bridge2));
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.faulted, b.faulted);
}

class BoardSnapshot : public FirmwareBoard {
 protected:
  void SetUp() override {
    FirmwareBoard::SetUp();
    board().context().trace.set_sink(
        [this](sim::TraceCat, sim::Time, const std::string& line) { trace_.push_back(line); });
  }
  void TearDown() override {
    board().context().trace.set_sink(nullptr);
    board().context().trace.disable_all();
    board().context().trace.enable(sim::TraceCat::Fault);
  }

  // Run A: pins, PWM, a failure injected mid-run, SPI commands, the long
  // help text, and a burst typed faster than the tick (characters lost to
  // the full receive FIFO), every trace category on.
  Record run_a() {
    board().context().trace.enable_all();
    trace_.clear();
    command("dis 1 1");
    board().bridge_inject_diag(2, 0xD3);
    command("dia");
    command("pwm 2 50 1000");
    command("sen 1 1");
    command("ctrl");
    command("help");
    type("rev\rdia\rres\rrev\r", sim::millis(1));
    board().run_for(sim::millis(200));
    board().context().trace.disable_all();
    board().context().trace.enable(sim::TraceCat::Fault);
    return record();
  }

  Record record() {
    Record r;
    r.console = board().console_output();
    r.trace = trace_;
    r.pins = board().pin_history();
    r.frames = board().spi_frames();
    r.bridge1 = board().bridge(1);
    r.bridge2 = board().bridge(2);
    const sim::BoardStats s = board().stats();
    r.time = s.sim_time;
    r.cycles = s.cycles;
    r.instructions = s.instructions;
    r.faulted = board().fault().faulted;
    return r;
  }

  std::vector<std::string> trace_;
};

// Moments to take the snapshot at: the prompt, and in the middle of things
// with events scheduled (the help text going out, an SPI frame on the
// bus, a character arriving on the console line).
struct Moment {
  const char* name;
  const char* typed;                     // typed at once (back to back on the line)
  bool (*under_way)(const sim::Board&);  // the board runs until this holds,
  sim::Time then;                        // then on for this long (and it still holds)
};
class BoardSnapshotAt : public BoardSnapshot, public ::testing::WithParamInterface<Moment> {};

// The continuation of the board from the snapshot, and the same run from
// the snapshot restored, again after another run changed everything a run
// can change (RAM, flash, the devices, the console line, the PWM, a fault).
TEST_P(BoardSnapshotAt, RepeatsItsContinuation) {
  ASSERT_TRUE(boot());
  board().console_send(GetParam().typed);
  board().run_until([&] { return GetParam().under_way(board()); }, sim::millis(500));
  board().run_for(GetParam().then);
  ASSERT_TRUE(GetParam().under_way(board()));
  const sim::Board::Snapshot snap = board().snapshot();
  EXPECT_EQ(snap.time(), board().now());
  const Record first = run_a();
  ASSERT_FALSE(first.faulted);
  ASSERT_NE(first.console.find("CH2 UV"), std::string::npos) << printable(first.console);
  ASSERT_GT(first.trace.size(), 1000u);

  board().restore(snap);
  EXPECT_EQ(board().now(), snap.time());
  const Record second = run_a();
  expect_same(first, second, "first restore");

  // Run B: other input, a break on the console line, devices off the bus,
  // RAM and flash written, a fault.
  board().restore(snap);
  type("pwm 1 20 30000\r");
  board().console_send_break(sim::millis(30));
  board().set_bridges(false);
  type("dia\r");
  board().write32(sym("SysTick_Handler::message_buffer"), 0x41414141);
  board().write32(sym("uart_print"), 0xDEFEDEFE);  // undefined instructions
  type("rev\r");
  board().run_for(sim::millis(100));
  ASSERT_TRUE(board().fault().faulted);

  board().restore(snap);
  const Record third = run_a();
  expect_same(first, third, "restore after another run");
}

// 115200 baud: a character takes 86.8 us; an SPI frame of 16 bits at
// 100 kHz 160 us; help goes out for about 0.23 s.
INSTANTIATE_TEST_SUITE_P(Moments, BoardSnapshotAt,
                         ::testing::Values(Moment{"AtThePrompt", "",
                                                  [](const sim::Board& b) { return b.console_output().back() == '>'; }, 0},
                                           Moment{"MidHelpOutput", "help\r",
                                                  [](const sim::Board& b) { return b.console_output().size() > 900; }, 0},
                                           Moment{"MidSpiFrame", "dia\r",
                                                  [](const sim::Board& b) { return !b.pin(0, 9); },  // SS0 low
                                                  sim::micros(80)},
                                           Moment{"MidIncomingCharacter", "d",
                                                  [](const sim::Board& b) { return !b.console_idle(); }, sim::micros(40)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Code whose bytes a run changed is run from the restored bytes: Unicorn's
// translation of the changed code does not survive the restore.  The
// SysTick veneer sits in RAM and runs every tick; uart_print in flash.
struct CodePatch {
  const char* name;
  const char* symbol;  // nullptr: the address itself
  uint32_t address;
};
class BoardSnapshotCode : public BoardSnapshot, public ::testing::WithParamInterface<CodePatch> {};

TEST_P(BoardSnapshotCode, RestoredCodeRunsAsTaken) {
  const CodePatch p = GetParam();
  ASSERT_TRUE(boot());
  command("rev");  // every code path of the runs below translated once
  const sim::Board::Snapshot snap = board().snapshot();
  const Record clean = run_a();
  ASSERT_FALSE(clean.faulted);

  board().restore(snap);
  const uint32_t at = p.symbol ? sym(p.symbol) : p.address;
  board().write32(at, 0xDEFEDEFE);
  type("rev\r");
  board().run_for(sim::millis(50));
  ASSERT_TRUE(board().fault().faulted) << "the patched code did not run";

  board().restore(snap);
  expect_same(clean, run_a(), p.name);
}

INSTANTIATE_TEST_SUITE_P(Patches, BoardSnapshotCode,
                         ::testing::Values(CodePatch{"SysTickVeneerInRam", nullptr, 0x20000000 + 4 * 15},
                                           CodePatch{"UartPrintInFlash", "uart_print", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A snapshot goes back only into the board that took it, with the image
// it ran then, and only between runs.  (A board of its own: the listener
// stays on it.)
TEST_F(BoardSnapshot, SnapshotOfAnotherBoardImageOrMomentIsRefused) {
  sim::Board mine;
  ASSERT_TRUE(mine.load_elf(image_path()));
  const auto prompt = [&] { return !mine.console_output().empty() && mine.console_output().back() == '>'; };
  mine.run_until(prompt, sim::millis(200));
  ASSERT_TRUE(prompt());
  const sim::Board::Snapshot snap = mine.snapshot();

  EXPECT_THROW(board().restore(snap), std::logic_error);

  bool refused = false;
  mine.on_console_byte([&](uint8_t, sim::Time) {
    if (refused) return;
    try {
      mine.restore(snap);
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  mine.console_send("rev\r");
  mine.run_for(sim::millis(50));
  EXPECT_TRUE(refused) << "restored from inside a run";
  mine.restore(snap);  // between runs it goes back
  EXPECT_EQ(mine.now(), snap.time());

  ASSERT_TRUE(mine.load_elf(image_path()));
  EXPECT_THROW(mine.restore(snap), std::logic_error);
}

}  // namespace
