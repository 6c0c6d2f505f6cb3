// Fuzz cases as files (corpus entries, NAME.case): every part of a case
// comes back as it was written, a file that is not a case is refused with
// what is wrong; and the mutations of the coverage-guided mode keep to
// cases such files can hold while reaching every part of a case.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "case_file.h"
#include "mutate.h"

namespace {

using fuzz::Case;
using fuzz::Injection;

Case full_case() {
  Case c;
  c.input = std::string("dis 1 1\r\b\x7f\xff\0 \"q\"\\\n", 16);
  c.char_delay_ms = 3;
  c.wait_prompt = false;
  c.diag = {0xD3, std::nullopt};
  c.rev = {std::nullopt, 0x35};
  c.later = {{1, Injection::What::Diagnosis, 2, 0x5F},
             {1, Injection::What::BridgesOff, 1, 0xDF},
             {4, Injection::What::BridgesOn, 1, 0xDF}};
  return c;
}

TEST(FuzzCaseFile, EveryPartComesBack) {
  for (const Case& c : {Case{}, full_case()}) {
    Case back;
    std::string error;
    ASSERT_TRUE(fuzz::parse_case(fuzz::case_text(c), &back, &error)) << error << "\n" << fuzz::case_text(c);
    EXPECT_TRUE(back == c) << fuzz::case_text(back);
    EXPECT_EQ(fuzz::case_hash(back), fuzz::case_hash(c));
  }
  EXPECT_NE(fuzz::case_hash(Case{}), fuzz::case_hash(full_case()));
  // Only the input is needed; the rest is a person typing on a full board.
  Case plain;
  std::string error;
  ASSERT_TRUE(fuzz::parse_case(R"({"input": "rev\r", "bridge2_diag": "0xd3"})", &plain, &error)) << error;
  EXPECT_EQ(plain.input, "rev\r");
  EXPECT_EQ(plain.char_delay_ms, 15u);
  EXPECT_EQ(plain.diag[1], 0xD3);
}

TEST(FuzzCaseFile, WhatIsNotACaseIsRefusedSayingWhy) {
  const struct {
    const char* text;
    const char* why;
  } bad[] = {
      {"dis 1 1", "not JSON"},
      {"[1, 2]", "not a JSON object"},
      {R"({"char_delay_ms": 15})", "no \"input\""},
      {R"({"input": "rev", "speed": 3})", "unknown key \"speed\""},
      {R"({"input": "\\q"})", "\"input\": unknown escape \\q in '\\q'"},
      {R"({"input": "", "char_delay_ms": -1})", "\"char_delay_ms\" needs a whole number from 0 to 1000"},
      {R"({"input": "", "wait_prompt": "yes"})", "\"wait_prompt\" needs true or false"},
      {R"({"input": "", "bridge1_diag": "D3X"})", "\"bridge1_diag\" needs a hex byte such as \"D3\""},
      {R"({"input": "", "bridges": false, "bridge1_rev": "35"})",
       "\"bridges\": false leaves no device to give a diagnosis or revision"},
      {R"({"input": "", "later": [{"bridge1_diag": "D3"}]})", "an entry of \"later\" has no \"line\""},
      {R"({"input": "", "later": [{"line": 1}]})",
       "an entry of \"later\" needs one of bridge1_diag, bridge2_diag, bridges"},
      {R"({"input": "", "later": [{"line": 2, "bridges": false}, {"line": 1, "bridges": true}]})",
       "\"later\": the entries go by line, in order"},
  };
  for (const auto& b : bad) {
    Case c;
    std::string error;
    EXPECT_FALSE(fuzz::parse_case(b.text, &c, &error)) << b.text;
    EXPECT_EQ(error, b.why) << b.text;
  }
  Case c;
  std::string error;
  EXPECT_FALSE(fuzz::read_case_file("/nonexistent/x.case", &c, &error));
  EXPECT_EQ(error.rfind("/nonexistent/x.case: cannot read it", 0), 0u) << error;
}

// Many mutations of one case: each a case a file holds, within the limits,
// its failures by line within its lines; and between them every part of a
// case changed, a spliced line from the other entry, a compared byte.
TEST(FuzzMutate, MutationsStayCasesAndReachEveryPart) {
  Case parent;
  parent.input = "dis 1 1\rrev\r";
  Case other;
  other.input = "zzz 9\r";
  fuzz::Mutator m;
  m.compared = {0x1B};
  m.another = [&]() -> const Case& { return other; };
  fuzz::Rng r(7);
  std::set<std::string> changed;
  for (int i = 0; i < 3000; ++i) {
    const Case c = fuzz::mutate(parent, m, r);
    ASSERT_FALSE(c == parent);
    Case back;
    std::string error;
    ASSERT_TRUE(fuzz::parse_case(fuzz::case_text(c), &back, &error)) << error << ": " << fuzz::case_text(c);
    ASSERT_LE(c.input.size(), fuzz::kMaxInput);
    ASSERT_LE(fuzz::input_lines(c.input).size(), fuzz::kMaxLines);
    for (const Injection& j : c.later) ASSERT_LE(j.line, fuzz::input_lines(c.input).size());
    if (c.input != parent.input) changed.insert("input");
    if (c.input.find("zzz 9\r") != std::string::npos) changed.insert("spliced");
    if (c.input.find('\x1B') != std::string::npos) changed.insert("compared");
    if (c.char_delay_ms != parent.char_delay_ms) changed.insert("pace");
    if (c.wait_prompt != parent.wait_prompt) changed.insert("wait");
    if (c.diag[0] || c.diag[1]) changed.insert("diag");
    if (c.rev[0] || c.rev[1]) changed.insert("rev");
    if (!c.bridges) changed.insert("bridges");
    for (const Injection& j : c.later) changed.insert("later " + std::to_string(static_cast<int>(j.what)));
  }
  EXPECT_EQ(changed, (std::set<std::string>{"input", "spliced", "compared", "pace", "wait", "diag", "rev", "bridges",
                                            "later 0", "later 1", "later 2"}));
}

}  // namespace
