// The host end of the board's console line, one interchangeable back end
// per kind: this terminal (stdio), a pseudo-terminal for a terminal program
// (pty), a TCP socket for one client at a time (tcp).  The console
// attachment (console.h) moves bytes between a back end and the board.
//
// A back end is opened before the board starts, so that a mistake (a port
// in use, a link that cannot be made) is a usage error; it starts serving
// on the loop's io_context with start() and gives everything back in
// close().
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace app {

// What a back end reports while it serves.  Only `typed` and `ended` are
// always set.
struct ConsoleEvents {
  std::function<void(std::string_view)> typed;  // the user's keys, as typed
  std::function<void()> ended;                  // the user ended the session (Ctrl-] here, the terminal gone)
  // How many more keys `typed` takes now.  A back end that can hold its
  // sender back (a socket, a pseudo-terminal) reads no more than that, and
  // waits for room_again() when it is 0.
  std::function<size_t()> room;
  // The user sends no more but still reads (a TCP client that shut down
  // its sending side): the back end waits for hang_up().
  std::function<void()> input_ended;
  // The user went away (a client disconnected, a terminal program closed
  // the pseudo-terminal): keys of theirs not yet typed are dropped.
  std::function<void()> left;
};

class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // One line for stderr saying where the console is; empty for none.
  virtual std::string where() const = 0;
  virtual void start(ConsoleEvents events) = 0;
  // True until someone is there to see the banner (a TCP console before its
  // first client): the board waits meanwhile.
  virtual bool waits_for_user() const { return false; }
  // The firmware's output, to the user.  False when it could not be
  // written (stdout on a full disk, a closed pipe): write_error() says why.
  virtual bool write(std::string_view bytes) = 0;
  virtual std::string write_error() const { return {}; }
  // Output that could not be delivered so far (no client, a full buffer).
  virtual uint64_t dropped() const { return 0; }
  // room() grew from 0: reading may go on.
  virtual void room_again() {}
  // After input_ended(): the board has answered and the line is quiet; the
  // connection closes once the output waiting for it is out.
  virtual void hang_up() {}
  // Gives back the terminal's mode, sockets and links; idempotent.
  virtual void close() = 0;
};

// stdio.  With `keyboard` the terminal on stdin goes into raw mode and is
// read; otherwise stdin is left alone (scripted or piped input).
std::unique_ptr<ConsoleBackend> open_stdio_backend(boost::asio::io_context& io, bool keyboard, std::string* error);
// This terminal's keys alone, while the console is elsewhere (the board
// view's page holds it): read one by one, Ctrl-] ends the session, Ctrl-C
// and Ctrl-Z keep their signals; nothing is written.
std::unique_ptr<ConsoleBackend> open_stdio_keys(boost::asio::io_context& io, std::string* error);
// A pseudo-terminal; `link`, when not empty, a symbolic link made to it.
std::unique_ptr<ConsoleBackend> open_pty_backend(boost::asio::io_context& io, const std::string& link,
                                                 std::string* error);
// 127.0.0.1:`port` (0: any free port, named by where()).
std::unique_ptr<ConsoleBackend> open_tcp_backend(boost::asio::io_context& io, int port, std::string* error);

}  // namespace app
