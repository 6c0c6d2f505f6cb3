// The GDB server as an attachment of the session's loop: a TCP listener on
// 127.0.0.1 for one debugger at a time (the next connects once the present
// one has gone; one that comes meanwhile is turned away).
//
// A debugger that connects halts the core where it is; from then on a fault
// stops the core for it.  While the core is halted the server holds the
// board: no simulated time passes, console input typed meanwhile waits and
// goes out when the core runs again.  `continue` lets the board go; the
// slice that ends at a breakpoint, a watchpoint or a fault makes its stop
// reply; a step runs as a slice of its own while the board is held.  A
// debugger that detaches or disconnects leaves the board running (its
// breakpoints and watchpoints gone); a scripted run goes on to its end, an
// interactive one waits for the next debugger.  With `wait` the board holds
// at the reset vector until the first debugger attaches.
#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gdb/gdb_connection.h"
#include "gdb/gdb_host.h"
#include "loop/attachment.h"
#include "loop/loop.h"
#include "loop/loopback.h"

namespace app {

class GdbServer : public Attachment, private gdb::Host {
 public:
  // `type` hands console input to the session's typing (false when the
  // input is scripted).
  GdbServer(Loop& loop, bool wait, std::function<bool(std::string_view)> type);
  ~GdbServer() override;

  // Listens on 127.0.0.1:port (0: a free port); false with a message.
  bool open(int port, std::string* error);
  int port() const { return listener_.port(); }
  // The lines for stderr: "bridgeterm-sim: gdb server on 127.0.0.1:NNNNN",
  // and with `wait` that the core waits.
  std::string where() const;
  // True while a debugger is connected.
  bool attached() const { return client_ != nullptr; }

  void start() override;
  bool holds_board() const override;
  void after_slice(const Slice& slice) override;
  void close() override;

 private:
  class Client;

  void client_gone(Client* client);

  // gdb::Host
  bool type(std::string_view bytes) override;
  std::string stats() override;
  void reset_board() override;
  sim::StopReason run_now(const std::function<sim::StopReason(sim::Board&)>& run) override;

  Loop& loop_;
  bool wait_;
  bool had_client_ = false;
  std::function<bool(std::string_view)> type_;
  OneClientListener listener_;
  std::shared_ptr<Client> client_;
};

}  // namespace app
