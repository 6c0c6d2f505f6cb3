// The console on a pseudo-terminal, for picocom, minicom, screen or socat.
//
// The terminal side is put into raw mode once, so that what goes through is
// exactly the line's bytes, and is then left to the terminal programs: the
// program does not hold it open itself, so that it sees when one opens it
// (the master side stops reporting a hang-up) and when the last one closes
// it (reads fail).  The board starts when the first terminal program opens
// it, so that it sees the banner.  Output while none has it open is lost,
// as on a line with nothing at its end, and what the last one left unread
// is thrown away when it closes: the next one does not get stale output.
// Keys of one that closed it before the board took them are dropped.
//
// With pty:LINK the program makes a symbolic link to the terminal side and
// removes it at the end, if it is still the link it made.  Whatever is at
// LINK before (a file, a link of another program or of an earlier run) is
// refused, never replaced.
//
// A terminal side switched to echo mode (stty echo, a program in cooked
// mode) sends everything the board writes straight back as input, and the
// board echoes that again without end: while it echoes, its input is
// ignored, and stderr says so.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console_backend.h"

namespace app {

namespace {

// How often the master side is looked at while no terminal program has the
// terminal side open.
constexpr std::chrono::milliseconds kAttachPoll{20};

class PtyBackend : public ConsoleBackend {
 public:
  explicit PtyBackend(boost::asio::io_context& io) : master_(io), poll_(io) {}
  ~PtyBackend() override { close(); }

  bool open(const std::string& link, std::string* error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
      *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
      if (master >= 0) ::close(master);
      return false;
    }
    master_.assign(master);
    path_ = name;
    // Opened and closed once: raw mode from the start, and the master side
    // reports the hang-up until a terminal program opens it.
    if (!reset_terminal_side()) {
      *error = "cannot open " + path_ + ": " + std::strerror(errno);
      return false;
    }
    // Made here or refused: whatever is at LINK already (a file, another
    // program's link, this program's from a run that was killed) is not
    // this run's to replace, nor to remove at the end.
    if (!link.empty()) {
      if (symlink(path_.c_str(), link.c_str()) != 0) {
        *error = "cannot make the link " + link + ": " +
                 (errno == EEXIST ? std::string("something is there already (remove it, or name another)")
                                  : std::string(std::strerror(errno)));
        return false;
      }
      link_ = link;
    }
    return true;
  }

  std::string where() const override {
    return "console on " + path_ + (link_.empty() ? "" : " (" + link_ + ")") +
           "; the board starts when a terminal program opens it";
  }

  void start(ConsoleEvents events) override {
    events_ = std::move(events);
    wait_for_terminal();
  }

  bool waits_for_user() const override { return !had_terminal_; }

  bool write(std::string_view bytes) override {
    while (!bytes.empty() && attached_ && master_.is_open()) {
      const ssize_t n = ::write(master_.native_handle(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nobody reads the line: the rest is lost
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    dropped_ += bytes.size();
    return true;
  }

  uint64_t dropped() const override { return dropped_; }

  void room_again() override {
    if (attached_ && paused_) {
      paused_ = false;
      read_next();
    }
  }

  void close() override {
    if (!link_.empty() && still_ours()) unlink(link_.c_str());
    link_.clear();
    boost::system::error_code ec;
    poll_.cancel();
    master_.close(ec);
  }

 private:
  // Raw mode, and nothing queued for the next terminal program.
  bool reset_terminal_side() {
    const int t = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (t < 0) return false;
    struct termios m;
    if (tcgetattr(t, &m) == 0) {
      cfmakeraw(&m);
      cfsetispeed(&m, B115200);
      cfsetospeed(&m, B115200);
      tcsetattr(t, TCSANOW, &m);
    }
    tcflush(t, TCIOFLUSH);
    ::close(t);
    return true;
  }

  // Whether the link this made is still there as it made it, and not one
  // that something put in its place since.
  bool still_ours() const {
    char target[256];
    const ssize_t n = readlink(link_.c_str(), target, sizeof target);
    return n > 0 && std::string_view(target, static_cast<size_t>(n)) == path_;
  }

  // Whether a terminal program has the terminal side open: the master side
  // no longer reports the hang-up.
  bool terminal_open() {
    pollfd p{master_.native_handle(), POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
  }

  void wait_for_terminal() {
    if (!master_.is_open()) return;
    if (terminal_open()) {
      attached_ = had_terminal_ = true;
      paused_ = false;
      std::fprintf(stderr, "bridgeterm-sim: terminal attached\n");
      read_next();
      return;
    }
    poll_.expires_after(kAttachPoll);
    poll_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) wait_for_terminal();
    });
  }

  void detached() {
    attached_ = false;
    reset_terminal_side();
    std::fprintf(stderr, "bridgeterm-sim: terminal detached\n");
    if (events_.left) events_.left();
    wait_for_terminal();
  }

  // At most what the typist takes now; none while it is full.
  void read_next() {
    const size_t room = events_.room ? events_.room() : buf_.size();
    if (room == 0) {
      paused_ = true;
      return;
    }
    master_.async_read_some(boost::asio::buffer(buf_.data(), std::min(room, buf_.size())),
                            [this](const boost::system::error_code& ec, size_t n) {
                              if (ec == boost::asio::error::operation_aborted || !master_.is_open()) return;
                              if (ec) {  // EIO: the last terminal program closed it
                                detached();
                                return;
                              }
                              if (!echoing()) events_.typed(std::string_view(buf_.data(), n));
                              read_next();
                            });
  }

  // Whether the terminal side is in echo mode; said when that changes.
  bool echoing() {
    struct termios m;
    const bool on = tcgetattr(master_.native_handle(), &m) == 0 && (m.c_lflag & ECHO);
    if (on && !echoing_)
      std::fprintf(stderr,
                   "bridgeterm-sim: %s echoes what it receives (its terminal mode has echo on): the board's output "
                   "would come back as input without end; input is ignored until echo is off (stty -F %s -echo, or "
                   "a terminal program in raw mode)\n",
                   path_.c_str(), path_.c_str());
    else if (!on && echoing_)
      std::fprintf(stderr, "bridgeterm-sim: %s echoes no more; input goes to the board again\n", path_.c_str());
    echoing_ = on;
    return on;
  }

  boost::asio::posix::stream_descriptor master_;
  boost::asio::steady_timer poll_;
  std::string path_;
  std::string link_;
  bool attached_ = false;  // a terminal program has the terminal side open
  bool had_terminal_ = false;
  bool paused_ = false;  // the typist is full: reading waits for room_again()
  bool echoing_ = false;
  uint64_t dropped_ = 0;
  std::array<char, 256> buf_{};
  ConsoleEvents events_;
};

}  // namespace

std::unique_ptr<ConsoleBackend> open_pty_backend(boost::asio::io_context& io, const std::string& link,
                                                 std::string* error) {
  auto c = std::make_unique<PtyBackend>(io);
  if (!c->open(link, error)) return nullptr;
  return c;
}

}  // namespace app
