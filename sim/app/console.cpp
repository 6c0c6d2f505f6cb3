/*
 * Collects the bytes the board sends to its console and passes them to the back end in one write
 * per slice; a failed write, like the user's leaving, ends the loop with kExitOk.
 */
#include "console.h"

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
  if (pending_.empty()) return;
  if (!backend_.write(pending_)) loop_.end(kExitOk);
  pending_.clear();
}

void Console::close() {
  flush();
  backend_.close();
}

}  // namespace app
