// The command interpreter on the simulated board: the tokenizer and the
// command table, the help text, the messages, and the commands that drive
// the DIS/DIR pins and the PWM outputs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;
using fwtest::PinId;
using fwtest::printable;
using fwtest::SliceRegs;

constexpr const char* kUnknownCommand = "unknown command\r\n>";
constexpr const char* kUnknownArgument = ">unknown argument \r\n>";
constexpr const char* kWrongSpiInput = "wrong input - expecting 4 hex characters (e.g. '2A2A')\r\n>";

class ShellCommands : public FirmwareBoard {
 protected:
  void SetUp() override {
    FirmwareBoard::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(boot());
  }
};

// --- help ------------------------------------------------------------------------

using fwtest::help_table;

TEST_F(ShellCommands, HelpAndQuestionMarkPrintTheTable) {
  const std::string table = help_table();
  EXPECT_EQ(answer("?"), table);
  EXPECT_EQ(answer("help"), table);
  // Arguments are ignored; the words are exact.
  EXPECT_EQ(answer("help me"), table);
  EXPECT_EQ(answer("HELP"), kUnknownCommand);
  EXPECT_EQ(answer("??"), kUnknownCommand);
}

// --- words, fields and messages ------------------------------------------------------

struct MessageCase {
  const char* name;
  const char* line;
  const char* answer;  // after the "\r\n>" printed when the line is entered
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name << " \"" << c.line << "\""; }

const std::vector<MessageCase> kMessageCases = {
    {"UnknownWord", "hello", kUnknownCommand},
    {"CaseMatters", "DIS 1 1", kUnknownCommand},
    {"LeadingSpaceMakesTheWordEmpty", " dis 1 1", ""},
    {"OnlySpaces", "  ", ""},
    {"TabIsNoSeparator", "dis\t1 1", kUnknownCommand},
    {"NineteenCharacterWord", "abcdefghijklmnopqrs", kUnknownCommand},
    {"PrefixOfAWord", "di", kUnknownCommand},
    {"WordWithADigit", "dia2", kUnknownCommand},
    {"DisChannel3", "dis 3 1", kUnknownArgument},
    {"DisWithoutArguments", "dis", kUnknownArgument},
    {"DisDoubleSpaceEmptiesTheChannel", "dis  1 1", kUnknownArgument},
    {"DisChannel0", "dis 0 1", kUnknownArgument},
    {"DisChannel12", "dis 12 1", kUnknownArgument},
    {"DisLevel2IsSilent", "dis 1 2", ""},
    {"DisWithoutLevelIsSilent", "dis 1", ""},
    {"EnableWithoutChannel", "e", kUnknownArgument},
    {"DisableChannel3", "d 3", kUnknownArgument},
    {"DirChannel3", "dir 3 0", kUnknownArgument},
    {"DirWithoutArguments", "dir", kUnknownArgument},
    {"DirLevelXIsSilent", "dir 2 x", ""},
    {"ForwardChannel0", "f 0", kUnknownArgument},
    {"ReverseWithoutChannel", "r", kUnknownArgument},
    {"PwmChannel3IsSilent", "pwm 3 50 1000", ""},
    {"PwmWithoutArgumentsIsSilent", "pwm", ""},
    {"SpiWithoutArgument", "spi", kWrongSpiInput},
    {"SpiAliasWithoutArgument", "s", kWrongSpiInput},
    {"SpiThreeDigits", "spi 2A2", kWrongSpiInput},
    {"SpiFiveDigits", "spi 2A2A2", kWrongSpiInput},
    {"SpiDoubleSpaceEmptiesTheValue", "spi  2A2A", kWrongSpiInput},
    {"ControlChannel3", "sin 3 1", kUnknownArgument},
    {"ControlWithoutChannel", "spwm", kUnknownArgument},
    {"ControlWithoutLevelIsSilent", "oldis 1", ""},
    {"ControlLevel2IsSilent", "sdir 2 2", ""},
};

class ShellMessages : public ShellCommands, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ShellMessages, AnswerAfterThePrompt) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(printable(answer(c.line)), printable(c.answer));
  // Refused lines leave every pin where bring-up put it.
  for (PinId p : {fwtest::kDis1, fwtest::kDis2, fwtest::kDir1, fwtest::kDir2}) EXPECT_FALSE(pin(p));
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellMessages, ::testing::ValuesIn(kMessageCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- DIS and DIR pins ---------------------------------------------------------------

struct PinCase {
  const char* name;
  std::vector<const char*> lines;  // each prints nothing after the prompt
  bool dis1, dis2, dir1, dir2;     // levels afterwards
};
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name << ", " << c.lines.size() << " lines"; }

const std::vector<PinCase> kPinCases = {
    {"Dis1High", {"dis 1 1"}, true, false, false, false},
    {"Dis2High", {"dis 2 1"}, false, true, false, false},
    {"Dis2BackLow", {"dis 1 1", "dis 2 1", "dis 2 0"}, true, false, false, false},
    {"DisableAliasDrivesHigh", {"d 1"}, true, false, false, false},
    {"EnableAliasDrivesLow", {"d 1", "d 2", "e 2"}, true, false, false, false},
    {"EnableIgnoresALevel", {"d 1", "e 1 1"}, false, false, false, false},
    {"Dir1High", {"dir 1 1"}, false, false, true, false},
    {"Dir2High", {"dir 2 1"}, false, false, false, true},
    {"ForwardAliasDrivesHigh", {"f 2"}, false, false, false, true},
    {"ReverseAliasDrivesLow", {"f 1", "f 2", "r 1"}, false, false, false, true},
    {"DirBackLow", {"dir 1 1", "dir 1 0"}, false, false, false, false},
    {"BadLevelKeepsTheLevel", {"dis 1 1", "dis 1 2", "dis 1", "dir 2 1", "dir 2 10"}, true, false, false, true},
    {"ExtraArgumentsIgnored", {"dis 2 1 0 0 0"}, false, true, false, false},
    {"TrailingSpace", {"dir 1 1 "}, false, false, true, false},
    {"HighTwiceStaysHigh", {"dis 1 1", "dis 1 1"}, true, false, false, false},
};

class ShellPins : public ShellCommands, public ::testing::WithParamInterface<PinCase> {};

TEST_P(ShellPins, LevelsAfterTheLines) {
  const PinCase& c = GetParam();
  for (const char* line : c.lines) EXPECT_EQ(printable(answer(line)), "") << line;
  EXPECT_EQ(pin(fwtest::kDis1), c.dis1) << "DIS1";
  EXPECT_EQ(pin(fwtest::kDis2), c.dis2) << "DIS2";
  EXPECT_EQ(pin(fwtest::kDir1), c.dir1) << "DIR1";
  EXPECT_EQ(pin(fwtest::kDir2), c.dir2) << "DIR2";
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellPins, ::testing::ValuesIn(kPinCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- PWM -------------------------------------------------------------------------------

// Both outputs come up at 1000 Hz, 0 %: 64000 counts of 64 MHz, compare at
// the period's end (pin low).
constexpr SliceRegs kInitialSlice{0, 63999, 63999, 64000, 64000};

// Shadow values after the lines (the active PR/CR follow them at the next
// period end): prescaler, PRS, CRS.
struct SliceShadow {
  uint32_t psc, prs, crs;
};

struct PwmCase {
  const char* name;
  std::vector<const char*> lines;  // each prints nothing after the prompt
  SliceShadow pwm1, pwm2;
};
void PrintTo(const PwmCase& c, std::ostream* os) { *os << c.name << ", " << c.lines.size() << " lines"; }

constexpr SliceShadow kUntouched{0, 63999, 64000};

const std::vector<PwmCase> kPwmCases = {
    // 50 % of 64000 counts.
    {"HalfAt1000Hz", {"pwm 1 50 1000"}, {0, 63999, 32000}, kUntouched},
    // Duty first (48000 of 64000), then 100 Hz: 64 MHz >> 4 / 100 = 40000
    // counts, compare 40000 * 7500 / 10000.
    {"Channel2QuarterAt100Hz", {"pwm 2 25 100"}, kUntouched, {4, 39999, 30000}},
    // Both limits inclusive: 100 % (compare 0), 64 MHz / 30000 = 2133 counts.
    {"LimitsPass", {"pwm 1 100 30000"}, {0, 2132, 0}, kUntouched},
    // Duty 0 is applied; frequency 0 goes to the service, which refuses it.
    {"ZeroDutyZeroFrequency", {"pwm 1 50 100", "pwm 1 0 0"}, {4, 39999, 40000}, kUntouched},
    // Duty 101 dropped, frequency applied with the stored 50 %.
    {"DutyAbove100Dropped", {"pwm 2 50 100", "pwm 2 101 1000"}, kUntouched, {0, 63999, 32000}},
    // Frequency 30001 dropped, duty applied on the current period.
    {"FrequencyAbove30000Dropped", {"pwm 2 50 30001"}, kUntouched, {0, 63999, 32000}},
    // Negative numbers convert to 2^31 and above: both dropped.
    {"NegativeValuesDropped", {"pwm 1 25 1000", "pwm 1 -5 -5"}, {0, 63999, 48000}, kUntouched},
    // Empty fields convert to 0: duty 0 applied, frequency 0 refused.
    {"BareChannelMeansZeroAndZero", {"pwm 1 50 100", "pwm 1"}, {4, 39999, 40000}, kUntouched},
    // Numbers stop at the first non-digit; a sign is accepted.
    {"DigitsUpToTheFirstNonDigit", {"pwm 2 50% 1000Hz"}, kUntouched, {0, 63999, 32000}},
    {"PlusSign", {"pwm 1 +75 +1000"}, {0, 63999, 16000}, kUntouched},
    // 2^32 + 50 is beyond the range of a long: it saturates and is dropped,
    // rather than wrapping to 50.  10 Hz: 64 MHz >> 7 / 10 = 50000 counts.
    {"HugeDutyDropped", {"pwm 1 4294967346 10"}, {7, 49999, 50000}, kUntouched},
    {"OtherChannelsRefused", {"pwm 3 50 100", "pwm 0 50 100", "pwm 12 50 100"}, kUntouched, kUntouched},
    // 977 Hz is the lowest frequency without prescaler; 976 Hz needs one.
    {"PrescalerStep", {"pwm 1 50 977", "pwm 2 50 976"}, {0, 65505, 32753}, {1, 32785, 16393}},
};

class ShellPwm : public ShellCommands, public ::testing::WithParamInterface<PwmCase> {};

TEST_P(ShellPwm, SliceValuesAfterTheLines) {
  const PwmCase& c = GetParam();
  EXPECT_EQ(slice(fwtest::kPwm1Slice), kInitialSlice);
  for (const char* line : c.lines) EXPECT_EQ(printable(answer(line)), "") << line;
  const SliceRegs s1 = slice(fwtest::kPwm1Slice);
  const SliceRegs s2 = slice(fwtest::kPwm2Slice);
  EXPECT_EQ(s1.psc, c.pwm1.psc);
  EXPECT_EQ(s1.prs, c.pwm1.prs);
  EXPECT_EQ(s1.crs, c.pwm1.crs);
  EXPECT_EQ(s2.psc, c.pwm2.psc);
  EXPECT_EQ(s2.prs, c.pwm2.prs);
  EXPECT_EQ(s2.crs, c.pwm2.crs);
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellPwm, ::testing::ValuesIn(kPwmCases),
                         [](const auto& p) { return std::string(p.param.name); });

// End to end: after the shadow transfer the pin carries the requested wave.
TEST_F(ShellCommands, PwmOutputCarriesTheRequestedWave) {
  EXPECT_EQ(answer("pwm 1 50 1000"), "");
  EXPECT_EQ(answer("pwm 2 25 100"), "");
  board().run_for(sim::millis(25));  // past the end of the old periods
  EXPECT_EQ(slice(fwtest::kPwm1Slice), (SliceRegs{0, 63999, 63999, 32000, 32000}));
  EXPECT_EQ(slice(fwtest::kPwm2Slice), (SliceRegs{4, 39999, 39999, 30000, 30000}));
  const sim::Waveform& w1 = board().net(fwtest::kPwm1.port, fwtest::kPwm1.pin);
  const sim::Waveform& w2 = board().net(fwtest::kPwm2.port, fwtest::kPwm2.pin);
  ASSERT_TRUE(w1.periodic);
  ASSERT_TRUE(w2.periodic);
  EXPECT_NEAR(w1.frequency_hz(), 1000.0, 0.01);
  EXPECT_NEAR(w1.duty_percent(), 50.0, 0.01);
  EXPECT_NEAR(w2.frequency_hz(), 100.0, 0.001);
  EXPECT_NEAR(w2.duty_percent(), 25.0, 0.01);
}

// Arguments the bridge commands do not use are ignored: "spi" takes only
// the first, the read commands none.
TEST_F(ShellCommands, UnusedArgumentsAreIgnored) {
  take_spi_frames();
  const std::string spi = answer("spi 0000 1 2 3");
  EXPECT_EQ(spi, "0xDFDF\r\n>");
  EXPECT_EQ(take_spi_sent(), (std::vector<uint16_t>{0x0000, 0x0000}));
  EXPECT_EQ(answer("dia 1 2"), "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>");
  EXPECT_EQ(take_spi_sent(), (std::vector<uint16_t>{0x0000, 0x0000}));
}

}  // namespace
