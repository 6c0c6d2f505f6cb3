// The figures --stats prints at exit, and the attachment that prints them.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "loop/attachment.h"
#include "loop/loop.h"

namespace app {

struct RunFigures {
  sim::BoardStats board;
  double wall_seconds = 0;  // the whole run, start to end
  uint32_t stack_size = 1024;
};

// Stack size of the image: its `stack_size` symbol, else 1 KB.
uint32_t image_stack_size(const sim::Board& board);

std::string format_stats(const RunFigures& f);

// Prints the figures of the run on stderr as the run's last words.
class StatsReport : public Attachment {
 public:
  explicit StatsReport(Loop& loop) : loop_(loop) {}
  void finish(Ending& ending) override;

 private:
  Loop& loop_;
};

}  // namespace app
