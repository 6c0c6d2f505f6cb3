// The core's debugger support: breakpoints, watchpoints, stepping, halting
// on faults and on request (see core_debug_state.h for what is modelled).
#include <cstring>
#include <utility>

#include "arch/core_m0.h"

namespace sim {

namespace {

constexpr const char* kBkptCause = "breakpoint instruction";

bool overlaps(uint32_t a, uint32_t n, uint32_t b, uint32_t m) {
  return static_cast<uint64_t>(a) < static_cast<uint64_t>(b) + m &&
         static_cast<uint64_t>(b) < static_cast<uint64_t>(a) + n;
}

DebugStop kind_only(DebugStop::Kind kind) {
  DebugStop s;
  s.kind = kind;
  return s;
}

bool watches_for(WatchKind kind, bool write) {
  return kind == WatchKind::Access || (kind == WatchKind::Write) == write;
}

}  // namespace

// --- break- and watchpoints ----------------------------------------------------------

bool CoreM0::add_breakpoint(uint32_t address) {
  address &= ~1u;
  if (!host_ptr(address, 2) || debug_.breakpoints.count(address)) return false;
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_debug_code), this, address, address) != UC_ERR_OK)
    return false;
  // Code already translated there has no call to the hook: translate it again.
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + 2);
  debug_.breakpoints.emplace(address, h);
  return true;
}

bool CoreM0::remove_breakpoint(uint32_t address) {
  address &= ~1u;
  const auto it = debug_.breakpoints.find(address);
  if (it == debug_.breakpoints.end()) return false;
  uc_hook_del(uc_, it->second);
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + 2);
  debug_.breakpoints.erase(it);
  return true;
}

bool CoreM0::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (length == 0 || static_cast<uint64_t>(address) + length > 0x100000000ull) return false;
  for (const auto& w : debug_.watches)
    if (w.address == address && w.length == length && w.kind == kind) return false;
  // Unicorn tests a hook's range against an access's first byte: start the
  // range early enough for a word access that ends inside it.
  const uint64_t begin = address >= 3 ? address - 3 : 0;
  const uint64_t end = static_cast<uint64_t>(address) + length - 1;
  // A watchpoint tells the instruction by the access's place in its block,
  // which the core's memory hook counts; code translated without that hook
  // would call no memory hook at all.  So it stays, and counts, while any
  // watchpoint is set.
  if (debug_.watches.empty()) gate_.count_every_access(true);
  CoreDebug::Watch w{address, length, kind, 0};
  if (uc_hook_add(uc_, &w.hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_debug_mem), this,
                  begin, end) != UC_ERR_OK) {
    if (debug_.watches.empty()) gate_.count_every_access(false);
    return false;
  }
  debug_.watches.push_back(w);
  return true;
}

bool CoreM0::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  for (auto it = debug_.watches.begin(); it != debug_.watches.end(); ++it) {
    if (it->address == address && it->length == length && it->kind == kind) {
      uc_hook_del(uc_, it->hook);
      debug_.watches.erase(it);
      if (debug_.watches.empty()) gate_.count_every_access(false);
      return true;
    }
  }
  return false;
}

void CoreM0::clear_debug_points() {
  while (!debug_.breakpoints.empty()) remove_breakpoint(debug_.breakpoints.begin()->first);
  while (!debug_.watches.empty()) {
    const CoreDebug::Watch w = debug_.watches.back();
    remove_watchpoint(w.address, w.length, w.kind);
  }
}

// --- the hooks -----------------------------------------------------------------------

const thumb::Insn* CoreM0::block_insn(uint32_t address) const {
  if (!cur_) return nullptr;
  for (const auto& i : cur_->insns)
    if (i.address == address) return &i;
  return nullptr;
}

// The first instruction after a resume is the one the core stopped before:
// its own breakpoint or watchpoint has been reported already.  (Instructions
// retired before it, counted as the block hook counts them, tell that it is
// the first; an exception entered on the way makes the handler's code come
// first instead.)
bool CoreM0::debug_skips(const thumb::Insn* insn, uint32_t address, bool watch) const {
  if (!debug_.skip_armed || !cur_ || !insn || address != debug_.skip_pc) return false;
  if (watch && !debug_.skip_watch) return false;
  uint64_t after = 0;  // instructions of the block from this one on, counted already
  bool seen = false;
  for (const auto& i : cur_->insns) {
    if (&i == insn) seen = true;
    if (seen) ++after;
  }
  return clock_.instructions() - after == debug_.skip_at;
}

void CoreM0::debug_stop_before(DebugStop stop, const thumb::Insn* insn) {
  if (insn) unwind_block_after(insn, true);
  debug_.stop = std::move(stop);
  debug_.stopped = true;
  stop_at(Stop::Debug, debug_.stop.pc);
}

void CoreM0::hook_debug_code(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  const uint32_t a = static_cast<uint32_t>(address);
  // A step ends before the next instruction as a step (its own hook).
  if (c->stop_ != Stop::None || c->debug_.step_hook || !c->debug_.breakpoints.count(a)) return;
  const thumb::Insn* insn = c->block_insn(a);
  if (c->debug_skips(insn, a, false)) return;
  DebugStop s;
  s.kind = DebugStop::Kind::Breakpoint;
  s.pc = a;
  c->debug_stop_before(std::move(s), insn);
}

void CoreM0::hook_debug_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  if (c->stop_ != Stop::None || !c->running_) return;
  const uint32_t a = static_cast<uint32_t>(address);
  const uint32_t n = static_cast<uint32_t>(size);
  const bool write = type == UC_MEM_WRITE;
  const CoreDebug::Watch* hit = nullptr;
  for (const auto& w : c->debug_.watches)
    if (watches_for(w.kind, write) && overlaps(a, n, w.address, w.length)) {
      hit = &w;
      break;
    }
  if (!hit) return;
  // The instruction making the access: by its place among the block's
  // accesses (counted by the alignment check's hook or the watchpoints' own,
  // this one included).
  PendingFault probe;
  probe.address = a;
  probe.access = c->gate_.counted() - 1;
  probe.kind = FaultKind::Unmapped;
  const thumb::Insn* insn = c->faulting_insn(probe);
  if (insn && c->debug_skips(insn, insn->address, true)) return;

  DebugStop s;
  s.kind = DebugStop::Kind::Watchpoint;
  s.data_address = std::max(a, hit->address);
  s.watch = hit->kind;
  if (!insn) {
    // Not known which: the access goes ahead and the core stops after the block.
    c->debug_.late = std::move(s);
    c->stop_request_ = true;
    return;
  }
  // The store is made once this hook returns; the bytes it overwrites are
  // put back when the run ends (a load stops before its register is written).
  if (write) {
    if (uint8_t* p = c->bus_.host_ptr(a, n)) {
      std::memcpy(c->undo_bytes_, p, n);
      c->undo_address_ = a;
      c->undo_size_ = n;
    }
  }
  s.pc = insn->address;
  c->debug_stop_before(std::move(s), insn);
}

// During a step: the first call is the stepped instruction, the second the
// one after it in the same block, which does not run.  (The next block is
// stopped before by the step's deadline of one cycle.)
void CoreM0::hook_debug_step(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  if (c->stop_ != Stop::None) return;
  if (!c->debug_.step_began) {
    c->debug_.step_began = true;
    return;
  }
  const uint32_t a = static_cast<uint32_t>(address);
  if (const thumb::Insn* insn = c->block_insn(a)) c->unwind_block_after(insn, true);
  c->stop_at(Stop::Deadline, a);
}

// --- stopping and resuming ---------------------------------------------------------------

bool CoreM0::debug_hold_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                              std::optional<uint32_t> address) {
  if (!debug_.halt_on_fault || debug_.releasing) return false;
  set_reg(15, pc);
  DebugStop s;
  s.pc = pc;
  s.cause = cause;
  if (cause == kBkptCause) {
    // With a debugger attached BKPT halts the core; it stays at the BKPT.
    s.kind = DebugStop::Kind::Bkpt;
    debug_.held.reset();
  } else {
    s.kind = DebugStop::Kind::Fault;
    debug_.held = CoreDebug::HeldFault{pc, return_address, cause, address};
  }
  debug_.stop = std::move(s);
  debug_.stopped = true;
  stop_ = Stop::Debug;
  return true;
}

void CoreM0::debug_resume() {
  debug_.skip_watch = debug_.stop.kind == DebugStop::Kind::Watchpoint;
  debug_.stopped = false;
  debug_.stop = DebugStop{};
  debug_.late.reset();
  debug_.skip_armed = true;
  debug_.skip_at = clock_.instructions();
  debug_.skip_pc = reg(15);
  if (debug_.held) {
    const CoreDebug::HeldFault f = *debug_.held;
    debug_.held.reset();
    debug_.releasing = true;
    take_fault(f.pc, f.return_address, f.cause, f.address);
    debug_.releasing = false;
  }
}

// Stopped where the core stands, for `stop` (its pc filled in).
void CoreM0::debug_stop_here(DebugStop stop) {
  stop.pc = reg(15);
  debug_.stop = std::move(stop);
  debug_.stopped = true;
}

// Whether a pass made on the host could miss what a debugger waits for: a
// breakpoint, a watched access, the end of a step.  (A halt asked for, a
// late stop and a held fault stop the run anyway.)
bool CoreM0::debug_watching() const {
  return !debug_.breakpoints.empty() || !debug_.watches.empty() || debug_.step_hook;
}

bool CoreM0::debug_stop_due() {
  if (debug_.late) {
    debug_stop_here(std::move(*debug_.late));
    debug_.late.reset();
  }
  if (debug_.halt_requested) {
    debug_.halt_requested = false;
    if (!debug_.stopped) debug_stop_here(kind_only(DebugStop::Kind::Halt));
  }
  return debug_.stopped;
}

void CoreM0::debug_reset() {
  debug_.stopped = false;
  debug_.stop = DebugStop{};
  debug_.held.reset();
  debug_.late.reset();
  debug_.halt_requested = false;
  debug_.skip_armed = false;
}

void CoreM0::request_halt() {
  settle();
  debug_.halt_requested = true;
  if (running_)
    stop_request_ = true;  // the block hook stops at the next block
  else
    debug_stop_due();
}

// --- stepping --------------------------------------------------------------------------------

StopReason CoreM0::step_stopped() {
  ctx_.set_now(now());
  if (exceptions_.halted()) return StopReason::Fault;
  if (!debug_.stopped) debug_stop_here(kind_only(DebugStop::Kind::Step));
  return StopReason::Debug;
}

StopReason CoreM0::step() {
  if (std::exchange(step_after_record_, false)) return finish_step();
  settle();
  replay_.touched();
  const bool had_fault = debug_.held.has_value();
  if (debug_.stopped) debug_resume();
  debug_.stopped = false;
  if (exceptions_.halted()) return StopReason::Fault;
  if (had_fault) return step_stopped();  // the HardFault's entry was the step

  run_events();
  // An exception waiting to preempt comes first: its entry is the step.
  if (exceptions_.deliverable() != 0) {
    deliver_exceptions();
    return step_stopped();
  }
  if (exceptions_.sleeping()) {  // asleep: the step lasts until the next event wakes the core
    const Time t = ctx_.events.next_time();
    if (t != kNever) {
      clock_.skip_to(clock_.cycle_at(t));
      run_events();
      if (exceptions_.system_control().highest_pending() != 0) exceptions_.set_sleeping(false);
      deliver_exceptions();
    }
    return step_stopped();
  }

  // One instruction: a deadline one cycle on stops the core at the next
  // block, the step hook within this one.
  begin_emulation();
  limit_time_ = now() + 1;
  update_deadline();
  clock_.force_deadline(clock_.cycles() + 1);
  const uint32_t pc = reg(15);
  debug_.step_began = false;
  uc_hook_add(uc_, &debug_.step_hook, UC_HOOK_CODE, reinterpret_cast<void*>(hook_debug_step), this, 1, 0);
  uc_ctl_remove_cache(uc_, pc, static_cast<uint64_t>(pc) + 2);
  running_ = true;
  const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, 0);
  running_ = false;
  uc_hook_del(uc_, debug_.step_hook);
  debug_.step_hook = 0;
  uc_ctl_remove_cache(uc_, pc, static_cast<uint64_t>(pc) + 2);
  finish_run(err);
  if (exceptions_.has_records()) {  // its report goes out first
    step_after_record_ = true;
    return StopReason::FaultRecorded;
  }
  return finish_step();
}

StopReason CoreM0::finish_step() {
  debug_stop_due();
  if (!debug_.stopped) run_events();  // what fell due during the instruction
  return step_stopped();
}

}  // namespace sim
