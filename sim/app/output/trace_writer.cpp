#include "output/trace_writer.h"

#include <cstdio>

#include "output/output_error.h"

namespace app {

void TraceWriter::attach(Loop& loop, uint32_t mask) {
  loop_ = &loop;
  auto& trace = loop.board().context().trace;
  for (int c = 0; c < static_cast<int>(sim::TraceCat::Count); ++c)
    if (mask & (1u << c)) trace.enable(static_cast<sim::TraceCat>(c));
  trace.set_sink([this](sim::TraceCat c, sim::Time, const std::string& line) {
    Output& o = out();
    if (o.failed()) return;
    if (!o.write(line) || !o.write("\n")) {
      end_on_write_error(*loop_, o);
      return;
    }
    if (c == sim::TraceCat::Fault && &o == &stderr_) fault_on_stderr_ = true;
  });
}

// Flushed, not closed: a run of --scenario writes one trace across the
// loops of its scenarios.
void TraceWriter::close() {
  file_.flush();
  stderr_.flush();
}

void TraceWriter::finish(Ending& ending) {
  finish_on_write_error(ending, file_, &said_);
  finish_on_write_error(ending, stderr_, &said_);
}

}  // namespace app
