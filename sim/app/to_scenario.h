// bridgeterm-sim --replay FILE --to-scenario OUT.yaml: a recorded session
// made into a scenario file (docs/user/scenarios.md), so that an odd
// session becomes a regression test.  The recording is replayed on the
// board first, checked as --replay checks it; then every input of the
// history that stands (what a return to an earlier moment dropped is left
// out) becomes a step at its moment (`at`, exact to the picosecond),
// after a check of what the console printed since the input before it,
// and the end checks the rest of the output and both bridges.
//
// Console bytes become `paste`, failures `set-diag` and `set-rev`, the
// devices `bridges`, line faults `uart-break` and `uart-framing-error`, a
// debugger's memory writes `write-memory`, resets `reset`.  A debugger's
// fault handling is left out (a scenario takes each fault as the core
// does); a register write, a bus access, a call, a dropped fault or a
// snapshot restored has no step, and the file is refused naming the line.
#pragma once

#include "options.h"

namespace app {

int write_scenario_of_replay(const Options& options);

}  // namespace app
