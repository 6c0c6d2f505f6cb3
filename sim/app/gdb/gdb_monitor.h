// The GDB server's `monitor` commands (qRcmd), one table of names, their
// argument text, what they do and whether they read or control the board
// (a connection that only reads is refused the latter):
//   help           the list
//   reset [MODE]   power-on reset from what the flash holds; halt (the
//                  default) and init leave the core halted at the reset
//                  vector, run lets it run
//   halt           stops a running core where it is
//   stats          the figures --stats prints
//   trace [LIST]   trace categories on (NAME) or off (-NAME), all, none;
//                  without LIST the categories that are on
//   diag CH HEX    channel CH's bridge reports the diagnosis byte HEX now
//   type TEXT      console input (C escapes), typed as the console types
//   time           simulated time and core cycles
//   profile start [FILE], profile stop [FILE]
//                  counts where the firmware's cycles go from start to
//                  stop, by call stack (from the stack the core stands in
//                  at start), and writes them to FILE: collapsed stacks for
//                  FILE.folded, else callgrind (board/profile.h).  Counts
//                  the session keeps (--coverage, --profile) are given what
//                  the window counted when it closes, at stop or when the
//                  debugger goes.
//
// gdb keeps the registers it read at the last stop and reads them again
// only at the next one: after a reset or a halt the command says where the
// core stands, and that gdb shows it from its next step or stop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gdb/gdb_host.h"
#include "gdb/gdb_target.h"

namespace app::gdb {

class Monitor {
 public:
  Monitor(Target& target, Host& host, bool controls = true);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Runs one command line and returns what it says, in lines ending in "\n".
  std::string run(std::string_view line);

 private:
  struct Command {
    const char* name;
    const char* args;
    const char* what;
    bool controls;  // changes the board: refused to a connection that only reads
    std::string (Monitor::*run)(std::string_view);
  };
  static const Command kCommands[];

  std::string help();
  std::string reset(std::string_view args);
  std::string halt(std::string_view args);
  // Where the halted core stands, and when gdb shows it.
  std::string where_halted(const char* what);
  std::string stats(std::string_view args);
  std::string trace(std::string_view args);
  std::string diag(std::string_view args);
  std::string type(std::string_view args);
  std::string time(std::string_view args);
  std::string profile(std::string_view args);
  struct ProfileWindow;
  // Detaches the window's counts, the session's back in their place with
  // what the window counted.
  void close_profile();
  std::string snapshot(std::string_view args);

  Target& target_;
  Host& host_;
  bool controls_;
  std::unique_ptr<ProfileWindow> profile_;
};

}  // namespace app::gdb
