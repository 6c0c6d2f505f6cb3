// The terminal side of the benchmarks: boot the image, type lines at the
// pace the firmware takes them, wait for output.
#include <cstdio>
#include <cstdlib>

#include "bench.h"

namespace bench {

const std::string_view kHelpTail =
    "---------------------------------------------------------------------------------------------------\r\n>";
const std::string_view kBannerTail = "please enter '?' or 'help'\r\n\r\n>";

Shell::Shell(const std::string& elf, sim::BoardOptions opts) : board_(opts) {
  std::string err;
  if (!board_.load_elf(elf, &err)) {
    fprintf(stderr, "bridgeterm-bench: %s\n", err.c_str());
    exit(1);
  }
}

bool Shell::wait_output_tail(std::string_view tail, sim::Time timeout) {
  const auto reason = board_.run_until(
      [&] {
        const std::string& out = board_.console_output();
        return out.size() >= tail.size() && std::string_view(out).substr(out.size() - tail.size()) == tail;
      },
      timeout);
  return reason == sim::StopReason::Condition;
}

void Shell::boot() {
  board_.reset();
  if (!wait_output_tail(kBannerTail, sim::millis(200))) {
    fprintf(stderr, "bridgeterm-bench: no banner within 200 ms of simulated time (output so far: %zu bytes)\n",
            board_.console_output().size());
    exit(1);
  }
}

void Shell::type(std::string_view text) {
  for (char c : text) {
    board_.console_send(std::string_view(&c, 1));
    board_.run_for(sim::millis(15));
  }
}

void Shell::command(std::string_view line, sim::Time quiet) {
  type(line);
  board_.console_send("\r");
  // Quiet: no new byte on the transmit line for `quiet` of simulated time.
  for (;;) {
    const size_t before = board_.console_output().size();
    board_.run_for(quiet);
    if (board_.console_output().size() == before && board_.console_idle()) return;
  }
}

}  // namespace bench
