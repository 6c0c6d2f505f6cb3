// The trace attachment: the board's trace lines of the chosen categories,
// one per line, on stderr or in a file.  A line that cannot be written ends
// the run with kExitOutput and says why.
#pragma once

#include <cstdint>
#include <string>

#include "board/board.h"
#include "loop/attachment.h"
#include "loop/loop.h"
#include "output/output_files.h"

namespace app {

class TraceWriter : public Attachment {
 public:
  // The lines go to `file` (from open_outputs()); without one, to stderr.
  void use(Output file) { file_ = std::move(file); }
  // Enables the categories of `mask` (a bit per sim::TraceCat) on the
  // loop's board.
  void attach(Loop& loop, uint32_t mask);

  // Whether a fault line went to stderr.
  bool fault_on_stderr() const { return fault_on_stderr_; }

  void close() override;
  void finish(Ending& ending) override;

 private:
  Output& out() { return file_.is_open() ? file_ : stderr_; }

  Loop* loop_ = nullptr;
  Output file_;
  Output stderr_{stderr, "the trace to stderr", false};
  bool fault_on_stderr_ = false;
  bool said_ = false;
};

}  // namespace app
