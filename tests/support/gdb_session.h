// bridgeterm-sim as a child process with its GDB server, for the tests that
// speak to the server as a client does (gdb-multiarch, a raw socket):
// children with a bounded life, loopback connections, and a session that
// starts the program held at the reset vector with its console on a socket
// this side reads.  Header only: the including test defines BRIDGETERM_SIM,
// BRIDGETERM_ELF and BRIDGETERM_SOURCE_DIR.
#pragma once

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
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace gdbtest {

using Clock = std::chrono::steady_clock;

inline const std::string kSim = BRIDGETERM_SIM;
inline const std::string kElf = BRIDGETERM_ELF;
inline const std::string kScripts = std::string(BRIDGETERM_SOURCE_DIR) + "/tests/e2e/gdb/";
inline const std::string kGdb = "/usr/bin/gdb-multiarch";
// A child still running after this long is stuck: killed, so that the
// suite reports instead of hanging.  Not a measurement.
constexpr auto kGuard = std::chrono::seconds(60);

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline int decode_status(int w) { return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w); }

// A child process with stdout and stderr in one file of its own directory,
// stdin from `input` (a file) or /dev/null.
struct Child {
  pid_t pid = -1;
  fwtest::TempDir dir;
  std::string out;  // the file

  Child(const std::vector<std::string>& argv, const std::string& name, const std::string& input = "/dev/null")
      : out(dir.file(name)) {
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
  }
  int status = -1;
};

inline int connect_local(int port) {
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

// bridgeterm-sim with the GDB server, held at the reset vector, and its
// console on a TCP socket that is read here; the firmware image unless
// `image` names another, which gdb is given too unless the board starts
// with `board_image` (for gdb to load the other into its flash).
class Session {
 public:
  explicit Session(std::vector<std::string> args = {"--console", "tcp:0"}, const std::string& input = "/dev/null",
                   const std::string& image = kElf, const std::string& board_image = "")
      : image_(image) {
    std::vector<std::string> argv{kSim, "--gdb", "0", "--gdb-wait"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(board_image.empty() ? image_ : board_image);
    sim_.emplace(argv, "sim", input);
    // The line as scripts read it, whole.
    gdb_port_ = std::stoi("0" + sim_->wait_for(R"((?:^|\n)bridgeterm-sim: gdb server on 127\.0\.0\.1:([0-9]+)\n)"));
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

  // Runs gdb-multiarch on the script to its end, which must end with
  // `status` (1: a command of the script failed, as meant); its output.
  // Lines the script echoes act here as they appear: "@@interrupt" sends
  // gdb SIGINT (a user's Ctrl-C) shortly after, "@@type TEXT" types TEXT
  // (the bytes as echoed) on the console socket.
  std::string run_gdb(const std::string& script, int status = 0) {
    const std::unique_ptr<Child> started = start_gdb(script);
    Child& gdb = *started;
    size_t acted = 0;  // marker lines acted on
    const auto end = Clock::now() + kGuard;
    while (!gdb.exited()) {
      drain();
      const std::string t = gdb.text();
      size_t seen = 0;
      for (size_t p = t.find("@@"); p != std::string::npos; p = t.find("@@", p + 2)) {
        const size_t eol = t.find('\n', p);
        if (eol == std::string::npos) break;
        if (++seen <= acted) continue;
        acted = seen;
        const std::string marker = t.substr(p + 2, eol - p - 2);
        if (marker == "interrupt") {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // gdb is in its continue by then
          kill(gdb.pid, SIGINT);
        } else if (marker.rfind("type ", 0) == 0 && console_fd_ >= 0) {
          type(marker.substr(5) + "\r");
        }
      }
      if (Clock::now() > end) {
        ADD_FAILURE() << "gdb did not finish; killed: " << gdb.text();
        kill(gdb.pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gdb.status, status) << gdb.text();
    // What the board printed after gdb let it go.
    for (int i = 0; i < 30; ++i) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return gdb.text();
  }

  // gdb-multiarch on the script, started: a second debugger beside the one
  // run_gdb() runs, say.  `name` names its output file.
  std::unique_ptr<Child> start_gdb(const std::string& script, const std::string& name = "gdb") {
    std::vector<std::string> args{kGdb, "--batch", "-nx", "-ex", "set pagination off", "-ex", "set confirm off"};
    for (const std::string& c : before_connect_) args.insert(args.end(), {"-ex", c});
    args.insert(args.end(), {"-ex", "target extended-remote :" + std::to_string(gdb_port_), "-x", script, image_});
    return std::make_unique<Child>(args, name);
  }

  // gdb commands for the debuggers started from now on to run before they
  // connect ("set remote memory-map-packet off": a script that patches
  // flash with plain writes, as a board without a memory map allows).
  void before_connect(std::vector<std::string> commands) { before_connect_ = std::move(commands); }

  // Keys on the console socket.
  void type(const std::string& keys) {
    ASSERT_GE(console_fd_, 0);
    EXPECT_EQ(write(console_fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  const std::string& console() {
    drain();
    return console_;
  }

  // The console's output once it holds `text`, or as it is after `limit`.
  const std::string& console_once(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (console().find(text) == std::string::npos && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return console_;
  }

 private:
  void drain() {
    if (console_fd_ < 0) return;
    char buf[4096];
    for (ssize_t n; (n = read(console_fd_, buf, sizeof buf)) > 0;) console_.append(buf, static_cast<size_t>(n));
  }

  std::string image_;
  std::optional<Child> sim_;
  int gdb_port_ = 0;
  std::vector<std::string> before_connect_;
  int console_fd_ = -1;
  std::string console_;
};

}  // namespace gdbtest
