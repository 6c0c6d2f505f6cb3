#include "loop/loopback.h"

#include <cstdio>

#include "loop/attachment.h"

namespace app {

using boost::asio::ip::tcp;

int listen_on_loopback(tcp::acceptor& acceptor, int port, boost::system::error_code& ec, int backlog) {
  const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (ec) return 0;
  return acceptor.local_endpoint(ec).port();
}

OneClientListener::OneClientListener(boost::asio::io_context& io, TurnAway turn_away)
    : acceptor_(io), turn_away_(std::move(turn_away)) {}

bool OneClientListener::open(int port, const std::string& doing, std::string* error) {
  boost::system::error_code ec;
  port_ = listen_on_loopback(acceptor_, port, ec);
  if (!ec) return true;
  *error = "cannot " + doing + " on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
  return false;
}

void OneClientListener::start(std::function<bool()> busy, Serve serve) {
  busy_ = std::move(busy);
  serve_ = std::move(serve);
  accept_next();
}

void OneClientListener::close() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

// Always accepting: a client that comes while another is served is told so
// at once instead of waiting in the backlog.
void OneClientListener::accept_next() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec) return;  // closed
    if (busy_ && busy_())
      turn_away(std::move(socket));
    else
      serve_(std::move(socket));
    accept_next();
  });
}

void OneClientListener::turn_away(tcp::socket socket) const {
  // Said before the socket closes: whoever sees the close can read the line.
  std::fputs(message(turn_away_.note).c_str(), stderr);
  boost::system::error_code ec;
  if (!turn_away_.to_client.empty()) {
    socket.non_blocking(true, ec);
    socket.write_some(boost::asio::buffer(turn_away_.to_client), ec);  // a fresh socket takes one short line
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
  socket.close(ec);
}

}  // namespace app
