// Child processes for the end-to-end tests; see child_process.h.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fwtest {

// A normal exit with code 3 gives 3; a child ended by the guard's SIGKILL gives 128 + 9 = 137.
int decode_status(int w) { return WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w); }

Outcome run_process(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (input) {
      dup2(in[0], STDIN_FILENO);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The child drops its copies of all six ends: if it kept in[1], its own stdin would never
    // reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit leaves without flushing stdio buffers or running exit
    // handlers copied from the test program.
    _exit(127);
  }
  close(in[0]);
  // While the parent still held a write end, read() could not return 0 and the loop below would
  // run until the deadline.
  close(out[1]);
  close(err[1]);
  std::string pending = input.value_or("");
  if (pending.empty()) close(in[1]);
  bool in_open = !pending.empty();
  // A blocking write of a large input could stall against a child that is itself blocked on a full
  // stdout pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  Outcome r;
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + kChildGuard;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in_open) fds.push_back({in[1], POLLOUT, 0});
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "bridgeterm-sim did not finish; killed";
      break;
    }
    // The 200 ms limit brings the loop back to the deadline check even when the child stays
    // silent.
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (const auto& p : fds) {
      // A hangup shows up here though only POLLIN was requested; the read then returns 0, which
      // marks that stream as finished.
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        const ssize_t n = write(in[1], pending.data(), pending.size());
        if (n > 0) pending.erase(0, static_cast<size_t>(n));
        if (n < 0 || pending.empty()) {
          close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buf[65536];
      const ssize_t n = read(p.fd, buf, sizeof buf);
      std::string& into = p.fd == out[0] ? r.out : r.err;
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
      } else {
        (p.fd == out[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_open) close(in[1]);
  close(out[0]);
  close(err[0]);
  int w = 0;
  waitpid(pid, &w, 0);
  r.status = decode_status(w);
  return r;
}

}  // namespace fwtest
