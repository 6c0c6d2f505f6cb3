// Reading what a program under test writes to a socket, a pipe or a
// terminal, with a bounded wait.  The bound is a guard against a hang, not
// a measurement.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace fwtest {

// Reads from `fd`, appending to `got`, until `done(got)`, the other end
// closes, or `bound` has passed; returns everything read.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound,
                       std::string got = {});
// The same until `want` has come (an empty `want`: until the close or the bound).
std::string read_until(int fd, const std::string& want, std::chrono::milliseconds bound, std::string got = {});

}  // namespace fwtest
