// The patterns of wait-serial-regex: RE2's syntax over the console's bytes,
// one byte one character, a search that starts where the wait looks again
// and keeps the window's start as the context of ^.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scenario/console_regex.h"

namespace {

using app::scenario::ConsoleRegex;

struct FindCase {
  const char* name;
  const char* pattern;
  std::string text;
  size_t from;
  std::optional<std::string> match;  // nothing: no match
};
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

const FindCase kFinds[] = {
    {"Plain", "0x[0-9A-F]+ , 0xDF", "rev\r\n0xDFDF , 0xDF , 0x21", 0, "0xDFDF , 0xDF"},
    // Latin-1: a byte that is no UTF-8 is one character, \xE9 is the byte.
    {"ByteEscape", "A\\xE9B",
     "xA\xE9"
     "B",
     0,
     "A\xE9"
     "B"},
    {"DotIsOneByte", "A.B",
     "A\xE9"
     "B",
     0,
     "A\xE9"
     "B"},
    {"DotIsNoLineFeed", "A.B", "A\nB", 0, std::nullopt},
    // From where the wait looks again: an earlier match is not found again,
    // and ^ stays the window's start.
    {"FromSkipsEarlier", "ab", "ab ab", 1, "ab"},
    {"CaretOnlyAtTheWindowStart", "^ab", "xxab", 2, std::nullopt},
    {"CaretAtTheStart", "^ab", "abab", 0, "ab"},
    {"EmptyMatch", "x*", "abc", 3, ""},
};

class ConsoleRegexFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(ConsoleRegexFind, LeftmostFromWhereItLooks) {
  const FindCase& c = GetParam();
  std::string error;
  const auto re = ConsoleRegex::compile(c.pattern, &error);
  ASSERT_TRUE(re) << error;
  const auto m = re->find(c.text, c.from);
  ASSERT_EQ(m.has_value(), c.match.has_value());
  if (m) {
    EXPECT_EQ(c.text.substr(m->at, m->length), *c.match);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleRegexFind, ::testing::ValuesIn(kFinds),
                         [](const auto& p) { return std::string(p.param.name); });

// RE2 takes a count past an int for literal text, and refuses one above
// 1000: both are refused here, counts in a class or escaped are text.
TEST(ConsoleRegex, RepetitionCounts) {
  struct Case {
    const char* pattern;
    const char* error;  // nullptr: compiles
  };
  const Case cases[] = {
      {"a{99999999999999999999}", "a repetition of at most 1000, not {99999999999999999999}"},
      {"a{2,99999999999999}", "a repetition of at most 1000, not {2,99999999999999}"},
      {"a{1001,}", "a repetition of at most 1000, not {1001,}"},
      {"a{1000}", nullptr},
      {"[{]99999}", nullptr},
      {"[]{]99999}", nullptr},
      {"\\{99999}", nullptr},
      {"[[:digit:]{]{2}", nullptr},
      {"(a)\\1", "invalid escape sequence: \\1"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto re = ConsoleRegex::compile(c.pattern, &error);
    EXPECT_EQ(re.has_value(), c.error == nullptr) << c.pattern;
    if (c.error) {
      EXPECT_EQ(error, c.error) << c.pattern;
    }
  }
}

// Nesting that a recursive parser would take its stack for: compiled, or
// refused as too large, never a crash.
TEST(ConsoleRegex, DeepNestingCompilesOrIsRefused) {
  std::string error;
  const std::string nested = std::string(20000, '(') + "a" + std::string(20000, ')');
  const auto re = ConsoleRegex::compile(nested, &error);
  ASSERT_TRUE(re) << error;
  EXPECT_TRUE(re->find("Brantel", 0));
  const std::string deeper = std::string(500000, '(') + "a" + std::string(500000, ')');
  EXPECT_FALSE(ConsoleRegex::compile(deeper, &error));
  EXPECT_EQ(error, "pattern too large - compile failed");
}

}  // namespace
