// The GDB server's command handlers: one table from packet names to short
// functions, each answering a packet's payload (framing and acknowledgements
// are gdb_connection's).  All-stop mode with one thread (id 1) of one
// process (id 1).
//
// Packets: qSupported, qXfer:features:read (target.xml),
// qXfer:memory-map:read, QStartNoAckMode, ?, g/G, p/P, m/M/X, c/C, s/S,
// vCont (c, C, s, S, t), Z/z 0-4, vFlashErase/vFlashWrite/vFlashDone, k,
// vKill, vRun, vAttach, D, !, H, T, qAttached, qC,
// qfThreadInfo/qsThreadInfo, qOffsets, qSymbol, qRcmd (the monitor),
// vMustReplyEmpty; anything else is answered empty.  Errors: E01 when the
// target refuses (an address that cannot be written, a breakpoint where no
// code can be, all comparators taken), E02 for a packet that is malformed,
// "E.text" for a packet this connection may not send.
//
// A connection either controls the board or only reads it.  The table
// says of each packet whether it reads (any connection) or controls (only
// the one that controls the board); a reading connection's `?` reports
// where the core stands without halting it, so that a second debugger
// (an IDE's live watch) reads memory while the board runs.
//
// Resuming with SIGSEGV (C0b, as gdb does after a fault when it passes the
// signal) takes the HardFault held for the debugger; any other resume drops
// it, and the faulting instruction runs again.  k resets the board and lets
// it run; D and a lost connection leave it running where it is.  After "!"
// (extended-remote) the connection stays when the program goes: vKill
// resets the board and holds it, D leaves it running, and vRun (a power-on
// reset, halted at the reset vector) or vAttach (halted where it is) takes
// it again.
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
  // `controls`: this connection controls the board; else it only reads.
  Stub(Target& target, Host& host, bool controls = true)
      : target_(target), host_(host), monitor_(target, host, controls), controls_(controls) {}

  Reply handle(std::string_view packet);
  // The stop reply for the stop the target stands at, with what is said
  // first (a fault's cause) as an O packet; "W00" when no program is
  // attached.
  std::vector<std::string> stop_reply() const;
  // The interrupt byte: the stop reply when the target was running.
  std::vector<std::string> interrupt();

  bool no_ack() const { return no_ack_; }
  bool controls() const { return controls_; }

 private:
  enum class Access : uint8_t { Reads, Controls };
  struct Handler {
    const char* name;
    Access access;
    Reply (Stub::*run)(std::string_view args);
  };
  static const Handler kHandlers[];

  Reply supported(std::string_view);
  Reply features(std::string_view);
  Reply memory_map(std::string_view);
  Reply start_no_ack(std::string_view);
  Reply status(std::string_view);
  Reply read_registers(std::string_view);
  Reply write_registers(std::string_view);
  Reply read_register(std::string_view);
  Reply write_register(std::string_view);
  Reply read_memory(std::string_view);
  Reply write_memory_hex(std::string_view);
  Reply write_memory_binary(std::string_view);
  Reply flash_erase(std::string_view);
  Reply flash_write(std::string_view);
  Reply flash_done(std::string_view);
  Reply cont(std::string_view);
  Reply cont_signal(std::string_view);
  Reply step(std::string_view);
  Reply step_signal(std::string_view);
  Reply step_back(std::string_view);
  Reply continue_back(std::string_view);
  Reply vcont_query(std::string_view);
  Reply vcont(std::string_view);
  Reply insert_point(std::string_view);
  Reply remove_point(std::string_view);
  Reply kill(std::string_view);
  Reply vkill(std::string_view);
  Reply vrun(std::string_view);
  Reply vattach(std::string_view);
  Reply detach(std::string_view);
  Reply extended(std::string_view);
  Reply ok(std::string_view);
  Reply thread_alive(std::string_view);
  Reply attached(std::string_view);
  Reply current_thread(std::string_view);
  Reply first_thread(std::string_view);
  Reply next_thread(std::string_view);
  Reply offsets(std::string_view);
  Reply monitor(std::string_view);
  Reply empty(std::string_view);

  // A packet this connection may not send: said on stderr, answered E.text.
  Reply refuse(std::string_view packet);
  // c, s and vCont's actions: `addr` (empty: where it is), the signal to resume with.
  Reply resume(bool step, int signal, std::string_view addr);
  Reply back(bool step);
  Reply point(std::string_view args, bool insert);
  // One piece of an XML document (qXfer:...:read:ANNEX:OFFSET,LENGTH).
  static Reply xfer(std::string_view args, std::string_view annex, const std::string& document);

  Target& target_;
  Host& host_;
  Monitor monitor_;
  bool controls_;
  bool no_ack_ = false;
  bool extended_ = false;
};

}  // namespace app::gdb
