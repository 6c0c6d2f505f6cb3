// A session: one run of bridgeterm-sim with the board's console (here, on a
// pseudo-terminal, a TCP socket or the board view's page), the board and
// the attachments around it on one event loop, from loading the image to
// the exit status.  Runs of --scenario are played by scenario_play.h.
#pragma once

#include <string>

#include "loop/attachment.h"
#include "options.h"

namespace app {

int run_session(const Options& options);

// ../firmware/bridgeterm.elf next to the running program.
std::string default_image_path();

}  // namespace app
