// --run-for as an attachment: the run ends, with status 0, when the
// board's time reaches the limit; no slice runs past it.
#pragma once

#include "loop/attachment.h"
#include "loop/loop.h"

namespace app {

class TimeLimit : public Attachment {
 public:
  TimeLimit(Loop& loop, sim::Time end) : loop_(loop), end_(end) {}

  sim::Time before_slice(sim::Time now) override {
    if (now >= end_) loop_.end(kExitOk);
    return end_;
  }

 private:
  Loop& loop_;
  sim::Time end_;
};

}  // namespace app
