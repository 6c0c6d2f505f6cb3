// printf into a std::string, for report and message lines.
#pragma once

#include <string>

namespace sim {

// The whole text, however long it comes out.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sim
