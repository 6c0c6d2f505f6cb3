// The fault attachment: a slice that ended in a fault (a lock-up, a fault
// handler or another exception handler spinning for ever) ends the session
// with status 3 and the fault lines on stderr, the ones the core traces,
// whether or not the fault category was traced there.
#pragma once

#include <string>
#include <vector>

#include "attachment.h"
#include "loop.h"
#include "trace_writer.h"

namespace app {

class FaultWatch : public Attachment {
 public:
  FaultWatch(Loop& loop, const TraceWriter& trace) : loop_(loop), trace_(trace) {}
  void after_slice(const Slice& slice) override;

 private:
  Loop& loop_;
  const TraceWriter& trace_;
};

// The fault lines as the core traces them: the fault (or lock-up), or,
// when that is the first sign of trouble, the handler's endless loop the
// core sits in.
std::vector<std::string> fault_lines(const sim::Board& board);

}  // namespace app
