// The console on a TCP socket at 127.0.0.1, one client at a time: the
// next one is taken when the present one leaves.  The board waits for the
// first client, so that it sees the banner; later output with no client
// there, or more than kMaxPendingOutput waiting for a client that does not
// read, is lost.
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <optional>

#include "console_backend.h"

namespace app {

namespace {

using boost::asio::ip::tcp;

constexpr size_t kMaxPendingOutput = 1 << 20;

class TcpConsole : public ConsoleBackend {
 public:
  // Nothing listens until open() has succeeded, and no client is accepted before start(), whose
  // events the reads need.
  explicit TcpConsole(boost::asio::io_context& io) : acceptor_(io) {}
  ~TcpConsole() override { close(); }

  bool open(int port, std::string* error) {
    // Each step runs only while ec is clear, so the message names the first failure and later
    // steps cannot overwrite it.
    boost::system::error_code ec;
    const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(4, ec);
    if (ec) {
      *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
      return false;
    }
    // Read back from the socket instead of copied from the argument: for port 0 the system picks a
    // free port, and where() must name that one.
    port_ = acceptor_.local_endpoint(ec).port();
    return true;
  }

  std::string where() const override {
    return "console on 127.0.0.1:" + std::to_string(port_) + "; the board starts when a client connects";
  }

  void start(ConsoleEvents events) override {
    events_ = std::move(events);
    accept_next();
  }

  // Turns false at the first accept and stays so: had_client_ is never cleared, so a later
  // disconnect does not make the board wait again.
  bool waits_for_user() const override { return !had_client_; }

  bool write(std::string_view bytes) override {
    // A chunk is queued whole or dropped whole. With 1,048,000 bytes pending, one of 600 would
    // pass the limit of 1,048,576, so all 600 count as dropped.
    if (!client_ || pending_.size() + bytes.size() > kMaxPendingOutput) {
      dropped_ += bytes.size();
      return true;
    }
    pending_ += bytes;
    flush();
    return true;
  }

  uint64_t dropped() const override { return dropped_; }

  void close() override {
    boost::system::error_code ec;
    if (client_) client_->close(ec);
    client_.reset();
    acceptor_.close(ec);
  }

 private:
  // Arms a single accept. The handler does not arm the next one, drop_client() does, which keeps
  // it to one client at a time.
  void accept_next() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
      if (ec) return;  // closed
      client_.emplace(std::move(socket));
      boost::system::error_code ignored;
      // flush() writes synchronously; on a blocking socket a client that does not read would stall
      // the caller instead of giving would_block.
      client_->non_blocking(true, ignored);
      had_client_ = true;
      std::fprintf(stderr, "bridgeterm-sim: client connected\n");
      read_next();
    });
  }

  void read_next() {
    client_->async_read_some(boost::asio::buffer(buf_), [this](const boost::system::error_code& ec, size_t n) {
      if (ec) {
        // An aborted read comes from our own close of the socket. Dropping on it could hit the
        // client accepted since.
        if (ec != boost::asio::error::operation_aborted) drop_client();
        return;
      }
      events_.typed(std::string_view(buf_.data(), n));
      read_next();
    });
  }

  // As much as the socket takes now; the rest when it is writable again.
  void flush() {
    while (client_ && !pending_.empty()) {
      boost::system::error_code ec;
      const size_t n = client_->write_some(boost::asio::buffer(pending_), ec);
      if (ec == boost::asio::error::would_block) {
        // write() calls flush() for each chunk it queues; the flag keeps a full socket from
        // collecting one wait per chunk.
        if (!waiting_to_write_) {
          waiting_to_write_ = true;
          client_->async_wait(tcp::socket::wait_write, [this](const boost::system::error_code& wec) {
            waiting_to_write_ = false;
            if (!wec) flush();
          });
        }
        return;
      }
      if (ec) {
        drop_client();
        return;
      }
      pending_.erase(0, n);
    }
  }

  void drop_client() {
    // Without this return a second call would arm a second accept.
    if (!client_) return;
    boost::system::error_code ec;
    client_->close(ec);
    client_.reset();
    // The next client must not receive the tail of what was meant for this one.
    pending_.clear();
    std::fprintf(stderr, "bridgeterm-sim: client disconnected\n");
    accept_next();
  }

  tcp::acceptor acceptor_;
  std::optional<tcp::socket> client_;
  int port_ = 0;
  bool had_client_ = false;
  bool waiting_to_write_ = false;
  std::string pending_;
  uint64_t dropped_ = 0;
  std::array<char, 256> buf_{};
  ConsoleEvents events_;
};

}  // namespace

std::unique_ptr<ConsoleBackend> open_tcp_console(boost::asio::io_context& io, int port, std::string* error) {
  auto c = std::make_unique<TcpConsole>(io);
  if (!c->open(port, error)) return nullptr;
  return c;
}

}  // namespace app
