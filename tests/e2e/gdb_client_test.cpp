// The GDB server with the real client: gdb-multiarch --batch runs the
// scripts of tests/e2e/gdb/ against bridgeterm-sim --gdb 0 --gdb-wait, with the
// console on a TCP socket that this test reads.  Each script says what it
// expects in its comments:
//   # expect: REGEX      gdb's output has a line matching, after the previous one's
//   # console: TEXT      the console showed TEXT (C escapes)
//   # sim: REGEX         bridgeterm-sim said so on stderr
//   # sim-status: N      bridgeterm-sim ended with status N once gdb was done
// A script line "echo @@interrupt\n" before a continue has this test send
// gdb SIGINT shortly after, as a user's Ctrl-C; "echo @@type TEXT\n" types
// TEXT and a carriage return on the console.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/escapes.h"
#include "firmware_board.h"
#include "gdb_session.h"

namespace {

using fwtest::TempDir;
using gdbtest::Child;
using gdbtest::kScripts;
using gdbtest::read_file;
using gdbtest::Session;

// What a script expects, from its comments.
struct Expectations {
  std::vector<std::string> gdb;
  std::vector<std::string> console;
  std::vector<std::string> sim;
  std::optional<int> sim_status;
};

Expectations expectations(const std::string& script) {
  Expectations e;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* key) -> std::optional<std::string> {
      const std::string k = std::string("# ") + key + ": ";
      if (line.rfind(k, 0) != 0) return std::nullopt;
      return line.substr(k.size());
    };
    if (auto v = value("expect")) e.gdb.push_back(*v);
    if (auto v = value("sim")) e.sim.push_back(*v);
    if (auto v = value("sim-status")) e.sim_status = std::stoi(*v);
    if (auto v = value("console")) {
      std::string text, error;
      EXPECT_TRUE(app::unescape(*v, &text, &error)) << error;
      e.console.push_back(text);
    }
  }
  return e;
}

// Each pattern matches a line after the line the previous one matched.
void expect_in_order(const std::string& output, const std::vector<std::string>& patterns) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  size_t at = 0;
  for (const std::string& p : patterns) {
    const std::regex re(p);
    size_t i = at;
    while (i < lines.size() && !std::regex_search(lines[i], re)) ++i;
    if (i == lines.size()) {
      ADD_FAILURE() << "no line /" << p << "/ after line " << at << " of gdb's output:\n" << output;
      return;
    }
    at = i + 1;
  }
}

// --- the scripts -----------------------------------------------------------------------

class GdbScript : public ::testing::TestWithParam<const char*> {};

TEST_P(GdbScript, SessionGoesAsTheScriptSays) {
  const std::string path = kScripts + GetParam() + ".gdb";
  const std::string script = read_file(path);
  ASSERT_FALSE(script.empty()) << path;
  const Expectations e = expectations(script);
  Session s;
  const std::string out = s.run_gdb(path);
  expect_in_order(out, e.gdb);
  for (const std::string& c : e.console)
    EXPECT_NE(s.console_once(c).find(c), std::string::npos)
        << fwtest::printable(c) << " not in " << fwtest::printable(s.console());
  if (e.sim_status) {
    EXPECT_EQ(s.sim().wait(), *e.sim_status) << s.sim().text();
  }
  for (const std::string& p : e.sim) EXPECT_TRUE(std::regex_search(s.sim().text(), std::regex(p))) << s.sim().text();
}

INSTANTIATE_TEST_SUITE_P(Scripts, GdbScript,
                         ::testing::Values("break_step", "watch", "fault", "interrupt", "halted_typing"),
                         [](const auto& p) { return std::string(p.param); });

// --- sessions around the debugger ------------------------------------------------------------

std::string write_script(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name + ".gdb");
  std::ofstream(path) << text;
  return path;
}

// Detached, an interactive board runs on and the next debugger finds it
// where it got to.
TEST(GdbSessions, TheNextDebuggerFindsTheBoardRunOn) {
  const TempDir dir;
  Session s;
  const std::string first = write_script(dir, "first", "monitor type help\\r\ndetach\n");
  s.run_gdb(first);
  EXPECT_NE(s.console_once("show available commands").find("show available commands"), std::string::npos)
      << fwtest::printable(s.console());
  const std::string second = write_script(dir, "second", "monitor time\ndetach\n");
  const std::string out = s.run_gdb(second);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(simulated time (\d+\.\d+) s)"))) << out;
  EXPECT_GT(std::stod(m[1].str()), 0.1);
  EXPECT_FALSE(s.sim().exited());
}

// Scripted input on stdio: the debugger catches the scripted line, and
// once it detaches the run goes on to its end and its status.
TEST(GdbSessions, AScriptedRunGoesOnToItsEnd) {
  const TempDir dir;
  const std::string input = dir.file("input");
  std::ofstream(input) << "dia\r";
  Session s({"--expect", "no failure ch2"}, input);
  const std::string script = write_script(
      dir, "scripted", "break execute_command\ncontinue\nprint cmd_string\nmonitor type x\ndelete\ndetach\n");
  const std::string out = s.run_gdb(script);
  expect_in_order(out,
                  {R"(Breakpoint 1, execute_command)", R"(\$1 = 0x[0-9a-f]+ <SysTick_Handler::message_buffer> "dia")",
                   "type: the console's input is scripted"});
  EXPECT_EQ(s.sim().wait(), 0) << s.sim().text();
  EXPECT_NE(s.sim().text().find("0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)"), std::string::npos)
      << s.sim().text();
}

// The console on a pseudo-terminal: the debugger's typing reaches the
// firmware and its answer the terminal.
TEST(GdbSessions, WorksWithThePseudoTerminalConsole) {
  const TempDir dir;
  const std::string link = dir.file("tty");
  Session s({"--console", "pty:" + link});
  const std::string tty = s.sim().wait_for(R"(console on (/dev/pts/[0-9]+))");
  ASSERT_FALSE(tty.empty());
  Child reader({"/usr/bin/socat", "-u", tty + ",raw,echo=0", "-"}, "pty");
  s.sim().wait_for("terminal attached");
  const std::string script = write_script(dir, "pty", "monitor type rev\\r\ndetach\n");
  s.run_gdb(script);
  reader.wait_for("0x2121, 0x21 , 0x21\r\n>");
  EXPECT_NE(reader.text().find("rev\r\n>0x2121, 0x21 , 0x21\r\n>"), std::string::npos)
      << fwtest::printable(reader.text());
  // The usual end of a console session, which takes the link away with it.
  kill(s.sim().pid, SIGTERM);
  EXPECT_EQ(s.sim().wait(), 0);
}

// --- the command line ---------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class GdbUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(GdbUsage, Status2WithAOneLineMessage) {
  const UsageCase& c = GetParam();
  std::vector<std::string> argv{gdbtest::kSim};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.push_back(gdbtest::kElf);
  Child sim(argv, "usage");
  EXPECT_EQ(sim.wait(), 2) << sim.text();
  EXPECT_NE(sim.text().find(c.message), std::string::npos) << sim.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GdbUsage,
    ::testing::Values(UsageCase{"WaitWithoutServer", {"--gdb-wait"}, "--gdb-wait needs --gdb PORT"},
                      UsageCase{"PortTooHigh", {"--gdb", "65536"}, "--gdb needs a port number from 0 to 65535"},
                      UsageCase{"PortNotANumber", {"--gdb", "x1"}, "--gdb needs a port number"},
                      UsageCase{"ImageForAPort", {"--gdb"}, "--gdb needs a port number from 0 to 65535, not '/"}),
    [](const auto& p) { return std::string(p.param.name); });

// A port another program listens on: a usage error before the board runs.
TEST(GdbUsageBusy, APortInUseIsRefused) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  Child sim({gdbtest::kSim, "--gdb", port, "--input", "rev\\r", gdbtest::kElf}, "busy");
  EXPECT_EQ(sim.wait(), 2) << sim.text();
  EXPECT_NE(sim.text().find("cannot serve gdb on 127.0.0.1:" + port), std::string::npos) << sim.text();
  close(fd);
}

}  // namespace
