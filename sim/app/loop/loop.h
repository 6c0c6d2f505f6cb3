// The host side's one event loop: an io_context for every socket,
// descriptor and timer, and the scheduler that runs the board in slices
// between them, flat out or paced to the wall clock.  Attachments
// (attachment.h) plug in; a session or a scenario's run only wires them.
//
// One thread.  A slice runs the board up to the earliest time an attachment
// asked for, at most slice_length() of the speed (flat out, as long as
// next_flat_out_slice() makes it); a paced run then waits on the io_context
// until the wall clock has caught up.  While an attachment holds the board
// the loop only serves I/O.
#pragma once

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <vector>

#include "board/board.h"
#include "loop/attachment.h"
#include "loop/loop_speed.h"

namespace app {

class Loop {
 public:
  Loop(boost::asio::io_context& io, sim::Board& board, LoopSpeed speed);
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Attachments are asked in the order they were added; they outlive run().
  void add(Attachment& attachment);

  // Runs slices until an attachment ends the run, then closes and
  // finishes every attachment, prints the report and returns the ending.
  Ending run();

  boost::asio::io_context& io() { return io_; }
  sim::Board& board() { return board_; }

  // Asks the run to end; the first request wins.  Takes effect after
  // the slice (or the handler) it came in.
  void end(int status, std::string report = {});
  bool ending() const { return ended_; }

  // Ends the running slice at the board's next event (from a board
  // listener); async-signal-safe.
  void interrupt() { interrupted_ = 1; }

  LoopSpeed speed() const { return speed_; }
  // From now on; pacing counts afresh from the present moment.
  void set_speed(LoopSpeed speed);

  // Runs the board now with `run`, as one slice (every attachment's
  // after_slice() sees it), even while the board is held: a debugger's
  // single step.  Returns why the board stopped.
  sim::StopReason run_now(const std::function<sim::StopReason(sim::Board&)>& run);

  // Power-on reset of the board; every attachment hears of it.
  void reset_board();
  // The board was restored to an earlier moment or a snapshot (by whoever
  // did it, between slices): every attachment hears of it, and pacing
  // counts afresh from there.
  void board_restored();

  // Whether the board has run at all, and the wall time since it first did
  // (up to the end once the run ended).
  bool started() const { return started_; }
  double wall_seconds() const;

 private:
  using Clock = std::chrono::steady_clock;

  bool held() const;
  void mark_started();
  sim::Time gather_deadline();
  void run_slice(sim::Time until);
  void finish_slice(sim::Time start, sim::StopReason reason);
  void wait_for_wall_clock();

  boost::asio::io_context& io_;
  sim::Board& board_;
  LoopSpeed speed_;
  sim::Time flat_out_slice_ = kLongestSlice;
  unsigned speed_changes_ = 0;
  WallClock clock_;
  std::vector<Attachment*> attachments_;

  volatile sig_atomic_t interrupted_ = 0;
  bool ended_ = false;
  Ending ending_;
  bool started_ = false;
  bool was_held_ = false;
  Clock::time_point wall_start_{};
  Clock::time_point wall_end_{};
};

}  // namespace app
