/*
 * Keeps the terminal's output and last byte time. reset() clears both and clear() the output
 * alone, while send() and on_byte() do nothing.
 */
#include "console_terminal.h"

namespace sim {

ConsoleTerminal::ConsoleTerminal(Context& ctx, uint32_t baud) : ctx_(ctx), baud_(baud) {}
void ConsoleTerminal::reset() { output_.clear(); last_byte_time_ = 0; }
void ConsoleTerminal::send(std::string_view) {}
bool ConsoleTerminal::idle() const { return true; }
void ConsoleTerminal::clear() { output_.clear(); }
void ConsoleTerminal::on_byte(std::function<void(uint8_t, Time)>) {}

}  // namespace sim
