/*
 * Turns an Output's kept write error into the run's message and status.
 */
#include "output/output_error.h"

#include <cstdio>

namespace app {

void end_on_write_error(Loop& loop, const Output& out) {
  if (out.failed() && !loop.ending()) loop.end(kExitOutput, message(out.error()));
}

void finish_on_write_error(Ending& ending, const Output& out, bool* said) {
  if (!out.failed()) return;
  // A reason already in the ending's report is not printed again.
  if (!*said && ending.report.find(out.error()) == std::string::npos) std::fputs(message(out.error()).c_str(), stderr);
  *said = true;
  if (ending.status == kExitOk) ending.status = kExitOutput;
}

}  // namespace app
