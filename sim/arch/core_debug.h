// The core's debug state: what a debugger attached to it keeps there (its
// breakpoints and watchpoints, the stop the core stands at, a fault held
// back, a step under way) and what it decides when the core meets one.  The
// core's Unicorn hooks call in here and act on the answer.
//
// Breakpoints and watchpoints are comparators outside memory, as a debug
// probe's are: neither code nor data is ever patched, so a read of a
// breakpoint's address shows the instruction.  A breakpoint is a Unicorn code
// hook on its one address (code elsewhere is translated without it and runs
// at full speed); a watchpoint is a memory hook over its own range, so that
// accesses elsewhere cost only Unicorn's range check while one is set.  A
// watchpoint tells the instruction by the access's place in its block,
// which the alignment gate's memory hook counts: it counts every access
// while a watchpoint is set.
//
// Stops come before the instruction: at a breakpoint the instruction has not
// run; at a watchpoint the watched access has not happened (a store's bytes
// are put back, a load's register keeps its value, a peripheral never sees
// the access), the way an Arm debugger expects its watchpoints to stop.  The
// instruction the core resumes at does not trigger its own breakpoint again,
// nor the watchpoint that stopped it, so a resume goes on from a stop; a
// watched access of that instruction after any other stop (a breakpoint on
// the store itself, a halt) does stop it.  A step (the core runs it to one
// more instruction) stops at the next instruction as a step, whether or
// not a breakpoint is set there.  No stop changes what the firmware does
// (CoreM0::mid_block()).  With
// halt_on_fault a fault stops the core at the faulting instruction before
// the HardFault is taken; the next run or step takes it, unless
// discard_held_fault() dropped it; BKPT halts the core instead of faulting.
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
#include <utility>
#include <vector>

#include "arch/core_alignment.h"
#include "arch/core_bus.h"
#include "arch/core_types.h"

namespace sim {

class CoreDebug {
 public:
  using CodeHook = void (*)(uc_engine*, uint64_t address, uint32_t size, void* user);
  // The core's hooks, added and removed here: at a breakpoint, at a watched
  // access.
  struct Hooks {
    CodeHook breakpoint = nullptr;
    AlignmentGate::MemHook watch = nullptr;
    void* user = nullptr;
  };
  // A fault kept from the core while the debugger looks at it: resuming
  // takes it as the HardFault (or the lock-up) it would have been.
  struct HeldFault {
    uint32_t pc = 0;
    uint32_t return_address = 0;
    std::string cause;
    std::optional<uint32_t> address;  // the data address of a memory fault
  };

  CoreDebug(uc_engine* uc, const CoreBus& bus, AlignmentGate& gate, Hooks hooks);
  CoreDebug(const CoreDebug&) = delete;
  CoreDebug& operator=(const CoreDebug&) = delete;

  // --- the debugger's points and settings ---------------------------------
  // Breakpoints on instruction addresses in flash or RAM, watchpoints on
  // address ranges.  False when the address cannot hold one, or when there
  // is no such point to remove.  A run that reaches one returns
  // StopReason::Debug.
  bool add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address);
  bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  bool remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void clear_points();
  void set_halt_on_fault(bool on) { halt_on_fault_ = on; }
  void discard_held_fault() { held_.reset(); }
  bool stopped() const { return stopped_; }
  const DebugStop& stop() const { return stop_; }

  // --- what the core asks --------------------------------------------------------
  // Whether a pass made on the host could miss what a debugger waits for: a
  // breakpoint, a watched access, the end of a step.  (A halt asked for, a
  // late stop and a held fault stop the run anyway.)
  bool watching() const { return !breakpoints_.empty() || !watches_.empty() || stepping_; }
  bool has_breakpoint(uint32_t address) const { return breakpoints_.count(address) != 0; }
  bool stepping() const { return stepping_; }
  // The stop at the watchpoint an access of `n` bytes at `address` hits,
  // if any (its pc for the core to fill in).
  std::optional<DebugStop> watch_hit(uint32_t address, uint32_t n, bool write) const;
  // Whether the instruction at `address` is the one the core resumed at
  // (`retired`: instructions retired before it), whose own breakpoint or
  // watchpoint (`watch`) has been reported already.
  bool skips(uint32_t address, uint64_t retired, bool watch) const;
  // The core stands still for the debugger at `stop`.
  void stop_at(DebugStop stop) {
    stop_ = std::move(stop);
    stopped_ = true;
  }
  // A watched access whose instruction could not be told: the stop comes
  // after it, at the end of the block.
  void stop_late(DebugStop stop) { late_ = std::move(stop); }
  // A fault at `pc`: held for the debugger (true: the core stands at it)
  // or taken (false).
  bool hold_fault(uint32_t pc, uint32_t return_address, const std::string& cause, std::optional<uint32_t> address);
  // The next run or step goes on from the stop at `pc`, with `retired`
  // instructions so far: the fault held there, if any, is for the core to
  // take now.
  std::optional<HeldFault> resume(uint64_t retired, uint32_t pc);
  bool has_held_fault() const { return held_.has_value(); }
  // A late stop, or a halt asked for, makes the core stand at `pc` now
  // (stop_pending(): there is one).  True when it stands still.
  bool stop_pending() const { return late_.has_value() || halt_requested_; }
  bool stop_due(uint32_t pc);
  void request_halt() { halt_requested_ = true; }

  // --- a step -------------------------------------------------------------------
  // A step under way (the core runs it, to an instruction count): a
  // breakpoint on the instruction it stops before does not stop it.
  void set_stepping(bool on) { stepping_ = on; }

  // --- snapshots --------------------------------------------------------------------
  // Where the debugger holds the core; its points and settings stay.
  struct Snapshot {
    bool stopped = false;
    DebugStop stop;
    std::optional<HeldFault> held;
    std::optional<DebugStop> late;
    bool halt_requested = false;
    bool skip_armed = false, skip_watch = false;
    uint64_t skip_at = 0;
    uint32_t skip_pc = 0;
  };
  Snapshot snapshot() const;
  void restore(const Snapshot& x);
  void reset();

 private:
  struct Watch {
    uint32_t address = 0;
    uint32_t length = 0;
    WatchKind kind = WatchKind::Write;
    uc_hook hook = 0;
  };

  uc_engine* uc_;
  const CoreBus& bus_;
  AlignmentGate& gate_;
  Hooks hooks_;

  std::map<uint32_t, uc_hook> breakpoints_;  // address -> its code hook
  std::vector<Watch> watches_;
  bool halt_on_fault_ = false;
  bool halt_requested_ = false;

  bool stopped_ = false;  // standing at stop_; the next run or step resumes from it
  DebugStop stop_;
  std::optional<HeldFault> held_;
  // The first instruction after a resume does not stop at its own
  // breakpoint, nor, when a watchpoint stopped the core, at its watched
  // access: it is the one the core stopped before.
  bool skip_armed_ = false;
  bool skip_watch_ = false;
  uint64_t skip_at_ = 0;  // instructions retired when the core resumed
  uint32_t skip_pc_ = 0;  // where it resumed
  std::optional<DebugStop> late_;

  bool stepping_ = false;
};

SIM_BYTE_FIELDS(CoreDebug::HeldFault, s.pc, s.return_address, s.cause, s.address)
SIM_BYTE_FIELDS(CoreDebug::Snapshot, s.stopped, s.stop, s.held, s.late, s.halt_requested, s.skip_armed, s.skip_watch,
                s.skip_at, s.skip_pc)

}  // namespace sim
