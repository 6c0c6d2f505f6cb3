// One run of bridgeterm-sim: the board, its console, the pacer, traces,
// waveform and checks, from loading the image to the exit status.
#pragma once

#include <string>

#include "options.h"

namespace app {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;  // --expect, --fail-text, no prompt
constexpr int kExitUsage = 2;        // usage error, image or output file unusable
constexpr int kExitFault = 3;        // the firmware stopped in a fault or a handler's endless loop

int run_session(const Options& options);

// ../firmware/bridgeterm.elf next to the running program.
std::string default_image_path();

}  // namespace app
