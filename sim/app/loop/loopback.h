// Listening on 127.0.0.1 only (every listener of bridgeterm-sim does), and
// the listener of the console's TCP back end and the GDB server: one client
// at a time.
//
// As Beast splits a server into a listener and a session per connection,
// the listener here only accepts: it hands the one client's socket to its
// owner, which serves it for as long as it likes, and turns away a client
// that comes while the owner is busy, at once instead of leaving it in the
// backlog: a line to that client when there is one to send (the console's
// "busy"), the program's line on stderr, and the socket closed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>

namespace app {

// Listens on 127.0.0.1:port (0: a free port) with room for `backlog`
// connections not yet accepted; the port it got, or 0 with `ec` set.
int listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, int port, boost::system::error_code& ec,
                       int backlog = 4);

class OneClientListener {
 public:
  struct TurnAway {
    std::string to_client;  // written to a client turned away, when not empty
    std::string note;       // the program's line on stderr (without "bridgeterm-sim: ")
  };
  using Serve = std::function<void(boost::asio::ip::tcp::socket)>;

  OneClientListener(boost::asio::io_context& io, TurnAway turn_away);
  ~OneClientListener() { close(); }

  // Listens on 127.0.0.1:port (0: a free port).  False with "cannot DOING
  // on 127.0.0.1:PORT: REASON".
  bool open(int port, const std::string& doing, std::string* error);
  int port() const { return port_; }

  // Accepts from now on until close(): `serve` gets each client that comes
  // while `busy()` is false.
  void start(std::function<bool()> busy, Serve serve);
  void close();

 private:
  void accept_next();
  void turn_away(boost::asio::ip::tcp::socket socket) const;

  boost::asio::ip::tcp::acceptor acceptor_;
  TurnAway turn_away_;
  int port_ = 0;
  std::function<bool()> busy_;
  Serve serve_;
};

}  // namespace app
