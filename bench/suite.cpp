// Wall time of the whole test suite, as `./bridgeterm test` runs it on this
// machine (set-up check, incremental build, every ctest program).  Reported,
// never held against a target.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "bench.h"

namespace bench {

namespace {
std::string shell_quote(const std::string& s) {
  std::string o = "'";
  for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return o + "'";
}
}  // namespace

void measure_suite(const Options& o, Report& r) {
  if (o.skip_ctest) {
    r.note("ctest_wall_s: skipped (--skip-ctest)");
    return;
  }
  const std::filesystem::path out_dir = std::filesystem::path(o.out).parent_path();
  const std::string log = (out_dir.empty() ? std::filesystem::path(".") : out_dir).string() + "/ctest.log";
  const std::string cmd =
      "cd " + shell_quote(o.repo) + " && ./bridgeterm test >" + shell_quote(log) + " 2>&1 </dev/null";
  const auto t0 = Clock::now();
  const int status = std::system(cmd.c_str());
  const double wall = seconds_since(t0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.add("ctest_wall_s", wall, "s",
        std::string("./bridgeterm test as a subprocess, one run, wall clock (") +
            (code == 0 ? "all passed" : "FAILED, exit " + std::to_string(code)) + "; log " + log + ")");
  r.detail("ctest_exit_status", code);
}

}  // namespace bench
