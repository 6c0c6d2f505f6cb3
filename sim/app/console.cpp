#include "console.h"

#include <cstdio>

namespace app {

Console::Console(Loop& loop, ConsoleBackend& backend, std::function<void(std::string_view)> typed)
    : loop_(loop), backend_(backend), typed_(std::move(typed)) {
  loop_.board().on_console_byte([this](uint8_t b, sim::Time) { pending_ += static_cast<char>(b); });
}

void Console::start() {
  backend_.start(ConsoleEvents{[this](std::string_view bytes) { typed_(bytes); },
                               [this] { loop_.end(kExitOk); }});
}

void Console::flush() {
  if (pending_.empty() || !write_error_.empty()) return;
  if (!backend_.write(pending_)) {
    write_error_ = backend_.write_error();
    if (write_error_.empty()) write_error_ = "cannot write the console's output";
    if (!loop_.ending()) loop_.end(kExitOutput, message(write_error_));
  }
  pending_.clear();
}

void Console::close() {
  flush();
  backend_.close();
}

// The last output, written after the end: said here when it failed.
void Console::finish(Ending& ending) {
  if (write_error_.empty()) return;
  if (ending.report.find(write_error_) == std::string::npos) std::fputs(message(write_error_).c_str(), stderr);
  if (ending.status == kExitOk) ending.status = kExitOutput;
}

}  // namespace app
