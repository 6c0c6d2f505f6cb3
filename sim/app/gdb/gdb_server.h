// The GDB server as an attachment of the session's loop: a TCP listener on
// 127.0.0.1 for debuggers.  The first to connect controls the board; while
// it is connected, further debuggers (an IDE's live watch, a second gdb)
// only read: memory, registers, the figures, while the board runs or not.
// One that tries to control is answered with an error and named on stderr.
// Once the controlling one has gone, the next to connect controls.  Past
// kMaxClients connections a debugger is turned away.
//
// A controlling debugger that connects halts the core where it is; from
// then on a fault stops the core for it.  While the core is halted the
// server holds the board: no simulated time passes, console input typed
// meanwhile waits and goes out when the core runs again.  `continue` lets
// the board go; the slice that ends at a breakpoint, a watchpoint or a
// fault makes its stop reply; a step runs as a slice of its own while the
// board is held.  A debugger that detaches or disconnects leaves the board
// running (its breakpoints and watchpoints gone); a scripted run goes on to
// its end, an interactive one waits for the next debugger.  With `wait`
// the board holds at the reset vector until the first debugger attaches.
// A run that ends while the controlling debugger waits for the board tells
// it the program exited, with the session's exit status (W).
#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gdb/gdb_connection.h"
#include "gdb/gdb_host.h"
#include "loop/attachment.h"
#include "loop/loop.h"
#include "loop/loopback.h"

namespace app {

class GdbServer : public Attachment {
 public:
  // Debuggers connected at once, the controlling one included.
  static constexpr size_t kMaxClients = 4;

  // `type` hands console input to the session's typing: how many bytes it
  // took, nothing when the input is scripted.  `limits`: the comparators
  // the board offers.
  GdbServer(Loop& loop, bool wait, std::function<std::optional<size_t>(std::string_view)> type,
            gdb::PointLimits limits = {});
  ~GdbServer() override;

  // Listens on 127.0.0.1:port (0: a free port); false with a message.
  bool open(int port, std::string* error);
  int port() const { return listener_.port(); }
  // The lines for stderr: "bridgeterm-sim: gdb server on 127.0.0.1:NNNNN",
  // the gdb command line that attaches to `image`, and with `wait` that the
  // core waits.
  std::string where(const std::string& image) const;
  // True while a controlling debugger has the program attached.
  bool attached() const;
  // The run's history, for reverse execution (bs, bc): without one the
  // server offers none.
  void set_time_machine(TimeMachine* machine) { machine_ = machine; }

  void start() override;
  bool holds_board() const override;
  void after_slice(const Slice& slice) override;
  // Closes every connection but that of a controlling debugger waiting for
  // the board, which report_exit() answers.
  void close() override;
  // The run is over with `status`: a debugger waiting for the board is told
  // the program exited so, and stderr says so with `why`.
  void report_exit(int status, const std::string& why);

 private:
  class Client;

  void client_gone(Client* client);

  Loop& loop_;
  bool wait_;
  bool had_controller_ = false;
  std::function<std::optional<size_t>(std::string_view)> type_;
  gdb::PointLimits limits_;
  LoopbackAcceptor listener_;
  std::vector<std::shared_ptr<Client>> clients_;
  Client* controller_ = nullptr;
  int next_id_ = 1;
  TimeMachine* machine_ = nullptr;
};

}  // namespace app
