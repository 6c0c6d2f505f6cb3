// Reading scenario files: every kind of mistake is one FILE:LINE:COLUMN
// message, and a good file becomes the typed steps it says.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>

#include "cli/escapes.h"
#include "scenario/scenario_file.h"

namespace {

using namespace app::scenario;

// Scenario texts are handed to parse_scenario under a made-up path, and either its one error
// message or the typed Scenario it fills is checked. The faulty texts sit in tables that run
// through a single parameterized test, which compares the message and its place. The good texts
// have tests of their own that take each step's action out of a variant, so a wrong type fails as
// well as a wrong value. Quoting is held against app::unescape, and parse_duration and
// load_scenario are also called directly.
struct BadFile {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its table.
  const char* name;
  const char* text;
  const char* error;  // the whole message
};
// GoogleTest finds this overload by the argument's type and prints the case by its name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

// Lines and columns count from 1. A wrong key is reported where the key starts and a wrong value
// where the value starts: in "  - delay: 250" the key is at column 5 and the value at 12. A key
// that is missing is reported at the mapping that lacks it, as in MissingKey. A name close to a
// known one gets a suggestion ('boards', 'board'), while one that is not, such as 'repeat', gets
// the list of names.
const BadFile kBadFiles[] = {
    {"UnknownTopKey", "name: x\nsteps: [{delay: 1ms}]\nrepeat: 2\n",
     "f.yaml:3:1: unknown key 'repeat' in the scenario (board, char-delay, name, steps, timeout, vcd)"},
    {"MistypedTopKey", "name: x\nsteps: [{delay: 1ms}]\nboards: {}\n",
     "f.yaml:3:1: unknown key 'boards' in the scenario (did you mean 'board'?)"},
    {"NoSteps", "name: x\n", "f.yaml:1:1: the scenario needs 'steps'"},
    {"EmptySteps", "steps: []\n", "f.yaml:1:8: steps must be a list of at least one step"},
    {"MistypedStep", "steps:\n  - wait_seral: x\n",
     "f.yaml:2:5: unknown step 'wait_seral' (did you mean 'wait-serial'?)"},
    {"StepCutShort", "steps:\n  - send: dia\n", "f.yaml:2:5: unknown step 'send' (did you mean 'send-line'?)"},
    {"MistypedStepKey", "steps:\n  - delay: 1ms\n    timout: 2ms\n",
     "f.yaml:3:5: unknown step 'timout' (did you mean 'timeout'?)"},
    {"UnknownStep", "steps:\n  - press-key: x\n",
     "f.yaml:2:5: unknown step 'press-key' (bridges, delay, expect-bridge, expect-pin, expect-pwm, "
     "expect-serial-now, expect-spi, expect-stats, fail-serial, paste, reset, send-line, set-diag, set-rev, type, "
     "uart-break, uart-framing-error, vcd, wait-bridge, wait-serial, wait-serial-regex, write-memory; and name, "
     "timeout, at)"},
    {"ResetWithAValue", "steps:\n  - reset: now\n", "f.yaml:2:12: reset takes no value ('- reset:')"},
    {"MemoryBytesOdd", "steps:\n  - write-memory: {address: 0x20000000, bytes: '0 1 2'}\n",
     "f.yaml:2:48: bytes needs pairs of hex digits, such as \"01 00 fe\""},
    {"AtWithoutUnit", "steps:\n  - paste: x\n    at: 1.5\n", nullptr},
    {"TwoActions", "steps:\n  - delay: 1ms\n    type: x\n",
     "f.yaml:3:5: one step per list entry: 'type' follows 'delay'"},
    {"OnlyAName", "steps:\n  - name: nothing\n", "f.yaml:2:5: a step without an action (send-line, wait-serial, ...)"},
    {"StepNotAMapping", "steps:\n  - delay\n", "f.yaml:2:5: a step must be a mapping such as '- send-line: dia'"},
    {"DurationWithoutUnit", "steps:\n  - delay: 250\n",
     "f.yaml:2:12: delay must be a duration with its unit (250ms, 1.5s, 100us), not '250'"},
    {"DurationBadUnit", "timeout: 2min\nsteps:\n  - delay: 1ms\n",
     "f.yaml:1:10: timeout must be a duration with its unit (250ms, 1.5s, 100us), not '2min'"},
    {"StepTimeout", "steps:\n  - wait-serial: x\n    timeout: -1s\n",
     "f.yaml:3:14: timeout must be a duration with its unit (250ms, 1.5s, 100us), not '-1s'"},
    // Decimal and exact, as the command line reads times: 0x10s ran for 16 s,
    // and a value below a picosecond ran as none.
    {"DurationInHex", "steps:\n  - delay: 0x10s\n",
     "f.yaml:2:12: delay must be a duration with its unit (250ms, 1.5s, 100us), not '0x10s'"},
    {"DurationBelowAPicosecond", "steps:\n  - delay: 0.0000001us\n",
     "f.yaml:2:12: delay must be 0 or at least 0.000001us (the simulated clock counts whole picoseconds), not "
     "'0.0000001us'"},
    {"DurationPastTheClock", "timeout: 3e7s\nsteps:\n  - delay: 1ms\n",
     "f.yaml:1:10: timeout must be at most 18446744.073709551614s (the longest time the simulated clock holds), not "
     "'3e7s'"},
    {"UnknownPin", "steps:\n  - expect-pin: {pin: DIS3, level: 1}\n",
     "f.yaml:2:23: unknown pin 'DIS3' (a board name: PWM1, DIS1, DIR1, DIS2, SCLK, PWM2, SS0, DIR2, MISO, MOSI, "
     "TXD, RXD; or P0.0 to P2.15)"},
    {"PinPortOutOfRange", "steps:\n  - expect-pin: {pin: P3.1, level: 1}\n",
     "f.yaml:2:23: unknown pin 'P3.1' (a board name: PWM1, DIS1, DIR1, DIS2, SCLK, PWM2, SS0, DIR2, MISO, MOSI, "
     "TXD, RXD; or P0.0 to P2.15)"},
    {"BadLevel", "steps:\n  - expect-pin: {pin: DIS1, level: 2}\n",
     "f.yaml:2:36: level must be 0 or 1 (low or high), not '2'"},
    {"MissingKey", "steps:\n  - set-diag: {channel: 2}\n", "f.yaml:2:15: set-diag needs 'value'"},
    {"UnknownSubKey", "steps:\n  - set-diag: {channel: 2, value: D3, latch: yes}\n",
     "f.yaml:2:39: unknown key 'latch' in set-diag (channel, value)"},
    {"MistypedSubKey", "steps:\n  - expect-pwm: {output: PWM1, frequncy: 1000}\n",
     "f.yaml:2:32: unknown key 'frequncy' in expect-pwm (did you mean 'frequency'?)"},
    {"ChannelOutOfRange", "steps:\n  - set-rev: {channel: 3, value: 21}\n",
     "f.yaml:2:24: channel must be from 1 to 2, not 3"},
    {"HexTooLong", "steps:\n  - set-diag: {channel: 1, value: 0x1D3}\n",
     "f.yaml:2:35: value must be hexadecimal, 1 to 2 digits (0x optional), not '0x1D3'"},
    {"DutyQuoted", "steps:\n  - expect-pwm: {output: PWM1, duty: \"50\"}\n",
     "f.yaml:2:38: duty must be a number, not the quoted text '50'"},
    {"DutyAbove100", "steps:\n  - expect-bridge: {channel: 1, duty: 101}\n",
     "f.yaml:2:39: duty must be from 0 to 100, not 101"},
    {"FrequencyInHex", "steps:\n  - expect-pwm: {output: PWM1, frequency: 0x10}\n",
     "f.yaml:2:43: frequency must be a decimal number, not '0x10'"},
    {"ToleranceWithoutPercent", "steps:\n  - wait-bridge: {channel: 1, duty: 50, tolerance: 0.5}\n",
     "f.yaml:2:52: tolerance must be a percentage from 0% to 100% (0.5%), not '0.5'"},
    {"BadDrive", "steps:\n  - expect-bridge: {channel: 1, drive: backward}\n",
     "f.yaml:2:40: drive must be forward, reverse or disabled, not 'backward'"},
    {"TextNotAScalar", "steps:\n  - send-line: [dia]\n",
     "f.yaml:2:16: send-line must be a text or a number, not a list"},
    {"EmptyText", "steps:\n  - wait-serial: ''\n", "f.yaml:2:18: wait-serial needs a text that is not empty"},
    {"BadEscape", "steps:\n  - type: 'dia\\q'\n", "f.yaml:2:11: type: unknown escape \\q in 'dia\\q'"},
    {"BadRegex", "steps:\n  - wait-serial-regex: '0x[0-9'\n", nullptr},
    {"SpiCountAndListDisagree", "steps:\n  - expect-spi: {count: 3, tx: [0x0000, 0x0000]}\n",
     "f.yaml:2:17: expect-spi: count 3 and a list of 2 words disagree"},
    {"DuplicateKey", "steps:\n  - set-diag: {channel: 1, channel: 2, value: D3}\n",
     "f.yaml:2:28: 'channel' given twice in set-diag"},
    {"BridgesNotOnOff", "board: {bridges: maybe}\nsteps: [{delay: 1ms}]\n",
     "f.yaml:1:18: bridges must be on or off, not 'maybe'"},
    {"DiagWithoutBridges", "board: {bridges: off, bridge1-diag: D3}\nsteps: [{delay: 1ms}]\n",
     "f.yaml:1:8: board: bridges off leaves no device to give a diagnosis or revision"},
    {"YamlSyntax", "steps:\n  - delay: [1ms\n", nullptr},
    {"NotAMapping", "- delay: 1ms\n", "f.yaml:1:1: a scenario is a mapping with name, board, timeout, vcd and steps"},
    // Quoted text from the file keeps the message on one line.
    {"KeyOverTwoLines", "steps:\n  - delay: 1ms\n\"wait\\nfor\": 1\n",
     "f.yaml:3:1: unknown key 'wait\\nfor' in the scenario (board, char-delay, name, steps, timeout, vcd)"},
    {"ValueWithALineBreak", "steps:\n  - delay: \"1\\nms\"\n",
     "f.yaml:2:12: delay must be a duration with its unit (250ms, 1.5s, 100us), not '1\\nms'"},
};

// YAML's reader stops at about 500 levels, and said only "bad file".
const std::string kDeep = "steps:\n  - type: " + std::string(500, '[') + std::string(500, ']') + "\n";
const BadFile kDeepFile{"NestedTooDeeply", kDeep.c_str(),
                        "f.yaml:2:1011: lists and mappings nested too deeply: the YAML reader takes about 500 levels"};

class ScenarioBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(ScenarioBadFile, IsOneMessageAtItsPlace) {
  const BadFile& c = GetParam();
  Scenario sc;
  std::string error;
  // Stops here if the text is accepted, since there would be no message to compare.
  ASSERT_FALSE(parse_scenario(c.text, "f.yaml", &sc, &error));
  // A null error leaves the wording open and checks just the place, as for BadRegex, where the
  // text of the complaint is not fixed here.
  if (c.error) {
    EXPECT_EQ(error, c.error);
  } else {
    EXPECT_TRUE(std::regex_search(error, std::regex("^f\\.yaml:[23]:[0-9]+: "))) << error;  // the library's words
  }
  // Holds for both branches. A line break inside a quoted key or value has to come out as a
  // backslash and an n, as KeyOverTwoLines expects.
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Mistakes, ScenarioBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& p) { return std::string(p.param.name); });
// A second instantiation of the same suite needs a prefix of its own, here Depth, to keep the test
// names apart. The struct is copied, but its text still points into kDeep.
INSTANTIATE_TEST_SUITE_P(Depth, ScenarioBadFile, ::testing::Values(kDeepFile),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ScenarioFile, StepsAreTyped) {
  const char* text = R"(name: dia after an injected failure
board: {bridge2-diag: D3, bridge1-rev: 35, bridges: on}
timeout: 2.5s
char-delay: 20ms
vcd: run.vcd
steps:
  - send-line: dis 1 1
    name: disable channel 1
    timeout: 500ms
  - type: 'rev\r'
  - type: "dia\r"
  - type: ctrl\x0D
  - wait-serial-regex: '0x[0-9A-F]+ , 0x5F'
  - set-diag: {channel: 2, value: d3}
  - uart-break:
  - uart-framing-error: 0x72
  - expect-pin: {pin: P1.2, level: high}
  - expect-bridge: {channel: 1, drive: forward, duty: 50, frequency: 1000, tolerance: 0.5%}
  - expect-spi: {tx: 0x0000, rx: [DFDF, 0xdf5f]}
  - expect-stats: {stack-peak-below: 900, faults: 0}
  - delay: 100us
  - paste: "d\r"
    at: 0.0352078125s
  - write-memory: {address: 0x20000100, bytes: "01 00 fe"}
  - reset:
)";
  Scenario sc;
  std::string error;
  ASSERT_TRUE(parse_scenario(text, "dir/s.yaml", &sc, &error)) << error;
  EXPECT_EQ(sc.name, "dia after an injected failure");
  // The file counts bridges from 1 and the arrays from 0, so bridge2-diag lands in index 1.
  EXPECT_EQ(sc.board.diag[1], std::optional<uint8_t>(0xD3));
  // Written as 35 without a prefix and still hexadecimal: 0x35, not decimal 35.
  EXPECT_EQ(sc.board.rev[0], std::optional<uint8_t>(0x35));
  // A diagnosis that the file doesn't give stays empty, which keeps it apart from one given as 00.
  EXPECT_FALSE(sc.board.diag[0].has_value());
  EXPECT_EQ(sc.timeout, sim::millis(2500));
  EXPECT_EQ(sc.char_delay, sim::millis(20));
  EXPECT_EQ(sc.vcd, "run.vcd");
  // Ends the test on a wrong count, because the checks below index the steps in file order.
  ASSERT_EQ(sc.steps.size(), 16u);

  const Step& line = sc.steps[0];
  EXPECT_EQ(line.kind, "send-line");
  EXPECT_EQ(line.name, "disable channel 1");
  // A step's own timeout is kept with the step; the scenario's 2.5 s, checked above, is not
  // changed by it.
  EXPECT_EQ(line.timeout, std::optional<sim::Time>(sim::millis(500)));
  // The place is that of the step's first key, after the blanks and the dash, and not that of the
  // list entry's dash in column 3.
  EXPECT_EQ(line.where.line, 7);
  EXPECT_EQ(line.where.column, 5);
  EXPECT_EQ(std::get<step::SendLine>(line.action).text, "dis 1 1");
  // The C escapes of --input in plain and single-quoted texts; YAML's own in
  // double quotes: the same bytes each way.
  EXPECT_EQ(std::get<step::Type>(sc.steps[1].action).text, "rev\r");
  EXPECT_EQ(std::get<step::Type>(sc.steps[2].action).text, "dia\r");
  // An unquoted text takes escapes too: \x0D is the same byte as \r.
  EXPECT_EQ(std::get<step::Type>(sc.steps[3].action).text, "ctrl\r");
  // Matching a sample shows that the pattern was compiled as a regular expression: the plus sign
  // has to cover all of DF5F.
  EXPECT_TRUE(std::get<step::WaitSerialRegex>(sc.steps[4].action).re.find("0xDF5F , 0x5F", 0));
  EXPECT_EQ(std::get<step::SetDiag>(sc.steps[5].action).value, 0xD3);
  // uart-break stands in the file without a value, so the step gets the default length.
  EXPECT_EQ(std::get<step::UartBreak>(sc.steps[6].action).duration, kBreakDuration);
  EXPECT_EQ(std::get<step::UartFramingError>(sc.steps[7].action).byte, 0x72);
  const auto& pin = std::get<step::ExpectPin>(sc.steps[8].action);
  EXPECT_EQ(pin.pin.port, 1);
  EXPECT_EQ(pin.pin.pin, 2);
  // Given as P1.2, the pin still gets its board name, so either spelling leads to the same pin.
  EXPECT_EQ(pin.pin.name, "TXD");
  // "high" is read as 1.
  EXPECT_TRUE(pin.level);
  const BridgeExpect& b = std::get<step::ExpectBridge>(sc.steps[9].action).expect;
  EXPECT_EQ(b.drive, std::optional<sim::BridgeDrive>(sim::BridgeDrive::Forward));
  EXPECT_EQ(b.duty, std::optional<double>(50));
  EXPECT_EQ(b.frequency, std::optional<double>(1000));
  // The percentage is stored as a fraction, 0.5% as 0.005. The comparison allows for the rounding
  // of a conversion.
  EXPECT_DOUBLE_EQ(b.tolerance, 0.005);
  const SpiExpect& spi = std::get<step::ExpectSpi>(sc.steps[10].action).expect;
  // A single word instead of a list sets every, while the list given for rx leaves it unset and
  // keeps its words in order.
  EXPECT_TRUE(spi.tx.every);
  EXPECT_EQ(spi.tx.words, std::vector<uint32_t>{0x0000});
  EXPECT_FALSE(spi.rx.every);
  // Hex digits are read with or without 0x and in either case, so DFDF and 0xdf5f may stand in one
  // list.
  EXPECT_EQ(spi.rx.words, (std::vector<uint32_t>{0xDFDF, 0xDF5F}));
  EXPECT_EQ(std::get<step::ExpectStats>(sc.steps[11].action).expect.stack_peak_below, std::optional<uint32_t>(900));
  EXPECT_EQ(std::get<step::Delay>(sc.steps[12].action).duration, sim::micros(100));
  // A step without "at" has no moment at all, which is different from a moment of 0.
  EXPECT_FALSE(sc.steps[12].at.has_value());
  // A recorded session's moments: exact to the picosecond, as decimal.
  EXPECT_EQ(std::get<step::Paste>(sc.steps[13].action).text, "d\r");
  // 0.0352078125 s times 10^12 is 35,207,812,500 ps with no remainder, so equality is the right
  // check.
  EXPECT_EQ(sc.steps[13].at, std::optional<sim::Time>(35'207'812'500));
  const auto& w = std::get<step::WriteMemory>(sc.steps[14].action);
  EXPECT_EQ(w.address, 0x20000100u);
  // The length is needed for the NUL in the middle; without it the expected text would be one byte
  // long.
  EXPECT_EQ(w.bytes, std::string("\x01\x00\xfe", 3));
  EXPECT_TRUE(std::holds_alternative<step::Reset>(sc.steps[15].action));
}

// A text types the bytes that --input types for the same spelling, plain,
// single-quoted or double-quoted: "A\xe9B" typed A C3 A9 B, YAML's
// reading, where --input types A E9 B.
TEST(ScenarioFile, QuotingNeverChangesTheBytes) {
  // Each doubled backslash is one in the text, so the first spelling is A\xe9B. Four spellings
  // with three ways of quoting make twelve scenarios.
  for (const std::string spelled : {"A\\xe9B", "dia\\r", "\\012x", "tab\\there\\x7f"}) {
    std::string input, error;
    // The expected bytes come from the command line's own unescape and not from a list here, so
    // the two readers are held to each other: \012x has to give a line feed and an x in both.
    ASSERT_TRUE(app::unescape(spelled, &input, &error)) << error;
    for (const std::string quote : {"", "'", "\""}) {
      Scenario sc;
      // The same spelling is used as a text to type and as a pattern, because both kinds of step
      // have to read it alike.
      ASSERT_TRUE(parse_scenario(
          "steps:\n  - type: " + quote + spelled + quote + "\n  - wait-serial-regex: " + quote + spelled + quote + "\n",
          "f.yaml", &sc, &error))
          << error;
      EXPECT_EQ(std::get<step::Type>(sc.steps[0].action).text, input) << quote << spelled << quote;
      // A pattern is not compared as text: it is enough that it matches the bytes that unescape
      // gave.
      EXPECT_TRUE(std::get<step::WaitSerialRegex>(sc.steps[1].action).re.find(input, 0)) << quote << spelled << quote;
    }
  }
}

TEST(ScenarioFile, NameDefaultsToTheFileStem) {
  Scenario sc;
  std::string error;
  ASSERT_TRUE(parse_scenario("steps: [{delay: 1ms}]\n", "scenarios/pwm_limits.yaml", &sc, &error)) << error;
  // Folder and extension are both dropped from the path, which is used only as a name here: the
  // text comes from the first argument.
  EXPECT_EQ(sc.name, "pwm_limits");
  // With no "timeout" in the file the scenario gets the default, not 0.
  EXPECT_EQ(sc.timeout, kScenarioTimeout);
}

TEST(ScenarioFile, UnreadableFileIsNamed) {
  Scenario sc;
  std::string error;
  EXPECT_FALSE(load_scenario("/nonexistent/s.yaml", &sc, &error));
  // The path is followed by the system's words for the failure. There is no line or column, since
  // nothing was read.
  EXPECT_EQ(error, "cannot open /nonexistent/s.yaml: No such file or directory");
}

TEST(ScenarioDuration, UnitsAndLimits) {
  struct Case {
    const char* text;
    // Empty where parse_duration has to refuse the text.
    std::optional<sim::Time> time;
  };
  // The limits from both sides: 1e-12s is exactly 1 ps and accepted, 1e-13s is a tenth of that and
  // refused rather than rounded to 0, though a plain 0s is fine. At the top, kNever - 1 is the
  // longest time accepted. The unit has to follow the number directly, so "1 ms" is refused.
  const Case cases[] = {
      {"250ms", sim::millis(250)}, {"1.5s", sim::millis(1500)},
      {"20us", sim::micros(20)},   {"0s", 0},
      {".5ms", sim::micros(500)},  {"1e3us", sim::millis(1)},
      {"250", std::nullopt},       {"ms", std::nullopt},
      {"-1ms", std::nullopt},      {"1 ms", std::nullopt},
      {"1ns", std::nullopt},       {"3e7s", std::nullopt},
      {"0x10s", std::nullopt},     {"1e-13s", std::nullopt},
      {"inf s", std::nullopt},     {"1e-12s", 1},
      {"0.1s", sim::millis(100)},  {"18446744.073709551614s", sim::kNever - 1},
      {"4000.000000000001s", 4'000'000'000'000'001},  // past what a double holds exactly
  };
  // The text is added to the message because a failing time alone would not tell which case it
  // was.
  for (const Case& c : cases) EXPECT_EQ(parse_duration(c.text), c.time) << c.text;
}

}  // namespace
