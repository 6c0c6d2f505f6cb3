// Double-quoted texts of scenario files, read as the file spells them: the
// escapes of --input where C has them, YAML's where only YAML does, and
// YAML's folding of line breaks; held against yaml-cpp's own reading
// wherever the two mean the same.
#include <yaml-cpp/yaml.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "scenario/quoted_text.h"

namespace {

using app::scenario::double_quoted_text;

struct QuotedCase {
  const char* name;
  std::string scalar;  // as in the file, after "t: "
  std::string bytes;
  bool as_yaml;  // yaml-cpp reads the same bytes
};
void PrintTo(const QuotedCase& c, std::ostream* os) { *os << c.name; }

const QuotedCase kQuoted[] = {
    // What YAML reads otherwise: U+00E9 as UTF-8; a NUL and "12".
    {"ByteEscape", R"("A\xe9B")",
     "A\xE9"
     "B",
     false},
    {"Octal", R"("A\012B")", "A\nB", false},
    {"AsciiHex", R"("\x41\x7e")", "A~", true},
    {"CEscapes", R"("\r\n\t\b\a\e\f\v\\\"\'\0")", std::string("\r\n\t\b\a\x1b\f\v\\\"'\0", 12), true},
    {"Unicode", R"("\u00e9\U0001F600")", "\xC3\xA9\xF0\x9F\x98\x80", true},
    {"YamlOnly", R"("\L\P\/\ \	")", "\xE2\x80\xA8\xE2\x80\xA9/ \t", true},
    {"NextLineAndNoBreakSpace", R"("\N\_")", "\xC2\x85\xC2\xA0", false},
    {"BlanksInsideALine", R"("  A  ")", "  A  ", true},
    {"BreakFoldsToASpace", "\"A   \n   B\"", "A B", true},
    {"BlankLinesAreLineFeeds", "\"A \n\n \n  B\"", "A\n\nB", true},
    {"CrLf", "\"A\r\n B\"", "A B", true},
    {"EscapedBreakJoins", "\"A \\\n   B\"", "A B", true},
    {"EscapedBreakThenABlankLine", "\"A\\\n\n  B\"", "A\nB", true},
};

class QuotedText : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedText, TheBytesAsWritten) {
  const QuotedCase& c = GetParam();
  const std::string source = "t: " + c.scalar + "\n";
  const YAML::Node n = YAML::Load(source)["t"];
  std::string error;
  const auto bytes = double_quoted_text(std::string_view(source).substr(static_cast<size_t>(n.Mark().pos)), &error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(*bytes, c.bytes);
  if (c.as_yaml) {
    EXPECT_EQ(*bytes, n.Scalar()) << "as YAML reads it";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuotedText, ::testing::ValuesIn(kQuoted),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(QuotedTextErrors, CutShort) {
  std::string error;
  EXPECT_FALSE(double_quoted_text("\"abc", &error));
  EXPECT_EQ(error, "a double-quoted text without its closing quote");
}

}  // namespace
