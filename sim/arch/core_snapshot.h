// The core between runs as one value, each part's share beside the others:
// Unicorn's registers (its CPU context: both stack pointers, CONTROL and
// PRIMASK among them), the bus's RAM, flash, access log and words reported,
// the clock and counts, the exception, sleep and fault state with the
// system control space, the idle watch and the block that ran last,
// where a debugger holds the core, and whether it stands inside a block.  Not in it: the decoded blocks and
// Unicorn's translated code, which are caches (a restore drops the code
// translated from bytes that differ), the memory hook and its proofs,
// which change the speed only, a debugger's breakpoints and watchpoints,
// and the wall time, which is the host's.  Not a part: the parts' shares
// put together, for CoreM0::snapshot() and a recorded replay's end.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>

#include "arch/core_blocks.h"
#include "arch/core_bus.h"
#include "arch/core_debug.h"
#include "arch/core_exceptions.h"
#include "arch/core_idle.h"

namespace sim {

struct UcContextFree {
  void operator()(uc_context* c) const { uc_context_free(c); }
};

struct CoreSnapshot {
  uint64_t serial = 0;                              // names it (a replay starts only from its own)
  std::unique_ptr<uc_context, UcContextFree> regs;  // r0-r15, xPSR, PRIMASK, CONTROL, MSP, PSP
  CoreBus::Snapshot bus;                            // RAM, flash, the access log and the words reported
  uint64_t flash_version = 0;                       // the block cache's: which flash contents were translated
  CycleClock::Snapshot clock;
  CoreExceptions::Snapshot exceptions;  // the mode, sleep, the faults, the system control space
  IdleSkip::Snapshot idle;              // the loop watched
  BlockRef last_block;                  // the block that ran last
  CoreDebug::Snapshot debug;            // where a debugger holds the core
  bool mid_block = false;               // the core stands inside a block (CoreM0::mid_block())
  BlockRef natural_block;               // ... of this one
};

}  // namespace sim
