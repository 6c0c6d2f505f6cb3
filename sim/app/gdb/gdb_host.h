// What the GDB server needs of the session around the board: the console's
// typing, the run's figures, the board's reset as the session does it (so
// that every part of the session hears of it), a run of the board while the
// debugger holds it (a single step, seen by the session as a slice), the
// program's lines on stderr, and the run's history for going backwards.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "record/time_machine.h"

namespace app::gdb {

class Host {
 public:
  virtual ~Host() = default;
  // Console input, paced as the session paces its console's typing: how
  // many of the bytes were queued (the rest found the queue full); nothing
  // when the session's input is scripted and takes no typing.
  virtual std::optional<size_t> type(std::string_view bytes) = 0;
  // The --stats figures of the session so far.
  virtual std::string stats() = 0;
  // Power-on reset of the board.
  virtual void reset_board() = 0;
  // Runs the board with `run` now, though the debugger holds it.
  virtual sim::StopReason run_now(const std::function<sim::StopReason(sim::Board&)>& run) = 0;
  // A line for the program's stderr, about this debugger's connection
  // ("bridgeterm-sim: " and the connection's name go before it).
  virtual void note(const std::string& text) = 0;
  // The run's history, to go back in (reverse execution); nothing where
  // the session keeps none.
  virtual TimeMachine* time_machine() { return nullptr; }
};

}  // namespace app::gdb
