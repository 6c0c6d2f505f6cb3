// Bounded reads for the end-to-end tests; see read_until.h.
#include "read_until.h"

#include <poll.h>
#include <unistd.h>

namespace fwtest {

std::string read_until(int fd, const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound,
                       std::string got) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done(got) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in 20 ms slices so that the deadline is checked again even when nothing arrives.
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    // 0 is the other end closing; a terminal can report that as an error instead, so both end the
    // loop.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string read_until(int fd, const std::string& want, std::chrono::milliseconds bound, std::string got) {
  // `find` of an empty string succeeds at once, so an empty `want` is ruled out first.
  return read_until(
      fd, [&want](const std::string& g) { return !want.empty() && g.find(want) != std::string::npos; }, bound,
      std::move(got));
}

}  // namespace fwtest
