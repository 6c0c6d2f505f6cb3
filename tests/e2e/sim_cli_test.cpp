// bridgeterm-sim end to end: the program runs the real image as a child
// process, the way users and CI scripts run it.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/elf_image.h"
#include "board/fault_report.h"
#include "child_process.h"
#include "firmware_board.h"
#include "read_until.h"
#include "sim_program.h"

namespace {

using fwtest::kBanner;
using fwtest::printable;

const std::string kSim = BRIDGETERM_SIM;
const std::string kElf = BRIDGETERM_ELF;
const std::string kImages = TEST_IMAGE_DIR;

using fwtest::help_table;

// What the terminal shows for one entered line: its echo, the prompt that
// entering it prints, then the command's answer.
std::string entered(const std::string& line, const std::string& answer) { return line + "\r\n>" + answer; }

const std::string kRevAnswer = "0x2121, 0x21 , 0x21\r\n>";

// --- child processes -----------------------------------------------------------

using fwtest::decode_status;
using fwtest::kChildGuard;
using fwtest::Outcome;
using fwtest::run_process;

using fwtest::Background;
using fwtest::contains;
using fwtest::lines_matching;
using fwtest::lines_of;
using fwtest::read_file;
using fwtest::run_shell;
using fwtest::run_sim;
using fwtest::TempDir;

// --- scripted sessions -------------------------------------------------------------

TEST(SimCliScripted, SessionIsByteExactOnStdout) {
  const Outcome r = run_sim({"--input", "help\\rdis 1 1\\rdia\\r", kElf});
  ASSERT_EQ(r.status, 0) << r.err;
  // dis 1 1 sets channel 1's DIS pin, which its device reports as its
  // low-active DIS flag: 0x5F in channel 1's byte.
  const std::string expected = std::string(kBanner) + entered("help", help_table()) + entered("dis 1 1", "") +
                               entered("dia", "0xDF5F , 0x5F , 0xDF  (CH1 DIS, no failure ch2)\r\n>");
  EXPECT_EQ(printable(r.out), printable(expected));
  EXPECT_EQ(r.err, "");
}

// The same script reaches the firmware the same way from each source of
// scripted input, whatever ends its lines.
struct InputCase {
  const char* name;
  std::vector<std::string> args;  // "@FILE" is replaced by a file holding `file_text`
  std::string file_text;
  std::optional<std::string> stdin_text;
  std::string transcript_after_banner;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class SimCliInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(SimCliInput, ReachesTheFirmwareAsTyped) {
  const InputCase& c = GetParam();
  const TempDir dir;
  const std::string file = dir.file("input.txt");
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(a == "@FILE" ? file : a);
  if (!c.file_text.empty()) std::ofstream(file, std::ios::binary) << c.file_text;
  args.push_back(kElf);
  const Outcome r = run_sim(args, c.stdin_text);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printable(r.out), printable(std::string(kBanner) + c.transcript_after_banner));
}

const std::string kRevThenBad = entered("rev", kRevAnswer) + entered("bad", "unknown command\r\n>");

INSTANTIATE_TEST_SUITE_P(
    Sources, SimCliInput,
    ::testing::Values(
        InputCase{"input_cr", {"--input", "rev\\rbad\\r"}, "", std::nullopt, kRevThenBad},
        InputCase{"input_twice", {"--input", "rev\\r", "--input", "bad\\r"}, "", std::nullopt, kRevThenBad},
        InputCase{"input_hex_escape", {"--input", "\\x72ev\\x0D"}, "", std::nullopt, entered("rev", kRevAnswer)},
        InputCase{"input_file_lf", {"--input-file", "@FILE"}, "rev\nbad\n", std::nullopt, kRevThenBad},
        InputCase{
            "file_then_input", {"--input-file", "@FILE", "--input", "bad\\r"}, "rev\n", std::nullopt, kRevThenBad},
        InputCase{"piped_stdin_cr", {}, "", "rev\rbad\r", kRevThenBad},
        InputCase{"piped_stdin_lf", {}, "", "rev\nbad\n", kRevThenBad},
        // Backspace edits the line before it is entered: "rex", erase, "v".
        InputCase{"backspace", {"--input", "rex\\bv\\r"}, "", std::nullopt, "rex\b \bv\r\n>" + kRevAnswer},
        // No end of line: the last line is typed and left standing.
        InputCase{"unfinished_line", {"--input", "rev\\rre"}, "", std::nullopt, entered("rev", kRevAnswer) + "re"}),
    [](const auto& p) { return std::string(p.param.name); });

// A line of 19 characters typed at the default pace arrives whole; with no
// pause between characters the line outruns the firmware's one character per
// tick and its 8-character receive FIFO, and the board says so.
TEST(SimCliPacer, DefaultPaceLosesNothingAndZeroDelayOverrunsTheFifo) {
  const std::string line = "abcdefghijklmnopqrs";
  const Outcome paced = run_sim({"--input", line + "\\r", "--trace", "uart", kElf});
  ASSERT_EQ(paced.status, 0) << paced.err;
  EXPECT_EQ(printable(paced.out), printable(std::string(kBanner) + entered(line, "unknown command\r\n>")));
  EXPECT_EQ(lines_matching(paced.err, "characters lost").size(), 0u) << paced.err;

  // The carriage return is among the characters lost, so the line is never
  // entered and its prompt never comes.
  const Outcome burst =
      run_sim({"--input", line + "\\r", "--char-delay", "0", "--prompt-timeout", "1", "--trace", "uart", kElf});
  EXPECT_EQ(burst.status, 1) << burst.err;
  EXPECT_FALSE(contains(burst.out, line)) << printable(burst.out);
  EXPECT_EQ(
      lines_matching(burst.err, R"(^\[ *[0-9]+\.[0-9]{6}\] uart: [0-9]+ characters lost, receive FIFO full$)").size(),
      1u)
      << burst.err;
  EXPECT_EQ(lines_matching(burst.err, "no prompt '>' within 1 s").size(), 1u) << burst.err;
}

// --- board variants and fault injection ---------------------------------------------

struct VariantCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string transcript_after_banner;
};
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class SimCliBoard : public ::testing::TestWithParam<VariantCase> {};

TEST_P(SimCliBoard, AnswersAsTheBoardIsBuilt) {
  const VariantCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--input", c.input, kElf});
  const Outcome r = run_sim(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printable(r.out), printable(std::string(kBanner) + c.transcript_after_banner));
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SimCliBoard,
    ::testing::Values(
        VariantCase{
            "plain", {}, "dia\\r", entered("dia", "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>")},
        // Under-voltage latched in channel 1's device.
        VariantCase{"ch1_under_voltage",
                    {"--bridge1-diag", "D3"},
                    "dia\\r",
                    entered("dia", "0xDFD3 , 0xD3 , 0xDF  (CH1 UV, no failure ch2)\r\n>")},
        // Over-temperature and a short to ground in channel 2's device.
        VariantCase{"ch2_ot_scg1",
                    {"--bridge2-diag", "0x9E"},
                    "dia\\r",
                    entered("dia", "0x9EDF , 0xDF , 0x9E  (no failure ch1, CH2 OT, CH2 SCG1, \b\b)\r\n>")},
        VariantCase{"both",
                    {"--bridge1-diag", "dc", "--bridge2-diag", "D3"},
                    "dia\\r",
                    entered("dia", "0xD3DC , 0xDC , 0xD3  (CH1 OL, CH2 UV, \b\b)\r\n>")},
        // The bits stay until a reset-diagnosis frame clears them.
        VariantCase{"latched_until_reset",
                    {"--bridge1-diag", "D3"},
                    "dia\\rdia\\rres\\rdia\\r",
                    entered("dia", "0xDFD3 , 0xD3 , 0xDF  (CH1 UV, no failure ch2)\r\n>") +
                        entered("dia", "0xDFD3 , 0xD3 , 0xDF  (CH1 UV, no failure ch2)\r\n>") + entered("res", "") +
                        entered("dia", "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>")},
        VariantCase{"revisions",
                    {"--bridge1-rev", "35", "--bridge2-rev", "12"},
                    "rev\\r",
                    entered("rev", "0x1235, 0x35 , 0x12\r\n>")},
        // Nothing on the bus: the data line floats high, every answer is all ones.
        VariantCase{"no_bridges",
                    {"--no-bridges"},
                    "dia\\rrev\\rctrl\\r",
                    entered("dia", "0xFFFF , 0xFF , 0xFF  (\b\b)\r\n>") + entered("rev", "0xFFFF, 0xFF , 0xFF\r\n>") +
                        entered("ctrl",
                                "0xFFFF, 0xFF, 0xFF (CH1 OLDIS, CH1 SIN, CH1 SEN, CH1 SDIR, CH1 SPWM, \b\b) "
                                "(CH2 OLDIS, CH2 SIN, CH2 SEN, CH2 SDIR, CH2 SPWM, \b\b)\r\n>")}),
    [](const auto& p) { return std::string(p.param.name); });

// --- faults ----------------------------------------------------------------------------

struct FaultCase {
  const char* image;
  std::string headline;  // the first fault line on stderr (a pattern)
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.image; }

class SimCliFault : public ::testing::TestWithParam<FaultCase> {};

// Status 3 and the fault report on stderr, the same lines whether the fault
// category is traced there or not: the board's report of the fault, as the
// library gives it.
TEST_P(SimCliFault, EndsWithStatus3AndTheFaultReport) {
  const FaultCase& c = GetParam();
  const std::string path = kImages + "/" + c.image + ".elf";
  sim::ElfImage image;
  ASSERT_TRUE(image.load(path));
  char bad_load[16] = "";
  if (const auto sym = image.symbol("bad_load")) std::snprintf(bad_load, sizeof bad_load, "0x%08X", sym->value & ~1u);

  const Outcome plain = run_sim({"--run-for", "1", path});
  const Outcome traced = run_sim({"--run-for", "1", "--trace", "fault", path});
  EXPECT_EQ(plain.status, 3) << plain.err;
  EXPECT_EQ(traced.status, 3) << traced.err;
  const auto lines = lines_matching(plain.err, "fault:");
  EXPECT_EQ(lines, lines_matching(traced.err, "fault:"));
  EXPECT_EQ(lines.size(), lines_of(plain.err).size()) << plain.err;
  ASSERT_FALSE(lines.empty()) << plain.err;
  std::string pattern = c.headline;
  if (const size_t at = pattern.find("@bad_load"); at != std::string::npos) pattern.replace(at, 9, bad_load);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[ *[0-9]+\.[0-9]{6}\] fault: )" + pattern))) << lines[0];

  sim::Board board;
  ASSERT_TRUE(board.load_elf(path));
  board.run_for(sim::seconds(1));
  EXPECT_EQ(lines, sim::fault_report_lines(board.fault_reports()));
}

INSTANTIATE_TEST_SUITE_P(
    Images, SimCliFault,
    ::testing::Values(FaultCase{"cli_fault", R"(HardFault at @bad_load <bad_load> \(unaligned access at 0x20000001\))"},
                      // The supervisor call's RAM slot, exception 11: 0x20000000 + 4 * 11.
                      FaultCase{"cli_stuck", R"(stuck in the SVCall handler's endless loop at 0x2000002C)"}),
    [](const auto& p) { return std::string(p.param.image); });

// A fault traced to a file still leaves its line on stderr.
TEST(SimCliFaultTrace, FaultLineOnStderrWhenTheTraceGoesToAFile) {
  const TempDir dir;
  const std::string file = dir.file("fault_trace.txt");
  const Outcome r = run_sim({"--trace", "fault", "--trace-file", file, "--run-for", "1", kImages + "/cli_fault.elf"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(lines_matching(r.err, "fault: HardFault").size(), 1u) << r.err;
  EXPECT_EQ(lines_matching(read_file(file), "fault: HardFault").size(), 1u);
}

// An image that just idles ends normally when its time is up.
TEST(SimCliFaultTrace, IdleImageEndsNormallyAtRunFor) {
  const Outcome r = run_sim({"--run-for", "0.5", "--stats", kImages + "/idle.elf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "faults           0")) << r.err;
}

// --- usage errors and images that cannot be loaded ---------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string says;  // part of the one-line message
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class SimCliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(SimCliUsage, Status2WithAOneLineMessage) {
  const UsageCase& c = GetParam();
  const Outcome r = run_sim(c.args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0].rfind("bridgeterm-sim: ", 0), 0u) << lines[0];
  EXPECT_TRUE(contains(lines[0], c.says)) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimCliUsage,
    ::testing::Values(
        UsageCase{"unknown_option", {"--bogus", kElf}, "unknown option --bogus"},
        UsageCase{"missing_value", {kElf, "--input"}, "--input needs a value"},
        UsageCase{"bad_escape", {"--input", "a\\qb", kElf}, "unknown escape \\q"},
        UsageCase{"bad_delay", {"--char-delay", "fast", kElf}, "--char-delay"},
        UsageCase{"negative_linger", {"--linger", "-1", kElf}, "--linger"},
        UsageCase{"zero_run_for", {"--run-for", "0", kElf}, "--run-for"},
        UsageCase{"bad_trace", {"--trace", "pin,wires", kElf}, "unknown trace category 'wires'"},
        UsageCase{"bad_console", {"--console", "serial", kElf}, "--console"},
        UsageCase{"bad_port", {"--console", "tcp:70000", kElf}, "tcp:PORT"},
        UsageCase{"diag_too_big", {"--bridge1-diag", "1FF", kElf}, "--bridge1-diag"},
        UsageCase{"diag_not_hex", {"--bridge2-diag", "zz", kElf}, "--bridge2-diag"},
        UsageCase{"diag_without_bridges", {"--no-bridges", "--bridge1-diag", "D3", kElf}, "--no-bridges"},
        UsageCase{"empty_expect", {"--expect", "", kElf}, "--expect"},
        UsageCase{"two_images", {kElf, kElf}, "more than one image"},
        UsageCase{"flag_with_value", {"--stats=yes", kElf}, "--stats takes no value"},
        UsageCase{"missing_input_file", {"--input-file", "/nonexistent/script.txt", kElf}, "/nonexistent/script.txt"},
        UsageCase{"missing_image", {"/nonexistent/bridgeterm.elf"}, "/nonexistent/bridgeterm.elf"},
        UsageCase{"not_an_image", {BRIDGETERM_SOURCE_DIR "/README.md"}, "README.md"},
        UsageCase{"vcd_unwritable", {"--vcd", "/nonexistent/dir/run.vcd", kElf}, "/nonexistent/dir/run.vcd"},
        UsageCase{"trace_file_unwritable",
                  {"--trace", "fault", "--trace-file", "/nonexistent/dir/t.txt", kElf},
                  "/nonexistent/dir/t.txt"},
        // A trace file says nothing without categories to write.
        UsageCase{
            "trace_file_without_trace", {"--trace-file", "t.txt", kElf}, "--trace-file FILE goes with --trace LIST"},
        // An empty file name is no file (it used to mean: no waveform, stderr, no report).
        UsageCase{"empty_vcd", {"--vcd", "", kElf}, "--vcd needs a file name, not an empty one"},
        UsageCase{"empty_trace_file", {"--trace", "pin", "--trace-file", "", kElf}, "--trace-file needs a file name"},
        UsageCase{"empty_junit", {"--junit", "", "--scenario", "s.yaml", kElf}, "--junit needs a file name"},
        UsageCase{"empty_input_file", {"--input-file", "", kElf}, "--input-file needs a file name"},
        UsageCase{"empty_image", {""}, "the image needs a file name"},
        // A file option's value forgotten: the next word is no file name
        // (--vcd --stats wrote a waveform named "--stats").  After "--" a
        // word is the image whatever it looks like.
        UsageCase{"vcd_option_like",
                  {"--vcd", "--stats", kElf},
                  "--vcd needs a file name, not '--stats', which looks like an option; write ./--stats for a file of "
                  "that name"},
        UsageCase{"trace_file_option_like",
                  {"--trace", "pin", "--trace-file", "--vcd", "x.vcd", kElf},
                  "--trace-file needs a file name, not '--vcd'"},
        UsageCase{"input_file_dash", {"--input-file", "-", kElf}, "--input-file needs a file name, not '-'"},
        UsageCase{
            "scenario_option_like", {"--scenario", "--junit", "r.xml"}, "--scenario needs a file name, not '--junit'"},
        UsageCase{"junit_option_like",
                  {"--scenario", "s.yaml", "--junit", "--trace", "pin", kElf},
                  "--junit needs a file name, not '--trace'"},
        UsageCase{"image_after_double_dash", {"--", "-x.elf"}, "cannot open -x.elf"},
        // Ports are decimal: 0x50 is no port 80.
        UsageCase{
            "hex_port", {"--console", "tcp:0x50", kElf}, "tcp:PORT needs a port number from 0 to 65535, not '0x50'"},
        // Decimal where decimal, a range where the board's clock ends, and a
        // suggestion for a mistyped option.
        UsageCase{
            "hex_delay", {"--char-delay", "0x10", kElf}, "--char-delay needs a delay in milliseconds, not '0x10'"},
        // Every time up to the clock's last picosecond (2^64 - 2 ps), none below its resolution.
        UsageCase{"run_for_too_long",
                  {"--run-for", "1.9e7", kElf},
                  "--run-for needs a time in seconds of at most 18446744.073709551614 (the longest time the simulated "
                  "clock holds), not '1.9e7'"},
        UsageCase{"char_delay_too_long",
                  {"--char-delay", "1.9e10", kElf},
                  "--char-delay needs a delay in milliseconds of at most 18446744073.709551614"},
        UsageCase{"linger_below_resolution",
                  {"--linger", "1e-10", kElf},
                  "--linger needs a time in milliseconds of 0 or at least 0.000000001"},
        UsageCase{"run_for_below_resolution",
                  {"--run-for", "0.4e-12", kElf},
                  "--run-for needs a time in seconds of at least 0.000000000001"},
        UsageCase{"port_not_whole", {"--console", "tcp:80.5", kElf}, "tcp:PORT"},
        UsageCase{"mistyped", {"--lingr", "5", kElf}, "unknown option --lingr (did you mean --linger?)"},
        UsageCase{"flag_true", {"--no-bridges=true", kElf}, "--no-bridges takes no value"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SimCliUsageText, HelpAndVersionGoToStdoutWithStatus0) {
  const Outcome help = run_sim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: bridgeterm-sim [OPTIONS] [IMAGE.elf]", 0), 0u) << help.out;
  for (const char* option : {"--console",
                             "--input",
                             "--input-file",
                             "--char-delay",
                             "--no-wait-prompt",
                             "--linger",
                             "--run-for",
                             "--realtime",
                             "--trace",
                             "--trace-file",
                             "--vcd",
                             "--bridge1-diag",
                             "--bridge2-diag",
                             "--bridge1-rev",
                             "--bridge2-rev",
                             "--no-bridges",
                             "--expect",
                             "--fail-text",
                             "--stats",
                             "--version",
                             "--expect-wait",
                             "--no-wait-receiver",
                             "--scenario",
                             "--junit"})
    EXPECT_TRUE(contains(help.out, option)) << option;
  const Outcome version = run_sim({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("bridgeterm-sim ", 0), 0u) << version.out;
}

// --- checks for scripted use ------------------------------------------------------------------

struct CheckCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> err_lines;  // exactly these lines on stderr
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name << " status=" << c.status; }

class SimCliChecks : public ::testing::TestWithParam<CheckCase> {};

// The line a failed --expect ends with: the console's last 200 bytes.
std::string console_tail_line(const std::string& all) {
  const size_t from = all.size() > 200 ? all.size() - 200 : 0;
  return "bridgeterm-sim: the console's last " + std::to_string(all.size() - from) + " bytes: " + (from ? "..." : "") +
         "\"" + printable(all.substr(from)) + "\"";
}

TEST_P(SimCliChecks, StatusAndMessageNameTheText) {
  const CheckCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.push_back(kElf);
  const Outcome r = run_sim(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(lines_of(r.err), c.err_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimCliChecks,
    ::testing::Values(
        CheckCase{"expect_met", {"--input", "dia\\r", "--expect", "no failure ch1", "--expect", "Brantel"}, 0, {}},
        CheckCase{"expect_across_lines", {"--input", "rev\\r", "--expect", "rev\\r\\n>0x2121"}, 0, {}},
        CheckCase{"expect_missing",
                  {"--input", "dia\\r", "--expect", "no failure ch1", "--expect", "CH1 DIS", "--expect", "UV\\r\\n"},
                  1,
                  {"bridgeterm-sim: the console never printed \"CH1 DIS\" (--expect)",
                   "bridgeterm-sim: the console never printed \"UV\\r\\n\" (--expect)",
                   console_tail_line(std::string(kBanner) +
                                     entered("dia", "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>"))}},
        CheckCase{"fail_text_absent", {"--input", "dia\\r", "--fail-text", "unknown command"}, 0, {}},
        CheckCase{"prompt_timeout",
                  {"--input", "help\\r", "--prompt-timeout", "0.1"},
                  1,
                  {"bridgeterm-sim: no prompt '>' within 0.1 s of simulated time after the line \"help\\r\""}}),
    [](const auto& p) { return std::string(p.param.name); });

// Times at the clock's limit are taken as given: a prompt time-out that
// long never ends the run, and a pause that long after the first key means
// no second key within the run (sums past the clock's end do not wrap).
TEST(SimCliLongTimes, AtTheClocksLimitNothingWraps) {
  const Outcome patient = run_sim({"--prompt-timeout", "18446744.073709551614", "--input", "rev\\r", kElf});
  EXPECT_EQ(patient.status, 0) << patient.err;
  EXPECT_EQ(printable(patient.out), printable(std::string(kBanner) + entered("rev", kRevAnswer)));
  const Outcome slow =
      run_sim({"--char-delay", "18446744073.709551614", "--run-for", "0.5", "--input", "rev\\r", kElf});
  EXPECT_EQ(slow.status, 0) << slow.err;
  EXPECT_EQ(printable(slow.out), printable(std::string(kBanner) + "r"));
}

// --- where a scripted run ends ------------------------------------------------------------

// The simulated time at which a run ended, from --stats.
double simulated_seconds(const Outcome& r) {
  std::smatch m;
  if (!std::regex_search(r.err, m, std::regex(R"(simulated time +([0-9.]+) s)"))) return -1;
  return std::stod(m[1]);
}

// The banner's prompt comes at 0.050 s; "dia" typed after it is answered by
// 0.135 s.
struct EndCase {
  const char* name;
  std::vector<std::string> args;
  double from, to;  // simulated seconds the run ends within
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SimCliEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SimCliEnd, AtTheRightSimulatedTime) {
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--stats", kElf});
  const Outcome r = run_sim(args);  // stdin: /dev/null
  EXPECT_EQ(r.status, 0) << r.err;
  const double t = simulated_seconds(r);
  EXPECT_GE(t, GetParam().from) << r.err;
  EXPECT_LE(t, GetParam().to) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimCliEnd,
    ::testing::Values(
        // An empty stdin is no reason to stop before --run-for.
        EndCase{"run_for_with_empty_stdin", {"--run-for", "2"}, 2.0, 2.0},
        EndCase{"run_for_after_the_script", {"--input", "dia\r", "--run-for", "1.5"}, 1.5, 1.5},
        // Every --expect text came and all input is typed: no linger, no rest of --run-for.
        EndCase{"expect_ends_at_the_answer", {"--input", "dia\r", "--expect", "no failure ch1"}, 0.10, 0.15},
        EndCase{"expect_wait_lingers", {"--input", "dia\r", "--expect", "no failure ch1", "--expect-wait"}, 0.2, 0.3},
        EndCase{"expect_ends_run_for", {"--run-for", "5", "--expect", "Brantel"}, 0.0, 0.06},
        EndCase{"expect_wait_keeps_run_for", {"--run-for", "5", "--expect", "Brantel", "--expect-wait"}, 5.0, 5.0}),
    [](const auto& p) { return std::string(p.param.name); });

// Without waiting for prompts the linger counts from the console's last
// output, so the whole help table comes out.
TEST(SimCliEndNoWaitPrompt, LingerFromTheLastOutput) {
  const Outcome r = run_sim({"--no-wait-prompt", "--input", "help\r", kElf});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(printable(r.out), printable(std::string(kBanner) + entered("help", help_table())));
}

// Input sent before the firmware has set up its receiver would be lost:
// it waits for the receiver, unless told not to (and then the trace says).
TEST(SimCliReceiver, InputWaitsForTheReceiver) {
  const Outcome waits = run_sim({"--no-wait-prompt", "--trace", "uart", "--input", "rev\r", kElf});
  EXPECT_EQ(waits.status, 0) << waits.err;
  EXPECT_TRUE(contains(waits.out, entered("rev", kRevAnswer))) << printable(waits.out);
  EXPECT_FALSE(contains(waits.err, "lost")) << waits.err;
  const Outcome at_once =
      run_sim({"--no-wait-prompt", "--no-wait-receiver", "--trace", "uart", "--input", "rev\r", kElf});
  EXPECT_EQ(at_once.status, 0) << at_once.err;
  EXPECT_TRUE(std::regex_search(at_once.err, std::regex(R"(\] uart: 1 character lost, receiver not enabled\n)")))
      << at_once.err;
  EXPECT_TRUE(contains(at_once.out, entered("ev", "unknown command\r\n>"))) << printable(at_once.out);
}

// A fail text ends the run as soon as it appears: the lines after it are
// never typed.
TEST(SimCliChecksFail, FailTextEndsTheRunAtOnce) {
  const Outcome r = run_sim({"--input", "bad\\rdia\\r", "--fail-text", "unknown command", kElf});
  EXPECT_EQ(r.status, 1);
  const auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(bridgeterm-sim: the console printed the fail text "unknown command" at [0-9]+\.[0-9]{6} s)")))
      << lines[0];
  EXPECT_TRUE(contains(r.out, "bad\r\n>unknown command")) << printable(r.out);
  EXPECT_FALSE(contains(r.out, "dia")) << printable(r.out);
}

// --- trace, statistics, time cap --------------------------------------------------------------------

TEST(SimCliTrace, LinesHaveTheFixedFormAndGoWhereAsked) {
  const Outcome r = run_sim({"--input", "dis 1 1\\rdia\\r", "--trace", "pin,spi,bridge", kElf});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.err);
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines)
    EXPECT_TRUE(std::regex_match(l, std::regex(R"(\[ *[0-9]+\.[0-9]{6}\] (pin|spi|bridge): .+)"))) << l;
  // DIS1 (P0.1) goes high and channel 1's bridge lets go.
  EXPECT_EQ(lines_matching(r.err, R"(\] pin: P0\.1 DIS1 1$)").size(), 1u) << r.err;
  EXPECT_GE(lines_matching(r.err, R"(\] bridge: ch1 disabled$)").size(), 1u) << r.err;
  // dia: two read-diagnosis frames; the second one carries the answer.
  const auto frames = lines_matching(r.err, R"(\] spi: tx=0x0000 rx=0x[0-9A-F]{4}$)");
  ASSERT_EQ(frames.size(), 2u) << r.err;
  EXPECT_TRUE(contains(frames[1], "rx=0xDF5F")) << frames[1];

  // The same to a file: stderr stays empty.
  const TempDir dir;
  const std::string file = dir.file("trace.txt");
  const Outcome f = run_sim({"--input", "dis 1 1\\rdia\\r", "--trace", "pin,spi,bridge", "--trace-file", file, kElf});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(read_file(file), r.err);
}

TEST(SimCliStats, FiguresOfTheRunAndTheTimeCap) {
  // The help table takes about 0.23 s to print; 50 ms cut it short.
  const Outcome r = run_sim({"--input", "help\\r", "--run-for", "0.05", "--stats", kElf});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string full = std::string(kBanner) + entered("help", help_table());
  EXPECT_LT(r.out.size(), full.size());
  EXPECT_EQ(r.out, full.substr(0, r.out.size()));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(simulated time +([0-9.]+) s)"))) << r.err;
  EXPECT_EQ(m[1], "0.050000");
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(core cycles +([0-9]+))")));
  // 32 MHz from the clock set-up on; a little less before it.
  EXPECT_GT(std::stoull(m[1]), 1'000'000u);
  EXPECT_LE(std::stoull(m[1]), 1'600'000u);
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(instructions +([0-9]+))")));
  EXPECT_GT(std::stoull(m[1]), 0u);
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(stack peak +([0-9]+) of 1024 bytes)"))) << r.err;
  EXPECT_GT(std::stoul(m[1]), 0u);
  EXPECT_LE(std::stoul(m[1]), 1024u);
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(wall time +[0-9.]+ s)")));
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(simulated/wall +[0-9.]+)")));
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(heap break +(0x[0-9A-F]{8}|none))")));
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(faults +0)")));
}

// --- waveform, decoded by sigrok-cli ---------------------------------------------------------------

// Decodes one protocol from a VCD file; "-B" gives the raw bytes of a UART
// line, "-A" the annotations.
Outcome sigrok(const std::string& vcd, const std::string& decoder_and_output) {
  return run_shell("sigrok-cli -I vcd:downsample=10 -i '" + vcd + "' " + decoder_and_output + " 2>&1");
}

TEST(SimCliVcd, SigrokDecodesExactlyWhatTheFirmwareExchanged) {
  const TempDir dir;
  const std::string vcd = dir.file("session.vcd");
  const Outcome r = run_sim({"--input", "dia\\r", "--trace", "spi", "--vcd", vcd, kElf});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_file(vcd);
  EXPECT_TRUE(contains(text, "$timescale 1 ns $end"));
  for (const char* name : {"PWM1", "DIS1", "DIR1", "DIS2", "SCLK", "PWM2", "SS0", "DIR2", "MISO", "MOSI", "TXD", "RXD",
                           "CH1_OUT1", "CH1_OUT2", "CH2_OUT1", "CH2_OUT2"})
    EXPECT_TRUE(contains(text, std::string(" ") + name + " $end")) << name;

  // The console line, both ways: TXD is everything on stdout, RXD what was typed.
  const Outcome tx = sigrok(vcd, "-P uart:rx=TXD:baudrate=115200 -B uart=rx");
  EXPECT_EQ(printable(tx.out), printable(r.out));
  EXPECT_EQ(tx.out.rfind(std::string(kBanner), 0), 0u);
  const Outcome rx = sigrok(vcd, "-P uart:rx=RXD:baudrate=115200 -B uart=rx");
  EXPECT_EQ(printable(rx.out), "dia\\r");

  // The SPI lines: the two read-diagnosis frames of dia, as the board's own
  // trace saw them.  16-bit words, most significant bit first, slave select
  // low-active; the shift clock idles low, both ends take data on its rising
  // edge and change it on the falling one.
  // One annotation row at a time: the words as the decoder reads them.
  auto words = [&](const char* row) {
    const Outcome spi = sigrok(vcd, std::string("-P spi:clk=SCLK:mosi=MOSI:miso=MISO:cs=SS0:wordsize=16:cpol=0:cpha=0 "
                                                "-A spi=") +
                                        row);
    std::vector<std::string> w;
    for (const auto& l : lines_of(spi.out)) {
      std::smatch m;
      if (std::regex_match(l, m, std::regex(R"(spi-1: ([0-9A-F]+))"))) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04lX", std::stoul(m[1], nullptr, 16));
        w.push_back(hex);
      } else {
        ADD_FAILURE() << "sigrok-cli said: " << l;
      }
    }
    return w;
  };
  std::vector<std::string> traced_tx, traced_rx;
  for (const auto& l : lines_matching(r.err, R"(spi: tx=)")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, std::regex(R"(tx=0x([0-9A-F]{4}) rx=0x([0-9A-F]{4}))")));
    traced_tx.push_back(m[1]);
    traced_rx.push_back(m[2]);
  }
  EXPECT_EQ(traced_tx, (std::vector<std::string>{"0000", "0000"}));
  ASSERT_EQ(traced_rx.size(), 2u);
  EXPECT_EQ(traced_rx[1], "DFDF");
  EXPECT_EQ(words("mosi-data"), traced_tx);
  EXPECT_EQ(words("miso-data"), traced_rx);
}

// Value changes of a VCD file, per signal name: (time in ns, value).
std::map<std::string, std::vector<std::pair<uint64_t, char>>> parse_vcd(const std::string& text) {
  std::map<std::string, std::string> names;  // id -> name
  std::map<std::string, std::vector<std::pair<uint64_t, char>>> changes;
  uint64_t t = 0;
  for (const auto& l : lines_of(text)) {
    std::istringstream ss(l);
    std::string w;
    ss >> w;
    if (w == "$var") {
      std::string type, width, id, name;
      ss >> type >> width >> id >> name;
      names[id] = name;
    } else if (!w.empty() && w[0] == '#') {
      t = std::stoull(w.substr(1));
    } else if (!w.empty() && std::string("01xz").find(w[0]) != std::string::npos && names.count(w.substr(1))) {
      changes[names[w.substr(1)]].push_back({t, w[0]});
    }
  }
  return changes;
}

// The changes of one signal within [from, to).
std::vector<std::pair<uint64_t, char>> window(const std::vector<std::pair<uint64_t, char>>& all, uint64_t from,
                                              uint64_t to) {
  std::vector<std::pair<uint64_t, char>> w;
  for (const auto& c : all)
    if (c.first >= from && c.first < to) w.push_back(c);
  return w;
}

// A PWM output's edges come out of the dump one by one, and the bridge
// output of the direction the channel drives carries them.
TEST(SimCliVcd, PwmEdgesAndTheBridgeOutputThatCarriesThem) {
  const TempDir dir;
  const std::string vcd = dir.file("pwm.vcd");
  const Outcome r = run_sim({"--input", "pwm 1 25 2000\\rdir 1 1\\r", "--trace", "pin", "--vcd", vcd, kElf});
  ASSERT_EQ(r.status, 0) << r.err;
  auto changes = parse_vcd(read_file(vcd));
  const auto& dir1 = changes["DIR1"];
  ASSERT_FALSE(dir1.empty());
  ASSERT_EQ(dir1.back().second, '1');
  const uint64_t forward_at = dir1.back().first;                  // DIS1 stays low: enabled
  const uint64_t end = changes["TXD"].back().first + 50'000'000;  // well inside the 100 ms linger

  // 2000 Hz, 25 %: a rising edge every 500 us, high for 125 us.
  const auto pwm = window(changes["PWM1"], forward_at, end);
  ASSERT_GT(pwm.size(), 100u);
  for (size_t i = 2; i < pwm.size(); ++i) {
    EXPECT_NE(pwm[i].second, pwm[i - 1].second);
    const uint64_t span = pwm[i].first - pwm[i - 2].first;
    EXPECT_NEAR(static_cast<double>(span), 500'000.0, 1.0) << "edge " << i;
    if (pwm[i].second == '0') {
      EXPECT_NEAR(static_cast<double>(pwm[i].first - pwm[i - 1].first), 125'000.0, 1.0);
    }
  }
  // Forward: OUT1 follows the PWM input edge for edge, OUT2 stays low.
  auto out1 = window(changes["CH1_OUT1"], forward_at, end);
  ASSERT_FALSE(out1.empty());
  if (out1.front().first == forward_at) out1.erase(out1.begin());  // the switch itself
  auto pwm_after = pwm;
  if (!pwm_after.empty() && pwm_after.front().first == forward_at) pwm_after.erase(pwm_after.begin());
  EXPECT_EQ(out1, pwm_after);
  const auto out2 = window(changes["CH1_OUT2"], forward_at + 1, end);
  EXPECT_TRUE(out2.empty());
  EXPECT_EQ(changes["CH1_OUT2"].back().second, '0');
  // Before, with DIR1 low, the channel drove in reverse: OUT2 carried the
  // pulses (the typing of "dir 1 1" alone takes over 50 ms).
  const auto before = window(changes["CH1_OUT2"], forward_at - 50'000'000, forward_at);
  EXPECT_EQ(before, window(changes["PWM1"], forward_at - 50'000'000, forward_at));
  EXPECT_GT(before.size(), 100u);
  // Channel 2 keeps its 0 % from bring-up (10 ms on): both outputs stay low.
  for (const char* out : {"CH2_OUT1", "CH2_OUT2"}) {
    EXPECT_TRUE(window(changes[out], 10'000'000, end).empty()) << out;
    EXPECT_EQ(changes[out].back().second, '0') << out;
  }
}

// --- pseudo-terminal and TCP, driven by socat -------------------------------------------------------

TEST(SimCliPty, SocatTypesACommandAndReadsTheAnswer) {
  const TempDir dir;
  const std::string link = dir.file("tty");
  Background sim({"--console", "pty:" + link, kElf}, "pty");
  const std::string path = sim.wait_for(R"(console on (/dev/pts/[0-9]+))");
  ASSERT_FALSE(path.empty());
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path);

  // socat stays one second after its input ended, reading the answer.
  const Outcome client = run_shell("(printf 'rev\\r'; sleep 1) | socat -t 1 - '" + path + "',raw,echo=0");
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(printable(client.out), printable(std::string(kBanner) + entered("rev", kRevAnswer)));

  EXPECT_EQ(sim.stop(SIGTERM), 0);  // the usual end of a console session
  struct stat st;
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link outlived the session";
}

TEST(SimCliTcp, ClientSeesTheBannerAndTheAnswer) {
  Background sim({"--console", "tcp:0", kElf}, "tcp");
  const std::string port = sim.wait_for(R"(console on 127\.0\.0\.1:([0-9]+))");
  ASSERT_FALSE(port.empty());
  // The board starts when the client connects, so the banner is not missed,
  // and the keys it types at once wait for the banner's prompt.
  const Outcome client = run_shell("(printf 'rev\\r'; sleep 1) | socat -t 1 - TCP:127.0.0.1:" + port);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(printable(client.out), printable(std::string(kBanner) + entered("rev", kRevAnswer)));
  // One client at a time: the next one gets the console when this one has
  // left, and sees what the board says from then on.
  const Outcome next = run_shell("(printf 'dia\\r'; sleep 1) | socat -t 1 - TCP:127.0.0.1:" + port);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(printable(next.out),
            printable(entered("dia", "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>")));
  sim.wait_for(R"(disconnected[\s\S]*disconnected)");
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  EXPECT_EQ(lines_matching(read_file(sim.err_file), "^bridgeterm-sim: client (connected|disconnected)$"),
            (std::vector<std::string>{"bridgeterm-sim: client connected", "bridgeterm-sim: client disconnected",
                                      "bridgeterm-sim: client connected", "bridgeterm-sim: client disconnected"}));
}

// A stop signal ends a console that still waits for its first client at
// once, with status 0, and says that the board never ran.
TEST(SimCliTcp, SignalBeforeTheFirstClientEndsAtOnce) {
  Background sim({"--console", "tcp:0", "--expect", "Brantel", "--stats", kElf}, "tcp_unused");
  ASSERT_FALSE(sim.wait_for(R"(console on 127\.0\.0\.1:([0-9]+))").empty());
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  const auto lines = lines_of(read_file(sim.err_file));
  ASSERT_EQ(lines.size(), 2u) << read_file(sim.err_file);
  EXPECT_EQ(lines[1], "bridgeterm-sim: ended by signal 15 (Terminated) before the board started");
}

// A script cut short by a signal has not done its work: 128 + the signal,
// as shells report it.
TEST(SimCliSignal, ScriptCutShortReportsTheSignal) {
  Background sim({"--input", "help\\r", "--realtime", kElf}, "signal");
  ASSERT_FALSE(sim.wait_for("Brantel", true).empty());
  EXPECT_EQ(sim.stop(SIGINT), 128 + SIGINT);
  EXPECT_TRUE(contains(read_file(sim.err_file), "bridgeterm-sim: ended by signal 2")) << read_file(sim.err_file);
}

// --- the entry script ------------------------------------------------------------------------

// ./bridgeterm run IMAGE.elf runs that image (and no other), and a build
// with nothing to do says nothing: the idle image prints nothing, so
// stderr holds the figures of its run alone.
TEST(SimCliScript, RunTakesAnImageAndBuildsQuietly) {
  const std::string build = kSim.substr(0, kSim.rfind("/bin/"));
  const Outcome r =
      run_shell("BRIDGETERM_BUILD_DIR='" + build + "' '" BRIDGETERM_SOURCE_DIR "/bridgeterm' --no-setup run " +
                "--run-for 0.2 --stats '" + kImages + "/idle.elf' </dev/null");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("bridgeterm-sim statistics:\n  simulated time   0.200000 s\n", 0), 0u) << r.err;
}

// --- an interactive terminal -----------------------------------------------------------------------

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Reads from the terminal until `want` has appeared (bounded), returning all read.
std::string read_until(int fd, const std::string& want, std::string got = "") {
  return fwtest::read_until(fd, want, std::chrono::seconds(10), std::move(got));
}

// bridgeterm-sim with `args` on a terminal of its own (its controlling
// terminal, stdin, stdout and stderr); the terminal's side to read and
// write in *master, its mode before the program set one in *before.
pid_t sim_on_terminal(const std::vector<std::string>& args, int* master, termios* before) {
  int slave = -1;
  if (openpty(master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  // Linux answers tcgetattr on the master with the terminal's mode.
  tcgetattr(*master, before);
  const pid_t pid = fork();
  if (pid == 0) {
    close(*master);
    if (login_tty(slave) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(kSim.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  return pid;
}

// The program ends with status 0 and gives the terminal its mode back.
void expect_ended_and_restored(pid_t pid, int master, const termios& before) {
  // Drain the terminal so the program's last words never block it.
  read_until(master, "\x01never");
  int w = 0;
  ASSERT_EQ(waitpid(pid, &w, 0), pid);
  EXPECT_EQ(decode_status(w), 0);
  termios after{};
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_TRUE(same_mode(before, after));
  close(master);
}

enum class Leave { CtrlRightBracket, Sigterm, Sighup };
void PrintTo(Leave l, std::ostream* os) {
  switch (l) {
    case Leave::CtrlRightBracket: *os << "CtrlRightBracket"; return;
    case Leave::Sigterm: *os << "Sigterm"; return;
    case Leave::Sighup: *os << "Sighup"; return;
  }
}

class SimCliTerminal : public ::testing::TestWithParam<Leave> {};

TEST_P(SimCliTerminal, RawWhileRunningRestoredAfter) {
  // The terminal's mode is read before the program starts, which sets its own.
  int master = -1;
  termios before{};
  // The trace's lines go to stderr, the same terminal, while it is raw.
  const pid_t pid = sim_on_terminal({"--trace", "exc", kElf}, &master, &before);
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  // No output processing: the firmware's "\r\n" reaches the screen as sent.
  std::string seen = read_until(master, "\r\n\r\n>");
  ASSERT_TRUE(contains(seen, "Brantel Technologies")) << printable(seen);
  termios during{};
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(during.c_iflag & ICRNL);
  EXPECT_FALSE(during.c_oflag & OPOST);

  // Typed keys are echoed by the firmware, not by the terminal, and answered.
  ASSERT_EQ(write(master, "rev\r", 4), 4);
  seen = read_until(master, "0x21\r\n>", seen);
  const std::string console = std::regex_replace(seen, std::regex(R"(\[ *[0-9.]+\] exc: [^\r\n]*\r\n)"), "");
  EXPECT_TRUE(contains(console, "\r\n>rev\r\n>0x2121, 0x21 , 0x21\r\n>")) << printable(console);
  // The program's own lines start at the left edge all the same: every
  // line end on the screen is "\r\n", none doubled.
  EXPECT_TRUE(contains(seen, "exc: enter SysTick")) << printable(seen);
  EXPECT_FALSE(contains(seen, "\r\r\n")) << printable(seen);
  for (size_t nl = seen.find('\n'); nl != std::string::npos; nl = seen.find('\n', nl + 1))
    ASSERT_TRUE(nl > 0 && seen[nl - 1] == '\r') << "a bare line feed in " << printable(seen.substr(0, nl + 1));

  switch (GetParam()) {
    case Leave::CtrlRightBracket: ASSERT_EQ(write(master, "\x1d", 1), 1); break;
    case Leave::Sigterm: kill(pid, SIGTERM); break;
    case Leave::Sighup: kill(pid, SIGHUP); break;
  }
  expect_ended_and_restored(pid, master, before);
}

INSTANTIATE_TEST_SUITE_P(Ways, SimCliTerminal,
                         ::testing::Values(Leave::CtrlRightBracket, Leave::Sigterm, Leave::Sighup), [](const auto& p) {
                           switch (p.param) {
                             case Leave::CtrlRightBracket: return std::string("CtrlRightBracket");
                             case Leave::Sigterm: return std::string("Sigterm");
                             case Leave::Sighup: return std::string("Sighup");
                           }
                           return std::string();
                         });

// With --web alone the page holds the console and this terminal is none,
// but its Ctrl-] ends the session as on a console here, and Ctrl-C keeps
// its signal; keys are read one by one (not echoed, not a line), and the
// terminal's mode is given back.
struct EndKey {
  const char* name;
  const char* key;
};
void PrintTo(const EndKey& k, std::ostream* os) { *os << k.name; }

class SimCliPageTerminal : public ::testing::TestWithParam<EndKey> {};

TEST_P(SimCliPageTerminal, KeyEndsTheSession) {
  int master = -1;
  termios before{};
  const pid_t pid = sim_on_terminal({"--web", "0", kElf}, &master, &before);
  ASSERT_GE(pid, 0);
  const std::string seen = read_until(master, "Ctrl-] or Ctrl-C ends the session\r\n");
  ASSERT_TRUE(contains(seen, "the page holds the console")) << printable(seen);
  termios during{};
  ASSERT_EQ(tcgetattr(master, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(during.c_lflag & ISIG);
  // Other keys are no console's: they end nothing.
  ASSERT_EQ(write(master, "rev\r", 4), 4);
  EXPECT_EQ(printable(fwtest::read_until(master, "", std::chrono::milliseconds(300))), "");
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  ASSERT_EQ(write(master, GetParam().key, 1), 1);
  expect_ended_and_restored(pid, master, before);
}

INSTANTIATE_TEST_SUITE_P(Keys, SimCliPageTerminal,
                         ::testing::Values(EndKey{"CtrlRightBracket", "\x1d"}, EndKey{"CtrlC", "\x03"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
