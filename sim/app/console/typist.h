// The one way host input reaches the console line: typed like a person, one
// character after another with a pause between, and for scripted input one
// line at a time, each only once the firmware's answer to the previous line
// has ended in the prompt and the console has been quiet for a tick.
//
// The firmware takes one received character per 10 ms tick and its receive
// FIFO holds 8; text pushed in faster than that is lost at the board, as it
// would be on the real one.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.h"
#include "loop/attachment.h"
#include "loop/loop.h"

namespace app {

// Where scripted lines come from: a text given on the command line, or a
// pipe read as the lines are needed.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line, its end-of-line character (CR or LF) included when it has
  // one; nothing at the end of the input.  May block (a pipe).
  virtual std::optional<std::string> next_line() = 0;
};

// Lines of a text known in full.
class TextLines : public LineSource {
 public:
  explicit TextLines(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> next_line() override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Lines read from a descriptor (piped stdin) when they are needed.
class FdLines : public LineSource {
 public:
  explicit FdLines(int fd) : fd_(fd) {}
  std::optional<std::string> next_line() override;

 private:
  int fd_;
  std::string buffered_;
  bool eof_ = false;
};

// Times up to what the board's clock holds; a sum past its end is never.
// Keys typed at a console that the board has not taken yet: at most this
// many wait (about 16 minutes of typing at the default pace).
constexpr size_t kTypeAhead = 64 * 1024;

struct TypistConfig {
  sim::Time char_delay = sim::millis(15);  // 0: as fast as the line carries
  bool wait_prompt = true;
  sim::Time linger = sim::millis(100);
  sim::Time prompt_timeout = sim::millis(10'000);  // 0: none
  sim::Time quiet = sim::millis(10);               // the firmware's tick
  bool wait_receiver = true;                       // hold input until the firmware's console receiver is set up
  bool end_when_done = true;                       // end the session when the script is done (not under --run-for)
  sim::Time hold_limit = sim::millis(1000);        // interactive keys before the first prompt
};

// As an attachment it acts before every slice, ends the session when the
// script is done (status 0) or a prompt never came (status 1), and ends a
// slice at the prompt it waits for.
class Typist : public Attachment {
 public:
  Typist(Loop& loop, TypistConfig config);

  sim::Time before_slice(sim::Time now) override;
  void board_reset() override;
  void board_restored() override;

  // Scripted input: lines from `source`, the first once the banner has
  // ended in the prompt.  Without a script the typist types what type() is
  // given (an interactive console) and never finishes; keys that come before
  // the banner's prompt (a client that types as soon as it connects) wait
  // for it, for at most `hold_limit` of simulated time.  At most
  // kTypeAhead keys wait: type() takes what fits and returns how many it
  // took; room() says how many it takes now.
  void set_script(LineSource* source);
  size_t type(std::string_view bytes);
  size_t room() const;
  // Forgets the keys not yet typed (whoever typed them went away); how many.
  size_t discard_typed();
  // Keys wait to be typed.
  bool typing() const { return state_ == State::Interactive && !queue_.empty(); }

  // Every byte the firmware sends.  True when the typist wants to act before
  // the run goes on (a prompt candidate it was waiting for).
  bool on_output(uint8_t byte, sim::Time at);

  // Acts at the board's present time: hands characters to the line, takes
  // the next line, notices the prompt.
  void step();
  // Simulated time of the next thing step() will do; kNever while it waits
  // for console output or for typing.
  sim::Time next_time() const;

  bool finished() const { return state_ == State::Done; }
  // Every line of the script has been typed and answered: only the linger
  // is left (or the script is over).
  bool script_done() const { return state_ == State::Linger || state_ == State::Done; }
  // The script stalled: no prompt came within the time-out after a line.
  bool timed_out() const { return state_ == State::TimedOut; }
  const std::string& last_line() const { return last_line_; }
  sim::Time waited_since() const { return wait_start_; }

 private:
  enum class State : uint8_t { Interactive, WaitPrompt, Send, WaitIdle, Linger, Done, TimedOut };

  bool prompt_seen(sim::Time now) const;
  bool line_ready() const;
  sim::Time linger_deadline() const;
  bool interactive_ready(sim::Time now) const;
  void next_line(sim::Time now);
  void send_one(sim::Time now);

  Loop& loop_;
  sim::Board& board_;
  TypistConfig config_;
  LineSource* source_ = nullptr;
  State state_ = State::Interactive;

  std::deque<char> queue_;  // characters still to type
  sim::Time next_char_at_ = 0;
  sim::Time wait_start_ = 0;
  sim::Time mark_ = 0;  // a prompt counts only when it came after this
  sim::Time linger_end_ = 0;
  std::string last_line_;

  sim::Time first_prompt_at_ = sim::kNever;
  uint8_t last_out_ = 0;
  sim::Time last_out_at_ = 0;
  bool any_out_ = false;
};

}  // namespace app
