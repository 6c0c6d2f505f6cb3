// The trace attachment: the board's trace lines of the chosen categories,
// one per line, on stderr or in a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "attachment.h"
#include "board.h"

namespace app {

class TraceWriter : public Attachment {
 public:
  // Opens `path` for writing (empty: stderr) before the board exists, so
  // that an unwritable file is a usage error.
  bool open(const std::string& path, std::string* error);
  // Enables the categories of `mask` (a bit per sim::TraceCat) on the board.
  void attach(sim::Board& board, uint32_t mask);

  // Whether a fault line went to stderr.
  bool fault_on_stderr() const { return fault_on_stderr_; }

  void close() override;

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, std::fclose};
  std::FILE* out_ = stderr;
  bool fault_on_stderr_ = false;
};

}  // namespace app
