// The board's history on the loop (board/history.h): snapshots taken
// between slices, the inputs of the history made again at their moments
// while the board runs on from a moment in the past, and going back,
// which every attachment hears of (Attachment::board_restored()).
#pragma once

#include <string>

#include "board/history.h"
#include "loop/attachment.h"
#include "loop/loop.h"

namespace app {

class TimeMachine : public Attachment {
 public:
  TimeMachine(Loop& loop, sim::History& history) : loop_(loop), history_(history) {}

  sim::History& history() { return history_; }

  // In the past: the inputs due now made again; the slice ends at the
  // next one's time.
  sim::Time before_slice(sim::Time now) override;
  void after_slice(const Slice& slice) override;

  // Puts the board at `to` and tells every attachment; false with the
  // reason when it cannot.
  bool go_to(const sim::Moment& to, std::string* error);

  // A debugger going backwards (History::step_back(), continue_back()),
  // every attachment told.  Went: the board went back to where it says.
  // AtStart: nothing before (continue_back() put the board at the start).
  // Failed: the run did not come back the way it went (`error` says how).
  enum class Back : uint8_t { Went, AtStart, Failed };
  Back step_back(std::string* error);
  Back continue_back(sim::DebugStop* stop, std::string* error);
  // A run forward from a moment in the past on the debugger's own paths
  // (a step): the inputs due where the board stands made first.
  void make_due() { history_.make_due(); }

  // Snapshot files (record/snapshot_file.h): the board as it stands saved
  // to `path`, or restored from it as an input of the history (every
  // attachment told).  False with a one-line message.
  bool save_snapshot(const std::string& path, std::string* error);
  bool restore_snapshot(const std::string& path, std::string* error);

 private:
  Back told(bool went, const std::string& error);

  Loop& loop_;
  sim::History& history_;
  bool was_due_ = false;  // an input of the history was due: the instruction stop is its
};

}  // namespace app
