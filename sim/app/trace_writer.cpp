/*
 * Copies the board's trace lines to stderr or a file, remembering when a fault line reached stderr
 * so that a fault report need not print it twice.
 */
#include "trace_writer.h"

#include <cerrno>
#include <cstring>

namespace app {

bool TraceWriter::open(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  file_.reset(std::fopen(path.c_str(), "w"));
  if (!file_) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  out_ = file_.get();
  return true;
}

void TraceWriter::attach(sim::Board& board, uint32_t mask) {
  auto& trace = board.context().trace;
  for (int c = 0; c < static_cast<int>(sim::TraceCat::Count); ++c)
    if (mask & (1u << c)) trace.enable(static_cast<sim::TraceCat>(c));
  // The sink keeps `this`, so the writer must stay alive and in place while the board can trace.
  trace.set_sink([this](sim::TraceCat c, sim::Time, const std::string& line) {
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    if (c == sim::TraceCat::Fault && out_ == stderr) fault_on_stderr_ = true;
  });
}

void TraceWriter::close() {
  // Only flushes: the stream stays open until the writer is destroyed.
  if (file_) std::fflush(file_.get());
}

}  // namespace app
