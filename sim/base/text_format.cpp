/*
 * Prints twice: once to measure, then into a string of that size.
 */
#include "base/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

std::string format(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  // The first pass uses up ap; the second reads this copy.
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, again);
  va_end(again);
  return s;
}

}  // namespace sim
