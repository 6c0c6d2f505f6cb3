// Runs fuzz cases on one simulated board: boots the firmware once, keeps a
// snapshot where bridgeterm-sim starts typing (at the first prompt; for
// type-ahead cases, once the receiver is set up), and for each case
// restores it, injects the case's failures, types the case exactly as
// bridgeterm-sim's typist types an --input-file, and holds the run against
// the oracles:
//
//   fault      no HardFault, lock-up or endless loop in a handler
//   no-prompt  every answer ends in the prompt within its command's worst
//              case, measured from the prompt of the line
//   input      every character typed is taken by the shell, or the board
//              reported it lost (receive FIFO full)
//   echo       what the line editor prints is the echo of what it took
//   answer     every answer is one the command table allows for its line
//              (for the bridge commands: the hex line and exactly the texts
//              its values decode to)
//   stack      the stack never reaches the bottom of its section (the
//              deepest word the run wrote, from the power-on paint)
//   write      no byte of the vector words below the veneers or of the
//              veneer block changed (a write to flash faults on the core)
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arch/block_counts.h"
#include "arch/edge_map.h"
#include "board/board.h"
#include "fuzz_case.h"
#include "observe.h"
#include "shell_console.h"

namespace fuzz {

struct Finding {
  std::string kind;       // fault, no-prompt, input, echo, answer, stack, write
  std::string what;       // one line
  std::string signature;  // what makes two findings the same one
  sim::Time at = 0;
  std::vector<std::string> fault_lines;  // the board's fault report, for a fault
};

struct Outcome {
  std::optional<Finding> finding;
  bool lost_input = false;           // characters lost at the board (a burst into the FIFO)
  bool truncated = false;            // a line end was lost: the rest of the case never typed
  sim::Time simulated = 0;           // simulated time the case ran
  std::string console;               // the console output of the case
  std::string details;               // more about the finding, for its report (a comparison's both sides)
  std::optional<CaseRecord> record;  // with RunnerOptions::record
  std::vector<uint32_t> edges;       // with RunnerOptions::edges: the edge map's entries the case reached
};

struct RunnerOptions {
  std::function<void(sim::Board&)> prepare;  // changes the board before it boots (tests)
  // The shell's oracles above.  Off, for an image whose answers are held
  // against another's rather than the shell's, or that is not this shell:
  // only a fault and, where the image has the stack's and veneers'
  // symbols, the stack and write checks; an answer that stops without its
  // prompt ends the typing (observe.h).
  bool oracles = true;
  bool record = false;  // Outcome::record: what each line did
  bool edges = false;   // Outcome::edges, and boot_edges()
  // Counts what the board runs from its boot on (--coverage), when given;
  // the counts are the caller's.
  sim::BlockCounts* counts = nullptr;
};

class CaseRunner {
 public:
  // Loads the image, lets `prepare` change the board (patch the image in
  // flash, say) and boots it once; throws std::runtime_error with the
  // reason when the image cannot be loaded or never reaches its prompt.
  explicit CaseRunner(const std::string& image, const std::function<void(sim::Board&)>& prepare = {});
  CaseRunner(const std::string& image, RunnerOptions options);
  ~CaseRunner();

  Outcome run(const Case& c);

  sim::Board& board() { return board_; }
  // With RunnerOptions::edges: the edge map's entries the boot reached.
  const std::vector<uint32_t>& boot_edges() const { return boot_edges_; }

 private:
  void boot();
  void on_output(uint8_t byte, sim::Time at);
  // Runs the board to `target` (or until a '>' comes, with `until_prompt`),
  // holding it at every answer's deadline; false when the case is over (a
  // fault, a late answer).
  bool advance(sim::Time target, bool until_prompt = false);
  bool note_fault();
  bool receive_fifo_empty();
  bool type_line(const std::string& line, sim::Time delay, sim::Time& next_char_at);
  bool await_prompt(sim::Time mark, Outcome& out);
  bool await_idle(sim::Time next_char_at);
  void check_memory();
  void inject(const Case& c, size_t from, size_t to);

  sim::Board board_;
  std::optional<sim::Board::Snapshot> at_receiver_, at_prompt_;
  // From the receiver's set-up the firmware computes on its own for a
  // while (the SPI channel's divider search): a case typed ahead takes it
  // from a recorded replay instead of computing it again.
  sim::Board::Replay after_receiver_;
  std::vector<uint8_t> vectors_;  // the vector words and the veneer block at the prompt
  uint32_t vectors_begin_ = 0, vectors_end_ = 0;
  uint32_t stack_bottom_ = 0, stack_top_ = 0;
  sim::Time char_time_ = 0, quiet_ = 0;

  RunnerOptions options_;
  std::unique_ptr<sim::EdgeMap> edges_;
  std::vector<uint32_t> boot_edges_;
  CaseRecorder recorder_;

  // The case under way.
  std::unique_ptr<ConsoleWatch> check_;
  uint8_t last_out_ = 0;
  sim::Time last_out_at_ = 0;
  bool any_out_ = false;
  bool prompt_byte_ = false;  // a '>' came while the typist waits for one
  std::optional<Finding> finding_;
};

}  // namespace fuzz
