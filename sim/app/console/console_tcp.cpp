// The console on a TCP socket at 127.0.0.1, one client at a time: the
// next one is taken when the present one leaves, and one that comes
// meanwhile is told that the console is busy and closed.  The board waits
// for the first client, so that it sees the banner; later output with no
// client there, or more than kMaxPendingOutput waiting for a client that
// does not read, is lost.
//
// A client's keys are read no faster than the typist takes them (at most
// kTypeAhead wait there), so that a flood is held back by the socket
// instead of filling memory.  A client that shuts down its sending side
// (nc -N, socat at the end of its input) still gets the answers: the
// connection is closed once the console has hung up on it.  Keys of a
// client that has gone are dropped.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <optional>

#include "console/console_backend.h"
#include "loop/loopback.h"

namespace app {

namespace {

using boost::asio::ip::tcp;

constexpr size_t kMaxPendingOutput = 1 << 20;

constexpr std::string_view kBusy = "bridgeterm-sim: the console is busy: another client is connected\r\n";

class TcpBackend : public ConsoleBackend {
 public:
  explicit TcpBackend(boost::asio::io_context& io)
      : listener_(io, "the console", {std::string(kBusy), "another client turned away: the console is busy"}) {}
  ~TcpBackend() override { close(); }

  bool open(int port, std::string* error) { return listener_.open(port, "listen", error); }

  std::string where() const override {
    return "console on 127.0.0.1:" + std::to_string(listener_.port()) + "; the board starts when a client connects";
  }

  void start(ConsoleEvents events) override {
    events_ = std::move(events);
    listener_.start([this](tcp::socket socket) { serve(std::move(socket)); }, [this] { return client_.has_value(); });
  }

  bool waits_for_user() const override { return !had_client_; }

  bool write(std::string_view bytes) override {
    if (!client_ || pending_.size() + bytes.size() > kMaxPendingOutput) {
      dropped_ += bytes.size();
      return true;
    }
    pending_ += bytes;
    flush();
    return true;
  }

  uint64_t dropped() const override { return dropped_; }

  void room_again() override {
    if (client_ && paused_) {
      paused_ = false;
      read_next();
    }
  }

  void hang_up() override {
    if (!client_ || !input_ended_) return;
    hanging_up_ = true;
    if (pending_.empty()) drop_client();  // else once flush() has sent it
  }

  void close() override {
    boost::system::error_code ec;
    if (client_) client_->close(ec);
    client_.reset();
    listener_.close();
  }

 private:
  void serve(tcp::socket socket) {
    client_.emplace(std::move(socket));
    boost::system::error_code ignored;
    client_->non_blocking(true, ignored);
    had_client_ = true;
    input_ended_ = hanging_up_ = paused_ = false;
    std::fprintf(stderr, "bridgeterm-sim: client connected\n");
    watch_for_reset();
    read_next();
  }

  // A reset or a closed connection, also while reading waits for room.
  void watch_for_reset() {
    client_->async_wait(tcp::socket::wait_error, [this](const boost::system::error_code& ec) {
      if (ec || !client_) return;  // this client's socket was closed meanwhile
      pollfd p{client_->native_handle(), POLLRDHUP, 0};
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(client_->native_handle(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0 || (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)))) {
        drop_client();
      } else {
        watch_for_reset();  // urgent data: nothing to do with the console
      }
    });
  }

  // At most what the typist takes now; none while it is full.
  void read_next() {
    const size_t room = events_.room ? events_.room() : buf_.size();
    if (room == 0) {
      paused_ = true;
      return;
    }
    client_->async_read_some(boost::asio::buffer(buf_.data(), std::min(room, buf_.size())),
                             [this](const boost::system::error_code& ec, size_t n) {
                               if (ec == boost::asio::error::operation_aborted || !client_) return;
                               if (ec == boost::asio::error::eof) {
                                 input_ended();
                                 return;
                               }
                               if (ec) {
                                 drop_client();
                                 return;
                               }
                               events_.typed(std::string_view(buf_.data(), n));
                               read_next();
                             });
  }

  // It still reads: it gets its answers, until the console hangs up.
  void input_ended() {
    input_ended_ = true;
    if (events_.input_ended) {
      events_.input_ended();
    } else {
      drop_client();
    }
  }

  // As much as the socket takes now; the rest when it is writable again.
  void flush() {
    while (client_ && !pending_.empty()) {
      boost::system::error_code ec;
      const size_t n = client_->write_some(boost::asio::buffer(pending_), ec);
      if (ec == boost::asio::error::would_block) {
        if (!waiting_to_write_) {
          waiting_to_write_ = true;
          client_->async_wait(tcp::socket::wait_write, [this](const boost::system::error_code& wec) {
            waiting_to_write_ = false;
            if (!wec) flush();
          });
        }
        return;
      }
      if (ec) {  // gone for good (reset, a closed connection)
        drop_client();
        return;
      }
      pending_.erase(0, n);
    }
    if (client_ && hanging_up_) drop_client();
  }

  void drop_client() {
    if (!client_) return;
    boost::system::error_code ec;
    client_->shutdown(tcp::socket::shutdown_send, ec);
    client_->close(ec);
    client_.reset();
    pending_.clear();
    std::fprintf(stderr, "bridgeterm-sim: client disconnected\n");
    if (events_.left) events_.left();
  }

  LoopbackAcceptor listener_;
  std::optional<tcp::socket> client_;
  bool had_client_ = false;
  bool waiting_to_write_ = false;
  bool paused_ = false;       // the typist is full: reading waits for room_again()
  bool input_ended_ = false;  // the client shut down its sending side
  bool hanging_up_ = false;   // close once the pending output is out
  std::string pending_;
  uint64_t dropped_ = 0;
  std::array<char, 256> buf_{};
  ConsoleEvents events_;
};

}  // namespace

std::unique_ptr<ConsoleBackend> open_tcp_backend(boost::asio::io_context& io, int port, std::string* error) {
  auto c = std::make_unique<TcpBackend>(io);
  if (!c->open(port, error)) return nullptr;
  return c;
}

}  // namespace app
