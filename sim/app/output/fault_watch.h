// The fault attachment: a slice that ended in a fault (a lock-up, a fault
// handler or another exception handler spinning for ever) ends the run
// with status 3 and the fault lines on stderr, the ones the core traces,
// whether or not the fault category was traced there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "loop/attachment.h"
#include "loop/loop.h"
#include "output/trace_writer.h"

namespace app {

class FaultWatch : public Attachment {
 public:
  FaultWatch(Loop& loop, const TraceWriter& trace) : loop_(loop), trace_(trace) {}
  void after_slice(const Slice& slice) override;
  // While `debugging()` is true a debugger is attached and is told of the
  // fault instead: the run goes on.
  void defer_to(std::function<bool()> debugging) { debugging_ = std::move(debugging); }

 private:
  Loop& loop_;
  const TraceWriter& trace_;
  std::function<bool()> debugging_;
};

// The fault report as the board traces it (cause, registers, stacked
// frame, call chain), or where the core stopped when there is none.
std::vector<std::string> fault_lines(const sim::Board& board);

}  // namespace app
