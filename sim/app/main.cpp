// bridgeterm-sim: runs the firmware image on the simulated board and
// connects its console to the user.
#include <cstdio>

#include "options.h"
#include "session.h"

int main(int argc, char** argv) {
  app::Options options;
  std::string error;
  switch (app::parse_options(argc, argv, options, &error)) {
    case app::ParseResult::Help:
      std::fputs(app::usage_text().c_str(), stdout);
      return app::kExitOk;
    case app::ParseResult::Version:
      std::fputs(app::version_text().c_str(), stdout);
      return app::kExitOk;
    case app::ParseResult::Error:
      std::fprintf(stderr, "bridgeterm-sim: %s (see --help)\n", error.c_str());
      return app::kExitUsage;
    case app::ParseResult::Run:
      break;
  }
  return app::run_session(options);
}
