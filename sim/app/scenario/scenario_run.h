// One scenario played on one board: the steps in order, each acting on the
// board or waiting for it, one report line per step.
//
// The run owns no time.  Whoever drives the board calls step() at the
// board's present time whenever next_time() has come or wants_step() became
// true (a console byte or a bridge change the run waits for), and lets the
// board run in between; so a step passes at the simulated time of the event
// that satisfied it, however the host slices the run.
//
// The console window.  The run keeps a cursor into everything the console
// printed.  `type` and `send-line` move it to the end of the output when
// they start typing; `wait-serial` and `wait-serial-regex` look from the
// cursor on and move it past their match; `expect-serial-now` looks from the
// cursor to the present without waiting and moves nothing.  So after
// `send-line: dia`, `expect-serial-now` sees the echo and the answer.  A
// wait looks again only when the console printed more, and only where a
// match it has not seen can be (console_regex.h), so that a long window
// costs no more per byte than a short one.
//
// Typing: characters `char_delay` apart, as --input types them, each only
// once the console line is free and the firmware's receiver is set up.
// `send-line` adds the carriage return and, like an --input line, waits for
// the prompt '>' both before it types (the banner's, or the previous
// answer's) and after, each time followed by a tick of quiet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "scenario/scenario_file.h"

namespace app::scenario {

enum class Status : uint8_t { Running, Passed, Failed, Fault };

struct Outcome {
  Status status = Status::Running;
  size_t steps_passed = 0;
  std::string failed_kind;  // the failing step's kind ("scenario" for its time-out)
  std::string message;      // one line: what failed
  std::string details;      // the failure's lines (expected, seen, console, frames)
  sim::Time end = 0;        // simulated time at the end
};

struct RunHooks {
  // Each report line, without its newline.
  std::function<void(const std::string&)> line;
  // The `vcd` step: a waveform of the board from now on into the file.
  // False with a message when it cannot be written.
  std::function<bool(const std::string& path, std::string* error)> open_vcd;
};

class ScenarioRun {
 public:
  ScenarioRun(sim::Board& board, const Scenario& scenario, RunHooks hooks);

  // Listeners: a console byte, a bridge change.  They only note; step() acts.
  void on_output(uint8_t byte, sim::Time at);
  void on_bridge_change();

  // Acts at the board's present time: passes, fails or starts steps.
  void step();
  // When step() has something to do next without an event; kNever while it
  // waits for console output or a bridge change only.
  sim::Time next_time() const;
  // A byte or bridge change since the last step() may let a step pass or
  // fail: step() should run now.
  bool wants_step() const { return wake_; }

  // The board stopped in a fault: the run ends there.
  void fault(const std::vector<std::string>& fault_lines);

  bool finished() const { return outcome_.status != Status::Running; }
  const Outcome& outcome() const { return outcome_; }

  // The firmware's tick and a few character times for its output to reach
  // the terminal: a prompt counts once the line was this quiet after it.
  static constexpr sim::Time kQuiet = sim::millis(10) + 3 * sim::cycles_to_time(10, 115200);
  // How often a wait for the receiver or a free line looks again.
  static constexpr sim::Time kPoll = sim::micros(100);

 private:
  enum class Phase : uint8_t { Start, PromptBefore, Typing, PromptAfter, Waiting };
  struct StepHandlers;  // act()'s handler of each step type

  const Step& current() const { return scenario_.steps[index_]; }
  sim::Time step_deadline() const;
  bool prompt_seen(sim::Time now) const;
  void start_step();
  bool act();                     // does or checks what the step is about; true when it passed
  bool type_more(sim::Time now);  // true when all of typing_ is out
  // Where a wait looks for a match now: `reach` bytes before the end of
  // what it looked at last (or the window's start, the first time); nothing
  // when no byte came since.
  std::optional<size_t> new_output(size_t reach);
  bool check_wait();
  void pass(const std::string& what);
  void fail_step(const std::string& what, const std::string& expected, const std::string& seen);
  void finish(Status status);
  std::string console_tail() const;
  void emit(const std::string& line) const;

  sim::Board& board_;
  const Scenario& scenario_;
  RunHooks hooks_;
  Outcome outcome_;

  size_t index_ = 0;
  Phase phase_ = Phase::Start;
  sim::Time step_start_ = 0;
  bool wake_ = false;

  size_t cursor_ = 0;                // console window start
  std::optional<size_t> looked_to_;  // the output a waiting step has searched, since it started
  size_t spi_mark_ = 0;              // frames before this were seen by an expect-spi
  std::vector<std::string> fail_texts_;
  bool fail_text_hit_ = false;
  std::string fail_text_seen_;
  sim::Time fail_text_at_ = 0;

  // typing
  std::string typing_;
  size_t typed_ = 0;
  sim::Time next_char_at_ = 0;
  sim::Time typed_mark_ = 0;  // a prompt counts only when it came after this
  bool any_out_ = false;
  uint8_t last_out_ = 0;
  sim::Time last_out_at_ = 0;
};

}  // namespace app::scenario
