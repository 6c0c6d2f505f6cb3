// bridgeterm-sim: runs the firmware image on the simulated board and
// connects its console to the user.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "loop/terminal.h"
#include "options.h"
#include "scenario_play.h"
#include "session.h"
#include "to_scenario.h"

namespace {

// Writes `text` to stdout: `status`, or kExitOutput when it could not be
// written.
int print(const std::string& text, int status) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return status;
  std::fprintf(stderr, "bridgeterm-sim: cannot write to stdout: %s\n", std::strerror(errno ? errno : EIO));
  return app::kExitOutput;
}

}  // namespace

int main(int argc, char** argv) {
  app::install_stderr_line_ends();
  app::Options options;
  std::string error;
  switch (app::parse_options(argc, argv, options, &error)) {
    case app::ParseResult::Help: return print(app::usage_text(), app::kExitOk);
    case app::ParseResult::Version: return print(app::version_text(), app::kExitOk);
    case app::ParseResult::Error:
      std::fprintf(stderr, "bridgeterm-sim: %s (see --help)\n", error.c_str());
      return app::kExitUsage;
    case app::ParseResult::Run: break;
  }
  if (!options.to_scenario.empty()) return app::write_scenario_of_replay(options);
  return options.scenarios.empty() ? app::run_session(options) : app::play_scenarios(options);
}
