// bridgeterm-sim --scenario, instead of a session: every scenario file read
// first (a mistake in any is exit status 2 before a board starts), then
// each played on a fresh board by the scenario runner, one after the other; the worst outcome is
// the exit status (a fault 3, a failed step 1, all passed 0) and --junit
// writes one test case per scenario.  --stats prints the figures of each
// scenario's run on stderr as it ends.
#pragma once

#include "options.h"

namespace app {

int play_scenarios(const Options& options);

}  // namespace app
