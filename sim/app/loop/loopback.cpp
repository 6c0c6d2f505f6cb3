#include "loop/loopback.h"

#include <cstdio>

#include "loop/attachment.h"

namespace app {

using boost::asio::ip::tcp;

namespace {

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

}  // namespace

int listen_on_loopback(tcp::acceptor& acceptor, int port, boost::system::error_code& ec, int backlog) {
  const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (ec) return 0;
  return acceptor.local_endpoint(ec).port();
}

LoopbackAcceptor::LoopbackAcceptor(boost::asio::io_context& io, std::string name, TurnAway turn_away)
    : acceptor_(io), retry_(io), name_(std::move(name)), turn_away_(std::move(turn_away)) {}

bool LoopbackAcceptor::open(int port, const std::string& doing, std::string* error, int backlog) {
  boost::system::error_code ec;
  port_ = listen_on_loopback(acceptor_, port, ec, backlog);
  if (!ec) return true;
  *error = "cannot " + doing + " on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  return false;
}

void LoopbackAcceptor::start(Take take, std::function<bool()> full) {
  take_ = std::move(take);
  full_ = std::move(full);
  *open_ = true;
  accept_next();
}

void LoopbackAcceptor::close() {
  *open_ = false;
  boost::system::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
}

// Always accepting: a client that comes while the owner is full is told so
// at once instead of waiting in the backlog.
void LoopbackAcceptor::accept_next() {
  acceptor_.async_accept([this, open = open_](const boost::system::error_code& ec, tcp::socket socket) {
    if (!*open) return;
    if (ec) return failed(ec);
    if (failing_) {
      failing_ = false;
      say(name_ + " takes connections again");
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (full_ && full_())
      turn_away(std::move(socket));
    else
      take_(std::move(socket));
    if (*open) accept_next();
  });
}

// The connection stays in the backlog; a busy loop of failing accepts would
// only burn the core that runs the board.
void LoopbackAcceptor::failed(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (!failing_) {
    failing_ = true;
    say(name_ + " cannot take a connection on 127.0.0.1:" + std::to_string(port_) + ": " + ec.message() +
        "; trying again every " + std::to_string(kAcceptRetry.count()) + " ms");
  }
  retry_.expires_after(kAcceptRetry);
  retry_.async_wait([this, open = open_](const boost::system::error_code& e) {
    if (!e && *open) accept_next();
  });
}

void LoopbackAcceptor::turn_away(tcp::socket socket) const {
  // Said before the socket closes: whoever sees the close can read the line.
  say(turn_away_.note);
  std::fflush(stderr);
  boost::system::error_code ec;
  if (!turn_away_.to_client.empty()) {
    socket.non_blocking(true, ec);
    socket.write_some(boost::asio::buffer(turn_away_.to_client), ec);  // a fresh socket takes one short line
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
  socket.close(ec);
}

}  // namespace app
