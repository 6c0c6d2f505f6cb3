// A case observed without the shell's oracles, for holding one image
// against another: a console watch that only paces the typist, the record
// of what the case did line by line, and the first difference between two
// such records.
//
// A record cuts the case into one stretch per typed line, from where the
// typist takes the line to where it takes the next (the first stretch
// from the case's start, the last to its end).  Each stretch holds what the
// board showed meanwhile, without times, so that an answer that comes a
// little later on one image is the same answer:
//
//   console   the bytes decoded from the transmit line
//   pins      each change of a port pin's net (a level, a pulse train by
//             its period and high time), but the UART frames on the
//             console's lines, which are the console
//   spi       each SPI frame: the word sent and the word received
//   bridges   each change of a bridge channel's state
//   end       how the case ended there, when it did: a fault, an answer
//             that stopped without a prompt, typing cut short
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "shell_console.h"

namespace fuzz {

// The console of any image, watched only to pace the typist: after a line
// end typed, an answer is under way while the console has printed since
// and its last byte is not a '>' (the echo's prompt may come before the
// answer), until the next line's keys are typed, and as long as each byte
// follows the last within kSilence.  After such a silence the answer
// counts as over (the typist stops there, as it does for a line end lost
// at the board); nothing is ever a violation.
class ConsoleObserver : public ConsoleWatch {
 public:
  static constexpr sim::Time kSilence = sim::millis(250);

  void typed(uint8_t byte) override;
  void lost(unsigned count) override { lost_ += count; }
  void output(uint8_t byte, sim::Time at) override;
  sim::Time deadline() const override { return under_way() ? last_at_ + kSilence : sim::kNever; }
  void check_time(sim::Time now) override;
  void finish(sim::Time) override {}
  const std::optional<Violation>& violation() const override { return none_; }
  bool at_rest() const override { return !under_way(); }
  unsigned lost_total() const override { return lost_; }

 private:
  bool under_way() const { return pending_ && since_ && last_ != '>' && !stalled_; }

  bool pending_ = false;  // a line end typed, no other key since
  bool since_ = false;    // ... and output came after it
  bool stalled_ = false;  // ... then stopped for kSilence
  uint8_t last_ = 0;
  sim::Time last_at_ = 0;
  unsigned lost_ = 0;
  std::optional<Violation> none_;
};

struct LineTrace {
  std::string console;
  std::vector<std::string> pins, spi, bridges;
  std::string end;  // "" while the case went on

  bool operator==(const LineTrace&) const = default;
};

struct CaseRecord {
  bool typed_ahead = false;          // the case starts at power-on: the banner is in the first stretch
  std::vector<std::string> lines;    // as typed, one per stretch (none for a case with no input)
  std::vector<LineTrace> stretches;  // at least one
};

// Makes a CaseRecord as the case runs.
class CaseRecorder {
 public:
  void start(const sim::Board& b, bool typed_ahead);
  // The typist takes the next line.
  void line(const sim::Board& b, const std::string& text);
  void bridge(int channel, const sim::BridgeState& s);
  void end(const std::string& how) { now_.end = how; }
  CaseRecord finish(const sim::Board& b);
  bool active() const { return active_; }

 private:
  void take(const sim::Board& b);  // what the board showed since the marks, into now_

  bool active_ = false;
  bool open_ = false;  // a line's stretch is open
  size_t out_mark_ = 0, pin_mark_ = 0, spi_mark_ = 0;
  CaseRecord record_;
  LineTrace now_;
};

// What a line is to the shell, for grouping differences by cause: the
// command word quoted ("\"rev\""), "an unknown command word" for a word
// the command table does not hold, "an empty line".  `pending` is what
// earlier lines without a line end left in the line editor; it becomes
// what this line leaves.
std::string command_of(const std::string& typed_line, std::string& pending);

struct Difference {
  size_t stretch = 0;              // the first stretch that differs
  std::string group;               // command_of() its line, or "power-on" for the banner
  std::string what;                // one line: the line and the first part that differs
  std::vector<std::string> parts;  // every part of the stretch that differs, both images' sides
};

// The first difference of `now` (the image under review) from `old`;
// nothing when they did the same.  Both records are of the same case.
std::optional<Difference> compare(const CaseRecord& now, const CaseRecord& old);

}  // namespace fuzz
