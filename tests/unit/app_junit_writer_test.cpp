// The JUnit report carries any bytes a scenario's name, file or console
// holds as text an XML parser takes: UTF-8 characters as they are, every
// other byte spelled \xHH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario/junit_writer.h"

namespace {

struct NameCase {
  std::string name;  // the scenario's name, raw bytes
  std::string in_xml;
};

TEST(JunitWriter, NamesThatAreNoUtf8AreSpelledOut) {
  const NameCase cases[] = {
      {"A\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
       "A\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},  // é, a check mark, an emoji
      {"A\xE9"
       "B",
       "A\\xE9B"},                                   // Latin-1, no UTF-8
      {"\xC0\x80", "\\xC0\\x80"},                    // an overlong NUL
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xEF\xBF\xBE", "\\xEF\\xBF\\xBE"},           // U+FFFE, no XML character
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // the last character
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past it
      {"\xE2\x9C", "\\xE2\\x9C"},                    // cut short
      {"\x85", "\\x85"},                             // a lone continuation byte
  };
  for (const NameCase& c : cases) {
    app::JunitCase jc;
    jc.name = c.name;
    const std::string xml = app::junit_xml("s", {jc});
    EXPECT_NE(xml.find("<testcase name=\"" + c.in_xml + "\""), std::string::npos) << xml;
  }
}

}  // namespace
