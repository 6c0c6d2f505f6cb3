// The GDB server's `monitor` commands (qRcmd), one table of names, their
// argument text and what they do:
//   help           the list
//   reset          power-on reset, the core halted at the reset vector
//   stats          the figures --stats prints
//   trace [LIST]   trace categories on (NAME) or off (-NAME), all, none;
//                  without LIST the categories that are on
//   diag CH HEX    channel CH's bridge reports the diagnosis byte HEX now
//   type TEXT      console input (C escapes), typed as the console types
//   time           simulated time and core cycles
#pragma once

#include <string>
#include <string_view>

#include "gdb/gdb_host.h"
#include "gdb/gdb_target.h"

namespace app::gdb {

class Monitor {
 public:
  Monitor(Target& target, Host& host) : target_(target), host_(host) {}

  // Runs one command line and returns what it says, in lines ending in "\n".
  std::string run(std::string_view line);

 private:
  struct Command {
    const char* name;
    const char* args;
    const char* what;
    std::string (Monitor::*run)(std::string_view);
  };
  static const Command kCommands[];

  std::string help();
  std::string reset(std::string_view args);
  std::string stats(std::string_view args);
  std::string trace(std::string_view args);
  std::string diag(std::string_view args);
  std::string type(std::string_view args);
  std::string time(std::string_view args);

  Target& target_;
  Host& host_;
};

}  // namespace app::gdb
