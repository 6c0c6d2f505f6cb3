// The regular expression of a `wait-serial-regex` step, matched against the
// console's output as it comes.
//
// The syntax is RE2's (no back-references, no look-around), and matching
// takes time linear in the text, whatever the pattern: a pattern cannot
// hang the run or overflow the stack, and one too large to compile is
// refused when the file is read.  The console carries bytes, not UTF-8: each
// byte is one character (RE2's Latin-1 mode), so `.` matches any byte but a
// line feed and `\xE9` the byte 0xE9.  A repetition count above 1000, which
// RE2 refuses or, past what an int holds, would take for literal text, is
// refused too.
//
// Looking again as output comes: a wait looks only where a new match can
// be, from kSpan bytes before the end of what it looked at last up to the
// present, so that each new byte costs a bounded search however long the
// window has grown.  A match therefore spans at most kSpan bytes of output
// that came while the step waited.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace app::scenario {

class ConsoleRegex {
 public:
  // How far back a search reaches before the bytes it has not seen yet:
  // more than the firmware's longest answer (help, about 2.6 kB).
  static constexpr size_t kSpan = 8192;

  // The compiled pattern, or nothing with RE2's reason in *error.
  static std::optional<ConsoleRegex> compile(const std::string& pattern, std::string* error);

  struct Match {
    size_t at = 0;
    size_t length = 0;
  };
  // The leftmost match in `text` that starts at `from` or later; `text`
  // before `from` is the context of `^` and `\b`.
  std::optional<Match> find(std::string_view text, size_t from) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace app::scenario
