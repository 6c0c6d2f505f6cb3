/*
 * Watches the console output byte by byte for texts that must appear and texts that must not.
 * TextChecks matches on a short tail of the output; Checks feeds it from the board's console
 * listener, ends the loop when a fail text completes, and in finish() turns each expected text
 * still missing into a line on stderr.
 */
#include "checks.h"

#include <algorithm>
#include <cstdio>

#include "escapes.h"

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
  // Trimming waits until the tail is over twice the longest text, so the erase does not run for
  // each byte: with a longest text of 10 bytes, a tail of 21 is cut back to 10.
  if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
  for (size_t i = 0; i < expect_.size(); ++i)
    if (!seen_[i] && tail_ends_with(expect_[i])) seen_[i] = true;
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

Checks::Checks(Loop& loop, std::vector<std::string> expect, std::vector<std::string> fail)
    : loop_(loop), checks_(std::move(expect), std::move(fail)) {
  if (!checks_.any()) return;
  loop_.board().on_console_byte([this](uint8_t b, sim::Time at) {
    const int f = checks_.feed(b);
    // Bytes may still arrive once an end is requested; a further match then changes nothing.
    if (f < 0 || loop_.ending()) return;
    char when[64];
    std::snprintf(when, sizeof when, " at %.6f s", sim::to_seconds(at));
    loop_.end(kExitCheckFailed,
              message("the console printed the fail text \"" + escape(checks_.fail_text(f)) + "\"" + when));
  });
}

void Checks::finish(Ending& ending) {
  if (!loop_.started()) return;  // nothing ran, nothing was missed
  for (const std::string& m : checks_.missing()) {
    std::fputs(message("the console never printed \"" + escape(m) + "\" (--expect)").c_str(), stderr);
    if (ending.status == kExitOk) ending.status = kExitCheckFailed;
  }
}

}  // namespace app
