// The fuzzer's knowledge of the shell's console: what it may print for
// what was typed, held against console streams written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "shell_console.h"

namespace {

using fuzz::ConsoleCheck;

constexpr sim::Time kChar = sim::cycles_to_time(10, 115200);  // 86.8 us

struct Stream {
  const char* name;
  std::string typed;
  unsigned lost;        // characters the board reported lost
  std::string output;   // the console from where typing starts
  const char* verdict;  // the violation's kind; "" for none
};

// Output bytes a character time apart; check_time after each; finish() a
// second later.
std::optional<fuzz::Violation> hold(const Stream& s) {
  ConsoleCheck c(false, kChar);
  for (char t : s.typed) c.typed(static_cast<uint8_t>(t));
  c.lost(s.lost);
  sim::Time at = sim::millis(1);
  for (char o : s.output) {
    c.output(static_cast<uint8_t>(o), at);
    at += kChar;
    c.check_time(at);
  }
  c.finish(at + sim::seconds(1));
  return c.violation();
}

class FuzzConsoleCheck : public ::testing::TestWithParam<Stream> {};

TEST_P(FuzzConsoleCheck, Stream) {
  const Stream& s = GetParam();
  const auto v = hold(s);
  if (*s.verdict == 0) {
    EXPECT_FALSE(v) << v->kind << ": " << v->what;
    return;
  }
  ASSERT_TRUE(v) << "no violation found";
  EXPECT_EQ(v->kind, s.verdict) << v->what;
}

const std::string kDiaOk = "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>";

INSTANTIATE_TEST_SUITE_P(
    Streams, FuzzConsoleCheck,
    ::testing::Values(
        // The line editor.
        Stream{"PinCommandAnswersNothing", "dis 1 1\r", 0, "dis 1 1\r\n>", ""},
        Stream{"LineFeedEndsALineToo", "e 2\n", 0, "e 2\r\n>", ""},
        Stream{"CrLfGivesASecondPrompt", "d 1\r\n", 0, "d 1\r\n>\r\n>", ""},
        Stream{"BackspaceErases", "xz\b\r", 0, "xz\b \b\r\n>unknown command\r\n>", ""},
        Stream{"BackspaceOnAnEmptyLine", "\b", 0, "\b \b", ""},
        Stream{"DelIsStoredLikeALetter", "d\x7f\r", 0, "d\x7f\r\n>unknown command\r\n>", ""},
        Stream{"NulEndsTheLineTheInterpreterSees", std::string("d\0 1\r", 5), 0,
               std::string("d\0 1", 4) + "\r\n>>unknown argument \r\n>", ""},
        Stream{"TwentiethCharacterDroppedSilently", std::string(25, 'a') + "\r", 0,
               std::string(19, 'a') + "\r\n>unknown command\r\n>", ""},
        Stream{"TwentiethCharacterEchoed", std::string(20, 'a') + "\r", 0,
               std::string(20, 'a') + "\r\n>unknown command\r\n>", "echo"},
        Stream{"EchoOfWhatWasNeverTyped", "rev", 0, "reV", "echo"},
        Stream{"BackspaceEchoBroken", "\b", 0, "\b\b", "echo"},
        // The tokenizer and the command table.
        Stream{"CaseMatters", "DIS 1 1\r", 0, "DIS 1 1\r\n>unknown command\r\n>", ""},
        Stream{"LeadingSpaceIsAnEmptyWord", " dis 1 1\r", 0, " dis 1 1\r\n>", ""},
        Stream{"TwoSpacesLeaveTheChannelEmpty", "dis  1 1\r", 0, "dis  1 1\r\n>>unknown argument \r\n>", ""},
        Stream{"BadChannelOfAControlBit", "sin 3 1\r", 0, "sin 3 1\r\n>>unknown argument \r\n>", ""},
        Stream{"ControlBitWithoutLevel", "oldis 1\r", 0, "oldis 1\r\n>", ""},
        Stream{"PwmOutOfRangeSaysNothing", "pwm 1 -5 -5\r", 0, "pwm 1 -5 -5\r\n>", ""},
        Stream{"SpiNeedsFourCharacters", "spi 2A2\r", 0,
               "spi 2A2\r\n>wrong input - expecting 4 hex characters (e.g. '2A2A')\r\n>", ""},
        Stream{"SpiAnswer", "s 2a2a 1 2\r", 0, "s 2a2a 1 2\r\n>0xDFDF\r\n>", ""},
        Stream{"UnknownCommandMisspelt", "xyz\r", 0, "xyz\r\n>unknown cmmand\r\n>", "answer"},
        Stream{"AnswerWhereNoneBelongs", "dis 1 1\r", 0, "dis 1 1\r\n>>unknown argument \r\n>", "echo"},
        // The bridge commands' hex lines and what their values decode to.
        Stream{"DiagnosisNoFailure", "dia\r", 0, "dia\r\n>" + kDiaOk, ""},
        Stream{"DiagnosisUnderVoltageCh2", "dia\r", 0,
               "dia\r\n>0xD3DF , 0xDF , 0xD3  (no failure ch1, CH2 UV, \b\b)\r\n>", ""},
        Stream{"DiagnosisAllFlagsCh1", "dia\r", 0,
               "dia\r\n>0xDF00 , 0x0 , 0xDF  (CH1 DIS, CH1 OT, CH1 CL, no failure ch2)\r\n>", ""},
        Stream{"DiagnosisAllOnes", "dia\r", 0, "dia\r\n>0xFFFF , 0xFF , 0xFF  (\b\b)\r\n>", ""},
        Stream{"DiagnosisTextNotTheValues", "dia\r", 0,
               "dia\r\n>0xD3DF , 0xDF , 0xD3  (no failure ch1, no failure ch2)\r\n>", "answer"},
        Stream{"DiagnosisBytesNotTheWord", "dia\r", 0,
               "dia\r\n>0xDFDF , 0xDF , 0xD3  (no failure ch1, CH2 UV, \b\b)\r\n>", "answer"},
        Stream{"DiagnosisLeadingZero", "dia\r", 0, "dia\r\n>0x0D3DF , 0xDF , 0xD3  (no failure ch1, CH2 UV, \b\b)\r\n>",
               "answer"},
        Stream{"RevisionLine", "rev\r", 0, "rev\r\n>0x2121, 0x21 , 0x21\r\n>", ""},
        Stream{"RevisionLowerCaseHex", "rev\r", 0, "rev\r\n>0x2a2a, 0x2a , 0x2a\r\n>", "answer"},
        Stream{"ControlNothingSet", "ctrl\r", 0, "ctrl\r\n>0x6060, 0x60, 0x60\r\n>", ""},
        Stream{"ControlBitsOfChannel1", "ctrl\r", 0, "ctrl\r\n>0x6078, 0x78, 0x60 (CH1 OLDIS, CH1 SIN, \b\b)\r\n>", ""},
        Stream{"ControlBitsOfBoth", "ctrl\r", 0,
               "ctrl\r\n>0x6163, 0x63, 0x61 (CH1 SDIR, CH1 SPWM, \b\b) (CH2 SPWM, \b\b)\r\n>", ""},
        Stream{"ControlBitMissing", "ctrl\r", 0, "ctrl\r\n>0x6078, 0x78, 0x60 (CH1 SIN, \b\b)\r\n>", "answer"},
        // Characters lost at the board, and characters never taken.
        Stream{"LostCharactersAllowedFor", "abcd\r", 2, "ad\r\n>unknown command\r\n>", ""},
        Stream{"MissingCharactersNotReportedLost", "abcd\r", 0, "ad\r\n>unknown command\r\n>", "echo"},
        Stream{"LineEndLost", "rev\r", 1, "rev", ""}, Stream{"LineEndNeverTaken", "rev\r", 0, "rev", "input"},
        // Answers that stop half way.
        Stream{"AnswerStops", "rev\r", 0, "rev\r\n>0x2121, 0x2", "no-prompt"},
        Stream{"HelpStops", "help\r", 0, "help\r\n>\r\n-----", "no-prompt"}),
    [](const auto& p) { return std::string(p.param.name); });

// "?" and "help" give the same 25 strings: the rule lines of 99 hyphens,
// the header, one line per command, and the prompt.
TEST(FuzzConsoleHelp, HelpTableIsTheShellsOwn) {
  const std::string& h = fuzz::help_text();
  const std::string rule(99, '-');
  EXPECT_EQ(h.rfind(rule + "\r\n>"), h.size() - rule.size() - 3);
  EXPECT_EQ(h.substr(0, 2 + rule.size() + 2), "\r\n" + rule + "\r\n");
  size_t lines = 0;
  for (size_t p = 0; (p = h.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 25u);  // each of the 25 strings ends a line; the last, before the prompt
  for (const char* w : {"?", "help", "dis", "d",   "e",    "dir",   "f",   "r",   "pwm",  "spi",
                        "s", "dia",  "res", "rev", "ctrl", "oldis", "sin", "sen", "sdir", "spwm"})
    EXPECT_NE(h.find("\r\n" + std::string(w) + " "), std::string::npos) << w;
  for (const char* word : {"?", "help"}) {
    const std::string typed = std::string(word) + "\r";
    EXPECT_FALSE(hold(Stream{"", typed, 0, std::string(word) + "\r\n>" + h, ""})) << word;
  }
}

// An answer is late once its command's worst case has passed since the
// prompt of its line; not before.  help: about 2.6 kB at 86.8 us each.
TEST(FuzzConsoleDeadline, LateAnswerIsNoPrompt) {
  const fuzz::Expected help = fuzz::expected_answer("help");
  const sim::Time worst = fuzz::worst_case_time(help, kChar);
  EXPECT_GT(worst, sim::millis(226));
  EXPECT_LT(worst, sim::millis(250));
  for (const bool late : {false, true}) {
    ConsoleCheck c(false, kChar);
    for (char t : std::string("help\r")) c.typed(static_cast<uint8_t>(t));
    const std::string shown = "help\r\n>";
    for (size_t i = 0; i < shown.size(); ++i) c.output(static_cast<uint8_t>(shown[i]), sim::millis(1) + i * kChar);
    const sim::Time prompt = sim::millis(1) + (shown.size() - 1) * kChar;
    EXPECT_EQ(c.deadline(), prompt + worst);
    c.check_time(prompt + worst - (late ? 0 : 1));
    EXPECT_EQ(c.failed(), late);
  }
}

}  // namespace
