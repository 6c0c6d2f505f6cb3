// The batcher keeps each batch bounded however busy the board is, and
// loses nothing it does not say it lost.
#include <gtest/gtest.h>

#include "web/web_batcher.h"

namespace {

using namespace app::web;

constexpr RunStatus kRunning{};

sim::Waveform level(bool l) { return sim::Waveform::constant(l); }

TEST(WebBatcher, ChangesPastTheLimitFoldIntoOneGapAndTheFinalWaveform) {
  BatchLimits lim;
  lim.edges_per_signal = 4;
  Batcher b(3, lim);
  // Signal 2 toggles 10 times, 1 µs apart; signal 0 changes once among them.
  for (int i = 0; i < 10; ++i) {
    b.pin(2, level(i % 2 == 0), sim::micros(i));
    if (i == 6) b.pin(0, level(true), sim::micros(6));
  }
  const Batch batch = b.take(sim::micros(20), kRunning);
  std::vector<sim::Time> sent;
  const GapEvent* gap = nullptr;
  const PinEvent* last = nullptr;
  bool other = false;
  for (const Event& e : batch.events) {
    if (const auto* p = std::get_if<PinEvent>(&e)) {
      if (p->signal == 2) {
        sent.push_back(p->at);
        last = p;
      }
      other |= p->signal == 0;
    }
    if (const auto* g = std::get_if<GapEvent>(&e)) gap = g;
  }
  EXPECT_TRUE(other);
  // Four sent one by one (0..3 µs), six counted (4..9 µs), then the level at 9 µs.
  ASSERT_NE(gap, nullptr);
  EXPECT_EQ(gap->signal, 2);
  EXPECT_EQ(gap->from, sim::micros(4));
  EXPECT_EQ(gap->to, sim::micros(9));
  EXPECT_EQ(gap->edges, 6u);
  EXPECT_EQ(sent, (std::vector<sim::Time>{0, sim::micros(1), sim::micros(2), sim::micros(3), sim::micros(9)}));
  EXPECT_EQ(last->wave, level(false));  // i = 9 is odd: low

  // The next batch starts with a fresh allowance.
  b.pin(2, level(true), sim::micros(30));
  const Batch next = b.take(sim::micros(40), kRunning);
  ASSERT_EQ(next.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PinEvent>(next.events[0]));
}

TEST(WebBatcher, BridgeStatesAtOneTimeCollapsePastTheLimitOnlyTheLatestIsKept) {
  BatchLimits lim;
  lim.bridges_per_batch = 3;
  Batcher b(1, lim);
  sim::BridgeState st;
  st.duty_percent = 10;
  b.bridge(1, st, sim::millis(1));
  st.duty_percent = 20;
  b.bridge(1, st, sim::millis(1));  // same time: replaces
  for (int i = 0; i < 10; ++i) {
    st.duty_percent = 30 + i;
    b.bridge(1, st, sim::millis(2 + i));
  }
  b.bridge(2, st, sim::millis(5));
  const Batch batch = b.take(sim::millis(20), kRunning);
  std::vector<std::pair<int, double>> seen;
  for (const Event& e : batch.events)
    if (const auto* br = std::get_if<BridgeEvent>(&e)) seen.emplace_back(br->channel, br->state.duty_percent);
  // 20 at 1 ms, 30 and 31 one by one, then the rest folded into the latest (39).
  EXPECT_EQ(seen, (std::vector<std::pair<int, double>>{{1, 20}, {1, 30}, {1, 39}, {2, 39}}));
}

TEST(WebBatcher, ConsoleWaitsForTheNextBatchAndTooLongABacklogDropsOldest) {
  BatchLimits lim;
  lim.console_per_batch = 4;
  lim.console_backlog = 8;
  Batcher b(1, lim);
  for (char c : std::string("0123456789AB")) b.console(static_cast<uint8_t>(c));
  // 12 bytes against a backlog of 8: the four oldest are gone, and said so.
  Batch one = b.take(1, kRunning);
  EXPECT_EQ(one.console, "4567");
  EXPECT_EQ(one.console_dropped, 4u);
  Batch two = b.take(2, kRunning);
  EXPECT_EQ(two.console, "89AB");
  EXPECT_EQ(two.console_dropped, 0u);
  EXPECT_FALSE(b.pending());
  b.console('x');
  EXPECT_TRUE(b.pending());
  EXPECT_EQ(b.take(3, kRunning).console, "x");
}

TEST(WebBatcher, AFloodStaysWithinTheBounds) {
  // A flat-out board: every pin toggling each microsecond for a second.
  Batcher b(16);
  for (int i = 0; i < 1'000'000; ++i) b.pin(i % 16, level(i % 32 < 16), sim::micros(i));
  for (int i = 0; i < 5'000'000; ++i) b.console('x');
  const Batch batch = b.take(sim::seconds(1), kRunning);
  const BatchLimits lim;
  EXPECT_LE(batch.events.size(), 16 * (lim.edges_per_signal + 2));
  EXPECT_EQ(batch.console.size(), lim.console_per_batch);
  EXPECT_EQ(batch.console_dropped, 5'000'000u - lim.console_backlog);
}

TEST(WebBatcher, ClearForgetsWhatWaited) {
  Batcher b(2);
  b.pin(0, level(true), 1);
  b.console('a');
  b.clear();
  EXPECT_FALSE(b.pending());
  const Batch batch = b.take(5, kRunning);
  EXPECT_TRUE(batch.events.empty());
  EXPECT_TRUE(batch.console.empty());
}

}  // namespace
