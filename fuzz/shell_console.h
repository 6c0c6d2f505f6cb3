// What the firmware's shell may print on its console, as the fuzzer checks
// it: the shell's line editor, its tokenizer and command table, and the
// answer of every command.
//
// The line editor takes one character per 10 ms tick.  A carriage return
// or line feed prints "\r\n>" and runs the line; byte 8 prints "\b \b" and
// erases the last character (on an empty line too); any other byte (0 and
// 127 included) is echoed and stored while the line holds fewer than 19,
// and dropped without echo after that.  A stored 0 ends the line as the
// interpreter sees it.  The interpreter cuts the line at single spaces into
// a command word and three arguments and runs the first command whose word
// matches exactly.
//
// Answers, after the "\r\n>" of the line: nothing (pin and PWM commands,
// "res", a control bit set or cleared, an empty command word); "unknown
// command\r\n>"; ">unknown argument \r\n>" (a pin or control command whose
// channel is not "1" or "2"); the wrong-input text of "spi" when its
// argument is not four characters; the 25 strings of the help table; and
// the hex lines of "spi", "dia", "rev" and "ctrl", whose decoded texts must
// be the ones the printed values give.  Each answer comes whole within the
// command's worst-case time: its characters at the line's rate, each SPI
// exchange, and a margin.
//
// ConsoleCheck holds the console of one fuzz case against this: it is told
// every byte the terminal typed, the characters the board's receiver lost
// (its receive FIFO full), and every byte the terminal decoded, and reports
// the first thing the shell may not print.  Characters lost at the board are
// allowed for where the echo shows them missing, as many as it reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sim_time.h"
#include "shell_texts.h"

namespace fuzz {

constexpr size_t kLineMax = 19;  // characters a line holds

// The four fields of a line, as the interpreter cuts it.
struct Fields {
  std::string word, arg1, arg2, arg3;
};
Fields split_line(std::string_view line);

enum class Answer : uint8_t {
  Nothing,          // just the prompt the line editor printed
  UnknownCommand,   // "unknown command\r\n>"
  UnknownArgument,  // ">unknown argument \r\n>"
  WrongHexInput,    // "wrong input - expecting 4 hex characters (e.g. '2A2A')\r\n>"
  Help,             // the help table
  SpiWord,          // "0x%X\r\n>"
  Diagnosis,        // "0x%X , 0x%X , 0x%X  (...)\r\n>"
  Revision,         // "0x%X, 0x%X , 0x%X\r\n>"
  Control,          // "0x%X, 0x%X, 0x%X[ (...\b\b)][ (...\b\b)]\r\n>"
};

// What the shell answers to a line (as the line editor holds it, up to its
// first 0) and how many SPI exchanges it makes on the way.
struct Expected {
  Answer answer = Answer::Nothing;
  int exchanges = 0;
  std::string word;  // the command word, for reports
};
Expected expected_answer(std::string_view line);

// The fixed text of an answer; empty for Nothing and the hex answers.
std::string_view fixed_text(Answer a);
// The text of a hex answer for the values it shows: the whole word and,
// for Diagnosis, Revision and Control, its low and high byte.
std::string hex_answer(Answer a, uint32_t word, uint32_t low, uint32_t high);
// Whether `text` (up to and with its final '>') is a well-formed hex answer
// of kind `a`; a message saying what is wrong otherwise.
std::optional<std::string> check_hex_answer(Answer a, std::string_view text);

// The longest an answer of this kind takes, from the prompt of the line to
// the answer's last character, at `char_time` per character.
sim::Time worst_case_time(const Expected& e, sim::Time char_time);
// Upper bound of the length of an answer of this kind.
size_t longest_answer(Answer a);

struct Violation {
  std::string kind;  // "answer", "echo", "no-prompt", "input"
  std::string what;
  sim::Time at = 0;
  std::string word;  // an answer's or a late prompt's command word ("" for an empty one)
};

// What the typist of a case needs to know of the console: told every byte
// typed, every character the board lost and every byte decoded, it says
// by when the answer under way must have come, whether the console is at
// rest, and the first thing that went wrong.
class ConsoleWatch {
 public:
  virtual ~ConsoleWatch() = default;
  virtual void typed(uint8_t byte) = 0;
  virtual void lost(unsigned count) = 0;
  virtual void output(uint8_t byte, sim::Time at) = 0;
  // The answer under way must be whole by this time; kNever when none is.
  virtual sim::Time deadline() const = 0;
  // Notes a violation when the answer under way is late at `now`.
  virtual void check_time(sim::Time now) = 0;
  // At the end of the case.
  virtual void finish(sim::Time now) = 0;
  virtual const std::optional<Violation>& violation() const = 0;
  bool failed() const { return violation().has_value(); }
  // Whether the answer of the last line has come, with nothing typed left
  // to take.
  virtual bool at_rest() const = 0;
  virtual unsigned lost_total() const = 0;
};

class ConsoleCheck : public ConsoleWatch {
 public:
  // `banner_first`: the console starts at power-on and shows the banner
  // before anything else; otherwise it starts at the prompt.
  ConsoleCheck(bool banner_first, sim::Time char_time);

  void typed(uint8_t byte) override;
  void lost(unsigned count) override;
  void output(uint8_t byte, sim::Time at) override;
  sim::Time deadline() const override { return deadline_; }
  void check_time(sim::Time now) override;
  // At the end of the case: no answer under way, and every typed byte
  // taken by the shell or lost at the board.
  void finish(sim::Time now) override;

  const std::optional<Violation>& violation() const override { return violation_; }
  // Whether the shell has shown the answer of the last line and waits at
  // its prompt with nothing typed left to take.
  bool at_rest() const override;
  unsigned lost_total() const override { return lost_total_; }

 private:
  enum class State : uint8_t { Banner, Echo, Unit, FixedAnswer, HexAnswer };

  struct Way;
  void fail(std::string kind, std::string what, sim::Time at);
  const Way* rest(size_t* left) const;
  void enter_line(sim::Time at);
  void echo(uint8_t byte, sim::Time at);
  std::string line_shown() const;

  sim::Time char_time_;
  State state_;
  size_t banner_pos_ = 0;
  std::string line_;   // what the line editor holds
  std::string typed_;  // every byte typed, in order
  // The ways the shell may have taken the typed bytes so far: the next one
  // it takes, and how many of those before were lost at the board.
  struct Way {
    size_t next;
    unsigned lost;
  };
  std::vector<Way> ways_;
  unsigned lost_total_ = 0;  // characters the board reported lost
  std::string unit_rest_;    // the rest of "\b \b" or "\r\n>" still to come
  bool unit_enters_line_ = false;
  Expected expected_;       // of the line being answered
  std::string entered_;     // that line
  std::string answer_;      // its answer so far
  std::string_view fixed_;  // FixedAnswer: the text
  sim::Time deadline_ = sim::kNever;
  std::optional<Violation> violation_;
};

}  // namespace fuzz
