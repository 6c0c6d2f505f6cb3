// CCU40 model: PWM edges for a table of period/compare/prescaler values,
// shadow transfer at the period end while running and at once while
// stopped, prescaler changes, start/stop/idle, clock changes.  Model level:
// a bare Context with PCLK at 64 MHz (one count = 15.625 ns), no core.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "chip/ccu4.h"
#include "idle_contract.h"

namespace sim {
namespace {

using R = Ccu4::Reg;
constexpr Time kTick = 15'625;  // ps per count at 64 MHz, prescaler 0

class Ccu4Test : public ::testing::Test {
 protected:
  Ccu4Test() {
    ctx.set_clocks(32'000'000, 64'000'000);
    ctx.set_gated_mask(0);
    ctx.trace.enable(TraceCat::Pwm);
    ctx.trace.enable(TraceCat::Guest);
    ctx.trace.set_sink([this](TraceCat, Time, const std::string& line) { lines.push_back(line); });
    contract.watch(ccu, ccu4::kBlocks);
  }
  static uint32_t sl(int k, uint32_t reg) { return R::kSliceStride * static_cast<uint32_t>(k + 1) + reg; }
  void w(uint32_t offset, uint32_t v) { ccu.write(offset, v, 4); }
  uint32_t r(uint32_t offset) { return contract.read(ccu, offset); }
  void advance_to(Time t) { contract.run_until(t); }
  // The PWM service's sequence: module prescaler on, slice configuration,
  // shadow values with a transfer request, slice out of idle, timer start.
  void start(int k, uint32_t psc, uint32_t pr, uint32_t cr, uint32_t psl = 0) {
    w(R::GIDLC, r(R::GIDLC) | 0x100);
    w(sl(k, R::TC), 0);
    w(sl(k, R::PSC), psc);
    w(sl(k, R::PSL), psl);
    w(sl(k, R::PRS), pr);
    w(sl(k, R::CRS), cr);
    w(R::GCSS, r(R::GCSS) | (0x5u << (4 * k)));
    w(R::GIDLC, r(R::GIDLC) | (1u << k));
    w(sl(k, R::TCSET), 1);
  }
  // Requests new values on a running slice, as the service does.
  void reprogram(int k, uint32_t psc, uint32_t pr, uint32_t cr, uint32_t mask) {
    w(sl(k, R::FPC), (r(sl(k, R::FPC)) & ~0xF00u) | (psc << 8));
    w(sl(k, R::PSC), psc);
    w(sl(k, R::PRS), pr);
    w(sl(k, R::CRS), cr);
    w(R::GCSS, r(R::GCSS) | (mask << (4 * k)));
  }
  const Waveform& out(int k) const {
    return ctx.wiring.signal(static_cast<Signal>(static_cast<int>(Signal::CCU40_OUT0) + k));
  }
  std::vector<std::string> lines_with(const char* what) const {
    std::vector<std::string> v;
    for (const auto& l : lines)
      if (l.find(what) != std::string::npos) v.push_back(l);
    return v;
  }

  Context ctx;
  Ccu4 ccu{ctx};
  std::vector<std::string> lines;
  // Every run and read checked: a change the core's idle watch would miss fails the test.
  fwtest::IdleContract contract{ctx};
};

// --- PWM edges ---------------------------------------------------------------

struct PwmCase {
  const char* name;
  int slice;
  uint32_t psc, pr, cr, psl;
  bool periodic;
  bool level;  // constant cases
  Time rise;   // periodic: first rising edge after the start, from the start
  Time high, period;
};
void PrintTo(const PwmCase& c, std::ostream* os) {
  *os << c.name << " slice " << c.slice << " psc=" << c.psc << " pr=" << c.pr << " cr=" << c.cr << " psl=" << c.psl;
}
// Start at 123 us so that the edges must follow the start, not time 0.
constexpr Time kStart = 123 * kPicosPerMicro;
const PwmCase kPwm[] = {
    // 64 MHz / 64000 counts = 1000 Hz; compare 64000 = PR + 1 is never reached.
    {"Hz1000Duty0", 0, 0, 63999, 64000, 0, false, false, 0, 0, 0},
    {"Hz1000Duty100", 0, 0, 63999, 0, 0, false, true, 0, 0, 0},
    // Compare 32000: high from count 32000 (0.5 ms) for 32000 counts.
    {"Hz1000Duty50", 0, 0, 63999, 32000, 0, true, false, 32000 * kTick, 32000 * kTick, millis(1)},
    // Prescaler 4: 4 MHz, 250 ns a count; 40000 counts = 10 ms; compare 30000 -> 25 %.
    {"Hz100Duty25", 0, 4, 39999, 30000, 0, true, false, micros(7500), micros(2500), millis(10)},
    // Prescaler 10: 62.5 kHz, 16 us a count; 62500 counts = 1 s.
    {"Hz1Duty50", 2, 10, 62499, 31250, 0, true, false, millis(500), millis(500), millis(1000)},
    // Compare = PR: one count high at the end of each period.
    {"OneCountHigh", 0, 0, 63999, 63999, 0, true, false, 63999 * kTick, kTick, millis(1)},
    // Passive level high: high from the period start until the compare match.
    {"PassiveHighDuty25", 2, 0, 63999, 16000, 1, true, false, 0, 16000 * kTick, millis(1)},
    {"PassiveHighCompare0", 0, 0, 63999, 0, 1, false, false, 0, 0, 0},
    {"PassiveHighNeverMatched", 0, 0, 63999, 64000, 1, false, true, 0, 0, 0},
    // 64 MHz request: period register 0; compare 0 stays high, 1 stays low.
    {"Period1Compare0", 0, 0, 0, 0, 0, false, true, 0, 0, 0},
    {"Period1Compare1", 0, 0, 0, 1, 0, false, false, 0, 0, 0},
    // 30 kHz at 50 %: 2133 counts, compare 1066, high 1067 counts.
    {"Hz30000Duty50", 2, 0, 2132, 1066, 0, true, false, 1066 * kTick, 1067 * kTick, 2133 * kTick},
};

class Ccu4Pwm : public Ccu4Test, public ::testing::WithParamInterface<PwmCase> {};

TEST_P(Ccu4Pwm, OutputEdgesAtTheRightTimes) {
  const PwmCase& c = GetParam();
  advance_to(kStart);
  start(c.slice, c.psc, c.pr, c.cr, c.psl);
  EXPECT_EQ(r(sl(c.slice, R::PR)), c.pr);
  EXPECT_EQ(r(sl(c.slice, R::CR)), c.cr);
  const Waveform& wv = out(c.slice);
  ASSERT_EQ(wv.periodic, c.periodic);
  if (!c.periodic) {
    EXPECT_EQ(wv.level, c.level);
    return;
  }
  EXPECT_EQ(wv.period, c.period);
  EXPECT_EQ(wv.high, c.high);
  const Time rise = kStart + c.rise;
  if (c.rise > 0) {
    EXPECT_FALSE(wv.level_at(rise - 1));
  }
  EXPECT_TRUE(wv.level_at(rise));
  EXPECT_TRUE(wv.level_at(rise + c.high - 1));
  EXPECT_FALSE(wv.level_at(rise + c.high));
  EXPECT_TRUE(wv.level_at(rise + c.period));
  // Other slices stay passive.
  EXPECT_EQ(out(c.slice ^ 2), Waveform::constant(false));
}

INSTANTIATE_TEST_SUITE_P(Table, Ccu4Pwm, ::testing::ValuesIn(kPwm),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Ccu4Test, TimerCountsFromTheStartAndWraps) {
  advance_to(kStart);
  start(0, 0, 63999, 32000);
  advance_to(kStart + 1000 * kTick - 1);
  EXPECT_EQ(r(sl(0, R::TIMER)), 999u);
  advance_to(kStart + 1000 * kTick);
  EXPECT_EQ(r(sl(0, R::TIMER)), 1000u);
  advance_to(kStart + millis(1) - 1);
  EXPECT_EQ(r(sl(0, R::TIMER)), 63999u);
  advance_to(kStart + millis(1));
  EXPECT_EQ(r(sl(0, R::TIMER)), 0u);
  EXPECT_EQ(r(sl(0, R::TCST)) & 1u, 1u);
}

TEST_F(Ccu4Test, TraceLinesNameTheBoardOutputs) {
  start(0, 0, 63999, 32000);
  start(2, 4, 39999, 30000);
  const std::vector<std::string> expected = {
      "[    0.000000] pwm: PWM1 1000.00 Hz 50.00 %",
      "[    0.000000] pwm: PWM2 100.00 Hz 25.00 %",
  };
  EXPECT_EQ(lines_with("pwm:"), expected);
}

// --- shadow transfer -----------------------------------------------------------

TEST_F(Ccu4Test, ShadowTransferAtOnceWhileStopped) {
  w(sl(0, R::PRS), 1234);
  w(sl(0, R::CRS), 567);
  EXPECT_EQ(r(sl(0, R::PR)), 0u);  // nothing without a request
  w(R::GCSS, 0x1);
  EXPECT_EQ(r(sl(0, R::PR)), 1234u);
  EXPECT_EQ(r(sl(0, R::CR)), 567u);
  EXPECT_EQ(r(R::GCST), 0u);
  EXPECT_EQ(r(R::GCSS), 0u);  // requests read back as 0
}

// Running at 1000 Hz from 123 us, the periods end at 1.123 ms, 2.123 ms, ...
// A request made at 2.5 ms takes effect at 3.123 ms, not before.
TEST_F(Ccu4Test, ShadowTransferAtThePeriodEndWhileRunning) {
  advance_to(kStart);
  start(0, 0, 63999, 64000);  // 0 %
  advance_to(micros(2500));
  reprogram(0, 0, 63999, 32000, 0x5);
  EXPECT_EQ(r(sl(0, R::CRS)), 32000u);
  EXPECT_EQ(r(sl(0, R::CR)), 64000u);
  EXPECT_EQ(r(R::GCST), 0x5u);
  EXPECT_EQ(out(0), Waveform::constant(false));

  const Time end = kStart + millis(3);
  advance_to(end - 1);
  EXPECT_EQ(r(sl(0, R::CR)), 64000u);
  EXPECT_EQ(r(R::GCST), 0x5u);
  EXPECT_EQ(out(0), Waveform::constant(false));
  advance_to(end);
  EXPECT_EQ(r(sl(0, R::CR)), 32000u);
  EXPECT_EQ(r(R::GCST), 0u);
  ASSERT_TRUE(out(0).periodic);
  EXPECT_FALSE(out(0).level_at(end + 32000 * kTick - 1));
  EXPECT_TRUE(out(0).level_at(end + 32000 * kTick));
  EXPECT_EQ(lines_with("pwm:").back(), "[    0.003123] pwm: PWM1 1000.00 Hz 50.00 %");
  EXPECT_TRUE(ctx.events.empty());  // nothing more pending: no event per period
}

// A new prescaler needs its own request bit; with it, the period, compare
// and prescaler change together at the period end.
struct PrescalerCase {
  const char* name;
  uint32_t mask;
  Time period_after;  // new PR 39999 counts
};
void PrintTo(const PrescalerCase& c, std::ostream* os) {
  *os << c.name << " mask=0x" << std::hex << c.mask << std::dec;
}
const PrescalerCase kPrescaler[] = {
    {"WithPrescalerBit", 0x5, millis(10)},        // 40000 counts at 4 MHz
    {"WithoutPrescalerBit", 0x1, 40000 * kTick},  // 40000 counts still at 64 MHz
};

class Ccu4Prescaler : public Ccu4Test, public ::testing::WithParamInterface<PrescalerCase> {};

TEST_P(Ccu4Prescaler, ChangeTakesEffectAtThePeriodEnd) {
  const PrescalerCase& c = GetParam();
  start(0, 0, 63999, 32000);
  advance_to(micros(200));
  reprogram(0, 4, 39999, 20000, c.mask);
  EXPECT_EQ(r(sl(0, R::PSC)), 4u);
  EXPECT_EQ((r(sl(0, R::FPC)) >> 8) & 0xF, 4u);
  EXPECT_EQ(out(0).period, millis(1));
  EXPECT_EQ(r(sl(0, R::TIMER)), 12800u);  // 200 us at 64 MHz: still the old prescaler
  advance_to(millis(1));
  EXPECT_EQ(out(0).period, c.period_after);
  EXPECT_EQ(out(0).high, c.period_after / 2);
  EXPECT_TRUE(out(0).level_at(millis(1) + c.period_after / 2));
  EXPECT_FALSE(out(0).level_at(millis(1) + c.period_after / 2 - 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, Ccu4Prescaler, ::testing::ValuesIn(kPrescaler),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Ccu4Test, ClearedRequestDoesNotTransfer) {
  start(0, 0, 63999, 64000);
  reprogram(0, 0, 63999, 0, 0x1);
  w(R::GCSC, 0x1);
  EXPECT_EQ(r(R::GCST), 0u);
  advance_to(millis(3));
  EXPECT_EQ(r(sl(0, R::CR)), 64000u);
  EXPECT_EQ(out(0), Waveform::constant(false));
}

TEST_F(Ccu4Test, StoppingCarriesOutPendingTransfer) {
  start(0, 0, 63999, 64000);
  reprogram(0, 0, 999, 500, 0x1);
  advance_to(micros(100));
  w(sl(0, R::TCCLR), 1);
  EXPECT_EQ(r(sl(0, R::PR)), 999u);
  EXPECT_EQ(r(R::GCST), 0u);
}

// --- running, stopping, idle ---------------------------------------------------

TEST_F(Ccu4Test, CountsOnlyOutOfIdleWithThePrescalerRunning) {
  w(sl(0, R::PRS), 63999);
  w(sl(0, R::CRS), 32000);
  w(R::GCSS, 0x1);
  w(sl(0, R::TCSET), 1);  // running, but idle and the prescaler stopped
  EXPECT_EQ(r(R::GSTAT), 0xFu);
  advance_to(micros(100));
  EXPECT_EQ(r(sl(0, R::TIMER)), 0u);
  EXPECT_FALSE(ccu.counting(0));
  w(R::GIDLC, 0x1);  // out of idle, prescaler still stopped
  advance_to(micros(200));
  EXPECT_EQ(r(sl(0, R::TIMER)), 0u);
  w(R::GIDLC, 0x100);
  EXPECT_EQ(r(R::GSTAT), 0x10Eu);
  EXPECT_TRUE(ccu.counting(0));
  ASSERT_TRUE(out(0).periodic);
  EXPECT_TRUE(out(0).level_at(micros(200) + 32000 * kTick));  // aligned to the actual start
  EXPECT_FALSE(out(0).level_at(micros(200) + 32000 * kTick - 1));
  advance_to(micros(300));
  EXPECT_EQ(r(sl(0, R::TIMER)), 6400u);
  w(R::GIDLS, 0x1);  // back to idle: the count stops
  advance_to(micros(400));
  EXPECT_EQ(r(sl(0, R::TIMER)), 6400u);
}

TEST_F(Ccu4Test, StopHoldsCountAndOutputRestartContinues) {
  start(0, 0, 63999, 32000);
  advance_to(micros(600));  // count 38400: output active (high)
  w(sl(0, R::TCCLR), 1);
  EXPECT_EQ(r(sl(0, R::TCST)) & 1u, 0u);
  EXPECT_EQ(out(0), Waveform::constant(true));
  advance_to(micros(900));
  EXPECT_EQ(r(sl(0, R::TIMER)), 38400u);
  w(sl(0, R::TCSET), 1);
  // Next rise: 64000 - 38400 counts to the wrap, then 32000 more.
  const Time rise = micros(900) + (64000 - 38400 + 32000) * kTick;
  EXPECT_FALSE(out(0).level_at(rise - 1));
  EXPECT_TRUE(out(0).level_at(rise));
  w(sl(0, R::TCCLR), 0x3);  // stop and clear
  EXPECT_EQ(r(sl(0, R::TIMER)), 0u);
}

TEST_F(Ccu4Test, TimerWrittenAbovePeriodRunsToOverflow) {
  start(0, 0, 999, 500);
  w(sl(0, R::TIMER), 65000);
  advance_to(535 * kTick);
  EXPECT_EQ(r(sl(0, R::TIMER)), 65535u);
  advance_to(536 * kTick);
  EXPECT_EQ(r(sl(0, R::TIMER)), 0u);
  EXPECT_TRUE(out(0).periodic);
  EXPECT_TRUE(out(0).level_at(536 * kTick + 500 * kTick));
}

// PCLK halves at 250 us (count 16000): the rest of the count runs at 32 MHz.
TEST_F(Ccu4Test, ClockChangeRetimesFromTheMoment) {
  start(0, 0, 63999, 32000);
  advance_to(micros(250));
  ctx.set_clocks(16'000'000, 32'000'000);
  EXPECT_EQ(r(sl(0, R::TIMER)), 16000u);
  EXPECT_EQ(out(0).period, millis(2));
  const Time rise = micros(250) + 16000 * 2 * kTick;
  EXPECT_FALSE(out(0).level_at(rise - 1));
  EXPECT_TRUE(out(0).level_at(rise));
  EXPECT_EQ(lines_with("pwm:").back(), "[    0.000250] pwm: PWM1 500.00 Hz 50.00 %");
}

TEST_F(Ccu4Test, PassiveLevelChangeAppliesAtOnce) {
  start(0, 0, 63999, 64000);
  EXPECT_EQ(out(0), Waveform::constant(false));
  w(sl(0, R::PSL), 1);
  EXPECT_EQ(out(0), Waveform::constant(true));
}

// --- the guest's mistakes --------------------------------------------------------

TEST_F(Ccu4Test, GatedModuleIgnoresWrites) {
  ctx.set_gated_mask(static_cast<uint32_t>(Gate::CCU40));
  w(sl(0, R::PRS), 100);
  EXPECT_EQ(r(sl(0, R::PRS)), 0u);
  ASSERT_EQ(lines_with("guest:").size(), 1u);
  EXPECT_NE(lines_with("guest:")[0].find("gated"), std::string::npos);
}

TEST_F(Ccu4Test, UnmodelledFeaturesReportedOnce) {
  w(sl(0, R::TC), 0x1);
  w(sl(0, R::TC), 0x1);
  w(sl(1, R::INTE), 0x4);
  w(sl(1, R::CMC), 0x10);
  w(R::GCTRL, 0x0000C001);  // the multi-channel action and a bit the model has no field for
  w(R::GCTRL, 0x00000001);
  const auto g = lines_with("guest:");
  ASSERT_EQ(g.size(), 4u);
  EXPECT_NE(g[0].find("CC40 centre-aligned"), std::string::npos) << g[0];
  EXPECT_NE(g[1].find("CC41 interrupts"), std::string::npos) << g[1];
  EXPECT_NE(g[3].find("GCTRL bits 0x00000001"), std::string::npos) << g[3];
  EXPECT_EQ(r(sl(1, R::INTE)), 0x4u);  // stored all the same
  EXPECT_EQ(r(R::GCTRL), 0u);          // only bits 15:14 are kept
  w(R::GCTRL, 0x0000C000);
  EXPECT_EQ(r(R::GCTRL), 0xC000u);
}

TEST_F(Ccu4Test, ReadOnlyAndReservedWords) {
  w(sl(0, R::PR), 5);
  EXPECT_EQ(r(sl(0, R::PR)), 0u);
  EXPECT_EQ(r(0x40), 0u);
  EXPECT_EQ(r(0x40), 0u);
  EXPECT_EQ(r(R::MIDR), Ccu4::kMidr);
  EXPECT_EQ(lines_with("guest:").size(), 2u);
}

TEST_F(Ccu4Test, ResetStopsEverything) {
  start(0, 0, 63999, 32000);
  reprogram(0, 0, 63999, 0, 0x1);
  EXPECT_FALSE(ctx.events.empty());
  ccu.reset();
  EXPECT_TRUE(ctx.events.empty());
  EXPECT_EQ(out(0), Waveform::constant(false));
  EXPECT_EQ(r(R::GSTAT), 0xFu);
  EXPECT_EQ(r(sl(0, R::TCST)), 0u);
}

}  // namespace
}  // namespace sim
