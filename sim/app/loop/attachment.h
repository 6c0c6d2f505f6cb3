// What plugs into the host side's one event loop (loop.h): the console and
// its back ends, the typist, the checks on the output, the trace and
// waveform writers, a debugger, a browser view, a scenario runner.
//
// The loop runs the board in slices.  Around each slice it asks every
// attachment, in the order they were added:
//
//   holds_board()     before a slice: true keeps the board halted.  No slice
//                     runs and no simulated time passes until no attachment
//                     holds it any more; the loop serves I/O meanwhile.
//   before_slice(t)   at the board's present time t: act on what is due now
//                     (type a character, inject a device failure) and return
//                     the simulated time of the next thing to do.  The slice
//                     ends there (at the core's first stop at or after it);
//                     kNever when nothing is due.  A time not after `t`
//                     asks to be called again at once, after a slice of one
//                     picosecond: a poll, not a way to idle.
//   after_slice(s)    what the slice did: from when to when, and why the
//                     board stopped (time, a condition, a breakpoint, a
//                     fault).  Output produced meanwhile goes out here.
//
// Between slices, every handler that is ready on the loop's io_context runs
// (sockets, descriptors, timers): that is where an attachment's own I/O
// lives.  What happens inside a slice (a console byte, a pin edge, a bridge
// change) reaches an attachment through the board's listeners, which it
// registers itself; Loop::interrupt() from there ends the slice at that
// event.  Loop::end() asks the run to end with an exit status and a
// report; the first request wins and takes effect after the slice it came
// in.  At the end every attachment gets close() (give back the terminal,
// sockets, files), then the report is printed, then finish() (last words,
// figures, a worse status).
//
// A small example, an attachment that stops the run after a given
// simulated time (the whole of --run-for):
//
//   class TimeLimit : public app::Attachment {
//    public:
//     TimeLimit(app::Loop& loop, sim::Time end) : loop_(loop), end_(end) {}
//     sim::Time before_slice(sim::Time now) override {
//       if (now >= end_) loop_.end(app::kExitOk);
//       return end_;
//     }
//    private:
//     app::Loop& loop_;
//     sim::Time end_;
//   };
//
//   app::Loop loop(io, board, app::LoopSpeed::flat_out());
//   TimeLimit limit(loop, sim::seconds(2));
//   loop.add(limit);
//   return loop.run().status;
//
// A debugger holds the board while it is stopped, lets it go on `continue`,
// stops it again from after_slice() when the slice ended at a breakpoint,
// and single-steps it with Loop::run_now() while holding it.  The loop
// looks at holds_board() again after every handler, so a packet that lets
// the board go takes effect at once; keys typed while it is held wait in
// the typist.  A view that pauses and resumes the board does the same;
// Loop::set_speed() changes the speed (LoopSpeed::realtime(10), flat_out()),
// Loop::reset_board() resets it, Typist::type() types into the console, and
// a console of its own is a ConsoleBackend (console_backend.h) behind a
// ConsoleAttachment.  A scenario acts in before_slice() at the times it
// returns and ends the run with its verdict through Loop::end().
#pragma once

#include <string>

#include "board/board.h"

namespace app {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitCheckFailed = 1;  // --expect, --fail-text, no prompt
constexpr int kExitUsage = 2;        // usage error, image or output file unusable
constexpr int kExitFault = 3;        // the firmware stopped in a fault or a handler's endless loop
constexpr int kExitOutput = 4;       // an output could not be written (a full disk, a closed pipe)

// One slice of board time, as after_slice() sees it.
struct Slice {
  sim::Time start = 0;
  sim::Time end = 0;
  sim::StopReason reason = sim::StopReason::TimeReached;
};

// How the loop's run ends: its exit status and what it says on stderr once the
// console has been given back (whole lines, see app::message()).
struct Ending {
  int status = kExitOk;
  std::string report;
};

class Attachment {
 public:
  virtual ~Attachment() = default;

  // Once, when the loop starts, before the first slice.
  virtual void start() {}
  virtual bool holds_board() const { return false; }
  virtual sim::Time before_slice(sim::Time now) {
    (void)now;
    return sim::kNever;
  }
  virtual void after_slice(const Slice& slice) { (void)slice; }
  // The board went through a power-on reset (Loop::reset_board()):
  // simulated time starts again at 0.
  virtual void board_reset() {}
  // The board was put back to an earlier moment of its run, or to a
  // snapshot (Loop::board_restored()): time, the console's output and
  // everything else are as they were then, and what an attachment noted
  // since may lie ahead of the board now.
  virtual void board_restored() {}
  virtual void close() {}
  // `ending` as requested; an attachment may make the status worse and
  // print its own lines.
  virtual void finish(Ending& ending) { (void)ending; }
};

// "bridgeterm-sim: TEXT\n", the program's own line on stderr.
std::string message(const std::string& text);

}  // namespace app
