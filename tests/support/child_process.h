// A program run as a child process the way users and CI scripts run it:
// arguments, text on stdin (or /dev/null), stdout and stderr collected, the
// exit status.  A child still running after kChildGuard is killed and the
// test fails, so that a stuck program reports instead of hanging the suite.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

// Not a measurement: only a guard against a hang.
inline constexpr auto kChildGuard = std::chrono::seconds(120);

struct Outcome {
  int status = -1;  // exit status; 128 + n when killed by signal n
  std::string out;
  std::string err;
};

// The exit status of a waitpid() status word: 128 + n for signal n.
int decode_status(int wait_status);

// Runs argv[0] with the arguments, `input` on stdin (or /dev/null), and
// collects stdout and stderr.
Outcome run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt);

}  // namespace fwtest
