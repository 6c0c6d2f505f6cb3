/*
 * Feeds the board's console input, either lines from a script source or keys handed to type(),
 * paced by simulated time and by the firmware's '>' prompt. before_slice() drives it: step()
 * advances the state machine, then next_time() says when to look again. on_output() records the
 * latest byte and its time, and the prompt, quiet and linger tests are computed from that. A
 * script line goes through Send, then WaitPrompt or WaitIdle, and next_line() brings the following
 * one; once the source has no more, Linger leads to Done. Keys share the script's queue but are
 * accepted only in Interactive.
 */
#include "console/typist.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cli/duration.h"
#include "cli/escapes.h"
#include "loop/terminal.h"

namespace app {

namespace {

bool ends_line(const std::string& line) { return !line.empty() && (line.back() == '\r' || line.back() == '\n'); }

// Cut after the first CR or LF.
std::optional<std::string> take_line(const std::string& text, size_t* pos) {
  if (*pos >= text.size()) return std::nullopt;
  const size_t end = text.find_first_of("\r\n", *pos);
  // The terminator stays on the line, since ends_line() decides by it whether to wait for a
  // prompt. "ab\r\ncd" comes out as "ab\r", "\n" and "cd".
  const size_t stop = end == std::string::npos ? text.size() : end + 1;
  std::string line = text.substr(*pos, stop - *pos);
  *pos = stop;
  return line;
}

}  // namespace

std::optional<std::string> TextLines::next_line() { return take_line(text_, &pos_); }

std::optional<std::string> FdLines::next_line() {
  for (;;) {
    size_t pos = 0;
    // An unterminated rest is handed out only at end of input; before that, more of the line may
    // still arrive.
    if (buffered_.find_first_of("\r\n") != std::string::npos || (eof_ && !buffered_.empty())) {
      auto line = take_line(buffered_, &pos);
      buffered_.erase(0, pos);
      return line;
    }
    if (eof_) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // A read interrupted by a stop signal is not retried: it falls through and counts as end of
    // input.
    if (n < 0 && errno == EINTR && stop_signal() == 0) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

Typist::Typist(Loop& loop, TypistConfig config) : loop_(loop), board_(loop.board()), config_(config) {
  board_.on_console_byte([this](uint8_t b, sim::Time at) {
    // A prompt that input is waiting for breaks into the running slice, so that next_time() is
    // worked out again with it.
    if (on_output(b, at)) loop_.interrupt();
  });
}

sim::Time Typist::before_slice(sim::Time) {
  // Must come first: the checks below and next_time() all judge the state that this step leaves
  // behind.
  step();
  if (timed_out()) {
    const std::string within = "no prompt '>' within " + format_duration(config_.prompt_timeout, sim::kPicosPerSecond) +
                               " s of simulated time ";
    const std::string after = last_line_.empty() ? "after power-on" : "after the line \"" + escape(last_line_) + "\"";
    loop_.end(kExitCheckFailed, message(within + after));
  } else if (finished() && config_.end_when_done) {
    loop_.end(kExitOk);
  }
  return next_time();
}

// Times start again from 0; what was typed and not yet sent is kept.
void Typist::board_reset() {
  next_char_at_ = 0;
  wait_start_ = 0;
  mark_ = 0;
  linger_end_ = 0;
  // Interactive keys are held again until the restarted firmware prompts or hold_limit passes, if
  // prompts are waited for.
  first_prompt_at_ = sim::kNever;
  last_out_ = 0;
  last_out_at_ = 0;
  any_out_ = false;
}

// The board stands elsewhere in its run (started from a snapshot file, a
// moment gone back to): a prompt it printed last is there already.
void Typist::board_restored() {
  const std::string& out = board_.console_output();
  if (state_ != State::WaitPrompt || out.empty() || out.back() != '>' || board_.now() <= mark_) return;
  any_out_ = true;
  last_out_ = '>';
  // The real time of that prompt is not known here, so the quiet period counts from now.
  last_out_at_ = first_prompt_at_ = board_.now();
}

void Typist::set_script(LineSource* source) {
  source_ = source;
  const sim::Time now = board_.now();
  if (config_.wait_prompt) {
    // The banner is the firmware's answer to power-on: the first line waits
    // for its prompt like every other.
    state_ = State::WaitPrompt;
    // Any '>' printed after time 0 counts, even one that came before the script was set.
    mark_ = 0;
    wait_start_ = now;
  } else {
    next_line(now);
  }
}

size_t Typist::type(std::string_view bytes) {
  if (state_ != State::Interactive) return 0;
  // Takes only what fits; the count returned tells the caller how many bytes were accepted.
  const size_t n = std::min(bytes.size(), room());
  queue_.insert(queue_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

size_t Typist::room() const {
  if (state_ != State::Interactive) return 0;
  // Compared before subtracting, as the unsigned difference would wrap if the queue were longer
  // than kTypeAhead.
  return queue_.size() < kTypeAhead ? kTypeAhead - queue_.size() : 0;
}

size_t Typist::discard_typed() {
  if (state_ != State::Interactive) return 0;
  const size_t n = queue_.size();
  queue_.clear();
  return n;
}

bool Typist::on_output(uint8_t byte, sim::Time at) {
  last_out_ = byte;
  last_out_at_ = at;
  any_out_ = true;
  if (byte == '>' && first_prompt_at_ == sim::kNever) first_prompt_at_ = at;
  return byte == '>' && (state_ == State::WaitPrompt || (state_ == State::Interactive && !queue_.empty()));
}

bool Typist::prompt_seen(sim::Time now) const {
  // The '>' must be the latest byte, so one in the middle of output does not count once more
  // follows. With mark_ 100, quiet 50 and '>' at 500, this holds from 550 on, provided nothing
  // else was printed and the line is idle.
  return any_out_ && last_out_ == '>' && last_out_at_ > mark_ && now >= last_out_at_ + config_.quiet &&
         board_.console_idle();
}

bool Typist::interactive_ready(sim::Time now) const {
  if (!config_.wait_prompt) return true;
  // Only the first prompt matters: later keys may be typed ahead while a command runs. hold_limit
  // is a point in board time, not a span, and frees the keys even if no prompt came.
  return now >= config_.hold_limit || (first_prompt_at_ != sim::kNever && now >= first_prompt_at_ + config_.quiet);
}

void Typist::next_line(sim::Time now) {
  std::optional<std::string> line = source_ ? source_->next_line() : std::nullopt;
  if (!line) {
    state_ = State::Linger;
    linger_end_ = time_after(now, config_.linger);
    return;
  }
  last_line_ = *line;
  queue_.assign(line->begin(), line->end());
  state_ = State::Send;
  // Keeps the delay owed after the previous line's last character.
  next_char_at_ = std::max(next_char_at_, now);
}

void Typist::send_one(sim::Time now) {
  if (config_.char_delay == 0) {
    board_.console_send(std::string(queue_.begin(), queue_.end()));
    queue_.clear();
    next_char_at_ = now;
  } else {
    board_.console_send(std::string(1, queue_.front()));
    queue_.pop_front();
    next_char_at_ = time_after(now, config_.char_delay);
  }
}

// A character sent before the firmware has set up its receiver is lost, as
// on the hardware: input waits for the receiver unless told not to.
bool Typist::line_ready() const { return !config_.wait_receiver || board_.console_receiver_ready(); }

// Without waiting for prompts the last line's answer may still be coming:
// the linger counts from the console's last output then.
sim::Time Typist::linger_deadline() const {
  if (config_.wait_prompt || !any_out_) return linger_end_;
  return std::max(linger_end_, time_after(last_out_at_, config_.linger));
}

void Typist::step() {
  const sim::Time now = board_.now();
  switch (state_) {
    case State::Interactive:
      if (!queue_.empty() && now >= next_char_at_ && interactive_ready(now) && line_ready()) send_one(now);
      break;
    case State::Send:
      if (!queue_.empty() && now >= next_char_at_ && line_ready()) send_one(now);
      // Tested in the same step as the send, so the wait begins as soon as the last character is
      // handed over.
      if (queue_.empty()) {
        // An unterminated line is not expected to bring a prompt, so it waits only for the line to
        // go idle.
        if (config_.wait_prompt && ends_line(last_line_)) {
          state_ = State::WaitPrompt;
          // A prompt from before this moment belongs to an earlier line and must not release the
          // next one.
          mark_ = now;
          wait_start_ = now;
        } else {
          state_ = State::WaitIdle;
        }
      }
      break;
    case State::WaitIdle:
      if (now >= next_char_at_ && board_.console_idle()) next_line(now);
      break;
    case State::WaitPrompt:
      // Checked before the timeout, so a prompt that qualifies at the very deadline still wins.
      if (prompt_seen(now)) {
        next_line(now);
      } else if (config_.prompt_timeout != 0 && now >= time_after(wait_start_, config_.prompt_timeout)) {
        state_ = State::TimedOut;
      }
      break;
    case State::Linger:
      if (now >= linger_deadline()) state_ = State::Done;
      break;
    case State::Done:
    case State::TimedOut: break;
  }
}

sim::Time Typist::next_time() const {
  const sim::Time now = board_.now();
  // A short poll while the line is still busy with characters already given.
  const sim::Time poll = now + sim::micros(20);
  // Looks again for the firmware's receiver.
  const sim::Time receiver_poll = now + sim::micros(100);
  switch (state_) {
    case State::Interactive: {
      if (queue_.empty()) return sim::kNever;
      if (!interactive_ready(now)) {
        const sim::Time ready = first_prompt_at_ == sim::kNever
                                    ? config_.hold_limit
                                    : std::min(config_.hold_limit, first_prompt_at_ + config_.quiet);
        return std::max(ready, now + 1);
      }
      // The receiver is polled for, so without the later time a due character would ask for a
      // slice at the present moment over and over.
      return line_ready() ? std::max(next_char_at_, now) : std::max(next_char_at_, receiver_poll);
    }
    case State::Send: return line_ready() ? std::max(next_char_at_, now) : std::max(next_char_at_, receiver_poll);
    case State::WaitIdle: return next_char_at_ > now ? next_char_at_ : poll;
    case State::WaitPrompt: {
      sim::Time t = sim::kNever;
      // Never sooner than the poll, because the quiet period may be over while the line is still
      // busy. In microseconds, with '>' at 1000 and quiet 50: at 1010 the answer is 1050, at 1060
      // it is 1080.
      if (any_out_ && last_out_ == '>' && last_out_at_ > mark_) t = std::max(last_out_at_ + config_.quiet, poll);
      if (config_.prompt_timeout != 0) t = std::min(t, time_after(wait_start_, config_.prompt_timeout));
      return t;
    }
    case State::Linger: return linger_deadline();
    case State::Done:
    case State::TimedOut: return sim::kNever;
  }
  return sim::kNever;
}

}  // namespace app
