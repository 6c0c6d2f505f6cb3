/*
 * Joins the board's console to a back end, with limits on typed input and an orderly end. Output
 * gathers in `pending_` and is written after each slice; keys go to the typist, or straight to
 * `typed_` when there is none. Once the sender's input has ended, before_slice() waits for the
 * typist and then for a quiet line before it hangs up. A write error is kept in `write_error_`
 * until finish() settles the status.
 */
#include "console/console_attachment.h"

#include <algorithm>
#include <cstdio>

#include "cli/duration.h"

namespace app {

namespace {

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

}  // namespace

ConsoleAttachment::ConsoleAttachment(Loop& loop, ConsoleBackend& backend, Typist& typist, sim::Time quiet)
    : ConsoleAttachment(loop, backend, std::function<void(std::string_view)>()) {
  typist_ = &typist;
  quiet_ = quiet;
}

ConsoleAttachment::ConsoleAttachment(Loop& loop, ConsoleBackend& backend, std::function<void(std::string_view)> typed)
    : loop_(loop), backend_(backend), typed_(std::move(typed)) {
  loop_.board().on_console_byte([this](uint8_t b, sim::Time at) {
    pending_ += static_cast<char>(b);
    last_out_at_ = at;
  });
}

void ConsoleAttachment::start() {
  ConsoleEvents events;
  events.typed = [this](std::string_view bytes) { typed(bytes); };
  events.ended = [this] { loop_.end(kExitOk); };
  // Only a typist has a queue to bound, drain or discard, so without one these events stay unset.
  if (typist_) {
    events.room = [this] { return typist_->room(); };
    events.input_ended = [this] {
      draining_ = true;
      typed_until_ = loop_.board().now();
    };
    events.left = [this] { left(); };
  }
  backend_.start(std::move(events));
}

void ConsoleAttachment::typed(std::string_view keys) {
  if (!typist_) {
    typed_(keys);
    return;
  }
  const size_t took = typist_->type(keys);
  dropped_ += keys.size() - took;
  // `full_` lets the notice appear once for each time the queue fills, not for every further key.
  if (typist_->room() == 0 && !full_) {
    full_ = true;
    say("the console's input is " + std::to_string(kTypeAhead / 1024) +
        " KB ahead of the board: more is taken as the board takes it");
  }
}

void ConsoleAttachment::say_dropped() {
  if (dropped_ == 0) return;
  say(std::to_string(dropped_) + " typed characters dropped: the console's input was " +
      std::to_string(kTypeAhead / 1024) + " KB ahead of the board");
  dropped_ = 0;
}

void ConsoleAttachment::left() {
  draining_ = false;
  full_ = false;
  say_dropped();
  if (const size_t n = typist_->discard_typed(); n > 0)
    say(std::to_string(n) + " typed characters dropped: their typist left before the board took them");
}

sim::Time ConsoleAttachment::before_slice(sim::Time now) {
  if (!draining_) return sim::kNever;
  if (typist_->typing()) {
    typed_until_ = now;
    return sim::kNever;  // the typist's own times drive the slices meanwhile
  }
  // Quiet counts from the later of the last typing and the last output: typed until 1000, output
  // at 1300 and `quiet_` 100 give 1400.
  const sim::Time quiet_from = time_after(std::max(typed_until_, last_out_at_), quiet_);
  // When that time has passed but the console is still busy, now + 1 asks for another look at a
  // time that lies ahead.
  if (now < quiet_from || !loop_.board().console_idle()) return std::max(quiet_from, now + 1);
  // Cleared so that the hang-up happens once and later slices skip the wait.
  draining_ = false;
  backend_.hang_up();
  return sim::kNever;
}

void ConsoleAttachment::after_slice(const Slice&) {
  flush();
  // Half the queue free again before more is read: not a key at a time.
  if (full_ && typist_->room() >= kTypeAhead / 2) {
    full_ = false;
    say_dropped();
    backend_.room_again();
  }
}

void ConsoleAttachment::flush() {
  // After one failed write nothing more is sent, and the first error stays the one reported.
  if (pending_.empty() || !write_error_.empty()) return;
  if (!backend_.write(pending_)) {
    write_error_ = backend_.write_error();
    if (write_error_.empty()) write_error_ = "cannot write the console's output";
    // A session already ending, as when close() flushes, keeps its ending; finish() then reports
    // the error.
    if (!loop_.ending()) loop_.end(kExitOutput, message(write_error_));
  }
  pending_.clear();
}

void ConsoleAttachment::close() {
  flush();
  backend_.close();
  say_dropped();
}

// The last output, written after the end: said here when it failed.
void ConsoleAttachment::finish(Ending& ending) {
  if (write_error_.empty()) return;
  // If flush() ended the session itself, the report already holds this text, and it is not printed
  // twice.
  if (ending.report.find(write_error_) == std::string::npos) std::fputs(message(write_error_).c_str(), stderr);
  if (ending.status == kExitOk) ending.status = kExitOutput;
}

}  // namespace app
