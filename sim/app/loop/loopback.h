// Listening on 127.0.0.1 only (every listener of bridgeterm-sim does): the
// one acceptor that the console's TCP back end, the GDB server and the
// board view take their connections from.
//
// As Beast splits a server into a listener and a session per connection,
// the acceptor here only accepts: it hands each connection to its owner,
// which serves it for as long as it likes.  Every connection is taken with
// TCP_NODELAY: the console, the debugger and the page all answer with a
// few small writes, which Nagle's algorithm would hold back until the
// client acknowledged the first, and a client that delays its
// acknowledgements (most do) would wait about 40 ms for each answer.
//
// An owner that serves only so many clients at once (the console one, the
// GDB server a few) says when it is full: a client that comes then is
// turned away at once instead of being left in the backlog: a line to that
// client when there is one to send (the console's "busy"), the program's
// line on stderr, and the socket closed.
//
// An accept that fails (no descriptors left: EMFILE, ENFILE, ENOBUFS)
// leaves the connection waiting in the backlog: the acceptor says so on
// stderr once and tries again every kAcceptRetry until it succeeds, then
// says that it takes connections again.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace app {

constexpr std::chrono::milliseconds kAcceptRetry{100};

// Connections the system holds for a listener until it accepts them: as
// many as it allows.  The loop accepts between slices, a fraction of a
// millisecond apart; a burst of clients that found the queue full would
// wait a second each for their connection to be tried again.
constexpr int kBacklog = boost::asio::socket_base::max_listen_connections;

// Listens on 127.0.0.1:port (0: a free port) with room for `backlog`
// connections not yet accepted; the port it got, or 0 with `ec` set.
int listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, int port, boost::system::error_code& ec,
                       int backlog = kBacklog);

class LoopbackAcceptor {
 public:
  // What a client that comes while the owner is full meets.
  struct TurnAway {
    std::string to_client;  // written to a client turned away, when not empty
    std::string note;       // the program's line on stderr (without "bridgeterm-sim: ")
  };
  using Take = std::function<void(boost::asio::ip::tcp::socket)>;

  // `name` says whose connections these are in its lines ("the console").
  LoopbackAcceptor(boost::asio::io_context& io, std::string name, TurnAway turn_away = {});
  ~LoopbackAcceptor() { close(); }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // Listens on 127.0.0.1:port (0: a free port).  False with "cannot DOING
  // on 127.0.0.1:PORT: REASON".
  bool open(int port, const std::string& doing, std::string* error, int backlog = kBacklog);
  int port() const { return port_; }

  // Accepts from now on until close(): `take` gets every connection that
  // comes while `full()` is false (always without it); the others are
  // turned away.
  void start(Take take, std::function<bool()> full = {});
  void close();

 private:
  void accept_next();
  void failed(const boost::system::error_code& ec);
  void turn_away(boost::asio::ip::tcp::socket socket) const;

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::string name_;
  TurnAway turn_away_;
  int port_ = 0;
  Take take_;
  std::function<bool()> full_;
  bool failing_ = false;
  // Handlers still queued when the owner closes find it false and leave.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
};

}  // namespace app
