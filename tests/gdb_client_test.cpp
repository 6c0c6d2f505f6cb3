// The GDB server with the real client: gdb-multiarch --batch runs the
// scripts of tests/gdb/ against bridgeterm-sim --gdb 0 --gdb-wait, with the
// console on a TCP socket that this test reads.  Each script says what it
// expects in its comments:
//   # expect: REGEX      gdb's output has a line matching, after the previous one's
//   # console: TEXT      the console showed TEXT (C escapes)
//   # sim: REGEX         bridgeterm-sim said so on stderr
//   # sim-status: N      bridgeterm-sim ended with status N once gdb was done
// A script line "echo @@interrupt\n" before a continue has this test send
// gdb SIGINT shortly after, as a user's Ctrl-C.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "escapes.h"
#include "firmware_board.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSim = BRIDGETERM_SIM;
const std::string kElf = BRIDGETERM_ELF;
const std::string kScripts = std::string(BRIDGETERM_SOURCE_DIR) + "/tests/gdb/";
const std::string kGdb = "/usr/bin/gdb-multiarch";
// A child still running after this long is stuck: killed, so that the
// suite reports instead of hanging.  Not a measurement.
constexpr auto kGuard = std::chrono::seconds(60);

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/gdb_client_test_" + std::to_string(getpid()) + "_" + name;
}

int decode_status(int w) { return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w); }

// A child process with stdout and stderr in one file, stdin from `input` (a file) or /dev/null.
struct Child {
  pid_t pid = -1;
  std::string out;  // the file

  Child(const std::vector<std::string>& argv, const std::string& name, const std::string& input = "/dev/null")
      : out(temp_path(name)) {
    pid = fork();
    if (pid == 0) {
      const int in = open(input.c_str(), O_RDONLY);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, STDIN_FILENO);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      setpgid(0, 0);  // gdb's SIGINT from this test only
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  std::string text() const { return read_file(out); }
  // Waits (bounded) until the output matches; the first group (or the match).
  std::string wait_for(const std::string& pattern) {
    const std::regex re(pattern);
    const auto end = Clock::now() + kGuard;
    while (Clock::now() < end) {
      std::smatch m;
      const std::string t = text();
      if (std::regex_search(t, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
      if (exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "never said /" << pattern << "/: " << text();
    return "";
  }
  bool exited() {
    if (pid <= 0) return true;
    int w = 0;
    if (waitpid(pid, &w, WNOHANG) == pid) {
      status = decode_status(w);
      pid = -1;
      return true;
    }
    return false;
  }
  // Waits (bounded) for the end; the exit status.
  int wait() {
    const auto end = Clock::now() + kGuard;
    while (!exited()) {
      if (Clock::now() > end) {
        ADD_FAILURE() << "child did not finish; killed: " << text();
        kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::remove(out.c_str());
  }
  int status = -1;
};

int connect_local(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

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

// bridgeterm-sim with the GDB server, held at the reset vector, and its
// console on a TCP socket that is read here.
class Session {
 public:
  explicit Session(std::vector<std::string> args = {"--console", "tcp:0"}, const std::string& input = "/dev/null") {
    std::vector<std::string> argv{kSim, "--gdb", "0", "--gdb-wait"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(kElf);
    sim_.emplace(argv, "sim", input);
    gdb_port_ = std::stoi("0" + sim_->wait_for(R"(gdb server on 127\.0\.0\.1:([0-9]+))"));
    const std::string console = std::find(args.begin(), args.end(), "tcp:0") != args.end()
                                    ? sim_->wait_for(R"(console on 127\.0\.0\.1:([0-9]+))")
                                    : "";
    if (!console.empty()) {
      console_fd_ = connect_local(std::stoi(console));
      EXPECT_GE(console_fd_, 0);
      fcntl(console_fd_, F_SETFL, O_NONBLOCK);
    }
  }
  ~Session() {
    if (console_fd_ >= 0) close(console_fd_);
  }

  int gdb_port() const { return gdb_port_; }
  Child& sim() { return *sim_; }

  // Runs gdb-multiarch on the script to its end; its output.
  std::string run_gdb(const std::string& script) {
    Child gdb({kGdb, "--batch", "-nx", "-ex", "set pagination off", "-ex", "set confirm off", "-ex",
               "target extended-remote :" + std::to_string(gdb_port_), "-x", script, kElf},
              "gdb");
    size_t interrupts = 0;
    const auto end = Clock::now() + kGuard;
    while (!gdb.exited()) {
      drain();
      const std::string t = gdb.text();
      size_t seen = 0;
      for (size_t p = t.find("@@interrupt"); p != std::string::npos; p = t.find("@@interrupt", p + 1)) ++seen;
      if (seen > interrupts) {
        interrupts = seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // gdb is in its continue by then
        kill(gdb.pid, SIGINT);
      }
      if (Clock::now() > end) {
        ADD_FAILURE() << "gdb did not finish; killed: " << gdb.text();
        kill(gdb.pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gdb.status, 0) << gdb.text();
    // What the board printed after gdb let it go.
    for (int i = 0; i < 30; ++i) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return gdb.text();
  }

  const std::string& console() {
    drain();
    return console_;
  }

 private:
  void drain() {
    if (console_fd_ < 0) return;
    char buf[4096];
    for (ssize_t n; (n = read(console_fd_, buf, sizeof buf)) > 0;) console_.append(buf, static_cast<size_t>(n));
  }

  std::optional<Child> sim_;
  int gdb_port_ = 0;
  int console_fd_ = -1;
  std::string console_;
};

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
    EXPECT_NE(s.console().find(c), std::string::npos) << fwtest::printable(c) << " not in "
                                                      << fwtest::printable(s.console());
  if (e.sim_status) {
    EXPECT_EQ(s.sim().wait(), *e.sim_status) << s.sim().text();
  }
  for (const std::string& p : e.sim) EXPECT_TRUE(std::regex_search(s.sim().text(), std::regex(p))) << s.sim().text();
}

INSTANTIATE_TEST_SUITE_P(Scripts, GdbScript, ::testing::Values("break_step", "watch", "fault", "interrupt"),
                         [](const auto& info) { return std::string(info.param); });

// --- sessions around the debugger ------------------------------------------------------------

std::string write_script(const std::string& name, const std::string& text) {
  const std::string path = temp_path(name + ".gdb");
  std::ofstream(path) << text;
  return path;
}

// Detached, an interactive board runs on and the next debugger finds it
// where it got to.
TEST(GdbSessions, TheNextDebuggerFindsTheBoardRunOn) {
  Session s;
  const std::string first = write_script("first", "monitor type help\\r\ndetach\n");
  s.run_gdb(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(s.console().find("show available commands"), std::string::npos) << fwtest::printable(s.console());
  const std::string second = write_script("second", "monitor time\ndetach\n");
  const std::string out = s.run_gdb(second);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(simulated time (\d+\.\d+) s)"))) << out;
  EXPECT_GT(std::stod(m[1].str()), 0.1);
  EXPECT_FALSE(s.sim().exited());
  std::remove(first.c_str());
  std::remove(second.c_str());
}

// Scripted input on stdio: the debugger catches the scripted line, and
// once it detaches the run goes on to its end and its status.
TEST(GdbSessions, AScriptedRunGoesOnToItsEnd) {
  const std::string input = temp_path("input");
  std::ofstream(input) << "dia\r";
  Session s({"--expect", "no failure ch2"}, input);
  const std::string script = write_script(
      "scripted", "break execute_command\ncontinue\nprint cmd_string\nmonitor type x\ndelete\ndetach\n");
  const std::string out = s.run_gdb(script);
  expect_in_order(out, {R"(Breakpoint 1, execute_command)", R"(\$1 = 0x[0-9a-f]+ <SysTick_Handler::message_buffer> "dia")",
                        "type: the console's input is scripted"});
  EXPECT_EQ(s.sim().wait(), 0) << s.sim().text();
  EXPECT_NE(s.sim().text().find("0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)"), std::string::npos)
      << s.sim().text();
  std::remove(script.c_str());
  std::remove(input.c_str());
}

// The console on a pseudo-terminal: the debugger's typing reaches the
// firmware and its answer the terminal.
TEST(GdbSessions, WorksWithThePseudoTerminalConsole) {
  const std::string link = temp_path("tty");
  Session s({"--console", "pty:" + link});
  const std::string tty = s.sim().wait_for(R"(console on (/dev/pts/[0-9]+))");
  ASSERT_FALSE(tty.empty());
  Child reader({"/usr/bin/socat", "-u", "-T", "1", tty + ",raw,echo=0", "-"}, "pty");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string script = write_script("pty", "monitor type rev\\r\ndetach\n");
  s.run_gdb(script);
  reader.wait();
  EXPECT_NE(reader.text().find("rev\r\n>0x2121, 0x21 , 0x21\r\n>"), std::string::npos)
      << fwtest::printable(reader.text());
  std::remove(script.c_str());
}

}  // namespace
