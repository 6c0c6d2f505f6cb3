// Times on the command line, read exactly into the board's clock: a
// decimal number of seconds or milliseconds becomes whole picoseconds
// without passing through floating point, so that the whole range of the
// clock is usable and a value is never silently cut short.
//
// The clock counts picoseconds in 64 bits.  Its last value stands for
// "never", so the longest time it holds is 2^64 - 2 ps, a little over
// 213 days.  A digit below the picosecond is rounded to the nearest one;
// a value that is not zero but below one picosecond is refused, since the
// board would take it as no time at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/sim_time.h"

namespace app {

// The longest time the board's clock holds.
constexpr sim::Time kLongestTime = sim::kNever - 1;

enum class DurationError : uint8_t { NotDecimal, TooLong, BelowResolution };

// `text` in units of `unit` picoseconds (sim::kPicosPerSecond,
// sim::kPicosPerMilli): digits with an optional fraction and exponent; no
// sign, no hex, no spaces.
std::optional<sim::Time> parse_duration(std::string_view text, sim::Time unit, DurationError* error);

// `t` in units of `unit`, exactly: "15", "0.5", "18446744.073709551614".
std::string format_duration(sim::Time t, sim::Time unit);

// t + d, or sim::kNever when that is past what the clock holds.
constexpr sim::Time time_after(sim::Time t, sim::Time d) { return d >= sim::kNever - t ? sim::kNever : t + d; }

}  // namespace app
