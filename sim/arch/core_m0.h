// The board's Cortex-M0 core: Unicorn runs the Thumb code; CoreM0 does
// what Unicorn leaves out on this core and keeps the board's virtual time,
// by coordinating its parts.  Each part holds its own state and its share
// of the snapshot:
//   core_bus.h         the bus and memory map: flash, RAM, register blocks
//   core_blocks.h      the block cache and cycle timing
//   core_exceptions.h  exception and NVIC state: modes, stacks, entry and
//                      return, sleep, the faults noted and recorded
//   core_alignment.h   the alignment gate: the memory hook and its proofs
//   core_idle.h        the idle skip
//   core_landing.h     an exception taken inside a block, where it falls due
//   core_replay.h      a recorded replay of a stretch the core computes alone
//   core_debug.h       a debugger's points, stops and held faults
// core_registers.h is the parts' plain view of Unicorn's registers and
// core_snapshot.h their shares put together; docs/dev/core.md tells how a
// run goes through them.
//
// What stays here is the run: Unicorn's hooks, which ask the parts and act
// on their answers; the run loop between emulations; the core's accesses,
// made at their instruction's cycle; the faults Unicorn reports, tied to
// the instruction that made them; and the host's accessors, which bring a
// replay up to date first and make the idle watch start over when the host
// changes the core.  The core calls nothing of the board's: a fault is
// handed over as a FaultRecord (set_fault_records()).
//
// Faults: an undefined instruction, an unaligned load or store (with
// BoardOptions.check_alignment, core_alignment.h), an access to an
// unmapped address, a write to flash, a byte or halfword access to the
// system control space (the priority registers among it), BKPT, SVC at a
// priority that cannot take it, an invalid exception return and the invalid
// state enter the HardFault exception with the faulting instruction's
// address stacked (core_exceptions.h).
//
// Time: the core counts cycles at MCLK (core_blocks.h).  When the next
// event of the queue falls due it runs the events between blocks, itself,
// without leaving the emulation, unless the run has to end (its time
// limit, its condition met, a stop asked for) or an exception has become
// deliverable: then the emulation stops before the block, the run loop
// runs the events and delivers the exception.  A peripheral access happens
// at the cycle of its instruction within the block.  Idle stretches are
// skipped (core_idle.h).  WFI and WFE sleep until an exception is pending.
// The events run inside the emulation and the idle passes made without
// Unicorn change the speed only (set_events_in_emulation()).  Nothing here
// looks at the host's clock except the statistics of wall time spent
// running, and where the host stops a run changes nothing the firmware
// does: a run ends at a block boundary (or at the instruction inside a
// block where an exception lands, or where a skip reaches its limit) and
// the next goes on there with the same state.
//
// Every stop names the instruction the core goes on with (a block that was
// about to start, the breakpoint, the landing, the one after a store):
// Unicorn's own PC is not trusted there, since with a code hook in place it
// can still hold the start of an earlier block.
//
// Exceptions are taken at the first instruction boundary at or after the
// cycle they become pending at: one that SysTick pends while a block runs
// inside that block, where it falls due (core_landing.h); one pended by a
// store to the system control space right after that store; one unmasked
// by CPSIE or MSR right after it (they end their block); others between
// blocks, where the run loop delivers them.  A loop skipped as idle is at
// its start when an event comes, so an exception that comes then returns
// there.
//
// Block counts (block_counts.h: coverage, profiles, a fuzzer's edge map)
// are told by the block hook's three paths of each block they let run, and
// by exception entry and return, calls of the board and restarts of the
// clock; without them each path pays a single predictable branch.
//
// Trace lines: the `exc` and `fault` lines of core_exceptions.h and the
// `mmio` lines of the bus (core_bus.h).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "arch/block_counts.h"
#include "arch/core_alignment.h"
#include "arch/core_blocks.h"
#include "arch/core_bus.h"
#include "arch/core_debug.h"
#include "arch/core_exceptions.h"
#include "arch/core_idle.h"
#include "arch/core_landing.h"
#include "arch/core_registers.h"
#include "arch/core_replay.h"
#include "arch/core_snapshot.h"
#include "arch/core_types.h"
#include "arch/system_control.h"
#include "arch/thumb.h"
#include "base/device.h"
#include "base/sim_time.h"

namespace sim {

class CoreM0 {
 public:
  // The memory map (core_bus.h).
  static constexpr uint32_t kFlashBase = CoreBus::kFlashBase;
  static constexpr uint32_t kFlashSize = CoreBus::kFlashSize;
  static constexpr uint32_t kImageBase = CoreBus::kImageBase;
  static constexpr uint32_t kReturnTrap = CoreBus::kReturnTrap;
  static constexpr uint32_t kRamBase = CoreBus::kRamBase;
  static constexpr uint32_t kRamSize = CoreBus::kRamSize;
  static constexpr uint32_t kPeriphBase = CoreBus::kPeriphBase;
  static constexpr uint32_t kPeriphSize = CoreBus::kPeriphSize;
  static constexpr uint32_t kPpbBase = CoreBus::kPpbBase;
  static constexpr uint32_t kPpbSize = CoreBus::kPpbSize;

  CoreM0(Context& ctx, bool check_alignment);
  ~CoreM0();
  CoreM0(const CoreM0&) = delete;
  CoreM0& operator=(const CoreM0&) = delete;

  // --- memory ------------------------------------------------------------------
  uint8_t* flash() { return settle(), bus_.flash(); }
  uint8_t* ram() { return settle(), bus_.ram(); }
  const uint8_t* flash() const { return settle(), bus_.flash(); }
  const uint8_t* ram() const { return settle(), bus_.ram(); }
  // Host-side memory (flash or RAM), nullptr elsewhere.
  uint8_t* host_ptr(uint32_t address, size_t n);
  const uint8_t* host_ptr(uint32_t address, size_t n) const;
  // Tells the core that memory bytes changed behind its back (host writes):
  // the code translated from them goes, and an idle loop is looked at again.
  void invalidate_code(uint32_t address, uint32_t length);

  // A register block of the bus (core_bus.h); the system control space is
  // mapped there already.
  void map_device(uint32_t base, uint32_t size, MmioDevice* device) { bus_.map_device(base, size, device); }
  SystemControl& system_control() { return exceptions_.system_control(); }

  // --- reset and running --------------------------------------------------------
  // Power-on reset of the core (memory is the board's): time 0, SP and PC from
  // the vector table, thread mode, no fault.
  void reset();

  // Runs until simulated time `limit`, `done()` (checked after every event and,
  // with `poll_done`, at least every simulated millisecond), `breakpoint`
  // (the core about to execute that address), a fault or lock-up.
  StopReason run(Time limit, const std::function<bool()>* done = nullptr,
                 std::optional<uint32_t> breakpoint = std::nullopt, bool poll_done = true);
  // A call of the function at `address` with up to four arguments in
  // r0-r3, in Thread mode on the stack in use: begin_call() sets it up,
  // runs to its return (StopReason::Returned: it came back to the return
  // trap) follow, and end_call() puts the caller's state back and gives r0
  // when it returned without a fault.
  void begin_call(uint32_t address, std::initializer_list<uint32_t> args);
  std::optional<uint32_t> end_call(StopReason last);
  // The three in one, for a core that traces its faults (no records).
  std::optional<uint32_t> call(uint32_t address, std::initializer_list<uint32_t> args, Time timeout);

  // On: every HardFault, lock-up and handler found stuck is recorded
  // (take_fault_records()) instead of traced in one line, and run() and
  // step() return StopReason::FaultRecorded right after it, so that the
  // caller's report of it goes out where the fault happened in the trace;
  // called again, they go on where they stopped.  Off (from construction):
  // the core traces a one-line summary of each itself.
  void set_fault_records(bool on) { exceptions_.set_records(on); }
  std::vector<FaultRecord> take_fault_records() { return exceptions_.take_records(); }

  // --- time ----------------------------------------------------------------------
  Time now() const { return clock_.now(); }
  uint64_t cycles() const { return settle(), clock_.cycles(); }
  uint64_t instructions() const { return settle(), clock_.instructions(); }
  double wall_seconds() const { return wall_seconds_; }
  Time time_of_cycle(uint64_t cycle) const { return clock_.time_of_cycle(cycle); }

  // --- registers -------------------------------------------------------------------
  // r0-r15 as the running code sees them: r13 is the stack pointer in use
  // (the process stack in Thread mode with CONTROL.SPSEL set, else the main
  // stack).  Writing r15 keeps EPSR.T.
  uint32_t reg(int r) const;
  void set_reg(int r, uint32_t value);
  // xPSR: the flags (31:28), EPSR.T (24) and IPSR (5:0).
  uint32_t xpsr() const;
  int ipsr() const { return exceptions_.ipsr(); }
  // The banked stack pointers, whichever is in use (bits 1:0 are always 0).
  uint32_t msp() const;
  void set_msp(uint32_t value);
  uint32_t psp() const;
  void set_psp(uint32_t value);
  // CONTROL: only SPSEL (bit 1) exists on this core (nPRIV reads 0).  It
  // reads 0 in Handler mode; set_control() there leaves it so, as an MSR
  // does; in Thread mode setting it switches r13 to the process stack.
  uint32_t control() const;
  void set_control(uint32_t value);
  // PRIMASK: 1 masks every exception of configurable priority.
  uint32_t primask() const;
  void set_primask(uint32_t value);

  // --- bus ---------------------------------------------------------------------------
  // A peripheral access as the core would make it (logged, with side
  // effects); a refused one is reported, not a fault.
  uint32_t bus_read(uint32_t address, unsigned size);
  void bus_write(uint32_t address, uint32_t value, unsigned size);
  void set_mmio_log(bool on) { bus_.set_log(on); }
  const std::vector<MmioAccess>& mmio_log() const { return bus_.log(); }
  void clear_mmio_log() { bus_.clear_log(); }

  // Keeps the memory hook that the alignment check needs for good instead
  // of dropping it in stretches of proven blocks (core_alignment.h).
  // Changes the speed only.  Between runs only.
  void keep_alignment_hook(bool on) { gate_.keep_alignment_hook(on); }
  // On (from construction): events that fall due while the emulation runs
  // are run at the block boundary without stopping it, and an idle loop's
  // pass that would read what its last one read is made without Unicorn
  // (see "Time").  Off: every event stops the emulation and every pass runs
  // in Unicorn, the slow way these fast paths are held against.  Changes
  // the speed only.  Between runs only.
  void set_events_in_emulation(bool on) { events_in_emulation_ = on; }
  // Counts every block that runs into `counts` from now on (block_counts.h),
  // nullptr: no more.  While they count (more than edges), no recorded
  // replay is made or started: what it would skip must be counted.
  // Changes nothing the firmware does.  Between runs only.
  void set_block_counts(BlockCounts* counts);
  BlockCounts* block_counts() const { return counts_; }

  const FaultInfo& fault() const { return exceptions_.fault(); }
  uint32_t faults() const { return exceptions_.faults(); }

  // --- snapshots ---------------------------------------------------------------------
  // The core between runs as one value, each part's share in it
  // (core_snapshot.h).  Taken and restored only between runs.
  using Snapshot = CoreSnapshot;
  Snapshot snapshot() const;
  void restore(const Snapshot& s);
  // A snapshot's byte form, for snapshot files (core_snapshot_bytes.cpp):
  // the registers by name instead of Unicorn's context.  Read back, the
  // snapshot is one of this core's (its flash decoded afresh when restored);
  // false with the reader's error when the bytes do not make one.
  void write_snapshot(const Snapshot& x, ByteWriter& w) const;
  bool read_snapshot(ByteReader& r, Snapshot* x) const;

  // --- a recorded replay (core_replay.h) ------------------------------------------------
  CoreReplay& replay() { return replay_; }

  // --- debugging (core_debug.h) ----------------------------------------------------------
  // The debugger's points, settings and the stop it holds the core at.
  // Changing them brings a replay up to date first (its breakpoints must
  // not meet the catching up).
  CoreDebug& debug() { return settle(), debug_; }
  const CoreDebug& debug() const { return debug_; }
  // One step of the run as it goes: one instruction, its cycles on the
  // clock; or, with an exception pending that may preempt at a block
  // boundary, that exception's entry (the core stops at the handler's
  // first instruction); or, asleep or in a loop passed over as idle, the
  // wait up to the event that ends it (at most a second).  A run the
  // steps cut into goes as the run without them.  Returns
  // StopReason::Debug (or Fault for a core that is locked up or stuck).
  StopReason step();
  // Stops the core: now when it is not running, at the end of the block it
  // is in otherwise.
  void request_halt();

  // --- stopping anywhere ------------------------------------------------------------------
  // While set, runs stop (StopReason::TimeReached) as soon as `n`
  // instructions have retired, before the next one, inside a block where
  // it must; time still passes where no instruction runs (sleep, an idle
  // loop skipped) up to the run's limit.  Blocks run one by one meanwhile,
  // the slow way: set it for the last stretch before the count only.
  // Between runs only.
  void set_instruction_stop(std::optional<uint64_t> n);
  // The core stands inside a block: where a debugger's stop, a step or an
  // instruction stop left it.  A run or step from there goes on as the
  // block would have without the stop: the rest of the block first, and
  // only at its end what falls to a block boundary (an exception taken,
  // the events a run looks at there).  So no stop changes what the
  // firmware does, and a replay or a reverse step may stop anywhere.
  bool mid_block() const { return mid_block_; }
  void set_xpsr_flags(uint32_t value);  // N, Z, C, V; the exception number stays the core's

 private:
  friend class CoreReplay;  // the part above the run drives it
  enum class Stop : uint8_t {
    None,
    Deadline,
    Request,
    AfterStore,
    Trap,
    Breakpoint,
    Stuck,
    Fault,
    ExcReturn,
    Svc,
    Debug,
    Hook,
    Barrier,
    Land
  };
  enum class FaultKind : uint8_t { None, Unaligned, Unmapped, FlashWrite, ScsWidth, Insn };
  struct PendingFault {
    FaultKind kind = FaultKind::None;
    uint32_t address = 0;
    int access = -1;  // index of the faulting access within the block, -1 unknown
    bool write = false;
    std::string cause;
  };

  static void hook_block(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_code(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_land(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static bool hook_bad(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static void hook_intr(uc_engine*, uint32_t number, void* self);
  static uint64_t mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static uint64_t ppb_read(uc_engine*, uint64_t offset, unsigned size, void* self);
  static void ppb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self);
  static void hook_debug_code(uc_engine*, uint64_t address, uint32_t size, void* self);
  static void hook_debug_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
  static void hook_barrier(uc_engine*, uint64_t address, uint32_t size, void* self);

  // The debugger's hook points in the run (core_debug.h decides).
  bool debug_hold_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                        std::optional<uint32_t> address);
  void debug_resume();
  bool debug_stop_due();
  bool debug_skips(const thumb::Insn* insn, uint32_t address, bool watch) const;
  // Instructions retired before `insn` of the block running, as counted.
  uint64_t retired_before(const thumb::Insn* insn) const;
  // Stopped before `insn` of the block running: inside a block unless it
  // is the first of a block entered at a block boundary.
  void note_stop_before(const thumb::Insn* insn) {
    mid_block_ = !insn || !cur_ || insn != &cur_->insns.front() || !cur_natural_;
    if (mid_block_ && cur_natural_) natural_ = cur_;
  }
  bool barrier_stops(const Block& b);
  void arm_barrier_hook(std::optional<uint32_t> address);
  void debug_stop_before(DebugStop stop, const thumb::Insn* insn);
  StopReason step_stopped();

  void on_block(uint32_t address, uint32_t size);
  bool plain_block(uint32_t address, uint32_t size);
  bool check_loop(const Block& b);
  bool idle_pass(const Block& b, bool same_regs);
  bool repeat_idle_pass(const Block& b);
  bool run_events_in_emulation();
  // The block about to start runs past the pend cycle: true where the core
  // stops before it, to land the exception inside it (core_landing.h).
  bool lands_inside(const Block& b);
  // From a code hook at `address`: true where the exception lands there.
  bool land_here(uint32_t address);
  void forget_idle();  // the host changed the core's state: a watched loop starts over
  void stop(Stop why);
  void stop_at(Stop why, uint32_t pc);  // stops with `pc` the next instruction
  uint32_t access(uint32_t address, unsigned size, bool write, uint32_t value);
  // The access of the instruction at `pc`, made at `cycle`.
  uint32_t access_at(uint64_t cycle, uint32_t pc, uint32_t address, unsigned size, bool write, uint32_t value);
  void mem_fault(FaultKind kind, uint32_t address, bool write, int access_index, std::string cause);
  void run_events();
  // A recorded replay under way is brought to where the board stands.
  void settle() const { replay_.settle(); }
  void put_back(const Snapshot& x);  // restore() without its checks
  void clock_changed();
  void update_deadline();

  std::optional<StopReason> run_ends(Time limit, const std::function<bool()>* done);
  void arm_breakpoint(std::optional<uint32_t> address);
  void begin_emulation();
  // After uc_emu_start returned: what happened, and what the core does about it.
  void finish_run(uc_err err);
  const thumb::Insn* faulting_insn(const PendingFault& f) const;
  void unwind_block_after(const thumb::Insn* insn, bool include_it);
  void take_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                  std::optional<uint32_t> address = std::nullopt, bool may_hold = true);
  bool enter_exception(int n, uint32_t return_address);
  void exception_return(uint32_t exc_return);
  bool deliver_exceptions();  // true when it entered one
  void host_write(int id, uint32_t value);
  void keep_undo(uint32_t address, uint32_t n);
  BlockCounts::At counted_at() const { return {clock_.cycles(), clock_.instructions()}; }
  void settle_counts() {
    if (counts_) counts_->settle(regs_.reg(15), counted_at());
  }

  Context& ctx_;
  uc_engine* uc_;
  Registers regs_;
  CycleClock clock_;

  // The current run, beside the clock: what the block hook looks at first.
  const Block* fast_block_ = nullptr;  // may run again with only its cycles counted (hook_block())
  const Block* cur_ = nullptr;         // the block running
  const Block* last_block_ = nullptr;  // the block that ran last
  BlockCounts* counts_ = nullptr;      // told of each block that runs (set_block_counts())
  Stop stop_ = Stop::None;
  bool stop_request_ = false;
  bool trap_armed_ = false;
  bool running_ = false;
  bool events_in_emulation_ = true;       // set_events_in_emulation()
  bool events_in_emulation_now_ = false;  // this run may run events inside the emulation
  Time limit_time_ = kNever;
  const std::function<bool()>* done_ = nullptr;  // this run's condition
  void request_stop() {                          // at the next block boundary
    stop_request_ = true;
    fast_block_ = nullptr;
  }
  std::optional<uint32_t> breakpoint_;
  bool breakpoint_skip_ = false;
  // Stopping anywhere: the instruction count runs stop at, its code hook
  // (on the instruction it stops before), whether the core stands inside
  // a block, whether this emulation starts there, and whether the block
  // running was entered at a block boundary.
  std::optional<uint64_t> barrier_;
  bool barrier_on_ = false;
  bool strict_ = false;        // a step's: the run ends at the count, before anything else
  uint64_t step_barrier_ = 0;  // the count the step under way stops at
  uc_hook barrier_hook_ = 0;
  uint32_t barrier_hook_at_ = 0;
  bool mid_block_ = false;
  bool resume_mid_ = false;
  bool cur_natural_ = true;
  const Block* natural_ = nullptr;     // the whole block of the rest that runs from inside one
  std::optional<uint32_t> resume_pc_;  // where the core goes on after this stop
  uc_hook code_hook_ = 0;
  const thumb::Insn* access_insn_ = nullptr;  // the instruction of the access being made
  PendingFault pending_fault_;
  uint8_t undo_bytes_[4] = {};
  uint32_t undo_address_ = 0;
  unsigned undo_size_ = 0;
  uint32_t exc_return_ = 0;
  uint32_t intr_pc_ = 0;

  CoreExceptions exceptions_;
  CoreBus bus_;
  AlignmentGate gate_;
  BlockCache blocks_;
  IdleSkip idle_;
  ExceptionLanding landing_;

  double wall_seconds_ = 0;

  bool after_record_ = false;       // the run stopped for a record: the next one goes on with it
  bool step_after_record_ = false;  // ... the step: the next one only finishes it
  // A call under way: the caller's state, put back by end_call().
  struct CallSaved {
    uint32_t regs[16] = {};
    uint32_t psr = 0, primask = 0, control = 0, msp = 0, psp = 0;
    uint64_t active = 0;
    bool halted = false, sleeping = false;
    uint32_t faults = 0;
    const char* thumb_clear_cause = "";
    bool mid_block = false;
  };
  std::optional<CallSaved> call_;

  bool in_run_ = false;  // inside run(): its events and listeners included

  CoreDebug debug_;

  CoreReplay replay_;
};

}  // namespace sim
