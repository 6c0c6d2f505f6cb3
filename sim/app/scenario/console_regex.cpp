// wait-serial-regex patterns on RE2; see console_regex.h.
#include "scenario/console_regex.h"

#include <re2/re2.h>

#include <algorithm>

namespace app::scenario {

namespace {

// RE2's own limit on a repetition count.
constexpr unsigned long kMostRepeats = 1000;

bool digit(char c) { return c >= '0' && c <= '9'; }

// A count of a repetition {n}, {n,} or {n,m} above kMostRepeats, outside a
// character class and not escaped; empty when there is none.
std::string count_too_large(std::string_view p) {
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      // Skips the escaped character, inside a class too, so `\{` opens no count and `\]` closes no
      // class.
      ++i;
    } else if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:alpha:]
        const size_t end = p.find(":]", i + 2);
        // Lands on the `]` of `:]`, which the loop then steps over; otherwise it would be taken
        // for the end of the whole class.
        if (end != std::string_view::npos) i = end + 1;
      } else if (c == ']') {
        in_class = false;
      }
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // a ']' first is one of the class
    } else if (c == '{') {
      size_t j = i + 1;
      bool too_large = false;
      // Reads up to two numbers. For {2,5000} the first part gives 2 and moves past the comma, the
      // second is held at 1001 and sets too_large, and with j on the closing brace the text
      // {2,5000} is returned.
      for (int part = 0; part < 2; ++part) {
        const size_t start = j;
        unsigned long n = 0;
        while (j < p.size() && digit(p[j])) {
          // Held at kMostRepeats + 1, so a count of any number of digits cannot overflow and still
          // compares as too large.
          n = std::min(n * 10 + static_cast<unsigned long>(p[j] - '0'), kMostRepeats + 1);
          ++j;
        }
        if (j == start && part == 0) break;
        too_large = too_large || n > kMostRepeats;
        if (part == 0 && j < p.size() && p[j] == ',') {
          ++j;
          continue;
        }
        break;
      }
      if (too_large && j < p.size() && p[j] == '}') return std::string(p.substr(i, j + 1 - i));
    }
  }
  return {};
}

}  // namespace

std::optional<ConsoleRegex> ConsoleRegex::compile(const std::string& pattern, std::string* error) {
  if (const std::string r = count_too_large(pattern); !r.empty()) {
    *error = "a repetition of at most " + std::to_string(kMostRepeats) + ", not " + r;
    return std::nullopt;
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  // The reason reaches the caller through *error instead of RE2's log.
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(pattern, options);
  if (!re->ok()) {
    *error = re->error();
    return std::nullopt;
  }
  ConsoleRegex r;
  r.re_ = std::move(re);
  return r;
}

std::optional<ConsoleRegex::Match> ConsoleRegex::find(std::string_view text, size_t from) const {
  // `from` equal to the size is allowed, since a pattern may match the empty text at the end.
  if (from > text.size()) return std::nullopt;
  re2::StringPiece m;
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &m, 1))
    return std::nullopt;
  // `m` points into `text`, so the position counts from the start of `text`, not from `from`.
  return Match{static_cast<size_t>(m.data() - text.data()), m.size()};
}

}  // namespace app::scenario
