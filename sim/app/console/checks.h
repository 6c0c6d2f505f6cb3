// Checks on the console output for scripted runs: texts that must appear
// (--expect) and texts that end the run as a failure (--fail-text).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loop/attachment.h"
#include "loop/loop.h"

namespace app {

class TextChecks {
 public:
  TextChecks(std::vector<std::string> expect, std::vector<std::string> fail);

  // One byte of console output.  Returns the index of a fail text that this
  // byte completed, or -1.
  int feed(uint8_t byte);

  std::vector<std::string> missing() const;  // expected texts never seen
  const std::string& fail_text(int index) const { return fail_[static_cast<size_t>(index)]; }
  bool any() const { return !expect_.empty() || !fail_.empty(); }

 private:
  bool tail_ends_with(const std::string& s) const;

  std::vector<std::string> expect_;
  std::vector<bool> seen_;
  std::vector<std::string> fail_;
  std::string tail_;  // the last bytes, as long as the longest text
  size_t keep_ = 0;
};

// The checks as an attachment: a fail text ends the session at once (status
// 1).  Once every expected text has come and `input_done` says all input is
// typed, the session ends (status 0), unless `wait` keeps it to the end of
// the input's linger.  At the end every expected text that never came is
// named with the console's last 200 bytes, and the status becomes 1 if it
// was 0.
class Checks : public Attachment {
 public:
  Checks(Loop& loop, std::vector<std::string> expect, std::vector<std::string> fail,
         std::function<bool()> input_done = {}, bool wait = true);
  sim::Time before_slice(sim::Time now) override;
  void finish(Ending& ending) override;

  // How much of the console output a failure shows.
  static constexpr size_t kTailBytes = 200;

 private:
  bool all_came() const;

  Loop& loop_;
  TextChecks checks_;
  std::function<bool()> input_done_;
  bool wait_;
  bool expecting_;
};

}  // namespace app
