// The console on this terminal: raw mode while the session runs, Ctrl-]
// ends it; or, for scripted and piped runs, stdout alone; or, while the
// board view's page holds the console, this terminal's keys alone, for
// Ctrl-].
//
// stdin is waited on, never switched to non-blocking mode: it shares its
// open file with stdout and stderr (and with the shell after exit), whose
// writes must keep blocking.  Whatever is there when it turns readable is
// read with a zero-timeout poll before each read.
#include <poll.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/console_backend.h"
#include "loop/terminal.h"

namespace app {

namespace {

constexpr unsigned char kCtrlRightBracket = 0x1D;  // Ctrl-]: ends a session on this terminal

class StdioBackend : public ConsoleBackend {
 public:
  // `keyboard`: keys are read; `output`: the firmware's output goes to stdout.
  StdioBackend(boost::asio::io_context& io, bool keyboard, bool output = true)
      : keyboard_(keyboard), output_(output), in_(io) {}
  ~StdioBackend() override { close(); }

  std::string where() const override {
    return keyboard_ && output_ ? "console on this terminal; Ctrl-] ends the session" : "";
  }

  void start(ConsoleEvents events) override {
    events_ = std::move(events);
    if (!keyboard_) return;
    boost::system::error_code ec;
    in_.assign(STDIN_FILENO, ec);
    if (!ec) wait_for_keys();
  }

  bool write(std::string_view bytes) override {
    while (output_ && !bytes.empty() && error_.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{STDOUT_FILENO, POLLOUT, 0};
          poll(&p, 1, 100);
          continue;
        }
        error_ = std::string("cannot write the console's output to stdout: ") + std::strerror(errno);
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return error_.empty();
  }

  std::string write_error() const override { return error_; }

  void close() override {
    if (in_.is_open()) {
      in_.cancel();
      in_.release();  // stdin stays open for whoever comes after
    }
    if (!keyboard_ || closed_) return;
    closed_ = true;
    const bool was_raw = in_raw_mode();
    leave_raw_mode();  // the terminal back in its own mode before anything more is said
    std::fflush(stdout);
    if (was_raw && output_) std::fputc('\n', stderr);  // after the firmware's prompt
  }

 private:
  void wait_for_keys() {
    in_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
      if (!ec && read_keys()) wait_for_keys();
    });
  }

  // False once the session is to end.
  bool read_keys() {
    char buf[256];
    for (;;) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return true;
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // the terminal went away
        events_.ended();
        return false;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(buf[i]) == kCtrlRightBracket) {
          events_.typed(std::string_view(buf, static_cast<size_t>(i)));
          events_.ended();
          return false;
        }
      }
      events_.typed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }

  bool keyboard_;
  bool output_;
  bool closed_ = false;
  std::string error_;
  boost::asio::posix::stream_descriptor in_;
  ConsoleEvents events_;
};

}  // namespace

std::unique_ptr<ConsoleBackend> open_stdio_backend(boost::asio::io_context& io, bool keyboard, std::string* error) {
  if (keyboard && !enter_raw_mode(STDIN_FILENO, error)) return nullptr;
  return std::make_unique<StdioBackend>(io, keyboard);
}

std::unique_ptr<ConsoleBackend> open_stdio_keys(boost::asio::io_context& io, std::string* error) {
  if (!enter_raw_mode(STDIN_FILENO, error, true)) return nullptr;
  return std::make_unique<StdioBackend>(io, true, false);
}

}  // namespace app
