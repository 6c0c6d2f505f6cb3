// Watchdog model: the count at 32.768 kHz, the service inside the window,
// the pre-warning alarm, the reset requests and what they leave, the gate.
// Model level: a bare Context, no core, every run and read under the
// idle-skip contract's check.
//
// 32.768 kHz: count k at k x 30517578.125 ps, rounded; count 100 at
// 3051757813 ps, count 32768 at 1 s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/wdt.h"
#include "idle_contract.h"

namespace sim {
namespace {

using R = Wdt::Reg;

constexpr Time at_count(uint64_t k) { return cycles_to_time(k, Wdt::kClockHz); }

class WdtTest : public ::testing::Test {
 protected:
  WdtTest() {
    ctx.set_gated_mask(0);
    ctx.trace.enable(TraceCat::Guest);
    ctx.trace.set_sink([this](TraceCat, Time, const std::string& line) { lines.push_back(line); });
    contract.watch(wdt, wdt::kBlocks);
  }
  void w(uint32_t reg, uint32_t v) { wdt.write(reg, v, 4); }
  uint32_t r(uint32_t reg) { return contract.read(wdt, reg); }
  void run_to(Time t) { contract.run_until(t); }
  // The registers a reset leaves: stopped, count 0, the window open, no alarm.
  void expect_reset_state() {
    EXPECT_EQ(r(R::CTR), 0u);
    EXPECT_EQ(r(R::TIM), 0u);
    EXPECT_EQ(r(R::WLB), 0u);
    EXPECT_EQ(r(R::WUB), 0xFFFFFFFFu);
    EXPECT_EQ(r(R::WDTSTS), 0u);
    EXPECT_TRUE(ctx.events.empty());
  }

  Context ctx;
  Wdt wdt{ctx};
  std::vector<std::string> lines;
  fwtest::IdleContract contract{ctx};
};

TEST_F(WdtTest, PowerOnState) {
  EXPECT_EQ(r(R::ID), 0x00ADC000u);
  expect_reset_state();
}

// Counted from where it starts, held while stopped, going on when enabled again.
TEST_F(WdtTest, CountsTheStandbyClock) {
  w(R::CTR, 1);
  run_to(at_count(100) - 1);
  EXPECT_EQ(r(R::TIM), 99u);
  run_to(at_count(100));
  EXPECT_EQ(r(R::TIM), 100u);
  run_to(seconds(1));
  EXPECT_EQ(r(R::TIM), 32768u);
  w(R::CTR, 0);
  run_to(seconds(2));
  EXPECT_EQ(r(R::TIM), 32768u);
  w(R::CTR, 1);
  run_to(seconds(2) + at_count(5));
  EXPECT_EQ(r(R::TIM), 32773u);
  EXPECT_TRUE(lines.empty());
}

// A service at count 50, inside [10, 100]: the count starts again, and the
// time-out the old count was heading for (count 101) does not come.
TEST_F(WdtTest, ServiceInsideTheWindowRestartsTheCount) {
  w(R::WLB, 10);
  w(R::WUB, 100);
  w(R::CTR, 1);
  run_to(at_count(50));
  w(R::SRV, Wdt::kServiceWord);
  EXPECT_EQ(r(R::TIM), 0u);
  run_to(at_count(50) + at_count(100));
  EXPECT_EQ(r(R::TIM), 100u);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(r(R::CTR), 1u);
}

// With the pre-warning, the first time-out raises the alarm and restarts
// the count; the alarm cleared in time, the next time-out raises it again.
TEST_F(WdtTest, PrewarningRaisesTheAlarmFirst) {
  w(R::WUB, 99);
  w(R::CTR, 0x3);
  run_to(at_count(100) - 1);
  EXPECT_EQ(r(R::WDTSTS), 0u);
  run_to(at_count(100));
  EXPECT_EQ(r(R::WDTSTS), 1u);
  EXPECT_EQ(r(R::TIM), 0u);
  w(R::WDTCLR, 1);
  EXPECT_EQ(r(R::WDTSTS), 0u);
  run_to(2 * at_count(100));  // counted again from the first time-out
  EXPECT_EQ(r(R::WDTSTS), 1u);
  EXPECT_TRUE(lines.empty());
}

// Each way to ask for a reset: reported at the moment it happens, and the
// watchdog back in its reset state.
struct ResetCase {
  const char* name;
  uint32_t wlb, wub, ctr;
  Time service_at;  // 0: no service
  uint32_t service_word;
  Time happens;  // the request, exactly
  const char* why;
};

const ResetCase kResets[] = {
    {"TimeOut", 0, 99, 0x1, 0, 0, at_count(100), "time-out, the count passed WUB 0x00000063"},
    {"SecondTimeOutWithTheAlarmSet", 0, 99, 0x3, 0, 0, 2 * at_count(100), "time-out, the count passed WUB 0x00000063"},
    {"ServiceBelowTheWindow", 50, 1000, 0x1, at_count(20), Wdt::kServiceWord, at_count(20),
     "service at count 0x00000014, below WLB 0x00000032"},
    {"ServiceWithAnotherWord", 0, 1000, 0x1, at_count(20), 0x12345678, at_count(20),
     "service with 0x12345678, not 0xABADCAFE"},
};

class WdtReset : public WdtTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(WdtReset, IsReportedAndTheWatchdogStartsAgain) {
  const ResetCase& c = GetParam();
  w(R::WLB, c.wlb);
  w(R::WUB, c.wub);
  w(R::CTR, c.ctr);
  run_to(c.happens - 1);
  EXPECT_TRUE(lines.empty());
  run_to(c.service_at ? c.service_at : c.happens);
  if (c.service_at) w(R::SRV, c.service_word);
  ASSERT_EQ(lines.size(), 1u);
  char want[200];
  std::snprintf(
      want, sizeof want,
      "[%12.6f] guest: WDT: %s: system reset request, not modelled; the watchdog alone starts again from reset",
      to_seconds(c.happens), c.why);
  EXPECT_EQ(lines[0], want);
  expect_reset_state();
}

INSTANTIATE_TEST_SUITE_P(Requests, WdtReset, ::testing::ValuesIn(kResets),
                         [](const auto& p) { return std::string(p.param.name); });

// Gated (as from power-on): writes ignored and reported, reads as ever.
TEST_F(WdtTest, GatedClockIgnoresWrites) {
  ctx.set_gated_mask(static_cast<uint32_t>(Gate::WDT));
  w(R::WUB, 5);
  w(R::CTR, 1);
  EXPECT_EQ(r(R::WUB), 0xFFFFFFFFu);
  EXPECT_EQ(r(R::CTR), 0u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("guest: WDT: write of 0x00000001 to CTR ignored, module clock gated"), std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace sim
