// The GDB server with the real client: gdb-multiarch --batch runs the
// scripts of tests/e2e/gdb/ against bridgeterm-sim --gdb 0 --gdb-wait, with the
// console on a TCP socket that this test reads.  Each script says what it
// expects in its comments:
//   # expect: REGEX      gdb's output has a line matching, after the previous one's
//   # console: TEXT      the console showed TEXT (C escapes)
//   # sim: REGEX         bridgeterm-sim said so on stderr
//   # sim-status: N      bridgeterm-sim ended with status N once gdb was done
//   # sim-args: ARGS     bridgeterm-sim's options instead of a console on a
//                        socket (split at spaces)
//   # gdb-status: N      gdb ends with status N (1: the script's last command
//                        fails, as it is meant to)
//   # board-image: NAME  the board starts with the test image NAME, gdb has
//                        the firmware (and loads it)
// A script line "echo @@interrupt\n" before a continue has this test send
// gdb SIGINT shortly after, as a user's Ctrl-C; "echo @@type TEXT\n" types
// TEXT and a carriage return on the console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/escapes.h"
#include "firmware_board.h"
#include "gdb_session.h"
#include "sim_program.h"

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
  std::vector<std::string> sim_args{"--console", "tcp:0"};
  int gdb_status = 0;
  std::string board_image;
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
    if (auto v = value("gdb-status")) e.gdb_status = std::stoi(*v);
    if (auto v = value("board-image")) e.board_image = std::string(TEST_IMAGE_DIR) + "/" + *v + ".elf";
    if (auto v = value("sim-args")) {
      e.sim_args.clear();
      std::istringstream words(*v);
      for (std::string w; words >> w;) e.sim_args.push_back(w);
    }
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
  Session s(e.sim_args, "/dev/null", gdbtest::kElf, e.board_image);
  const std::string out = s.run_gdb(path, e.gdb_status);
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
                         ::testing::Values("break_step", "watch", "fault", "interrupt", "halted_typing", "kill_run",
                                           "attach", "info_mem", "hw_points", "hw_points_lifted", "exit", "load",
                                           "reverse"),
                         [](const auto& p) { return std::string(p.param); });

// --- sessions around the debugger ------------------------------------------------------------

std::string write_script(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name + ".gdb");
  std::ofstream(path) << text;
  return path;
}

// --- snapshot files ----------------------------------------------------------------------------

std::string file_bytes(const std::string& path) { return read_file(path); }
void put_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Saved at the shell's command, the snapshot restores the board there
// within the session and starts another session there: the firmware goes
// on to answer the command typed before it was taken.
TEST(SnapshotFiles, SavedRestoredAndStartedFrom) {
  const TempDir dir;
  const std::string snap = dir.file("at_dia.snap");
  const std::string record = dir.file("s.jsonl");
  Session s({"--console", "tcp:0", "--record", record});
  const std::string script =
      write_script(dir, "snap",
                   "break execute_command\nmonitor type dia\\r\ncontinue\nmonitor snapshot save " + snap +
                       "\ndelete\nmonitor type rev\\r\nbreak execute_command\ncontinue\nprint cmd_string\n"
                       "monitor snapshot restore " +
                       snap +
                       "\nmaintenance flush register-cache\nprint cmd_string\n"
                       "monitor snapshot restore " +
                       dir.file("none.snap") + "\ndetach\n");
  expect_in_order(s.run_gdb(script), {R"(snapshot save: the board at [0-9.]+ s is in .*at_dia\.snap)",
                                      R"(\$1 = 0x[0-9a-f]+ <SysTick_Handler::message_buffer> "rev")",
                                      R"(snapshot restore: the core is halted at 0x[0-9A-F]+ <execute_command)",
                                      R"(\$2 = 0x[0-9a-f]+ <SysTick_Handler::message_buffer> "dia")",
                                      R"(snapshot restore: .*none\.snap.*No such file)"});

  // The session, its restore included, replays (as far as it went: the
  // session is killed here); so does one started from the file.
  kill(s.sim().pid, SIGKILL);
  s.sim().wait();
  EXPECT_TRUE(fwtest::contains(read_file(record), "\"restore\":{\"file\":\"" + snap)) << read_file(record);
  const auto replay = fwtest::run_sim({"--replay", record});
  EXPECT_EQ(replay.status, 0) << replay.err;

  const std::string started = dir.file("from.jsonl");
  const auto from = fwtest::run_sim({"--snapshot", snap, "--record", started, "--run-for", "0.1", gdbtest::kElf});
  EXPECT_EQ(from.status, 0) << from.err;
  EXPECT_TRUE(fwtest::contains(from.out, "0xDFDF")) << from.out;   // the answer to dia, typed before the snapshot
  EXPECT_FALSE(fwtest::contains(from.out, "Bridge")) << from.out;  // no power-on banner: it started there
  const auto again = fwtest::run_sim({"--replay", started});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, from.out);
}

// A damaged snapshot file is refused before anything runs: one line naming
// the file and the offset, status 2, no output file made.
struct SnapshotDamage {
  const char* name;
  std::string (*damage)(std::string bytes);
  const char* says;
};
const SnapshotDamage kSnapshotDamages[] = {
    {"cut_short", [](std::string b) { return b.substr(0, b.size() - 100); }, "offset [0-9]+: the file ends early"},
    {"wrong_version",
     [](std::string b) {
       b[20] = 9;
       return b;
     },
     "offset 20: version 9 of the snapshot format; this program reads version 1"},
    {"another_image",
     [](std::string b) {
       b[40] = b[40] == 'a' ? 'b' : 'a';
       return b;
     },
     "offset 24: the snapshot of another image"},
    {"corrupt",
     [](std::string b) {
       b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x40);
       return b;
     },
     "offset [0-9]+: the checksum does not match the contents: the file is damaged"},
    {"not_a_snapshot", [](std::string b) { return "{" + b; }, "offset 0: not a snapshot file"},
};

TEST(SnapshotFiles, DamagedFilesAreRefusedNamingTheOffset) {
  const TempDir dir;
  const std::string snap = dir.file("good.snap");
  {
    Session s;
    s.run_gdb(write_script(dir, "save", "monitor snapshot save " + snap + "\ndetach\n"));
  }
  const std::string good = file_bytes(snap);
  ASSERT_GT(good.size(), 16384u);
  for (const SnapshotDamage& d : kSnapshotDamages) {
    SCOPED_TRACE(d.name);
    const std::string bad = dir.file(std::string(d.name) + ".snap");
    put_file(bad, d.damage(good));
    const std::string vcd = dir.file("out.vcd");
    const auto r = fwtest::run_sim({"--snapshot", bad, "--vcd", vcd, "--run-for", "0.1", gdbtest::kElf});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fwtest::lines_of(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(bad + ": " + d.says))) << r.err;
    EXPECT_FALSE(std::ifstream(vcd).good()) << "an output was made";
  }
}

// The reverse script in a replay of a recorded session that typed the
// same key: the replay types it, and going backwards and forwards again
// keeps to the recorded run.
TEST(GdbReverse, GoesBackwardsInAReplay) {
  const TempDir dir;
  const std::string record = dir.file("s.jsonl");
  Child live({gdbtest::kSim, "--record", record, "--input", "x\r", "--run-for", "0.3", gdbtest::kElf}, "live");
  ASSERT_EQ(live.wait(), 0) << live.text();
  std::string script = read_file(kScripts + "reverse.gdb");
  const size_t typed = script.find("monitor type x\\r\n");
  ASSERT_NE(typed, std::string::npos);
  script.erase(typed, std::string("monitor type x\\r\n").size());
  const Expectations e = expectations(script);
  Session s({"--replay", record});
  expect_in_order(s.run_gdb(write_script(dir, "reverse_replay", script)), e.gdb);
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

// --gdb 0: the line that says how to attach names the port the server got.
TEST(GdbSessions, TheAttachLineNamesThePortTheServerGot) {
  Session s;
  const std::string port = std::to_string(s.gdb_port());
  EXPECT_NE(s.sim().text().find("bridgeterm-sim: attach with: gdb-multiarch " + gdbtest::kElf +
                                " -ex 'target extended-remote :" + port + "'\n"),
            std::string::npos)
      << s.sim().text();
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
  // The console on stdout, the program's lines on stderr, in one file: a
  // line may come in the middle of the console's.
  const std::string console = std::regex_replace(s.sim().text(), std::regex("bridgeterm-sim: [^\n]*\n"), "");
  EXPECT_NE(console.find("0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)"), std::string::npos)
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

// An IDE's live watch: while one debugger lets the board run, a second one
// reads the line buffer the firmware fills as keys come, and is refused
// what would control the board; the first then stops the board as usual.
TEST(GdbSessions, ASecondDebuggerReadsAVariableWhileTheBoardRuns) {
  const TempDir dir;
  Session s;
  const std::string first_script = write_script(dir, "runs", "continue\ninfo registers pc\ndetach\n");
  const std::unique_ptr<Child> first = s.start_gdb(first_script, "first");
  s.sim().wait_for("debugger attached");
  s.console_once(fwtest::kBanner);
  s.type("dia");  // no carriage return: the line waits in the buffer
  ASSERT_NE(s.console_once("\r\n>dia").find("\r\n>dia"), std::string::npos) << fwtest::printable(s.console());
  const std::string second_script = write_script(
      dir, "reads", "print SysTick_Handler::message_buffer\nmonitor time\nmonitor reset\ncontinue\ndetach\n");
  const std::string out = s.run_gdb(second_script);
  expect_in_order(out, {R"re(^\$1 = "dia", '\\000' <repeats 16 times>)re", R"(simulated time (0\.\d*[1-9]|[1-9]))",
                        "monitor reset: refused, this connection only reads",
                        "Remote failure reply: E.this connection only reads; another debugger controls the board",
                        R"(Inferior 1 \(Remote target\) detached)"});
  EXPECT_FALSE(first->exited()) << first->text();  // still in its continue
  kill(first->pid, SIGINT);
  EXPECT_EQ(first->wait(), 0) << first->text();
  expect_in_order(first->text(), {"Program received signal SIGINT", R"(^pc\s+0x1000)", "detached"});
  const std::string said = s.sim().text();
  EXPECT_NE(said.find("debugger 2 connected to read only: another debugger controls the board"), std::string::npos)
      << said;
  EXPECT_NE(said.find("debugger 2: refused vCont;c: this connection only reads"), std::string::npos) << said;
}

// --- an IDE's session: gdb's machine interface ------------------------------------------------

// gdb-multiarch --interpreter=mi2 fed one command at a time through a FIFO,
// as an IDE feeds it: each waits for its result record, a run for the stop
// record that follows.
class MiGdb {
 public:
  explicit MiGdb(const std::string& image) : fifo_(dir_.file("mi_commands")) {
    mkfifo(fifo_.c_str(), 0600);
    gdb_.emplace(std::vector<std::string>{gdbtest::kGdb, "--interpreter=mi2", "-nx", image}, "mi", fifo_);
    fd_ = open(fifo_.c_str(), O_WRONLY);  // until gdb opens its end
  }
  ~MiGdb() {
    if (fd_ >= 0) close(fd_);
  }
  // The result record of `command` ("^done,...").
  std::string send(const std::string& command) {
    const std::string token = std::to_string(++token_);
    const std::string line = token + command + "\n";
    EXPECT_EQ(write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return next("\n" + token + "(\\^[a-z]+[^\n]*)\n");
  }
  // The next stop record ("*stopped,...").
  std::string stopped() { return next(R"(\n(\*stopped[^\n]*)\n)"); }
  Child& child() { return *gdb_; }

 private:
  // The first group of `pattern` in what gdb said after what was read so far.
  std::string next(const std::string& pattern) {
    const std::regex re(pattern);
    for (int i = 0; i < 6000; ++i) {  // 60 s: a stuck gdb, not a measurement
      const std::string t = gdb_->text();
      std::smatch m;
      if (t.size() > read_ && std::regex_search(t.cbegin() + static_cast<std::ptrdiff_t>(read_), t.cend(), m, re)) {
        read_ += static_cast<size_t>(m.position(0) + m.length(0)) - 1;
        return m[1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "gdb never said /" << pattern << "/: " << gdb_->text();
    return "";
  }

  const TempDir dir_;  // first: the FIFO lives in it
  std::string fifo_;
  std::optional<Child> gdb_;
  int fd_ = -1;
  int token_ = 0;
  size_t read_ = 0;
};

// The sequence an IDE's Cortex-M extension sends to an external gdb server
// on launch: connect, reset halted, load, run to main, then the registers,
// memory and the call stack it shows, a breakpoint on a typed line, a
// pause, detach.
TEST(GdbMachineInterface, AnIdesLaunchSequence) {
  Session s;
  MiGdb mi(gdbtest::kElf);
  EXPECT_EQ(mi.send("-gdb-set mi-async on"), "^done");
  EXPECT_EQ(mi.send("-target-select extended-remote :" + std::to_string(s.gdb_port())), "^connected");
  EXPECT_EQ(mi.send("-interpreter-exec console \"monitor reset halt\""), "^done");
  EXPECT_EQ(mi.send("-target-download").substr(0, 14), "^done,address=");
  EXPECT_EQ(mi.send("-interpreter-exec console \"monitor reset halt\""), "^done");
  EXPECT_EQ(mi.send("-interpreter-exec console \"compare-sections\""), "^done");
  const std::string bkpt = mi.send("-break-insert -t main");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bkpt, m, std::regex(R"re(addr="(0x[0-9a-f]+)")re"))) << bkpt;
  const std::string main_at = m[1];
  EXPECT_EQ(mi.send("-exec-continue"), "^running");
  const std::string at_main = mi.stopped();
  EXPECT_NE(at_main.find("reason=\"breakpoint-hit\""), std::string::npos) << at_main;
  EXPECT_NE(at_main.find("func=\"main\""), std::string::npos) << at_main;
  EXPECT_NE(mi.send("-data-list-register-names").find("\"pc\""), std::string::npos);
  EXPECT_EQ(mi.send("-data-list-register-values x 15"),
            "^done,register-values=[{number=\"15\",value=\"" + main_at + "\"}]");
  EXPECT_EQ(mi.send("-data-read-memory-bytes 0x10001000 8"),
            "^done,memory=[{begin=\"0x10001000\",offset=\"0x00000000\",end=\"0x10001008\",contents="
            "\"2005002019100010\"}]");
  EXPECT_NE(mi.send("-stack-list-frames").find("func=\"main\""), std::string::npos);
  // A breakpoint on the command interpreter catches a typed line.
  EXPECT_EQ(mi.send("-break-insert execute_command").substr(0, 10), "^done,bkpt");
  EXPECT_EQ(mi.send("-interpreter-exec console \"monitor type dia\\\\r\""), "^done");
  EXPECT_EQ(mi.send("-exec-continue"), "^running");
  EXPECT_NE(mi.stopped().find("func=\"execute_command\""), std::string::npos);
  EXPECT_NE(mi.send("-data-evaluate-expression cmd_string").find("\\\"dia\\\""), std::string::npos);
  EXPECT_EQ(mi.send("-break-delete"), "^done");
  // Running, then paused as the IDE's pause button does.
  EXPECT_EQ(mi.send("-exec-continue"), "^running");
  EXPECT_EQ(mi.send("-exec-interrupt"), "^done");
  EXPECT_NE(mi.stopped().find("signal-name=\"SIGINT\""), std::string::npos);
  EXPECT_EQ(mi.send("-target-detach"), "^done");
  EXPECT_EQ(mi.send("-gdb-exit"), "^exit");
  EXPECT_EQ(mi.child().wait(), 0) << mi.child().text();
  const std::string said = mi.child().text();
  EXPECT_NE(said.find("power-on reset: the core is halted at 0x10001018"), std::string::npos) << said;
  EXPECT_NE(said.find("matched"), std::string::npos) << said;
  EXPECT_EQ(said.find("MIS-MATCHED"), std::string::npos) << said;
  EXPECT_NE(s.console_once("no failure ch2").find("(no failure ch1, no failure ch2)"), std::string::npos)
      << fwtest::printable(s.console());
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
                      UsageCase{"ImageForAPort", {"--gdb"}, "--gdb needs a port number from 0 to 65535, not '/"},
                      UsageCase{"PointsWithoutServer", {"--gdb-hw-points", "8,4"}, "--gdb-hw-points needs --gdb PORT"},
                      UsageCase{"PointsOneCount",
                                {"--gdb", "0", "--gdb-hw-points", "8"},
                                "--gdb-hw-points needs two counts from 0 to 256, as BP,WP (e.g. 8,4), not '8'"},
                      UsageCase{"PointsTooMany",
                                {"--gdb", "0", "--gdb-hw-points", "4,257"},
                                "--gdb-hw-points needs two counts from 0 to 256"}),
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
