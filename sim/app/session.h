// One run of bridgeterm-sim: the board and the attachments around it on
// one event loop, from loading the image to the exit status.
#pragma once

#include <string>

#include "loop/attachment.h"
#include "options.h"

namespace app {

int run_session(const Options& options);

// ../firmware/bridgeterm.elf next to the running program.
std::string default_image_path();

}  // namespace app
