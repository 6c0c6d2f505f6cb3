// A TCP listener on 127.0.0.1 only (every listener of bridgeterm-sim is):
// opened, bound and listening, or the reason why not.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace app {

// Listens on 127.0.0.1:port (0: a free port); the port it got, or 0 with `ec` set.
inline int listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, int port, boost::system::error_code& ec) {
  using boost::asio::ip::tcp;
  const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(4, ec);
  if (ec) return 0;
  return acceptor.local_endpoint(ec).port();
}

}  // namespace app
