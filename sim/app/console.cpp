#include "console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace app {

namespace {

constexpr unsigned char kCtrlRightBracket = 0x1D;  // Ctrl-]: ends a session on this terminal
constexpr size_t kMaxPendingOutput = 1 << 20;       // a TCP client that does not read

// --- raw mode ------------------------------------------------------------------
// Plain globals: the signal handlers read them.
volatile sig_atomic_t g_raw_active = 0;
volatile sig_atomic_t g_stop_signal = 0;
int g_raw_fd = -1;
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
}

void on_fatal_signal(int sig) {
  restore_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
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

void write_all_fd(int fd, std::string_view bytes, bool* closed) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      *closed = true;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// --- stdio -----------------------------------------------------------------------
class StdioConsole : public Console {
 public:
  explicit StdioConsole(bool keyboard) : keyboard_(keyboard) {}
  ~StdioConsole() override { leave_raw_mode(); }

  std::string where() const override {
    return keyboard_ ? "console on this terminal; Ctrl-] ends the session" : "";
  }
  void poll_fds(std::vector<pollfd>* fds) override {
    if (keyboard_) fds->push_back(pollfd{STDIN_FILENO, POLLIN, 0});
  }
  ConsoleEvent service(std::string* typed) override {
    if (!keyboard_) return ConsoleEvent::None;
    char buf[256];
    for (;;) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return ConsoleEvent::None;
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ConsoleEvent::EndRequested;  // the terminal went away
      for (ssize_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(buf[i]) == kCtrlRightBracket) return ConsoleEvent::EndRequested;
        *typed += buf[i];
      }
    }
  }
  ConsoleEvent write(std::string_view bytes) override {
    bool closed = false;
    write_all_fd(STDOUT_FILENO, bytes, &closed);
    return closed ? ConsoleEvent::OutputClosed : ConsoleEvent::None;
  }

 private:
  bool keyboard_;
};

// --- pseudo-terminal ---------------------------------------------------------------
class PtyConsole : public Console {
 public:
  ~PtyConsole() override {
    if (!link_.empty()) unlink(link_.c_str());
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  bool open(const std::string& link, std::string* error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
      return false;
    }
    path_ = name;
    // Held open here so that the line stays up while no terminal program is
    // attached, and raw so that what goes through is exactly the line's bytes.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      *error = "cannot open " + path_ + ": " + std::strerror(errno);
      return false;
    }
    struct termios t;
    if (tcgetattr(slave_, &t) == 0) {
      cfmakeraw(&t);
      cfsetispeed(&t, B115200);
      cfsetospeed(&t, B115200);
      tcsetattr(slave_, TCSANOW, &t);
    }
    set_nonblocking(master_);
    if (!link.empty()) {
      struct stat st;
      if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
          *error = "cannot make the link " + link + ": it exists and is no symbolic link";
          return false;
        }
        unlink(link.c_str());
      }
      if (symlink(path_.c_str(), link.c_str()) != 0) {
        *error = "cannot make the link " + link + ": " + std::strerror(errno);
        return false;
      }
      link_ = link;
    }
    return true;
  }

  std::string where() const override {
    return "console on " + path_ + (link_.empty() ? "" : " (" + link_ + ")");
  }
  void poll_fds(std::vector<pollfd>* fds) override { fds->push_back(pollfd{master_, POLLIN, 0}); }
  ConsoleEvent service(std::string* typed) override {
    char buf[256];
    for (;;) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ConsoleEvent::None;
      typed->append(buf, static_cast<size_t>(n));
    }
  }
  ConsoleEvent write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // nobody reads the line: the rest is lost, as on a real one
        dropped_ += bytes.size();
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ConsoleEvent::None;
  }
  uint64_t dropped() const override { return dropped_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string link_;
  uint64_t dropped_ = 0;
};

// --- TCP, one client at a time ---------------------------------------------------
class TcpConsole : public Console {
 public:
  ~TcpConsole() override {
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
  }

  bool open(int port, std::string* error) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0) {
      *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
      return false;
    }
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    return true;
  }

  std::string where() const override {
    return "console on 127.0.0.1:" + std::to_string(port_) + "; the board starts when a client connects";
  }
  bool wait_for_user() override {
    while (client_ < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      if (stop_signal() != 0) return false;
      accept_client();
    }
    return true;
  }
  void poll_fds(std::vector<pollfd>* fds) override {
    if (client_ >= 0)
      fds->push_back(pollfd{client_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0});
    else
      fds->push_back(pollfd{listener_, POLLIN, 0});
  }
  ConsoleEvent service(std::string* typed) override {
    if (client_ < 0 && !accept_client()) return ConsoleEvent::None;
    char buf[256];
    for (;;) {
      const ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        drop_client();
        return ConsoleEvent::None;
      }
      typed->append(buf, static_cast<size_t>(n));
    }
    flush();
    return ConsoleEvent::None;
  }
  ConsoleEvent write(std::string_view bytes) override {
    if (client_ < 0) {
      dropped_ += bytes.size();
      return ConsoleEvent::None;
    }
    if (pending_.size() + bytes.size() > kMaxPendingOutput) {
      dropped_ += bytes.size();
    } else {
      pending_ += bytes;
    }
    flush();
    return ConsoleEvent::None;
  }
  uint64_t dropped() const override { return dropped_; }

 private:
  void flush() {
    while (client_ >= 0 && !pending_.empty()) {
      const ssize_t n = ::send(client_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        drop_client();
        return;
      }
      pending_.erase(0, static_cast<size_t>(n));
    }
  }
  bool accept_client() {
    client_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client_ < 0) return false;
    std::fprintf(stderr, "bridgeterm-sim: client connected\n");
    return true;
  }
  void drop_client() {
    close(client_);
    client_ = -1;
    pending_.clear();
    std::fprintf(stderr, "bridgeterm-sim: client disconnected\n");
  }

  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
  std::string pending_;
  uint64_t dropped_ = 0;
};

}  // namespace

int stop_signal() { return g_stop_signal; }

void install_signal_handlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_stop_signal;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
  sa.sa_handler = on_fatal_signal;
  sa.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &sa, nullptr);
  sa.sa_flags = 0;
  sa.sa_handler = on_job_stop;
  for (int s : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool enter_raw_mode(int fd, std::string* error) {
  if (tcgetattr(fd, &g_saved) != 0) {
    *error = std::string("cannot read the terminal's mode: ") + std::strerror(errno);
    return false;
  }
  g_raw = g_saved;
  // Every key goes to the board as typed: no line editing, no echo, no
  // signals from Ctrl-C or Ctrl-Z, no flow control, no CR-to-NL mapping.
  // Output processing stays on, so that the program's own messages on
  // stderr keep their line starts.
  g_raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  g_raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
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

bool in_raw_mode() { return g_raw_active != 0; }

std::unique_ptr<Console> open_stdio_console(bool keyboard, std::string* error) {
  if (keyboard && !enter_raw_mode(STDIN_FILENO, error)) return nullptr;
  return std::make_unique<StdioConsole>(keyboard);
}

std::unique_ptr<Console> open_pty_console(const std::string& link, std::string* error) {
  auto c = std::make_unique<PtyConsole>();
  if (!c->open(link, error)) return nullptr;
  return c;
}

std::unique_ptr<Console> open_tcp_console(int port, std::string* error) {
  auto c = std::make_unique<TcpConsole>();
  if (!c->open(port, error)) return nullptr;
  return c;
}

}  // namespace app
