// A session: one run of bridgeterm-sim with the board's console (here, on a
// pseudo-terminal, a TCP socket or the board view's page), the board and
// the attachments around it on one event loop, from loading the image to
// the exit status.  Runs of --scenario are played by scenario_play.h.
#pragma once

#include <string>

#include "board/board.h"
#include "loop/attachment.h"
#include "options.h"
#include "record/recording.h"

namespace app {

int run_session(const Options& options);

// ../firmware/bridgeterm.elf next to the running program.
std::string default_image_path();

// What a replay of `r` runs: the image given, else the recorded one when it
// is there, else the default; the board of the recording, as the command
// line's board options change it.
std::string replay_image(const Options& o, const record::Recording& r);
sim::BoardOptions board_options(const Options& o, const record::Recording* replay);
// How the image loaded on `board` and its options differ from what the
// recording was made with, in the words of the command line; empty when
// they do not.
std::string replay_differs(const record::Header& h, const sim::Board& board, const std::string& image);

}  // namespace app
