// What the core keeps for a debugger attached to it: breakpoints and
// watchpoints, the stop it stands at, a fault held back, a step under way.
// The behaviour is in core_debug.cpp (members of CoreM0).
//
// Breakpoints and watchpoints are comparators outside memory, as a debug
// probe's are: neither code nor data is ever patched, so a read of a
// breakpoint's address shows the instruction.  A breakpoint is a Unicorn code
// hook on its one address (code elsewhere is translated without it and runs
// at full speed); a watchpoint is a memory hook over its own range, so that
// accesses elsewhere cost only Unicorn's range check while one is set.
//
// Stops come before the instruction: at a breakpoint the instruction has not
// run; at a watchpoint the watched access has not happened (a store's bytes
// are put back, a load's register keeps its value, a peripheral never sees
// the access), the way an Arm debugger expects its watchpoints to stop.  The
// instruction the core resumes at does not trigger its own breakpoint again,
// nor the watchpoint that stopped it, so a resume goes on from a stop; a
// watched access of that instruction after any other stop (a breakpoint on
// the store itself, a halt) does stop it.  A step stops at the next
// instruction as a step, whether or not a breakpoint is set there.
//
// Not modelled: the comparators' number (a Cortex-M0 has four breakpoint and
// two watchpoint comparators; here there is no limit) and their masks (any
// address range can be watched).  Of the instructions that store several
// words (PUSH, STM), a watchpoint on a later word stops with the earlier
// words already stored.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arch/core_types.h"

namespace sim {

struct CoreDebug {
  struct Watch {
    uint32_t address = 0;
    uint32_t length = 0;
    WatchKind kind = WatchKind::Write;
    uc_hook hook = 0;
  };
  // A fault kept from the core while the debugger looks at it: resuming
  // takes it as the HardFault (or the lock-up) it would have been.
  struct HeldFault {
    uint32_t pc = 0;
    uint32_t return_address = 0;
    std::string cause;
    std::optional<uint32_t> address;  // the data address of a memory fault
  };

  std::map<uint32_t, uc_hook> breakpoints;  // address -> its code hook
  std::vector<Watch> watches;
  bool halt_on_fault = false;
  bool halt_requested = false;

  bool stopped = false;  // standing at `stop`; the next run or step resumes from it
  DebugStop stop;
  std::optional<HeldFault> held;
  bool releasing = false;  // the held fault is being taken

  // The first instruction after a resume does not stop at its own
  // breakpoint, nor, when a watchpoint stopped the core, at its watched
  // access: it is the one the core stopped before.
  bool skip_armed = false;
  bool skip_watch = false;
  uint64_t skip_at = 0;  // instructions retired when the core resumed
  uint32_t skip_pc = 0;  // where it resumed
  // A watched access whose instruction could not be told: the stop comes
  // after it, at the end of the block.
  std::optional<DebugStop> late;

  uc_hook step_hook = 0;
  bool step_began = false;  // the stepped instruction has started
};

}  // namespace sim
