// The console on a pseudo-terminal, for picocom, minicom, screen or socat.
//
// The program holds the terminal side open itself, so that the line stays
// up while no terminal program is attached, and raw, so that what goes
// through is exactly the line's bytes.  Output nobody reads fills the
// pseudo-terminal's buffer and is then lost, as on a real line.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console_backend.h"

namespace app {

namespace {

class PtyConsole : public ConsoleBackend {
 public:
  explicit PtyConsole(boost::asio::io_context& io) : master_(io) {}
  ~PtyConsole() override { close(); }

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

  void start(ConsoleEvents events) override {
    events_ = std::move(events);
    read_next();
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty() && master_.is_open()) {
      const ssize_t n = ::write(master_.native_handle(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nobody reads the line: the rest is lost
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    dropped_ += bytes.size();
    return true;
  }

  uint64_t dropped() const override { return dropped_; }

  void close() override {
    if (!link_.empty()) unlink(link_.c_str());
    link_.clear();
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    boost::system::error_code ec;
    master_.close(ec);
  }

 private:
  void read_next() {
    master_.async_read_some(boost::asio::buffer(buf_), [this](const boost::system::error_code& ec, size_t n) {
      if (ec) return;  // closed; with the terminal side held open nothing else ends the reads
      events_.typed(std::string_view(buf_.data(), n));
      read_next();
    });
  }

  boost::asio::posix::stream_descriptor master_;
  int slave_ = -1;
  std::string path_;
  std::string link_;
  uint64_t dropped_ = 0;
  std::array<char, 256> buf_{};
  ConsoleEvents events_;
};

}  // namespace

std::unique_ptr<ConsoleBackend> open_pty_console(boost::asio::io_context& io, const std::string& link,
                                                 std::string* error) {
  auto c = std::make_unique<PtyConsole>(io);
  if (!c->open(link, error)) return nullptr;
  return c;
}

}  // namespace app
