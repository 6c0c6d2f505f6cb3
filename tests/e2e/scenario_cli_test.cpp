// bridgeterm-sim --scenario end to end, as CI scripts run it: the report
// on stdout, the exit statuses, a fresh board for each file, the same
// report for the same files, the JUnit file and the waveform step.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim_program.h"
#include "temp_dir.h"

namespace {

using fwtest::Outcome;
using fwtest::run_process;

const std::string kSim = BRIDGETERM_SIM;
const std::string kElf = BRIDGETERM_ELF;
const std::string kImages = TEST_IMAGE_DIR;

class ScenarioCli : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // bridgeterm-sim with --scenario for each file, then the other arguments.
  Outcome play(const std::vector<std::string>& files, std::vector<std::string> args = {},
               const std::string& image = kElf) {
    std::vector<std::string> argv{kSim};
    for (const auto& f : files) {
      argv.push_back("--scenario");
      argv.push_back(f);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(image);
    return run_process(argv);
  }
  // The report with the temporary directory as "DIR".
  std::string report(const Outcome& o) const { return std::regex_replace(o.out, std::regex(dir_), "DIR"); }

  const fwtest::TempDir temp_;
  const std::string dir_ = temp_.path();
};

constexpr const char* kRev = R"y(name: rev answers
steps:
  - send-line: rev
  - expect-serial-now: "0x2121, 0x21 , 0x21"
)y";

TEST_F(ScenarioCli, PassingReportLineByLine) {
  const Outcome o = play({file("rev.yaml", kRev)});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(report(o),
            "scenario \"rev answers\" (DIR/rev.yaml)\n"
            "[  0.098] ok   send-line \"rev\"\n"
            "[  0.098] ok   expect-serial-now \"0x2121, 0x21 , 0x21\"\n"
            "passed: 2 steps in 0.098 s\n");
  EXPECT_EQ(o.err, "");
}

// A failing step says where it is, what it expected and what the board
// showed, and the scenario stops there.
TEST_F(ScenarioCli, FailingStepShowsExpectedAndSeen) {
  const Outcome o = play({file("f.yaml", R"y(steps:
  - send-line: pwm 1 50 1000
  - send-line: f 1
  - wait-bridge: {channel: 1, drive: forward, duty: 40, frequency: 1000}
    timeout: 20ms
    name: forward at 40 %
  - send-line: rev
)y")});
  EXPECT_EQ(o.status, 1) << o.err;
  const std::string r = report(o);
  EXPECT_NE(r.find("] FAIL wait-bridge ch1 forward 40.00 % 1000.00 Hz within 0.5 %  (forward at 40 %)\n"
                   "  at DIR/f.yaml:4:5, step 3 of 4\n"
                   "  expected: ch1 forward 40.00 % 1000.00 Hz within 0.5 % within 20 ms\n"
                   "  seen:     ch1 forward 50.00 % 1000.00 Hz\n"
                   "  console:  \"\\r\\n\\r\\nBrantel Technologies"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("f 1\\r\\n>\"\n  bridges:  ch1 forward 50.00 % 1000.00 Hz, ch2 reverse"), std::string::npos) << r;
  EXPECT_NE(r.find("\nFAILED: step 3 of 4 (wait-bridge) at "), std::string::npos) << r;
  EXPECT_EQ(r.find("send-line \"rev\""), std::string::npos) << "stops at the failure";
}

struct StatusCase {
  const char* name;
  std::string text;
  const char* image;  // in the test images; nullptr: the firmware
  int status;
  const char* out;  // a line of stdout (a regular expression)
  const char* err;  // a part of stderr
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

std::string repeated(const std::string& text, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += text;
  return r;
}

const StatusCase kStatuses[] = {
    {"FailText", "steps:\n  - fail-serial: unknown command\n  - send-line: xyz\n", nullptr, 1,
     R"(^\[ *0\.\d+\] FAIL fail-serial "unknown command"$)", ""},
    {"NoPrompt", "steps:\n  - send-line: rev\n    timeout: 1ms\n", nullptr, 1,
     R"(^  expected: the prompt '>' before typing within 1 ms$)", ""},
    {"DiagWithoutBridges", "board: {bridges: off}\nsteps:\n  - set-diag: {channel: 1, value: D3}\n", nullptr, 1,
     R"(^  seen:     no bridge devices on the SPI bus$)", ""},
    {"ScenarioTimeout", "timeout: 30ms\nsteps:\n  - wait-serial: never\n", nullptr, 1,
     R"(^  expected: the scenario done within its timeout of 30 ms$)", ""},
    {"Fault", "steps:\n  - delay: 10ms\n", "cli_fault.elf", 3, R"(^  \[ *0\.\d+\] fault: HardFault at 0x)", ""},
    {"BadFile", "steps:\n  - wait-bridge: {channel: 3}\n", nullptr, 2, "",
     ".yaml:2:28: channel must be from 1 to 2, not 3\n"},
    // Patterns that make a backtracking matcher hang or overflow its stack
    // over a long answer fail at their time-out like any other.
    {"RegexThatBacktracks", "steps:\n  - send-line: help\n  - wait-serial-regex: '(.|.)*NEVER'\n    timeout: 1s\n",
     nullptr, 1, R"(^  seen:     none printed$)", ""},
    {"RegexOverLongOutput",
     "steps:\n" + repeated("  - send-line: help\n", 20) + "  - wait-serial-regex: '[\\s\\S]*NEVER'\n    timeout: 1s\n",
     nullptr, 1, R"(^FAILED: step 21 of 21 \(wait-serial-regex\))", ""},
    // A match that grows over the whole answer, byte by byte, is found.
    {"RegexSpanningAnAnswer",
     "steps:\n  - wait-serial: '>'\n  - type: \"help\\r\"\n  - wait-serial-regex: '[\\s\\S]*ch 1 or 2\\r\\n-+\\r\\n>'\n",
     nullptr, 0, R"(^\[ *0\.\d+\] ok   wait-serial-regex /.*/ "help\\r\\n>\\r\\n-{10})", ""},
};

class ScenarioStatus : public ScenarioCli, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ScenarioStatus, ExitStatusAndReport) {
  const StatusCase& c = GetParam();
  const Outcome o = play({file("s.yaml", c.text)}, {}, c.image ? kImages + "/" + c.image : kElf);
  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  if (*c.out) {
    EXPECT_TRUE(std::regex_search(o.out, std::regex(c.out, std::regex::multiline))) << o.out;
  }
  if (*c.err) {
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
  if (c.status == 2) {
    EXPECT_EQ(o.out, "") << "nothing runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ScenarioStatus, ::testing::ValuesIn(kStatuses),
                         [](const auto& p) { return std::string(p.param.name); });

// A wait on a pattern that a backtracking matcher would take for ever over
// this answer leaves the run answering signals: SIGTERM ends it at once,
// as it ends any scripted run.
TEST_F(ScenarioCli, SignalEndsARegexWait) {
  const std::string s = file("s.yaml",
                             "timeout: 100000s\nsteps:\n  - send-line: help\n  - wait-serial-regex: '(.|.)*NEVER'\n"
                             "    timeout: 100000s\n");
  // The firmware's tick traced: at 1 s the answer (0.1 s to 0.33 s) is out
  // and the wait under way.
  fwtest::Background sim({"--scenario", s, "--trace", "exc", kElf}, "regex_signal");
  sim.wait_for(R"(\[ +1\.\d+\] exc: )");
  EXPECT_EQ(sim.stop(SIGTERM), 128 + SIGTERM);
}

// The second file sees a board fresh from power-on, not what the first
// left (DIS1 high, a latched failure); both reports, the same bit for bit
// every time, in the JUnit file too.
TEST_F(ScenarioCli, EachFileOnAFreshBoardAndTheSameReportEveryTime) {
  const std::string a = file("a.yaml", R"y(name: leaves the board changed
steps:
  - send-line: d 1
  - set-diag: {channel: 1, value: D3}
  - send-line: pwm 2 10 30000
)y");
  const std::string b = file("b.yaml", R"y(name: finds it at power-on
steps:
  - wait-serial: ">"
  - expect-pin: {pin: DIS1, level: 0}
  - send-line: dia
  - expect-serial-now: "(no failure ch1, no failure ch2)"
  - expect-pwm: {output: PWM2, duty: 0}
)y");
  const std::string junit = dir_ + "/report.xml";
  const Outcome first = play({a, b}, {"--junit", junit});
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("passed: 3 steps"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("passed: 5 steps"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\n\nscenario \"finds it at power-on\""), std::string::npos) << first.out;
  const std::string xml = read(junit);
  const Outcome again = play({a, b}, {"--junit", junit});
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(read(junit), xml);
  EXPECT_NE(xml.find("<testsuite name=\"bridgeterm scenarios\" tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"0\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"finds it at power-on\" classname=\"b\" file=\"" + b + "\" time=\""),
            std::string::npos)
      << xml;
}

// A failure and a fault in the JUnit file: the step's message and details,
// the console's control characters spelled out (XML cannot carry them).
TEST_F(ScenarioCli, JunitCarriesTheFailingStep) {
  const std::string junit = dir_ + "/report.xml";
  const Outcome o = play({file("f.yaml", "steps:\n  - send-line: help\n  - expect-serial-now: nothing <&> here\n")},
                         {"--junit", junit});
  EXPECT_EQ(o.status, 1);
  const std::string xml = read(junit);
  EXPECT_NE(xml.find("failures=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<failure message=\"" + dir_ +
                     "/f.yaml:3:5: expect-serial-now &quot;nothing &lt;&amp;&gt; here&quot;: expected &quot;nothing "
                     "&lt;&amp;&gt; here&quot; since the last wait or typing, seen not printed\" "
                     "type=\"expect-serial-now\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("console:  ...&quot;"), std::string::npos) << xml;
  EXPECT_NE(xml.find("\\r\\n-----"), std::string::npos) << xml;
  EXPECT_EQ(xml.find('\r'), std::string::npos);
  EXPECT_EQ(xml.find('\b'), std::string::npos);
}

// A name with bytes that are no UTF-8 (a file written in Latin-1), and a
// console that prints such bytes: the report is still XML that a parser
// takes.
TEST_F(ScenarioCli, JunitOfBytesThatAreNoUtf8IsWellFormed) {
  const std::string junit = dir_ + "/report.xml";
  const Outcome o = play({file("l1.yaml",
                               "name: r\xE9vision\nsteps:\n  - type: \"\\xE9\\r\"\n  - wait-serial: never\n"
                               "    timeout: 100ms\n")},
                         {"--junit", junit});
  EXPECT_EQ(o.status, 1) << o.err;
  const std::string xml = read(junit);
  EXPECT_NE(xml.find("<testcase name=\"r\\xE9vision\""), std::string::npos) << xml;
  EXPECT_EQ(fwtest::run_shell("xmllint --noout --nonet '" + junit + "'").status, 0) << xml;
}

// `vcd` from a step on: the waveform starts at that step's time.
TEST_F(ScenarioCli, WaveformFromTheStepOn) {
  const std::string vcd = dir_ + "/from-here.vcd";
  const Outcome o =
      play({file("w.yaml", "steps:\n  - delay: 20ms\n  - vcd: " + vcd + "\n  - send-line: pwm 1 50 1000\n")});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string w = read(vcd);
  EXPECT_NE(w.find("$var wire 1 "), std::string::npos);
  EXPECT_NE(w.find(" PWM1 $end"), std::string::npos);
  EXPECT_NE(w.find(" CH1_OUT2 $end"), std::string::npos);
  std::smatch first;
  ASSERT_TRUE(std::regex_search(w, first, std::regex("\n#(\\d+)\n"))) << w.substr(0, 400);
  EXPECT_EQ(first[1], "20000000") << "the first time stamp is the step's: 20 ms in ns";
}

TEST_F(ScenarioCli, OptionsThatDoNotGoWithScenarios) {
  const std::string s = file("s.yaml", kRev);
  const Outcome junit = run_process({kSim, "--junit", dir_ + "/r.xml", kElf});
  EXPECT_EQ(junit.status, 2);
  EXPECT_NE(junit.err.find("--junit reports scenarios: it goes with --scenario"), std::string::npos) << junit.err;
  // Each of these was ignored without a word.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--input", "rev\\r"}, "--scenario takes its input, checks, waveform and board settings from the file"},
      {{"--char-delay", "5"}, "--char-delay does not go with --scenario: a scenario types and waits as its steps"},
      {{"--no-wait-prompt"}, "--no-wait-prompt does not go with --scenario"},
      {{"--linger", "10"}, "--linger does not go with --scenario"},
      {{"--prompt-timeout", "1"}, "--prompt-timeout does not go with --scenario"},
      {{"--no-wait-receiver"}, "--no-wait-receiver does not go with --scenario"},
      {{"--expect-wait"}, "--expect-wait does not go with --scenario"},
      {{"--gdb", "0"}, "--gdb does not go with --scenario: scenarios play flat out on boards of their own"},
      {{"--gdb", "0", "--gdb-wait"}, "--gdb does not go with --scenario"},
      {{"--web", "0"}, "--web does not go with --scenario"},
      {{"--realtime"}, "--realtime does not go with --scenario: scenarios play flat out, in simulated time"},
  };
  for (const auto& [args, says] : refused) {
    const Outcome o = play({s}, args);
    EXPECT_EQ(o.status, 2) << args.front();
    EXPECT_EQ(o.out, "") << args.front();
    EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
  }
  EXPECT_EQ(play({s}, {"--no-realtime"}).status, 0) << "what scenarios do anyway";
}

// --stats: the figures of each scenario's run on stderr as it ends, the
// report on stdout as without it.
TEST_F(ScenarioCli, StatsOfEachScenario) {
  const std::string s = file("s.yaml", kRev);
  const Outcome plain = play({s, s});
  const Outcome o = play({s, s}, {"--stats"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, plain.out);
  EXPECT_EQ(fwtest::lines_matching(o.err, "^bridgeterm-sim statistics:$").size(), 2u) << o.err;
  // The report's 0.098 s, each on a fresh board.
  const auto times = fwtest::lines_matching(o.err, R"(^  simulated time   0\.09\d+ s$)");
  ASSERT_EQ(times.size(), 2u) << o.err;
  EXPECT_EQ(times[0], times[1]);
  EXPECT_EQ(fwtest::lines_matching(o.err, R"(^  stack peak       [1-9]\d* of 1024 bytes$)").size(), 2u) << o.err;
}

}  // namespace
