// bridgeterm-sim's console listeners end to end: the TCP console with
// clients that half-close, leave, come two at a time or flood it, and the
// pseudo-terminal console with terminal programs that come late, leave
// output unread or echo it back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "firmware_board.h"
#include "read_until.h"
#include "sim_program.h"

namespace {

using fwtest::Background;
using fwtest::contains;
using fwtest::kBanner;
using fwtest::lines_matching;
using fwtest::Outcome;
using fwtest::printable;
using fwtest::read_file;
using fwtest::run_shell;

const std::string kElf = BRIDGETERM_ELF;

const std::string kRevAnswer = "0x2121, 0x21 , 0x21\r\n>";
const std::string kDiaAnswer = "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>";
std::string entered(const std::string& line, const std::string& answer) { return line + "\r\n>" + answer; }

// Reads from `fd` until `want` has come, the other end closed, or the bound
// ran out; returns everything read.
std::string read_until(int fd, const std::string& want, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  return fwtest::read_until(fd, want, bound);
}

// Everything that comes within `span`.
std::string read_for(int fd, std::chrono::milliseconds span) { return read_until(fd, "", span); }

// bridgeterm-sim in the background with `--console CONSOLE`, and where the
// console is (the first group of `where` in what it says on stderr): the
// board not started until a user comes.
struct ConsoleSim : Background {
  std::string at;
  ConsoleSim(const std::string& console, const std::string& where, const std::string& name,
             std::vector<std::string> more = {})
      : Background(args(console, std::move(more)), name), at(wait_for(where)) {}
  static std::vector<std::string> args(const std::string& console, std::vector<std::string> more) {
    more.insert(more.begin(), {"--console", console});
    more.push_back(kElf);
    return more;
  }
  std::string err() const { return read_file(err_file); }
};

// --- TCP ---------------------------------------------------------------------------------------

// A client on a plain socket.
struct Client {
  int fd = -1;
  explicit Client(const std::string& port, int send_buffer = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (send_buffer) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void send(const std::string& s) const { EXPECT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Leaves with a reset, as a killed client's system does.
  void reset() {
    const linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
    fd = -1;
  }
};

// The console on a free port.
struct TcpConsole : ConsoleSim {
  const std::string& port = at;
  explicit TcpConsole(const std::string& name) : ConsoleSim("tcp:0", R"(console on 127\.0\.0\.1:([0-9]+))", name) {}
};

// A client that sends its lines and shuts down its sending side still gets
// every answer; the console closes the connection once the board has
// answered and the line is quiet, and takes the next client.
struct HalfCloseCase {
  const char* name;
  std::string client;  // for /bin/sh; PORT stands for the port
};
void PrintTo(const HalfCloseCase& c, std::ostream* os) { *os << c.name; }

class SimConsoleHalfClose : public ::testing::TestWithParam<HalfCloseCase> {};

TEST_P(SimConsoleHalfClose, GetsEveryAnswer) {
  TcpConsole sim(std::string("half_close_") + GetParam().name);
  ASSERT_FALSE(sim.port.empty());
  const std::string client = std::regex_replace(GetParam().client, std::regex("PORT"), sim.port);
  const Outcome first = run_shell("printf 'rev\\rdia\\r' | " + client);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(printable(first.out),
            printable(std::string(kBanner) + entered("rev", kRevAnswer) + entered("dia", kDiaAnswer)));
  sim.wait_for("client disconnected");
  const Outcome second = run_shell("printf 'rev\\r' | " + client);
  EXPECT_EQ(printable(second.out), printable(entered("rev", kRevAnswer)));
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  EXPECT_EQ(lines_matching(sim.err(), "^bridgeterm-sim: client (connected|disconnected)$").size(), 4u) << sim.err();
}

INSTANTIATE_TEST_SUITE_P(Clients, SimConsoleHalfClose,
                         ::testing::Values(HalfCloseCase{"nc", "nc -N 127.0.0.1 PORT"},
                                           // socat waits up to 30 s for the close after its input ended.
                                           HalfCloseCase{"socat", "socat -t 30 - TCP:127.0.0.1:PORT"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Keys of a client that has gone are dropped when it goes: the next client
// gets the answers to its own lines only.  It may come while the board is
// still writing the banner that the first one did not wait for, and then
// sees the banner's end first.
TEST(SimConsoleTcp, KeysOfAClientThatLeftAreDropped) {
  TcpConsole sim("left");
  ASSERT_FALSE(sim.port.empty());
  {
    Client gone(sim.port);
    std::string many;
    for (int i = 0; i < 40; ++i) many += "rev\r";
    gone.send(many);
    gone.reset();
  }  // gone before the banner's prompt: none of it was typed yet
  sim.wait_for("client disconnected");
  const Outcome next = run_shell("(printf 'dia\\r'; sleep 1) | socat -t 1 - TCP:127.0.0.1:" + sim.port);
  const std::string own = entered("dia", kDiaAnswer);
  ASSERT_TRUE(next.out.ends_with(own)) << printable(next.out);
  const std::string before = next.out.substr(0, next.out.size() - own.size());
  EXPECT_TRUE(std::string_view(kBanner).ends_with(before)) << printable(before);
  EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// A second client is told at once that the console is busy and closed; the
// first one goes on undisturbed.
TEST(SimConsoleTcp, SecondClientIsToldTheConsoleIsBusy) {
  TcpConsole sim("busy");
  ASSERT_FALSE(sim.port.empty());
  Client first(sim.port);
  EXPECT_EQ(printable(read_until(first.fd, std::string(kBanner))), printable(std::string(kBanner)));
  {
    Client second(sim.port);
    EXPECT_EQ(read_until(second.fd, "\x01never", std::chrono::seconds(10)),
              "bridgeterm-sim: the console is busy: another client is connected\r\n");
  }
  first.send("rev\r");
  EXPECT_EQ(printable(read_until(first.fd, kRevAnswer)), printable(entered("rev", kRevAnswer)));
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  EXPECT_EQ(lines_matching(sim.err(), "^bridgeterm-sim: another client turned away: the console is busy$").size(), 1u)
      << sim.err();
}

// Resident memory of a process, in bytes.
size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// A client that floods the console is read no faster than the typist takes
// its keys (at most 64 KB wait there): the socket holds it back, the
// program's memory stays where it was, and what the board never took is
// counted when the client leaves.
TEST(SimConsoleTcp, FloodIsHeldBackByTheSocket) {
  TcpConsole sim("flood");
  ASSERT_FALSE(sim.port.empty());
  Client flood(sim.port, 64 * 1024);
  read_until(flood.fd, std::string(kBanner));
  const size_t before = resident_bytes(sim.pid);
  fcntl(flood.fd, F_SETFL, O_NONBLOCK);
  const std::string chunk(64 * 1024, 'x');
  constexpr size_t kFlood = 64u << 20;
  size_t sent = 0;
  // Until the socket takes no more for a while (or all of it went).
  for (int stalled = 0; sent < kFlood && stalled < 100;) {
    const ssize_t n = write(flood.fd, chunk.data(), chunk.size());
    if (n > 0) {
      sent += static_cast<size_t>(n);
      stalled = 0;
    } else {
      ++stalled;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // What the kernel buffers on both ends, and no more.
  EXPECT_LT(sent, 16u << 20);
  EXPECT_LT(resident_bytes(sim.pid), before + (8u << 20));
  EXPECT_EQ(lines_matching(sim.err(), "^bridgeterm-sim: the console's input is 64 KB ahead of the board").size(), 1u)
      << sim.err();
  flood.reset();
  sim.wait_for("client disconnected");
  const std::string dropped = sim.wait_for(R"(bridgeterm-sim: ([0-9]+) typed characters dropped: their typist left)");
  ASSERT_FALSE(dropped.empty());
  EXPECT_LE(std::stoul(dropped), 64u * 1024);
  EXPECT_GT(std::stoul(dropped), 30u * 1024);
  EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// --- this terminal ---------------------------------------------------------------------------------

// A paste into the terminal that the console runs on cannot be held back
// (Ctrl-] must still get through): what does not fit the 64 KB queue is
// dropped, and counted when the session ends.
TEST(SimConsoleStdio, PasteBeyondTheQueueIsDroppedAndCounted) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(BRIDGETERM_SIM, BRIDGETERM_SIM, kElf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen = read_until(master, "\r\r\n\r\r\n>");  // the banner's end, output processing on
  constexpr size_t kPaste = 100 * 1024;
  const std::string paste(kPaste, 'x');
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (size_t sent = 0; sent < kPaste;) {
    const ssize_t n = write(master, paste.data() + sent, std::min<size_t>(4096, kPaste - sent));
    if (n > 0) sent += static_cast<size_t>(n);
    seen += read_for(master, std::chrono::milliseconds(1));
  }
  if (!contains(seen, "KB ahead of the board: more is taken")) seen += read_until(master, "more is taken");
  ASSERT_EQ(write(master, "\x1d", 1), 1);
  seen += read_until(master, "KB ahead of the board\r\n", std::chrono::seconds(10));
  int w = 0;
  ASSERT_EQ(waitpid(pid, &w, 0), pid);
  close(master);
  EXPECT_EQ(fwtest::decode_status(w), 0);
  std::smatch m;
  const std::regex dropped(R"(bridgeterm-sim: ([0-9]+) typed characters dropped: the console's input was 64 KB ahead)");
  ASSERT_TRUE(std::regex_search(seen, m, dropped)) << printable(seen.substr(seen.size() > 400 ? seen.size() - 400 : 0));
  // All but the 64 KB that wait, less the few the board took meanwhile.
  EXPECT_LE(std::stoul(m[1]), kPaste - 64 * 1024);
  EXPECT_GT(std::stoul(m[1]), kPaste - 64 * 1024 - 1000);
}

// --- pseudo-terminal ---------------------------------------------------------------------------------

// A terminal program's end of the console.
struct Terminal {
  int fd = -1;
  explicit Terminal(const std::string& path) {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << path;
  }
  ~Terminal() { leave(); }
  void leave() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  void send(const std::string& s) const { EXPECT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void set_echo(bool on) const {
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_lflag = on ? (t.c_lflag | ECHO) : (t.c_lflag & ~static_cast<tcflag_t>(ECHO));
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  }
};

struct PtyConsole : ConsoleSim {
  const std::string& path = at;
  explicit PtyConsole(const std::string& name, std::vector<std::string> more = {})
      : ConsoleSim("pty", R"(console on (/dev/pts/[0-9]+))", name, std::move(more)) {}
};

// The board waits for the first terminal program, as the TCP console waits
// for its first client: with --run-for 0.2 nothing ends before one came,
// and the one that comes sees the banner as it is printed.
TEST(SimConsolePty, BoardStartsWhenATerminalProgramOpensIt) {
  PtyConsole sim("pty_late", {"--run-for", "0.2"});
  ASSERT_FALSE(sim.path.empty());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(waitpid(sim.pid, nullptr, WNOHANG), 0) << "ended before any terminal program came: " << sim.err();
  Terminal t(sim.path);
  EXPECT_EQ(printable(read_until(t.fd, std::string(kBanner))), printable(std::string(kBanner)));
  EXPECT_EQ(sim.wait_end(), 0);
  EXPECT_EQ(lines_matching(sim.err(), "^bridgeterm-sim: terminal attached$").size(), 1u) << sim.err();
}

// What one terminal program left unread is not replayed to the next.
TEST(SimConsolePty, OutputLeftUnreadIsNotReplayed) {
  PtyConsole sim("pty_stale");
  ASSERT_FALSE(sim.path.empty());
  {
    Terminal first(sim.path);
    read_until(first.fd, std::string(kBanner));
    first.send("rev\r");
    pollfd p{first.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10'000), 1);  // the answer is coming: left unread
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  sim.wait_for("terminal detached");
  Terminal second(sim.path);
  EXPECT_EQ(printable(read_for(second.fd, std::chrono::milliseconds(300))), "");
  second.send("dia\r");
  EXPECT_EQ(printable(read_until(second.fd, kDiaAnswer)), printable(entered("dia", kDiaAnswer)));
  EXPECT_EQ(sim.stop(SIGTERM), 0);
}

// A terminal side in echo mode would send the board's output straight back
// as input, for ever: its input is ignored while it echoes, and stderr
// says so; with echo off again it is a console as before.
TEST(SimConsolePty, EchoingTerminalIsNoEndlessLoop) {
  PtyConsole sim("pty_echo");
  ASSERT_FALSE(sim.path.empty());
  Terminal t(sim.path);
  read_until(t.fd, std::string(kBanner));
  t.set_echo(true);
  t.send("rev\r");
  const std::string echoed = read_for(t.fd, std::chrono::milliseconds(1500));
  EXPECT_EQ(printable(echoed), "") << "the board answered a line of an echoing terminal";
  EXPECT_EQ(lines_matching(sim.err(), "^bridgeterm-sim: " + sim.path + " echoes what it receives").size(), 1u)
      << sim.err();
  t.set_echo(false);
  t.send("rev\r");
  EXPECT_EQ(printable(read_until(t.fd, kRevAnswer)), printable(entered("rev", kRevAnswer)));
  EXPECT_EQ(sim.stop(SIGTERM), 0);
  EXPECT_EQ(lines_matching(sim.err(), "^bridgeterm-sim: " + sim.path + " echoes no more").size(), 1u) << sim.err();
}

}  // namespace
