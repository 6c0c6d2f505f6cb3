// The GDB server's command handlers: one table from packet names to short
// functions, each answering a packet's payload (framing and acknowledgements
// are gdb_connection's).  All-stop mode with one thread (id 1).
//
// Packets: qSupported, qXfer:features:read (target.xml), QStartNoAckMode,
// ?, g/G, p/P, m/M/X, c/C, s/S, vCont (c, C, s, S, t), Z/z 0-4, k, vKill, D,
// H, T, !, qAttached, qC, qfThreadInfo/qsThreadInfo, qOffsets, qSymbol,
// qRcmd (the monitor), vMustReplyEmpty; anything else is answered empty.
// Errors: E01 when the target refuses (an unmapped address, a breakpoint
// where no code can be), E02 for a packet that is malformed.
//
// Resuming with SIGSEGV (C0b, as gdb does after a fault when it passes the
// signal) takes the HardFault held for the debugger; any other resume drops
// it, and the faulting instruction runs again.  k resets the board and lets
// it run; D and a lost connection leave it running where it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gdb/gdb_monitor.h"
#include "gdb/gdb_target.h"

namespace app::gdb {

struct Reply {
  std::vector<std::string> packets;  // payloads, in order (O packets before the last)
  bool resumed = false;              // the target runs: the stop reply comes when it stops
  bool close = false;                // the client is done (D, k): close once this is sent
};

class Stub {
 public:
  Stub(Target& target, Host& host) : target_(target), host_(host), monitor_(target, host) {}

  Reply handle(std::string_view packet);
  // The stop reply for the stop the target stands at, with what is said
  // first (a fault's cause) as an O packet.
  std::vector<std::string> stop_reply() const;
  // The interrupt byte: the stop reply when the target was running.
  std::vector<std::string> interrupt();

  bool no_ack() const { return no_ack_; }

 private:
  struct Handler {
    const char* name;
    Reply (Stub::*run)(std::string_view args);
  };
  static const Handler kHandlers[];

  Reply supported(std::string_view);
  Reply features(std::string_view);
  Reply start_no_ack(std::string_view);
  Reply status(std::string_view);
  Reply read_registers(std::string_view);
  Reply write_registers(std::string_view);
  Reply read_register(std::string_view);
  Reply write_register(std::string_view);
  Reply read_memory(std::string_view);
  Reply write_memory_hex(std::string_view);
  Reply write_memory_binary(std::string_view);
  Reply cont(std::string_view);
  Reply cont_signal(std::string_view);
  Reply step(std::string_view);
  Reply step_signal(std::string_view);
  Reply vcont_query(std::string_view);
  Reply vcont(std::string_view);
  Reply insert_point(std::string_view);
  Reply remove_point(std::string_view);
  Reply kill(std::string_view);
  Reply vkill(std::string_view);
  Reply detach(std::string_view);
  Reply ok(std::string_view);
  Reply thread_alive(std::string_view);
  Reply attached(std::string_view);
  Reply current_thread(std::string_view);
  Reply first_thread(std::string_view);
  Reply next_thread(std::string_view);
  Reply offsets(std::string_view);
  Reply monitor(std::string_view);
  Reply empty(std::string_view);

  // c, s and vCont's actions: `addr` (empty: where it is), the signal to resume with.
  Reply resume(bool step, int signal, std::string_view addr);
  Reply point(std::string_view args, bool insert);

  Target& target_;
  Host& host_;
  Monitor monitor_;
  bool no_ack_ = false;
};

}  // namespace app::gdb
