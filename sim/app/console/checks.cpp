/*
 * Watches the console output for expected and forbidden texts and turns the result into the
 * session's exit status. The board's byte callback feeds TextChecks, which matches against a short
 * tail of the output; a forbidden text ends the loop from within the callback. Success is decided
 * in before_slice(), and finish() reports what never came.
 */
#include "console/checks.h"

#include <algorithm>
#include <cstdio>

#include "cli/escapes.h"

namespace app {

TextChecks::TextChecks(std::vector<std::string> expect, std::vector<std::string> fail)
    : expect_(std::move(expect)), seen_(expect_.size(), false), fail_(std::move(fail)) {
  for (const auto& s : expect_) keep_ = std::max(keep_, s.size());
  for (const auto& s : fail_) keep_ = std::max(keep_, s.size());
}

bool TextChecks::tail_ends_with(const std::string& s) const {
  return tail_.size() >= s.size() && tail_.compare(tail_.size() - s.size(), s.size(), s) == 0;
}

int TextChecks::feed(uint8_t byte) {
  if (keep_ == 0) return -1;
  tail_ += static_cast<char>(byte);
  // The tail may grow to twice `keep_` before it is cut, so that most bytes cost no erase: with
  // `keep_` 10 the 21st byte cuts it back to 10, still enough for the longest text.
  if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
  for (size_t i = 0; i < expect_.size(); ++i)
    if (!seen_[i] && tail_ends_with(expect_[i])) seen_[i] = true;
  // Expected texts are marked first, so one completed by the same byte still counts. If several
  // fail texts end here, the lowest index is reported.
  for (size_t i = 0; i < fail_.size(); ++i)
    if (tail_ends_with(fail_[i])) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> TextChecks::missing() const {
  std::vector<std::string> m;
  for (size_t i = 0; i < expect_.size(); ++i)
    if (!seen_[i]) m.push_back(expect_[i]);
  return m;
}

// Without `input_done` the checks wait in any case, so before_slice() never calls an empty
// function.
Checks::Checks(Loop& loop, std::vector<std::string> expect, std::vector<std::string> fail,
               std::function<bool()> input_done, bool wait)
    : loop_(loop),
      checks_(std::move(expect), std::move(fail)),
      input_done_(std::move(input_done)),
      wait_(wait || !input_done_),
      expecting_(!checks_.missing().empty()) {
  if (!checks_.any()) return;
  loop_.board().on_console_byte([this](uint8_t b, sim::Time at) {
    const int f = checks_.feed(b);
    if (f < 0) {
      if (!wait_ && all_came()) loop_.interrupt();  // the last expected text: see whether the run is done
      return;
    }
    // The first ending stands: a later fail text does not replace its status or message.
    if (loop_.ending()) return;
    char when[64];
    std::snprintf(when, sizeof when, " at %.6f s", sim::to_seconds(at));
    loop_.end(kExitCheckFailed,
              message("the console printed the fail text \"" + escape(checks_.fail_text(f)) + "\"" + when));
  });
}

// With fail texts alone nothing is ever missing; `expecting_` keeps such a run from ending at once
// as a success.
bool Checks::all_came() const { return expecting_ && checks_.missing().empty(); }

sim::Time Checks::before_slice(sim::Time) {
  if (!wait_ && all_came() && input_done_()) loop_.end(kExitOk);
  return sim::kNever;
}

void Checks::finish(Ending& ending) {
  if (!loop_.started()) return;  // nothing ran, nothing was missed
  const std::vector<std::string> missing = checks_.missing();
  for (const std::string& m : missing) {
    std::fputs(message("the console never printed \"" + escape(m) + "\" (--expect)").c_str(), stderr);
    // Only a success is turned into a failure; a status that already tells of another error is
    // kept.
    if (ending.status == kExitOk) ending.status = kExitCheckFailed;
  }
  if (missing.empty()) return;
  // What the board still keeps of the output (a session keeps its tail).
  const std::string& out = loop_.board().console_output();
  const size_t from = out.size() > kTailBytes ? out.size() - kTailBytes : 0;
  // The dots show that earlier output was left out, either here or by the board, which has then
  // already dropped its beginning.
  const bool more = from > 0 || loop_.board().console_output_offset() > 0;
  std::fputs(message(std::string("the console's last ") + std::to_string(out.size() - from) +
                     " bytes: " + (more ? "..." : "") + "\"" + escape(out.substr(from)) + "\"")
                 .c_str(),
             stderr);
}

}  // namespace app
