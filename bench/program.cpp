// bridgeterm-sim as a program, run as its users run it: how long a `help`
// takes from the keys to the last byte of its answer on the TCP console
// (an ordinary client: Linux's, whose acknowledgements are delayed) and on
// this terminal (a pseudo-terminal here), both flat out; and what a long
// session's output does to its memory.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"

#ifndef BRIDGETERM_SIM
#define BRIDGETERM_SIM "build/bin/bridgeterm-sim"
#endif

namespace bench {
namespace {

// Not a measurement: how long the bench waits for the program at most.
constexpr auto kGuard = std::chrono::seconds(60);

// bridgeterm-sim with the image: stdin and stdout a pipe each (or one
// pseudo-terminal for both), stderr a pipe.
class Program {
 public:
  Program(std::vector<std::string> args, bool terminal) {
    int err[2];
    if (pipe(err) != 0) return;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    int master = -1;
    if (terminal) {
      pid_ = forkpty(&master, nullptr, nullptr, nullptr);
    } else {
      if (pipe(in) != 0 || pipe(out) != 0) return;
      pid_ = fork();
    }
    if (pid_ == 0) {
      if (!terminal) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
      }
      dup2(err[1], STDERR_FILENO);
      std::vector<char*> argv;
      static std::string sim = BRIDGETERM_SIM;
      argv.push_back(sim.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
    if (terminal) {
      in_ = out_ = master;
    } else {
      close(in[0]);
      close(out[1]);
      in_ = in[1];
      out_ = out[0];
    }
    for (int fd : {out_, err_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_ == in_ ? -1 : out_, err_})
      if (fd >= 0) close(fd);
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int in() const { return in_; }
  int out() const { return out_; }

  // Its stderr until `text` is in it; what came, or "" after the guard.
  std::string wait_stderr(const std::string& text) {
    const auto end = Clock::now() + kGuard;
    while (err_text_.find(text) == std::string::npos && Clock::now() < end) {
      pollfd p{err_, POLLIN, 0};
      poll(&p, 1, 100);
      char buf[4096];
      const ssize_t n = read(err_, buf, sizeof buf);
      if (n > 0) err_text_.append(buf, static_cast<size_t>(n));
    }
    return err_text_.find(text) == std::string::npos ? "" : err_text_;
  }

  // Resident memory, MiB.
  double rss_mib() const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string err_text_;
};

// Reads `fd` into `got` until it ends with `tail`; false after the guard.
bool read_until_tail(int fd, std::string& got, std::string_view tail) {
  const auto end = Clock::now() + kGuard;
  while (!(got.size() >= tail.size() && std::string_view(got).substr(got.size() - tail.size()) == tail)) {
    if (Clock::now() > end) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0) return false;
  }
  return true;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = write(fd, s.data(), s.size());
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Milliseconds from "help\r" to the answer's last byte, each of `n` times,
// on the console at `in` and `out` once the banner is there.  A terminal
// gets the firmware's bytes as sent, as a socket does (raw mode has no
// output processing).
std::vector<double> help_round_trips(int in, int out, int n) {
  std::string got;
  std::vector<double> ms;
  if (!read_until_tail(out, got, kBannerTail)) return ms;
  for (int i = 0; i < n; ++i) {
    got.clear();
    const auto t0 = Clock::now();
    if (!write_all(in, "help\r") || !read_until_tail(out, got, kHelpTail)) return {};
    ms.push_back(seconds_since(t0) * 1e3);
  }
  return ms;
}

constexpr int kRoundTrips = 20;

double stdio_help_ms(const Options& o) {
  Program sim({"--no-realtime", o.elf}, /*terminal=*/true);
  if (!sim.running()) return 0;
  return median(help_round_trips(sim.in(), sim.out(), kRoundTrips));
}

double tcp_help_ms(const Options& o) {
  Program sim({"--console", "tcp:0", "--no-realtime", o.elf}, /*terminal=*/false);
  const std::string err = sim.wait_stderr("; the board starts");
  const size_t at = err.find("console on 127.0.0.1:");
  if (at == std::string::npos) return 0;
  const int port = std::stoi(err.substr(at + 21));
  // An ordinary client: no socket option set.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return 0;
  }
  const double ms = median(help_round_trips(fd, fd, kRoundTrips));
  close(fd);
  return ms;
}

// A scripted session printing `help` flat out until `bytes` have come:
// its resident memory after the banner and at the end, MiB.
std::pair<double, double> rss_over_output(const Options& o, size_t bytes) {
  Program sim({o.elf}, /*terminal=*/false);
  std::string got;
  if (!sim.running() || !read_until_tail(sim.out(), got, kBannerTail)) return {0, 0};
  const double start = sim.rss_mib();
  size_t total = got.size(), typed = 0;
  const size_t per_help = 2500;  // about what one answer prints
  const auto end = Clock::now() + 10 * kGuard;
  while (total < bytes && Clock::now() < end) {
    // A few lines ahead of the board: it takes each once the last is answered.
    while (typed * per_help < total + 8 * per_help) {
      if (!write_all(sim.in(), "help\n")) return {start, 0};
      ++typed;
    }
    pollfd p{sim.out(), POLLIN, 0};
    poll(&p, 1, 100);
    char buf[65536];
    const ssize_t n = read(sim.out(), buf, sizeof buf);
    if (n > 0) total += static_cast<size_t>(n);
    if (n == 0) break;
  }
  return {start, total >= bytes ? sim.rss_mib() : 0};
}

}  // namespace

void measure_program(const Options& o, Report& r) {
  std::vector<double> tcp, stdio;
  for (int k = 0; k < o.repeats; ++k) {
    tcp.push_back(tcp_help_ms(o));
    stdio.push_back(stdio_help_ms(o));
  }
  const double t = median(tcp), s = median(stdio);
  if (t <= 0 || s <= 0) {
    r.note("program: bridgeterm-sim did not answer help on its TCP console or its terminal");
    return;
  }
  char how[300];
  std::snprintf(how, sizeof how,
                "bridgeterm-sim --console tcp:0 --no-realtime, an ordinary client (delayed acknowledgements): "
                "\"help\\r\" sent to the answer's last byte read, wall ms, median of %d x %d",
                kRoundTrips, o.repeats);
  r.add("tcp_help_ms", t, "ms", how);
  r.add("stdio_help_ms", s, "ms", "the same on this terminal (bridgeterm-sim --no-realtime on a pseudo-terminal)");
  r.add_target("tcp_vs_stdio_help", t / s, "", 1.5, false, "tcp_help_ms / stdio_help_ms");

  constexpr size_t kOutput = 16 << 20;
  const auto [start, end] = rss_over_output(o, kOutput);
  if (end <= 0) {
    r.note("program: bridgeterm-sim did not print 16 MiB of help answers");
    return;
  }
  r.add_target("rss_after_16mb_output", end - start, "MiB", 2, false,
               "bridgeterm-sim scripted by a pipe typing help flat out until 16 MiB of output: resident memory "
               "then less after the banner (VmRSS)");
  r.detail("rss_after_banner_mib", start);
}

}  // namespace bench
