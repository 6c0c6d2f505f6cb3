// The board's time: the event queue every model schedules on, and the
// conversion of clock periods to picoseconds.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/sim_time.h"

namespace {

using sim::EventQueue;
using sim::Time;

// Runs everything due up to `now`, noting each event's name and time.
struct Recorder {
  EventQueue q;
  std::vector<std::string> ran;
  std::vector<Time> at;
  Time clock = 0;

  EventQueue::Id add(Time t, std::string name) {
    return q.schedule(t, [this, name] {
      ran.push_back(name);
      at.push_back(clock);
    });
  }
  void run(Time now) {
    q.run_due(now, [this](Time t) { clock = t; });
  }
};

// Earliest first, scheduling order among equal times, whatever was cancelled
// in between (the cancelled events' slots are taken again by later ones).
TEST(EventQueue, EqualTimesRunInSchedulingOrderAcrossCancellations) {
  Recorder r;
  r.add(300, "c1");
  const auto x = r.add(200, "x");
  r.add(100, "a1");
  r.add(300, "c2");
  const auto y = r.add(100, "y");
  r.add(200, "b1");
  EXPECT_TRUE(r.q.cancel(x));
  EXPECT_TRUE(r.q.cancel(y));
  r.add(100, "a2");  // after a1 at the same time, though it may sit in y's slot
  r.add(300, "c3");
  r.add(200, "b2");
  EXPECT_EQ(r.q.next_time(), 100u);
  r.run(250);
  EXPECT_EQ(r.ran, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  EXPECT_EQ(r.at, (std::vector<Time>{100, 100, 200, 200}));
  EXPECT_EQ(r.q.next_time(), 300u);
  r.run(300);
  EXPECT_EQ(r.ran.size(), 7u);
  EXPECT_EQ(r.ran[4] + r.ran[5] + r.ran[6], "c1c2c3");
  EXPECT_TRUE(r.q.empty());
  EXPECT_EQ(r.q.next_time(), sim::kNever);
}

// Events that actions schedule inside the window run in the same call, in
// time order; one scheduled in the past runs at the next dispatch.
TEST(EventQueue, ActionsScheduleIntoTheWindow) {
  Recorder r;
  r.q.schedule(100, [&r] {
    r.ran.push_back("first");
    r.add(150, "chained");
    r.add(100, "same time");  // after every event already due at 100
    r.add(400, "later");
  });
  r.add(100, "second");
  r.run(200);
  EXPECT_EQ(r.ran, (std::vector<std::string>{"first", "second", "same time", "chained"}));
  r.add(50, "past");
  r.run(200);
  EXPECT_EQ(r.ran.back(), "past");
  EXPECT_EQ(r.q.next_time(), 400u);
}

// A handle names one event only: once it ran or was cancelled, cancel()
// and pending() say no, also when its slot holds a newer event, and the
// newer event is not touched.  Nor does a handle from before clear().
TEST(EventQueue, HandlesOutliveTheirEvents) {
  Recorder r;
  EXPECT_FALSE(r.q.cancel(0));
  EXPECT_FALSE(r.q.pending(0));
  const auto ran = r.add(10, "ran");
  EXPECT_TRUE(r.q.pending(ran));
  r.run(10);
  EXPECT_FALSE(r.q.pending(ran));
  EXPECT_FALSE(r.q.cancel(ran));
  const auto cancelled = r.add(20, "cancelled");
  EXPECT_TRUE(r.q.cancel(cancelled));
  EXPECT_FALSE(r.q.cancel(cancelled));
  const auto newer = r.add(30, "newer");  // in the same slot again
  EXPECT_NE(newer, ran);
  EXPECT_NE(newer, cancelled);
  EXPECT_FALSE(r.q.cancel(ran));
  EXPECT_FALSE(r.q.cancel(cancelled));
  EXPECT_TRUE(r.q.pending(newer));
  r.q.clear();
  EXPECT_FALSE(r.q.pending(newer));
  const auto after = r.add(40, "after clear");
  EXPECT_FALSE(r.q.cancel(newer));
  EXPECT_TRUE(r.q.pending(after));
  r.run(100);
  EXPECT_EQ(r.ran, (std::vector<std::string>{"ran", "after clear"}));
}

// An action can cancel an event due at the same time, and reschedule
// itself: a ticking model.
TEST(EventQueue, ActionCancelsAnotherDueEventAndReschedulesItself) {
  EventQueue q;
  int ticks = 0, victim_runs = 0;
  EventQueue::Id victim = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    q.cancel(victim);
    if (ticks < 5) q.schedule(100u * static_cast<Time>(ticks + 1), tick);
  };
  q.schedule(100, tick);
  victim = q.schedule(100, [&] { ++victim_runs; });
  q.run_due(1000, [](Time) {});
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(victim_runs, 0);
  EXPECT_TRUE(q.empty());
}

// --- clock periods ------------------------------------------------------------------------

struct PeriodCase {
  const char* name;
  uint64_t hz;
};
void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name << " " << c.hz << " Hz"; }

const PeriodCase kPeriodCases[] = {
    {"Mclk8MHz", 8'000'000}, {"Mclk32MHz", 32'000'000},  {"Mclk24MHz", 24'000'000},
    {"Baud115200", 115'200}, {"HalfBit230400", 230'400}, {"OneHz", 1},
    {"Odd7MHz", 7'000'001},  {"Pclk64MHz", 64'000'000},
};

class CyclesToTime : public ::testing::TestWithParam<PeriodCase> {};

// Whether the period is a whole number of picoseconds or not: the count
// times 10^12 / hz, rounded to the nearest picosecond, for long counts too
// (a product past 64 bits).
TEST_P(CyclesToTime, RoundsToTheNearestPicosecond) {
  const uint64_t hz = GetParam().hz;
  for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 999ull, 1'000'000ull, 123'456'789'012ull}) {
    const unsigned __int128 ps = static_cast<unsigned __int128>(n) * sim::kPicosPerSecond;
    if (ps / hz > UINT64_MAX / 2) continue;  // beyond the 213 days that Time counts
    const Time t = sim::cycles_to_time(n, hz);
    // |t * hz - n * 10^12| <= hz / 2
    const unsigned __int128 th = static_cast<unsigned __int128>(t) * hz;
    const unsigned __int128 diff = th > ps ? th - ps : ps - th;
    EXPECT_LE(diff * 2, static_cast<unsigned __int128>(hz)) << n << " periods";
  }
  // 32 MHz: 31250 ps a period, exactly.
  if (hz == 32'000'000) {
    EXPECT_EQ(sim::cycles_to_time(3'200'000, hz), sim::millis(100));
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, CyclesToTime, ::testing::ValuesIn(kPeriodCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
