// The host side's event loop and scheduler, with attachments made for the
// test, on the board running the real image or the idle one.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <functional>
#include <string>
#include <vector>

#include "console/typist.h"
#include "firmware_board.h"
#include "loop/attachment.h"
#include "loop/loop.h"
#include "loop/loop_speed.h"
#include "loop/time_limit.h"

namespace {

using fwtest::kBanner;
using fwtest::printable;

const std::string kElf = BRIDGETERM_ELF;
const std::string kIdle = std::string(TEST_IMAGE_DIR) + "/idle.elf";

// Everything the loop told it, in order, and deadlines to ask for.
struct Recorder : app::Attachment {
  explicit Recorder(app::Loop& on) : loop(on) {}

  void start() override { log.push_back("start"); }
  bool holds_board() const override { return hold; }
  sim::Time before_slice(sim::Time now) override {
    befores.push_back(now);
    while (!deadlines.empty() && deadlines.front() <= now) deadlines.erase(deadlines.begin());
    return deadlines.empty() ? sim::kNever : deadlines.front();
  }
  void after_slice(const app::Slice& s) override { slices.push_back(s); }
  void board_reset() override { log.push_back("reset"); }
  void close() override { log.push_back("close"); }
  void finish(app::Ending& e) override {
    log.push_back("finish " + std::to_string(e.status));
    if (worsen_to) e.status = worsen_to;
  }

  app::Loop& loop;
  bool hold = false;
  int worsen_to = 0;
  std::vector<sim::Time> deadlines;
  std::vector<sim::Time> befores;
  std::vector<app::Slice> slices;
  std::vector<std::string> log;
};

// Runs `action` once, in the loop's first look before a slice at or after `at`.
struct OnceAt : app::Attachment {
  OnceAt(sim::Time when, std::function<void()> what) : at(when), action(std::move(what)) {}
  sim::Time before_slice(sim::Time now) override {
    if (now >= at && action) std::exchange(action, nullptr)();
    return action ? at : sim::kNever;
  }
  sim::Time at;
  std::function<void()> action;
};

class LoopTest : public ::testing::Test {
 protected:
  void load(const std::string& image) { ASSERT_TRUE(board.load_elf(image, &error)) << error; }

  boost::asio::io_context io{1};
  sim::Board board;
  app::Loop loop{io, board, app::LoopSpeed::flat_out()};
  std::string error;
};

// Slices end exactly at the times attachments ask for, and at the time
// limit; none runs across one.
TEST_F(LoopTest, SlicesEndAtEveryDeadline) {
  load(kIdle);
  Recorder r(loop);
  r.deadlines = {sim::micros(7), sim::millis(3), sim::millis(3) + 1, sim::millis(120)};
  app::TimeLimit limit(loop, sim::millis(200));
  loop.add(r);
  loop.add(limit);
  EXPECT_EQ(loop.run().status, app::kExitOk);
  EXPECT_EQ(board.now(), sim::millis(200));
  // The core stops between instructions: a slice ends at the first one at
  // or after its deadline, well within a microsecond.
  const sim::Time late = sim::micros(1);
  for (sim::Time d : {sim::micros(7), sim::millis(3), sim::millis(3) + 1, sim::millis(120)}) {
    EXPECT_TRUE(std::any_of(r.befores.begin(), r.befores.end(), [&](sim::Time t) { return t >= d && t < d + late; }))
        << d;
    for (const app::Slice& s : r.slices) EXPECT_FALSE(s.start < d && s.end >= d + late) << d;
  }
  // Flat out, and nothing else to do: slices of 50 ms at first in between,
  // longer once they prove quick in wall time.
  ASSERT_GE(r.slices.size(), 6u);
  for (size_t i = 1; i < r.slices.size(); ++i) {
    EXPECT_EQ(r.slices[i].start, r.slices[i - 1].end);
    EXPECT_LE(r.slices[i].end - r.slices[i].start, app::kLongestFlatOutSlice + late);
  }
  EXPECT_EQ(r.slices.back().end, sim::millis(200));
  EXPECT_EQ(r.log, (std::vector<std::string>{"start", "close", "finish 0"}));
}

// Flat out the idle board runs long slices: the loop looks at the host
// every few hundred microseconds of wall time, not every 50 ms of the
// board's time (at several thousand times real time, 50 ms of an idle
// board take a few microseconds: the looks would cost more than the run).
TEST_F(LoopTest, FlatOutAnIdleBoardRunsLongSlices) {
  load(kIdle);
  Recorder r(loop);
  app::TimeLimit limit(loop, sim::seconds(20));
  loop.add(r);
  loop.add(limit);
  EXPECT_EQ(loop.run().status, app::kExitOk);
  EXPECT_EQ(board.now(), sim::seconds(20));
  // 400 slices of 50 ms; growing by doubling to a second, about 25.
  EXPECT_LT(r.slices.size(), 100u);
  for (const app::Slice& s : r.slices) EXPECT_LE(s.end - s.start, app::kLongestFlatOutSlice + sim::micros(1));
}

// The first request to end wins; every attachment is closed before any
// finishes, and finish() may make the status worse.
TEST_F(LoopTest, FirstEndWinsAndFinishMayWorsenIt) {
  load(kIdle);
  Recorder a(loop), b(loop);
  b.worsen_to = app::kExitCheckFailed;
  struct Ender : app::Attachment {
    explicit Ender(app::Loop& l) : loop(l) {}
    sim::Time before_slice(sim::Time now) override {
      if (now >= sim::millis(10)) {
        loop.end(7, "first\n");
        loop.end(app::kExitOk, "second\n");
      }
      return sim::millis(10);
    }
    app::Loop& loop;
  } ender(loop);
  loop.add(a);
  loop.add(ender);
  loop.add(b);
  testing::internal::CaptureStderr();
  const app::Ending e = loop.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\n");
  EXPECT_EQ(e.status, app::kExitCheckFailed);
  EXPECT_EQ(board.now(), sim::millis(10));
  EXPECT_EQ(a.log, (std::vector<std::string>{"start", "close", "finish 7"}));
  EXPECT_EQ(b.log, (std::vector<std::string>{"start", "close", "finish 7"}));
}

// While an attachment holds the board no simulated time passes; keys typed
// meanwhile are kept and reach the firmware once it runs again.  A slice
// run on request while held (a debugger's step) is seen like any other.
TEST_F(LoopTest, HeldBoardKeepsItsTimeAndTheTypedKeys) {
  load(kElf);
  app::TypistConfig pc;
  pc.linger = sim::millis(50);
  app::Typist typist(loop, pc);
  Recorder r(loop);
  r.deadlines = {sim::millis(300)};  // the banner is out by then
  app::TimeLimit limit(loop, sim::millis(900));
  std::vector<sim::Time> seen_while_held;
  sim::StopReason stepped = sim::StopReason::Fault;
  OnceAt taker(sim::millis(300), [&] {
    r.hold = true;
    // Handlers run while the board is held: each sees the same time.
    boost::asio::post(io, [&] {
      seen_while_held.push_back(board.now());
      typist.type("rev\r");
      boost::asio::post(io, [&] {
        seen_while_held.push_back(board.now());
        stepped = loop.run_now([](sim::Board& b) { return b.run_for(sim::micros(100)); });
        seen_while_held.push_back(board.now());
        r.hold = false;
      });
    });
  });
  loop.add(typist);
  loop.add(r);
  loop.add(taker);
  loop.add(limit);
  EXPECT_EQ(loop.run().status, app::kExitOk);

  EXPECT_EQ(seen_while_held,
            (std::vector<sim::Time>{sim::millis(300), sim::millis(300), sim::millis(300) + sim::micros(100)}));
  EXPECT_EQ(stepped, sim::StopReason::TimeReached);
  const auto step =
      std::find_if(r.slices.begin(), r.slices.end(), [](const app::Slice& s) { return s.start == sim::millis(300); });
  ASSERT_NE(step, r.slices.end());
  EXPECT_EQ(step->end, sim::millis(300) + sim::micros(100));
  EXPECT_EQ(printable(board.console_output()), printable(std::string(kBanner) + "rev\r\n>0x2121, 0x21 , 0x21\r\n>"));
}

// Loop::interrupt() from a board listener ends the slice at that event.
TEST_F(LoopTest, InterruptEndsTheSliceAtTheEvent) {
  load(kElf);
  Recorder r(loop);
  app::TimeLimit limit(loop, sim::millis(300));
  sim::Time prompt_at = 0;
  board.on_console_byte([&](uint8_t b, sim::Time at) {
    if (b == '>' && prompt_at == 0) {
      prompt_at = at;
      loop.interrupt();
    }
  });
  loop.add(r);
  loop.add(limit);
  loop.run();
  ASSERT_NE(prompt_at, 0u);
  const auto s = std::find_if(r.slices.begin(), r.slices.end(),
                              [](const app::Slice& x) { return x.reason == sim::StopReason::Condition; });
  ASSERT_NE(s, r.slices.end());
  // At the first instruction after the byte: within a microsecond, not at
  // the end of the 50 ms slice.
  EXPECT_GE(s->end, prompt_at);
  EXPECT_LT(s->end, prompt_at + sim::micros(1));
}

// A reset from a handler starts the board's time again; the typist holds
// keys typed afterwards for the new banner's prompt.
TEST_F(LoopTest, ResetStartsAgainAndKeysWaitForTheNewPrompt) {
  load(kElf);
  app::Typist typist(loop, {});
  Recorder r(loop);
  bool done = false;
  OnceAt resetter(sim::millis(400), [&] {
    boost::asio::post(io, [&] {
      loop.reset_board();
      typist.type("rev\r");
      done = true;
    });
  });
  struct Stop : app::Attachment {
    Stop(app::Loop& l, const bool& d) : loop(l), done(d) {}
    sim::Time before_slice(sim::Time now) override {
      if (done && now >= sim::millis(600)) loop.end(app::kExitOk);
      return done ? sim::millis(600) : sim::kNever;
    }
    app::Loop& loop;
    const bool& done;
  } stop(loop, done);
  loop.add(typist);
  loop.add(r);
  loop.add(resetter);
  loop.add(stop);
  loop.run();
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "reset"), 1);
  EXPECT_GE(board.now(), sim::millis(600));
  EXPECT_LT(board.now(), sim::millis(601));
  EXPECT_EQ(printable(board.console_output()), printable(std::string(kBanner) + "rev\r\n>0x2121, 0x21 , 0x21\r\n>"));
}

// --- pacing arithmetic ------------------------------------------------------

TEST(LoopSpeed, SliceLengthIsTwoWallMillisecondsUpToTheLongest) {
  EXPECT_EQ(app::slice_length(app::LoopSpeed::flat_out()), sim::millis(50));
  EXPECT_EQ(app::slice_length(app::LoopSpeed::realtime()), sim::millis(2));
  EXPECT_EQ(app::slice_length(app::LoopSpeed::realtime(10)), sim::millis(20));
  EXPECT_EQ(app::slice_length(app::LoopSpeed::realtime(100)), sim::millis(50));
  EXPECT_EQ(app::slice_length(app::LoopSpeed::realtime(0.5)), sim::millis(1));
}

// Flat out: doubling while a slice takes less than half the look, halving
// when one takes more than the look, never below 50 ms or above a second.
TEST(LoopSpeed, FlatOutSlicesFollowTheirWallTime) {
  using namespace std::chrono;
  const sim::Time ms = sim::millis(1);
  const struct {
    sim::Time length, ran;
    microseconds wall;
    sim::Time next;
  } cases[] = {
      {50 * ms, 50 * ms, microseconds(10), 100 * ms},       // quick: doubles
      {800 * ms, 800 * ms, microseconds(10), 1000 * ms},    // up to a second
      {1000 * ms, 1000 * ms, microseconds(10), 1000 * ms},  // and no further
      {200 * ms, 20 * ms, microseconds(10), 200 * ms},      // ended at a deadline: says nothing
      {200 * ms, 200 * ms, microseconds(300), 200 * ms},    // between half the look and the look
      {200 * ms, 200 * ms, microseconds(600), 100 * ms},    // too long: halves
      {200 * ms, 20 * ms, microseconds(600), 100 * ms},     // also when it ended early
      {60 * ms, 60 * ms, microseconds(900), 50 * ms},       // never below 50 ms
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::next_flat_out_slice(c.length, c.ran, c.wall), c.next)
        << c.length / ms << " ms, ran " << c.ran / ms << " ms in " << c.wall.count() << " us";
}

TEST(LoopSpeed, WaitIsTheBoardsLeadOverTheWallClock) {
  using namespace std::chrono;
  app::WallClock c;
  const auto t0 = steady_clock::time_point{} + hours(1);
  c.align(sim::millis(100), t0);
  struct Row {
    sim::Time sim;
    microseconds wall;
    double factor;
    microseconds wait;
  };
  // At factor 10, 20 ms of board time take 2 ms of wall time.
  for (const Row& row : {Row{sim::millis(102), microseconds(500), 1, microseconds(1500)},
                         Row{sim::millis(102), microseconds(2000), 1, microseconds(0)},
                         Row{sim::millis(102), microseconds(2600), 1, microseconds(0)},
                         Row{sim::millis(120), microseconds(500), 10, microseconds(1500)},
                         Row{sim::millis(100) + sim::micros(500), microseconds(0), 0.5, microseconds(1000)}})
    EXPECT_EQ(round<microseconds>(c.wait(row.sim, t0 + row.wall, row.factor)), row.wait)
        << sim::to_seconds(row.sim) << " s at " << row.wall.count() << " us, x" << row.factor;
}

TEST(LoopSpeed, ALagBeyondAQuarterSecondIsForgiven) {
  using namespace std::chrono;
  app::WallClock c;
  const auto t0 = steady_clock::time_point{} + hours(1);
  c.align(0, t0);
  // 200 ms behind: caught up by running flat out, no waiting.
  EXPECT_EQ(c.wait(sim::millis(100), t0 + milliseconds(300), 1), steady_clock::duration::zero());
  EXPECT_EQ(round<microseconds>(c.wait(sim::millis(350), t0 + milliseconds(300), 1)), milliseconds(50));
  // 300 ms behind: counted afresh from there, so 2 ms later the board leads by 2 ms.
  EXPECT_EQ(c.wait(sim::millis(100), t0 + milliseconds(400), 1), steady_clock::duration::zero());
  EXPECT_EQ(round<microseconds>(c.wait(sim::millis(102), t0 + milliseconds(400), 1)), milliseconds(2));
}

}  // namespace
