#include "cli/duration.h"

#include <algorithm>

namespace app {

namespace {

// Exponents past these make any non-zero value too long or too small.
constexpr long kExponentBound = 1000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 10^n for the picosecond units (1, 10, ..., 10^12).
int decimal_places(sim::Time unit) {
  int n = 0;
  while (unit >= 10 && unit % 10 == 0) {
    unit /= 10;
    ++n;
  }
  return n;
}

}  // namespace

std::optional<sim::Time> parse_duration(std::string_view text, sim::Time unit, DurationError* error) {
  // Significant digits, and the power of ten that scales them to picoseconds.
  std::string digits;
  long scale = decimal_places(unit);
  size_t i = 0;
  size_t mantissa_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i, ++mantissa_digits) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i, ++mantissa_digits) {
      digits += text[i];
      --scale;
    }
  }
  if (mantissa_digits == 0) {
    *error = DurationError::NotDecimal;
    return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || !is_digit(text[i])) {
      *error = DurationError::NotDecimal;
      return std::nullopt;
    }
    long exponent = 0;
    for (; i < text.size() && is_digit(text[i]); ++i)
      exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentBound);
    scale += negative ? -exponent : exponent;
  }
  if (i != text.size()) {
    *error = DurationError::NotDecimal;
    return std::nullopt;
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return sim::Time{0};
  digits.erase(0, first);

  // Whole picoseconds: the digits down to the point `scale` sets, then one
  // more for rounding.
  const long whole_digits = static_cast<long>(digits.size()) + scale;
  if (whole_digits > 20) {
    *error = DurationError::TooLong;
    return std::nullopt;
  }
  unsigned __int128 ps = 0;
  for (long d = 0; d < whole_digits; ++d) ps = ps * 10 + (d < static_cast<long>(digits.size()) ? digits[d] - '0' : 0);
  const bool round_up =
      whole_digits >= 0 && whole_digits < static_cast<long>(digits.size()) && digits[whole_digits] >= '5';
  if (ps == 0) {
    // Not zero (the digits are), but less than a picosecond.
    *error = DurationError::BelowResolution;
    return std::nullopt;
  }
  if (round_up) ++ps;
  if (ps > kLongestTime) {
    *error = DurationError::TooLong;
    return std::nullopt;
  }
  return static_cast<sim::Time>(ps);
}

std::string format_duration(sim::Time t, sim::Time unit) {
  std::string s = std::to_string(t / unit);
  const int places = decimal_places(unit);
  if (places == 0 || t % unit == 0) return s;
  std::string fraction = std::to_string(t % unit);
  fraction.insert(0, static_cast<size_t>(places) - fraction.size(), '0');
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return s + "." + fraction;
}

}  // namespace app
