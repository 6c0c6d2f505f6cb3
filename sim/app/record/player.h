// --replay FILE: a recording (recording.h) made again on the board.  Each
// record is made at its moment: the run stops there, and the board must
// stand exactly where the recorded one stood (its time and the
// instructions retired); at the end record, the console, the pins and the
// bridges must show what they showed.  The first place where the board
// differs is the divergence: the replay ends there with status 1, or,
// with `force`, goes on (each record made at its time, or at once when
// the board is past it) and names it at the end.
//
// A recording cut short ends where its last record is.  With a debugger
// or a page attached (`hold_at_end`) the replay holds the board there
// instead of ending the session.  An input from anywhere else (a key typed
// in the page, a failure injected, a register written; not a debugger's
// fault handling, which changes how the core stops only) makes the run its
// own: the replay stops there, and the session goes on as a live one.
#pragma once

#include <string>

#include "loop/attachment.h"
#include "loop/loop.h"
#include "record/recording.h"
#include "record/time_machine.h"

namespace app {

class Player : public Attachment {
 public:
  Player(Loop& loop, TimeMachine& machine, record::Recording recording, std::string file, bool force, bool hold_at_end);

  bool holds_board() const override { return at_end_ && hold_at_end_; }
  sim::Time before_slice(sim::Time now) override;
  void finish(Ending& ending) override;

  // Every record is made: the board stands at the recording's end.
  bool at_end() const { return at_end_; }
  // The first divergence, "FILE:LINE: what"; empty while there is none.
  const std::string& divergence() const { return divergence_; }

 private:
  void heard(const sim::History::Change& c);
  bool make(const record::Record& r);
  void diverged(const record::Record& r, const std::string& what);
  void reach_end();

  Loop& loop_;
  TimeMachine& machine_;
  record::Recording recording_;
  std::string file_;
  bool force_;
  bool hold_at_end_;
  size_t next_ = 0;
  bool at_end_ = false;
  bool making_ = false;
  bool own_way_ = false;  // an input from elsewhere took the run over
  std::string divergence_;
};

}  // namespace app
