#include "loop/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

// Plain globals: the signal handlers read them.
volatile sig_atomic_t g_raw_active = 0;
volatile sig_atomic_t g_stop_signal = 0;
int g_raw_fd = -1;
int g_wake[2] = {-1, -1};  // read end, write end
struct termios g_saved;
struct termios g_raw;

void restore_terminal() {
  if (g_raw_active) {
    tcsetattr(g_raw_fd, TCSAFLUSH, &g_saved);
    g_raw_active = 0;
  }
}

void on_stop_signal(int sig) {
  if (g_stop_signal != 0) {  // the second one: leave now
    restore_terminal();
    _exit(128 + sig);
  }
  g_stop_signal = sig;
  if (g_wake[1] >= 0) {
    const int saved = errno;
    const char b = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &b, 1);  // a full pipe is awake already
    errno = saved;
  }
}

// The fatal signals, and what each did before the handler came: the
// default action, or a handler installed first (a sanitizer's runtime
// reports a crash from its own).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[NSIG];

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  restore_terminal();
  sigaction(sig, &g_previous[sig], nullptr);
  // A fault (a bad access, an undefined instruction) comes back when the
  // instruction runs again after this return, to the previous disposition
  // and in its own context: the core dump or the sanitizer's report shows
  // where it happened, not this handler.  A signal sent (kill, raise,
  // abort) does not come back by itself: it is sent again.
  if (info->si_code <= 0) raise(sig);
}

void on_job_stop(int sig) {
  const bool was_raw = g_raw_active;
  restore_terminal();
  g_raw_active = 0;
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);  // stops here until SIGCONT
  signal(sig, on_job_stop);
  if (was_raw && g_raw_fd >= 0) {
    tcsetattr(g_raw_fd, TCSADRAIN, &g_raw);
    g_raw_active = 1;
  }
}

}  // namespace

int stop_signal() { return g_stop_signal; }

int stop_signal_fd() { return g_wake[0]; }

void install_signal_handlers() {
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_stop_signal;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (int s : kFatalSignals) {
    struct sigaction previous {};
    sigaction(s, &sa, &previous);
    const bool ours = (previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction == on_fatal_signal;
    if (!ours) g_previous[s] = previous;  // installed again: the first one's stays
  }
  sa.sa_flags = 0;
  sa.sa_handler = on_job_stop;
  for (int s : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool enter_raw_mode(int fd, std::string* error, bool keep_signals) {
  if (tcgetattr(fd, &g_saved) != 0) {
    *error = std::string("cannot read the terminal's mode: ") + std::strerror(errno);
    return false;
  }
  g_raw = g_saved;
  // Every key goes to the board as typed: no line editing, no echo, no
  // signals from Ctrl-C or Ctrl-Z, no flow control, no CR-to-NL mapping.
  // No output processing either: the firmware's "\r\n" reaches the screen
  // (or a recording of it) as it was sent, not as "\r\r\n"; the program's
  // own messages on stderr get their carriage returns from stderr itself
  // (install_stderr_line_ends()).
  g_raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  g_raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  g_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN | (keep_signals ? 0 : ISIG));
  g_raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  g_raw.c_cflag |= CS8;
  g_raw.c_cc[VMIN] = 1;
  g_raw.c_cc[VTIME] = 0;
  g_raw_fd = fd;
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    std::atexit(leave_raw_mode);
    at_exit_registered = true;
  }
  // Keys typed while the program was starting are kept: they go to the
  // board like all others.
  if (tcsetattr(fd, TCSADRAIN, &g_raw) != 0) {
    *error = std::string("cannot put the terminal into raw mode: ") + std::strerror(errno);
    return false;
  }
  g_raw_active = 1;
  return true;
}

void leave_raw_mode() { restore_terminal(); }

namespace {

// stderr's writes: each line end a terminal in raw mode would leave
// without its carriage return gets one.  Anything else goes to descriptor
// 2 as it is.  A write that fails returns what was written before it (a
// cookie stream takes a short count, never -1, for an error).
ssize_t write_stderr(void*, const char* buf, size_t size) {
  const bool add_cr = g_raw_active && isatty(STDERR_FILENO);
  size_t done = 0;
  while (done < size) {
    const char* nl = add_cr ? static_cast<const char*>(std::memchr(buf + done, '\n', size - done)) : nullptr;
    const size_t upto = nl ? static_cast<size_t>(nl - buf) : size;
    for (size_t at = done; at < upto;) {
      const ssize_t n = ::write(STDERR_FILENO, buf + at, upto - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return static_cast<ssize_t>(done);  // short: the stream marks the error, errno says it
      at += static_cast<size_t>(n);
      done = at;
    }
    if (!nl) break;
    static constexpr char kLineEnd[] = "\r\n";
    for (size_t at = 0; at < 2;) {
      const ssize_t n = ::write(STDERR_FILENO, kLineEnd + at, 2 - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return static_cast<ssize_t>(done);  // short: the stream marks the error, errno says it
      at += static_cast<size_t>(n);
    }
    done = upto + 1;
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

void install_stderr_line_ends() {
  static bool installed = false;
  if (installed) return;
  cookie_io_functions_t io{};
  io.write = write_stderr;
  if (FILE* f = fopencookie(nullptr, "w", io)) {
    setvbuf(f, nullptr, _IONBF, 0);  // as stderr is: each message out at once
    stderr = f;
    installed = true;
  }
}

bool in_raw_mode() { return g_raw_active != 0; }

}  // namespace app
