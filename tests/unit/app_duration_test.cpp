// Times from the command line into the board's picosecond clock: exact
// decimal reading, the clock's limit and its resolution.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/duration.h"

namespace {

using app::DurationError;
using app::kLongestTime;

constexpr sim::Time kS = sim::kPicosPerSecond;
constexpr sim::Time kMs = sim::kPicosPerMilli;

struct DurationCase {
  const char* name;
  const char* text;
  sim::Time unit;
  std::optional<sim::Time> ps;  // the value, or refused with `error`
  DurationError error = DurationError::NotDecimal;
};
void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }

class Duration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Duration, ReadsExactlyOrRefuses) {
  const DurationCase& c = GetParam();
  DurationError e{};
  const std::optional<sim::Time> t = app::parse_duration(c.text, c.unit, &e);
  EXPECT_EQ(t, c.ps) << c.text;
  if (!c.ps) {
    EXPECT_EQ(e, c.error) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Duration,
    ::testing::Values(
        DurationCase{"whole_seconds", "2", kS, 2 * kS}, DurationCase{"fraction", "0.05", kS, 50 * kMs},
        DurationCase{"leading_point", ".5", kMs, 500'000'000}, DurationCase{"trailing_point", "15.", kMs, 15 * kMs},
        DurationCase{"exponent", "1.5e3", kMs, 1500 * kMs}, DurationCase{"negative_exponent", "25e-3", kS, 25 * kMs},
        DurationCase{"zero", "0", kS, 0}, DurationCase{"zero_with_exponent", "0.000e99999", kS, 0},
        // 2^64 - 2 ps, the clock's last time before "never", is accepted to
        // the picosecond; one more is refused.  Doubles lose those digits.
        DurationCase{"the_limit", "18446744.073709551614", kS, kLongestTime},
        DurationCase{"the_limit_in_ms", "18446744073.709551614", kMs, kLongestTime},
        DurationCase{"past_the_limit", "18446744.073709551615", kS, std::nullopt, DurationError::TooLong},
        // 1.9e7 s and 1.9e10 ms wrapped to almost nothing before.
        DurationCase{"run_for_wrap", "1.9e7", kS, std::nullopt, DurationError::TooLong},
        DurationCase{"char_delay_wrap", "1.9e10", kMs, std::nullopt, DurationError::TooLong},
        DurationCase{"huge_exponent", "1e999999999999999999999", kS, std::nullopt, DurationError::TooLong},
        // The picosecond: 1 ps is the least; half a picosecond rounds up
        // from 1.5 ps, but a value below 1 ps is no time at all.
        DurationCase{"one_ps", "1e-12", kS, 1}, DurationCase{"rounds_half_up", "1.5e-9", kMs, 2},
        DurationCase{"rounds_down", "1.49e-12", kS, 1},
        DurationCase{"below_resolution", "0.9e-12", kS, std::nullopt, DurationError::BelowResolution},
        DurationCase{"far_below", "1e-30", kMs, std::nullopt, DurationError::BelowResolution},
        // Decimal only.
        DurationCase{"hex", "0x10", kMs, std::nullopt}, DurationCase{"sign", "+1", kS, std::nullopt},
        DurationCase{"negative", "-1", kS, std::nullopt}, DurationCase{"space", " 1", kS, std::nullopt},
        DurationCase{"empty", "", kS, std::nullopt}, DurationCase{"point_alone", ".", kS, std::nullopt},
        DurationCase{"exponent_without_digits", "1e+", kS, std::nullopt},
        DurationCase{"unit_suffix", "10ms", kMs, std::nullopt}, DurationCase{"infinity", "inf", kS, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DurationFormat, ExactInEitherUnitAndReadBackTheSame) {
  EXPECT_EQ(app::format_duration(15 * kMs, kMs), "15");
  EXPECT_EQ(app::format_duration(100 * kMs, kS), "0.1");
  EXPECT_EQ(app::format_duration(1, kMs), "0.000000001");
  EXPECT_EQ(app::format_duration(kLongestTime, kS), "18446744.073709551614");
  for (const sim::Time t : {sim::Time{0}, sim::Time{1}, 31'250 * sim::Time{3}, kLongestTime}) {
    for (const sim::Time unit : {kS, kMs}) {
      DurationError e{};
      EXPECT_EQ(app::parse_duration(app::format_duration(t, unit), unit, &e), t);
    }
  }
}

// Sums of times saturate at "never" instead of wrapping to the past.
TEST(DurationSum, SaturatesAtNever) {
  EXPECT_EQ(app::time_after(5, 7), 12u);
  EXPECT_EQ(app::time_after(kLongestTime, 0), kLongestTime);
  EXPECT_EQ(app::time_after(kLongestTime, 1), sim::kNever);
  EXPECT_EQ(app::time_after(sim::seconds(1), kLongestTime), sim::kNever);
}

}  // namespace
