// The figures --stats prints at exit.
#pragma once

#include <cstdint>
#include <string>

#include "board.h"

namespace app {

struct RunFigures {
  sim::BoardStats board;
  double wall_seconds = 0;  // the whole run, start to end
  uint32_t stack_size = 1024;
};

// Stack size of the image: its `stack_size` symbol, else 1 KB.
uint32_t image_stack_size(const sim::Board& board);

std::string format_stats(const RunFigures& f);

}  // namespace app
