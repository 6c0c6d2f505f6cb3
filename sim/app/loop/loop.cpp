#include "loop/loop.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>

#include "loop/terminal.h"

namespace app {

std::string message(const std::string& text) { return "bridgeterm-sim: " + text + "\n"; }

Loop::Loop(boost::asio::io_context& io, sim::Board& board, LoopSpeed speed) : io_(io), board_(board), speed_(speed) {}

void Loop::add(Attachment& attachment) { attachments_.push_back(&attachment); }

void Loop::end(int status, std::string report) {
  if (ended_) return;
  ended_ = true;
  ending_ = Ending{status, std::move(report)};
  interrupt();
}

void Loop::set_speed(LoopSpeed speed) {
  speed_ = speed;
  ++speed_changes_;
  clock_.align(board_.now(), Clock::now());
}

bool Loop::held() const {
  return std::any_of(attachments_.begin(), attachments_.end(), [](const Attachment* a) { return a->holds_board(); });
}

void Loop::mark_started() {
  if (started_) return;
  started_ = true;
  wall_start_ = Clock::now();
  clock_.align(board_.now(), wall_start_);
}

double Loop::wall_seconds() const {
  if (!started_) return 0;
  return std::chrono::duration<double>((ended_ && wall_end_ != Clock::time_point{} ? wall_end_ : Clock::now()) -
                                       wall_start_)
      .count();
}

Ending Loop::run() {
  for (Attachment* a : attachments_) a->start();
  // Held, the loop blocks on the io_context until a handler lets the board go.
  auto work = boost::asio::make_work_guard(io_);
  while (!ended_) {
    io_.poll();
    if (ended_) break;
    if (held()) {
      was_held_ = true;
      io_.run_one();
      continue;
    }
    const sim::Time until = gather_deadline();
    if (ended_) break;
    if (held()) continue;  // taken in before_slice
    run_slice(until);
    if (!ended_ && speed_.paced()) wait_for_wall_clock();
  }
  wall_end_ = Clock::now();
  work.reset();

  for (Attachment* a : attachments_) a->close();
  std::fflush(stdout);
  std::fputs(ending_.report.c_str(), stderr);
  for (Attachment* a : attachments_) a->finish(ending_);
  return ending_;
}

sim::Time Loop::gather_deadline() {
  const sim::Time now = board_.now();
  sim::Time until = now + (speed_.paced() ? slice_length(speed_) : flat_out_slice_);
  for (Attachment* a : attachments_) {
    until = std::min(until, a->before_slice(now));
    if (ended_) break;
  }
  return std::max(until, now + 1);
}

void Loop::run_slice(sim::Time until) {
  mark_started();
  const sim::Time start = board_.now();
  if (was_held_) {
    clock_.align(start, Clock::now());  // no racing to make up for the time held
    was_held_ = false;
  }
  interrupted_ = 0;
  const Clock::time_point wall0 = Clock::now();
  // An interruption comes from a board listener, in an event; a stop signal
  // in between is seen at the next event (the firmware's tick at the latest)
  // or at the slice's end.  So the core runs from event to event instead of
  // stopping every simulated millisecond to look.
  const sim::StopReason reason =
      board_.run_until_event([this] { return interrupted_ != 0 || stop_signal() != 0; }, until - start);
  if (!speed_.paced())
    flat_out_slice_ = next_flat_out_slice(flat_out_slice_, board_.now() - start, Clock::now() - wall0);
  finish_slice(start, reason);
}

void Loop::finish_slice(sim::Time start, sim::StopReason reason) {
  const Slice slice{start, board_.now(), reason};
  for (Attachment* a : attachments_) a->after_slice(slice);
}

sim::StopReason Loop::run_now(const std::function<sim::StopReason(sim::Board&)>& run) {
  mark_started();
  const sim::Time start = board_.now();
  interrupted_ = 0;
  const sim::StopReason reason = run(board_);
  finish_slice(start, reason);
  was_held_ = true;  // the wall clock counts afresh when the board goes on
  return reason;
}

void Loop::reset_board() {
  board_.reset();
  clock_.align(board_.now(), Clock::now());
  for (Attachment* a : attachments_) a->board_reset();
}

void Loop::board_restored() {
  clock_.align(board_.now(), Clock::now());
  for (Attachment* a : attachments_) a->board_restored();
}

void Loop::wait_for_wall_clock() {
  const auto wait = clock_.wait(board_.now(), Clock::now(), speed_.factor);
  if (wait <= Clock::duration::zero()) return;
  boost::asio::steady_timer timer(io_, wait);
  bool due = false;
  timer.async_wait([&due](const boost::system::error_code&) { due = true; });
  const unsigned speed_changes = speed_changes_;
  bool cancelled = false;
  while (!due) {
    io_.run_one();
    // Something a handler did that the next slice must see at once.
    if (!cancelled && (ended_ || speed_changes_ != speed_changes || held())) {
      timer.cancel();
      cancelled = true;
    }
  }
}

}  // namespace app
