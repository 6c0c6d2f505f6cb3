// Board snapshots: the whole board copied in memory and put back, as often
// as wanted, so that it goes on exactly as it went on from the snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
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
    board().context().trace.set_sink([this](sim::TraceCat cat, sim::Time at, const std::string& line) {
      trace_.push_back(line);
      if (cat == sim::TraceCat::Exc && first_exception_ == sim::kNever) first_exception_ = at;
    });
  }
  void TearDown() override {
    board().context().trace.set_sink(nullptr);
    trace_faults_only();
  }

  // Run A: pins, PWM, a failure injected mid-run, SPI commands, the long
  // help text, and a burst typed faster than the tick (characters lost to
  // the full receive FIFO), every trace category on.
  // Every trace category on, the lines and the first exception's time
  // collected afresh; and back to the fault lines only.
  void trace_all() {
    board().context().trace.enable_all();
    trace_.clear();
    first_exception_ = sim::kNever;
  }
  void trace_faults_only() {
    board().context().trace.disable_all();
    board().context().trace.enable(sim::TraceCat::Fault);
  }

  Record run_a() {
    trace_all();
    command("dis 1 1");
    board().bridge_inject_diag(2, 0xD3);
    command("dia");
    command("pwm 2 50 1000");
    command("sen 1 1");
    command("ctrl");
    command("help");
    type("rev\rdia\rres\rrev\r", sim::millis(1));
    board().run_for(sim::millis(200));
    trace_faults_only();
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
  sim::Time first_exception_ = sim::kNever;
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

// Through its byte form, the contents of a snapshot file, the snapshot
// makes the same continuation: each part's state, the core's and the
// events pending come back from the bytes alone (a field of a model's
// state that its byte form lost shows here, where the run goes on).
// Every shorter prefix of the bytes is refused, with an offset inside it.
TEST_P(BoardSnapshotAt, RepeatsItsContinuationFromItsBytes) {
  ASSERT_TRUE(boot());
  board().console_send(GetParam().typed);
  board().run_until([&] { return GetParam().under_way(board()); }, sim::millis(500));
  board().run_for(GetParam().then);
  const sim::Board::Snapshot snap = board().snapshot();
  sim::ByteWriter w;
  ASSERT_TRUE(board().write_snapshot(snap, w));
  const Record first = run_a();

  sim::Board::Snapshot back = board().snapshot();  // (overwritten)
  sim::ByteReader r(w.bytes());
  ASSERT_TRUE(board().read_snapshot(r, &back)) << r.error() << " at " << r.error_offset();
  board().restore(back);
  EXPECT_EQ(board().now(), snap.time());
  expect_same(first, run_a(), "restored from bytes");

  for (size_t n = 0; n < w.bytes().size(); n += 1 + n / 3) {
    sim::ByteReader cut(std::string_view(w.bytes()).substr(0, n));
    EXPECT_FALSE(board().read_snapshot(cut, &back)) << n << " bytes";
    EXPECT_LE(cut.error_offset(), n);
  }
}

// 115200 baud: a character takes 86.8 us; an SPI frame of 16 bits at
// 100 kHz 160 us; help goes out for about 0.23 s.
INSTANTIATE_TEST_SUITE_P(
    Moments, BoardSnapshotAt,
    ::testing::Values(
        Moment{"AtThePrompt", "", [](const sim::Board& b) { return b.console_output().back() == '>'; }, 0},
        Moment{"MidHelpOutput", "help\r", [](const sim::Board& b) { return b.console_output().size() > 900; }, 0},
        Moment{"MidSpiFrame", "dia\r", [](const sim::Board& b) { return !b.pin(0, 9); },  // SS0 low
               sim::micros(80)},
        Moment{"MidIncomingCharacter", "d", [](const sim::Board& b) { return !b.console_idle(); }, sim::micros(40)}),
    [](const auto& p) { return std::string(p.param.name); });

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
                         [](const auto& p) { return std::string(p.param.name); });

// --- replays: the core's part of a run taken from a recording ---------------------------

// From the moment the console receiver is set up, the firmware computes
// its SPI divider for about 5 ms without looking at anything outside the
// core.  A run that replays that stretch must be the run without it, in
// everything it shows and in its counts, whatever is typed or injected
// meanwhile and however the run is sliced.
struct Drive {
  const char* name;
  const char* typed;  // sent at the start, or a key at each slice's end
  sim::Time step;     // the run in slices of this (0: one run)
  bool key_per_slice;
  void (*before)(sim::Board&);  // after the restore, before anything runs
  sim::Time read_at;            // where the core's registers are read (0: nowhere)
};

class BoardReplay : public BoardSnapshot, public ::testing::WithParamInterface<Drive> {
 protected:
  static constexpr sim::Time kRun = sim::millis(60);

  // Power-on to the receiver's set-up, looked at every 100 us.
  sim::Board::Snapshot at_receiver() {
    while (!board().console_receiver_ready()) board().run_for(sim::micros(100));
    return board().snapshot();
  }

  struct Run {
    Record record;
    std::vector<uint32_t> regs;  // r0-r15, xPSR, cycles, instructions at read_at
    sim::Time first_exception = sim::kNever;
  };
  Run drive(const sim::Board::Snapshot& from, const sim::Board::Replay* replay, const Drive& d) {
    board().restore(from);
    board().console_clear();
    board().clear_history();
    if (d.before) d.before(board());
    if (replay) {
      EXPECT_TRUE(board().start_replay(*replay));
    }
    Run r;
    trace_all();
    std::string_view keys = d.typed;
    if (!d.key_per_slice) {
      board().console_send(keys);
      keys = {};
    }
    const sim::Time end = from.time() + kRun;
    bool read = d.read_at == 0;
    while (board().now() < end) {
      sim::Time to = d.step ? board().now() + d.step : end;
      if (!read) {
        to = std::min(to, from.time() + d.read_at);
      }
      board().run_until(std::min(to, end));
      if (!keys.empty()) {  // where the run stopped, as a person's terminal sends
        board().console_send(keys.substr(0, 1));
        keys.remove_prefix(1);
      }
      if (!read && board().now() >= from.time() + d.read_at) {
        read = true;
        for (int i = 0; i < 16; ++i) r.regs.push_back(board().reg(i));
        r.regs.push_back(board().xpsr());
        const sim::BoardStats st = board().stats();
        r.regs.push_back(static_cast<uint32_t>(st.cycles));
        r.regs.push_back(static_cast<uint32_t>(st.instructions));
      }
    }
    trace_faults_only();
    r.first_exception = first_exception_;
    r.record = record();
    return r;
  }
};

void inject_failures(sim::Board& b) {
  b.bridge_inject_diag(1, 0xD3);
  b.bridge_set_revision(2, 0x42);
}
void no_bridges(sim::Board& b) { b.set_bridges(false); }
// The core timer counting without its interrupt, started from outside: the
// count goes on through the replay and past it.
void systick_counting(sim::Board& b) {
  b.mmio_write(0xE000E014, 20000);
  b.mmio_write(0xE000E018, 0);
  b.mmio_write(0xE000E010, 5);
}
// The core timer started from outside: its interrupt comes in the middle
// of the replay, and the core has to take it there.
void systick_every(sim::Board& b, uint32_t reload) {
  b.mmio_write(0xE000E014, reload);
  b.mmio_write(0xE000E018, 0);
  b.mmio_write(0xE000E010, 7);  // on, interrupt, core clock
}
void systick_from_outside(sim::Board& b) { systick_every(b, 20000); }  // 0.6 ms at 32 MHz
// The same, due where the core is inside a block of the recorded stretch
// (not where one ends): taken inside it, as the run without the replay
// takes it.
void systick_inside_a_block(sim::Board& b) { systick_every(b, 20001); }

TEST_P(BoardReplay, ReplayingItIsTheRunWithoutIt) {
  const Drive d = GetParam();
  const sim::Board::Snapshot from = at_receiver();
  const sim::Board::Replay replay = board().record_replay(from, from.time() + sim::millis(20));
  EXPECT_EQ(board().now(), from.time()) << "recording leaves the board where it was";
  EXPECT_EQ(replay.begin(), from.time());
  ASSERT_GT(replay.end(), replay.begin() + sim::millis(3)) << "no stretch of computing after the receiver's set-up";

  const Run plain = drive(from, nullptr, d);
  ASSERT_FALSE(plain.record.console.empty());
  // The firmware's own first exception comes after the replay; the core
  // timer started from outside interrupts it.
  if (d.before == systick_from_outside || d.before == systick_inside_a_block) {
    EXPECT_LT(plain.first_exception, replay.end());
  } else {
    EXPECT_GT(plain.first_exception, replay.end());
  }
  const Run replayed = drive(from, &replay, d);
  expect_same(plain.record, replayed.record, "replayed");
  EXPECT_EQ(plain.regs, replayed.regs);
  const Run again = drive(from, &replay, d);
  expect_same(plain.record, again.record, "replayed again");
}

INSTANTIATE_TEST_SUITE_P(
    Drives, BoardReplay,
    ::testing::Values(Drive{"NothingTyped", "", 0, false, nullptr, 0},
                      Drive{"TypedAheadOneRun", "rev\rdia\r", 0, false, nullptr, 0},
                      Drive{"TypedAheadIn20usSlices", "pwm 1 50 1000\r", sim::micros(20), false, nullptr, 0},
                      Drive{"KeysAt77usStops", "rev\rdia\r", sim::micros(77), true, nullptr, 0},
                      Drive{"KeysAtMillisecondStops", "help\r", sim::millis(1), true, nullptr, 0},
                      Drive{"FailuresInjected", "dia\rrev\r", sim::micros(300), false, inject_failures, 0},
                      Drive{"NoBridges", "dia\r", 0, false, no_bridges, 0},
                      Drive{"RegistersReadInTheMiddle", "rev\r", 0, false, nullptr, sim::millis(2)},
                      Drive{"InterruptInTheMiddle", "rev\r", sim::micros(50), false, systick_from_outside, 0},
                      Drive{"InterruptInsideABlock", "rev\r", sim::micros(50), false, systick_inside_a_block, 0},
                      Drive{"TimerCountingThrough", "rev\r", sim::micros(50), false, systick_counting, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A replay starts only from its own snapshot with the core as restored;
// where the core meets the outside at once there is none.
TEST_F(BoardReplay, StartsOnlyFromItsSnapshotUntouched) {
  const sim::Board::Snapshot from = at_receiver();
  const sim::Board::Replay replay = board().record_replay(from, from.time() + sim::millis(20));
  ASSERT_GT(replay.end(), replay.begin());
  board().run_for(sim::millis(1));
  const sim::Board::Snapshot later = board().snapshot();

  board().restore(later);
  EXPECT_FALSE(board().start_replay(replay)) << "another snapshot";
  board().restore(from);
  board().set_reg(0, board().reg(0) + 1);
  EXPECT_FALSE(board().start_replay(replay)) << "a register changed";
  board().restore(from);
  board().write32(sym("SysTick_Handler::message_buffer"), 0x41414141);
  EXPECT_FALSE(board().start_replay(replay)) << "memory written";
  board().restore(from);
  EXPECT_FALSE(board().start_replay(sim::Board::Replay{})) << "no replay";
  EXPECT_TRUE(board().start_replay(replay));
  EXPECT_FALSE(board().start_replay(replay)) << "replaying already";

  sim::Board other;
  ASSERT_TRUE(other.load_elf(image_path()));
  EXPECT_FALSE(other.start_replay(replay)) << "another board";

  // At the prompt the core idles in a loop that waits for the next tick.
  ASSERT_TRUE(boot());
  const sim::Board::Snapshot prompt = board().snapshot();
  const sim::Board::Replay none = board().record_replay(prompt, prompt.time() + sim::millis(20));
  EXPECT_EQ(none.end(), none.begin());
  EXPECT_FALSE(board().start_replay(none));
}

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
