// The core as its parts' coordinator; see core_m0.h.
#include "arch/core_m0.h"

#include "arch/unicorn_store_path.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Unicorn's exception numbers raised through UC_HOOK_INTR on this core.
constexpr uint32_t kIntrUdef = 1, kIntrSwi = 2, kIntrBkpt = 7, kIntrExceptionExit = 8, kIntrInvState = 18;

std::string hex_cause(const char* what, uint32_t address) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s at 0x%08X", what, address);
  return buf;
}

// Unicorn's Cortex-M0 model, before anything else of the core is made.
uc_engine* open_engine() {
  unicorn_store_path::prepare();
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK)
    throw std::runtime_error("unicorn: cannot open an Arm M-profile engine");
  if (uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0) != UC_ERR_OK) {
    uc_close(uc);
    throw std::runtime_error("unicorn: no Cortex-M0 model");
  }
  return uc;
}

}  // namespace

CoreM0::CoreM0(Context& ctx, bool check_alignment)
    : ctx_(ctx),
      uc_(open_engine()),
      regs_(uc_),
      exceptions_(ctx, clock_, bus_, regs_),
      bus_(ctx, exceptions_.system_control()),
      gate_(uc_, check_alignment, clock_, bus_, regs_, hook_mem, this),
      blocks_(bus_, gate_),
      idle_(regs_),
      landing_(uc_, hook_land, this),
      debug_(uc_, bus_, gate_, CoreDebug::Hooks{hook_debug_code, hook_debug_mem, this}),
      replay_(*this) {
  // The core re-anchors its clock before anything else hears of a change.
  ctx_.on_clock_change([this] { clock_changed(); });

  bool ok = uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, bus_.flash()) == UC_ERR_OK &&
            uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, bus_.ram()) == UC_ERR_OK &&
            uc_mmio_map(uc_, kPeriphBase, kPeriphSize, mmio_read, this, mmio_write, this) == UC_ERR_OK &&
            uc_mmio_map(uc_, kPpbBase, kPpbSize, ppb_read, this, ppb_write, this) == UC_ERR_OK;
  uc_hook h;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_intr), this, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(hook_bad), this, 1,
                         0) == UC_ERR_OK;
  if (!ok) throw std::runtime_error("unicorn: cannot set up the board's memory map and hooks");
}

CoreM0::~CoreM0() {
  if (uc_) uc_close(uc_);
}

// --- memory ----------------------------------------------------------------------

uint8_t* CoreM0::host_ptr(uint32_t address, size_t n) {
  uint8_t* p = bus_.host_ptr(address, n);
  if (p) settle();
  return p;
}

const uint8_t* CoreM0::host_ptr(uint32_t address, size_t n) const {
  return const_cast<CoreM0*>(this)->host_ptr(address, n);
}

void CoreM0::invalidate_code(uint32_t address, uint32_t length) {
  settle();
  replay_.touched();
  // A loop the core waits in may read what changed: it is looked at again
  // (a new state epoch), and its last pass is not made again on the host.
  ctx_.state_changed();
  idle_.forget_pass();
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + length);
  blocks_.forget(address, length);
}

// --- time ---------------------------------------------------------------------------

void CoreM0::clock_changed() {
  clock_.clock_changed(ctx_.mclk_hz());
  exceptions_.system_control().clock_changed();
  if (running_) update_deadline();
}

void CoreM0::update_deadline() { clock_.update_deadline(ctx_.events.next_time(), limit_time_); }

void CoreM0::run_events() {
  const Time t = now();
  if (ctx_.events.next_time() <= t) {
    ctx_.events.run_due(t, [this](Time at) { ctx_.set_now(at); });
    ctx_.state_changed();
  }
  ctx_.set_now(t);
}

// --- registers ----------------------------------------------------------------------

uint32_t CoreM0::reg(int r) const { return settle(), regs_.reg(r); }

void CoreM0::set_reg(int r, uint32_t value) {
  settle();
  regs_.put(r, value);
  forget_idle();
}

uint32_t CoreM0::xpsr() const { return settle(), regs_.xpsr(); }
uint32_t CoreM0::primask() const { return settle(), regs_.primask(); }
uint32_t CoreM0::msp() const { return settle(), regs_.read(UC_ARM_REG_MSP); }
uint32_t CoreM0::psp() const { return settle(), regs_.read(UC_ARM_REG_PSP); }
uint32_t CoreM0::control() const { return settle(), exceptions_.control(); }

// A register the host writes: the core is brought to where the board
// stands first, and a loop it waits in is looked at again.
void CoreM0::host_write(int id, uint32_t value) {
  settle();
  regs_.write(id, value);
  forget_idle();
}

void CoreM0::set_primask(uint32_t value) { host_write(UC_ARM_REG_PRIMASK, value & 1u); }
void CoreM0::set_msp(uint32_t value) { host_write(UC_ARM_REG_MSP, value & ~3u); }
void CoreM0::set_psp(uint32_t value) { host_write(UC_ARM_REG_PSP, value & ~3u); }

void CoreM0::set_control(uint32_t value) {
  settle();
  exceptions_.set_control(value);
  forget_idle();
}

void CoreM0::set_xpsr_flags(uint32_t value) {
  host_write(UC_ARM_REG_XPSR, (regs_.xpsr() & ~kXpsrFlags) | (value & kXpsrFlags));  // T and the exception stay
}

// --- reset ---------------------------------------------------------------------------

void CoreM0::reset() {
  const BlockCounts::At before = counted_at();
  replay_.stop();
  after_record_ = step_after_record_ = false;
  call_.reset();
  trap_armed_ = false;
  // New memory contents: forget the code translated from the old.  (Removing
  // the two ranges is much cheaper than flushing the whole translation
  // cache, which clears Unicorn's entire code buffer.)
  uc_ctl_remove_cache(uc_, kFlashBase, static_cast<uint64_t>(kFlashBase) + kFlashSize);
  uc_ctl_remove_cache(uc_, kRamBase, static_cast<uint64_t>(kRamBase) + kRamSize);
  gate_.reset();
  landing_.reset();
  forget_idle();
  blocks_.clear();
  clock_.reset(ctx_.mclk_hz());
  wall_seconds_ = 0;
  exceptions_.reset();
  stop_ = Stop::None;
  bus_.reset();
  debug_.reset();
  mid_block_ = resume_mid_ = false;
  cur_natural_ = true;
  natural_ = nullptr;

  // Thread mode on the main stack, SP from word 0 and PC from word 1 of the
  // vector table; EPSR.T from bit 0 of the reset vector.
  const uint32_t sp = bus_.flash_word(kImageBase), pc = bus_.flash_word(kImageBase + 4);
  exceptions_.set_mode((pc & 1u) ? kXpsrThumb : 0, 0, sp & ~3u, 0);
  regs_.write(UC_ARM_REG_PRIMASK, 0);
  for (int r = 0; r <= 12; ++r) regs_.write(uc_reg_id(r), 0);
  regs_.write(UC_ARM_REG_LR, 0xFFFFFFFF);
  regs_.write(UC_ARM_REG_PC, pc);
  if (counts_) counts_->restart(before, counted_at());
}

void CoreM0::set_block_counts(BlockCounts* counts) {
  settle();
  settle_counts();
  blocks_.forget_count_slots();
  counts_ = counts;
  fast_block_ = nullptr;
  if (counts_) counts_->attach(counted_at());
}

// --- blocks ----------------------------------------------------------------------------

void CoreM0::stop(Stop why) {
  stop_ = why;
  fast_block_ = nullptr;
  uc_emu_stop(uc_);
}

// Unicorn leaves the PC where it last wrote it back when it stops at the
// start of a block that was entered by a direct jump from the one before
// while any code hook exists (the breakpoint's): that can be the start of an
// earlier block, which would then run twice.  So the core says where it goes
// on itself.
void CoreM0::stop_at(Stop why, uint32_t pc) {
  resume_pc_ = pc;
  stop(why);
}

// Called at the start of every translated block, so kept short for the
// common case: a block seen before (the same one again in a loop), nothing
// pending, no memory hook needed.
void CoreM0::on_block(uint32_t address, uint32_t size) {
  fast_block_ = nullptr;
  if (exceptions_.control_written()) exceptions_.settle_control();
  if (stop_ != Stop::None) {
    uc_emu_stop(uc_);
    return;
  }
  // Going on from inside a block: its rest (`remainder`) runs first, as
  // part of the block a stop cut, which the idle watch and the block
  // before the next one see whole; at the boundary after it, an exception
  // that became deliverable meanwhile is taken, as the block's end would
  // have taken it.
  const bool remainder = std::exchange(resume_mid_, false);
  if (!remainder) {
    if (!cur_natural_ && natural_) last_block_ = cur_ = natural_;
    idle_.block_starts(cur_, address);  // a watched pass has ended: back at the loop's start, or elsewhere
  }
  // The previous block's conditional branch fell through: 1 cycle, not 3.
  clock_.enter(address);
  cur_natural_ = !remainder;
  if (!remainder && mid_block_) {
    mid_block_ = false;
    if (exceptions_.deliverable() != 0) return stop_at(Stop::Request, address);
  }
  if (trap_armed_ && address == kReturnTrap && exceptions_.ipsr() == 0) return stop_at(Stop::Trap, address);
  if (clock_.due() && !run_events_in_emulation()) return stop_at(Stop::Deadline, address);
  if (stop_request_) return stop_at(Stop::Request, address);
  if (size == 0) return;
  Block* b = last_block_ && last_block_->address == address && last_block_->size == size && last_block_->code.empty()
                 ? const_cast<Block*>(last_block_)
                 : blocks_.lookup(address, size);
  if (clock_.crosses_pend(b->cycles) && lands_inside(*b)) return;
  // The memory hook may have to come or go before this block (core_alignment.h).
  if (gate_.judging() && !gate_.admit(b->proof, address, size, last_block_ == b)) return stop_at(Stop::Hook, address);
  if (b->attention | barrier_on_) [[unlikely]] {
    if ((b->attention & Block::kWatch) && check_loop(*b)) return;
    if (barrier_on_ && clock_.instructions() + b->count > *barrier_ && barrier_stops(*b)) return;
    // CPSIE or MSR may unmask an exception that is waiting: deliver it after this block.
    if ((b->attention & Block::kSystem) && exceptions_.system_control().highest_pending() != 0) request_stop();
    exceptions_.note_control_write((b->attention & Block::kWritesControl) != 0);
  }
  gate_.note_ran(b->proof, address, size);
  idle_.count_pass(b);
  if (counts_) [[unlikely]]
    counts_->block(*b, bus_, counted_at());
  last_block_ = cur_ = b;
  clock_.count(*b);
  gate_.begin_block();
  // Its next pass, straight after this one, needs only counting when it is
  // a loop in flash without the idle watch that is proven for all its
  // passes (or the check is off).
  if (b->may_be_fast && !barrier_on_ && gate_.proven_for_every_pass(b->proof)) fast_block_ = b;
}

// The instruction count is reached within `b` (or before it): the core
// stops before the instruction that would pass it, with a code hook there
// (added now, and the block translated again with it).  False: the block
// runs, and the hook stops it.
bool CoreM0::barrier_stops(const Block& b) {
  const uint64_t k = *barrier_ - clock_.instructions();  // of b's instructions, these may run
  if (k == 0) {
    if (!cur_natural_) mid_block_ = true;  // (at the start of a block's rest: natural_ is that block)
    stop_at(Stop::Barrier, b.address);
    return true;
  }
  const uint32_t at = b.insns[k].address;
  if (barrier_hook_ && barrier_hook_at_ == at) return false;
  arm_barrier_hook(at);
  stop_at(Stop::Hook, b.address);
  return true;
}

void CoreM0::arm_barrier_hook(std::optional<uint32_t> address) {
  if (barrier_hook_) {
    uc_hook_del(uc_, barrier_hook_);
    uc_ctl_remove_cache(uc_, barrier_hook_at_, static_cast<uint64_t>(barrier_hook_at_) + 2);
    barrier_hook_ = 0;
  }
  if (!address) return;
  barrier_hook_at_ = *address;
  uc_hook_add(uc_, &barrier_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(hook_barrier), this, *address, *address);
  uc_ctl_remove_cache(uc_, *address, static_cast<uint64_t>(*address) + 2);
}

void CoreM0::hook_barrier(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  if (c->stop_ != Stop::None || !c->barrier_ || !c->cur_) return;
  const uint32_t a = static_cast<uint32_t>(address);
  if (c->land_here(a)) return;  // the exception's landing comes first, as for a breakpoint
  const thumb::Insn* insn = c->cur_->insn_at(a);
  if (!insn || c->retired_before(insn) != *c->barrier_) return;
  c->unwind_block_after(insn, true);
  c->note_stop_before(insn);
  c->stop_at(Stop::Barrier, a);
}

void CoreM0::set_instruction_stop(std::optional<uint64_t> n) {
  settle();
  barrier_ = n;
  barrier_on_ = n.has_value();
  if (!n) arm_barrier_hook(std::nullopt);
}

// The block hook.  The same loop block again, before the deadline and
// ending by the pend cycle, with nothing else to look at (on_block() said so
// when it let it run last): only the counting.  Anything that could change
// that clears fast_block_.
void CoreM0::hook_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  const Block* b = c->fast_block_;
  if (b && b->address == address && b->size == size && c->clock_.clear_for(b->cycles)) {
    if (c->counts_) [[unlikely]]
      c->counts_->again(*b, c->counted_at());
    c->clock_.count_again(*b);
    return;
  }
  if (c->plain_block(static_cast<uint32_t>(address), size)) return;
  c->on_block(static_cast<uint32_t>(address), size);
}

// What on_block() does for the common block, in short: flash code decoded
// before, with nothing in it to look at, starting before the deadline and
// ending by the pend cycle, while nothing of on_block()'s business is
// pending and the memory hook is not judged block by block (kept, counting
// every access, or no alignment check).  False, with nothing changed, for
// every other block.
bool CoreM0::plain_block(uint32_t address, uint32_t size) {
  if (!CoreBus::in_flash(address)) return false;
  Block* b = blocks_.flash_block(address);
  if (!b || b->size != size || b->attention != 0) return false;
  // (One test of all the flags, without a branch for each.)
  if (exceptions_.control_written() | (stop_ != Stop::None) | idle_.recording() | stop_request_ | trap_armed_ |
      gate_.judges_blocks() | mid_block_ | barrier_on_)
    return false;
  if (!clock_.clear_for(clock_.cycles_entering(address), b->cycles)) return false;
  clock_.enter(address);
  if (counts_) [[unlikely]]
    counts_->block(*b, bus_, counted_at());
  clock_.count(*b);
  last_block_ = cur_ = b;
  gate_.begin_block();
  fast_block_ = b->may_be_fast && !gate_.checking() ? b : nullptr;
  return true;
}

// A block that branches to itself: in a handler without a way out it is the
// end of the firmware; otherwise, entered again with the same registers and
// nothing changed outside, it is idle until the next event.
bool CoreM0::check_loop(const Block& b) {
  if (b.uncond_loop && exceptions_.ipsr() != 0) {
    exceptions_.found_stuck(b.address);
    stop_at(Stop::Stuck, b.address);
    return true;
  }
  const std::optional<bool> same_regs = idle_.compare(b, last_block_);
  return same_regs && idle_pass(b, *same_regs);
}

// The watched loop is about to start a pass, with the registers of its
// last one or not.  True where the block hook stops the core before it.
bool CoreM0::idle_pass(const Block& b, bool same_regs) {
  for (;;) {
    const bool same_state = same_regs && (idle_.unchanged_since(ctx_.state_epoch()) || repeat_idle_pass(b));
    if (!same_state) {  // the pass runs in Unicorn, watched: unless an instruction count stops it first
      // From where time went and the events left the loop, the exception
      // may land inside this pass (on the first turn on_block() has looked).
      if (clock_.crosses_pend(b.cycles) && lands_inside(b)) return true;
      if (barrier_on_ && clock_.instructions() + b.count > *barrier_ && barrier_stops(b)) return true;
      idle_.watch_pass(ctx_.state_epoch());
      return false;
    }
    // Nothing it can see has changed: it repeats itself until the next event.
    if (clock_.has_deadline()) clock_.skip_to(clock_.deadline());
    if (!run_events_in_emulation()) {
      stop_at(Stop::Deadline, b.address);
      return true;
    }
    // The events ran here: the loop starts its next pass with the same
    // registers, the peripherals changed or not (unless a listener made
    // the core forget the watch, by writing a register, say).
    same_regs = idle_.watching(b);
  }
}

// After an event: the last pass from these registers, made again without
// Unicorn where it would do exactly what it did (it ran to its end, made
// at most one peripheral access, a read that would give the same value,
// and ends before the next event).  Its read is made at its cycle, as the
// core's; its cycles and instructions are counted.  The core then stands
// at the loop's start again, with the state epoch that the read left.
bool CoreM0::repeat_idle_pass(const Block& b) {
  const IdleSkip::Pass* pass = idle_.repeatable(b);
  if (!events_in_emulation_now_ || !pass || clock_.cycles() + b.cycles >= clock_.deadline() || debug_.watching() ||
      (barrier_on_ && clock_.instructions() + b.count > *barrier_))
    return false;
  const IdleSkip::Pass& p = *pass;
  if (p.accesses == 1) {
    const uint64_t at = clock_.cycles() + p.offset;
    clock_.begin_access(at);  // peeked at the read's own cycle
    ctx_.set_now(clock_.time_of_cycle(at));
    const bool same = bus_.peek(p.address, p.size) == p.value && !bus_.read_changes_alone(p.address);
    clock_.end_access();
    ctx_.set_now(now());
    if (!same) return false;
    if (bus_.logging() || ctx_.trace.enabled(TraceCat::Mmio) || !bus_.read_is_pure(p.address)) {
      access_insn_ = nullptr;
      access_at(at, p.pc, p.address, p.size, false, 0);
    }
  }
  idle_.repeated(ctx_.state_epoch());
  if (counts_) counts_->block(b, bus_, counted_at());
  clock_.add(b.cycles, b.count);
  return true;
}

// At a block boundary where the next event is due: runs the events due now
// there, as the run loop would after stopping the emulation.  True when the
// emulation may go on with the block: the run does not end here, and no
// exception has become deliverable.
bool CoreM0::run_events_in_emulation() {
  if (!events_in_emulation_now_) return false;
  const Time t = now();
  if (t >= limit_time_ || ctx_.events.next_time() > t) return false;
  run_events();
  if (exceptions_.halted() || stop_ != Stop::None || stop_request_ || (done_ && (*done_)())) return false;
  if (exceptions_.deliverable() != 0) return false;
  update_deadline();
  return !clock_.due();
}

// The block about to start, at the clock's cycle, runs past the pend cycle
// (SysTick's zero crossing with TICKINT).  Where SysTick would preempt, it is
// taken at the first instruction boundary at or after that cycle: inside
// the block unless that is the block's end.  The core stops before the
// block to put the landing's hook there, or lets the block run when the
// hook is there already.
bool CoreM0::lands_inside(const Block& b) {
  // A pend cycle reached is the deadline's business.  A step lands it too
  // (it is a run to one more instruction): the step ends there, and the
  // next one is the exception's entry.
  if (clock_.pend() <= clock_.cycles()) return false;
  const thumb::Insn* at = b.insn_from_cycle(clock_.pend() - clock_.cycles());
  if (!at || landing_.armed_at(b, *at) || !exceptions_.would_preempt(exc::kSysTick)) return false;
  landing_.plan(b, *at);
  stop_at(Stop::Land, b.address);
  return true;
}

// The landing's instruction is reached: the block stops before it, its
// cycles from there on go back, and the run loop takes the exception there.
// It comes before a breakpoint on the same instruction, as the chip takes
// the exception before the instruction that would hit the breakpoint.
bool CoreM0::land_here(uint32_t address) {
  if (stop_ != Stop::None || !landing_.lands_at(cur_, address)) return false;
  unwind_block_after(cur_->insn_at(address), true);
  mid_block_ = false;  // (in a block's rest too) the exception is taken here, as a run nobody stopped takes it
  stop_at(Stop::Deadline, address);
  return true;
}

void CoreM0::hook_land(uc_engine*, uint64_t address, uint32_t, void* self) {
  static_cast<CoreM0*>(self)->land_here(static_cast<uint32_t>(address));
}

void CoreM0::forget_idle() {
  replay_.touched();
  idle_.forget();
  last_block_ = nullptr;
  natural_ = nullptr;
  gate_.forget_loop();
  fast_block_ = nullptr;
}

void CoreM0::hook_code(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  if (c->stop_ != Stop::None || c->land_here(static_cast<uint32_t>(address))) return;
  if (!c->breakpoint_ || static_cast<uint32_t>(address) != *c->breakpoint_) return;
  if (c->breakpoint_skip_) {
    c->breakpoint_skip_ = false;
    return;
  }
  const thumb::Insn* insn = c->cur_ ? c->cur_->insn_at(static_cast<uint32_t>(address)) : nullptr;
  if (c->cur_) c->unwind_block_after(insn, true);
  c->note_stop_before(insn);
  c->stop_at(Stop::Breakpoint, static_cast<uint32_t>(address));
}

void CoreM0::hook_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  c->gate_.count_access();
  const uint32_t a = static_cast<uint32_t>(address);
  if (!c->gate_.checking() || (a & static_cast<uint32_t>(size - 1)) == 0) return;
  // Peripherals too: Unicorn splits an unaligned access to I/O memory into
  // aligned pieces before the bus sees it.
  const bool write = type == UC_MEM_WRITE;
  if (write) c->keep_undo(a, static_cast<uint32_t>(size));  // the store goes ahead after this hook
  c->mem_fault(FaultKind::Unaligned, a, write, c->gate_.counted() - 1, "unaligned access");
}

bool CoreM0::hook_bad(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  const uint32_t a = static_cast<uint32_t>(address);
  PendingFault f;
  f.address = a;
  // The index of the faulting access within the block: counted by the memory
  // hook (which has seen a write to flash, not an unmapped access), or the
  // one access a proven block left open.
  const auto index = [c](bool counted) { return c->gate_.refused_index(counted); };
  switch (type) {
    case UC_MEM_READ_UNMAPPED: f = {FaultKind::Unmapped, a, index(false), false, hex_cause("unmapped read", a)}; break;
    case UC_MEM_WRITE_UNMAPPED:  // Unicorn calls the write hook first, for unmapped stores too
      f = {FaultKind::Unmapped, a, index(true), true, hex_cause("unmapped write", a)};
      break;
    case UC_MEM_WRITE_PROT: f = {FaultKind::FlashWrite, a, index(true), true, hex_cause("write to flash", a)}; break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      f = {FaultKind::Insn, a, -1, false, hex_cause("instruction fetch from a non-executable address", a)};
      break;
    default: f = {FaultKind::Unmapped, a, -1, false, hex_cause("bus error", a)}; break;
  }
  c->pending_fault_ = f;
  c->stop_ = Stop::Fault;
  c->fast_block_ = nullptr;
  return false;
}

void CoreM0::hook_intr(uc_engine*, uint32_t number, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  const uint32_t pc = c->reg(15);
  c->intr_pc_ = pc;
  switch (number) {
    case kIntrExceptionExit:
      c->exc_return_ = pc | 1u;
      c->stop(Stop::ExcReturn);
      return;
    case kIntrSwi: c->stop(Stop::Svc); return;
    case kIntrBkpt: c->pending_fault_ = {FaultKind::Insn, pc, -1, false, "breakpoint instruction"}; break;
    case kIntrUdef: c->pending_fault_ = {FaultKind::Insn, pc, -1, false, "undefined instruction"}; break;
    case kIntrInvState:
      c->pending_fault_ = {FaultKind::Insn, pc, -1, false, "invalid state (branch to an even address)"};
      break;
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "core exception %u", number);
      c->pending_fault_ = {FaultKind::Insn, pc, -1, false, buf};
      break;
    }
  }
  c->stop(Stop::Fault);
}

// A store about to happen that must not have: the bytes it overwrites,
// put back when the emulation stops.
void CoreM0::keep_undo(uint32_t address, uint32_t n) {
  if (uint8_t* p = bus_.host_ptr(address, n)) {
    std::memcpy(undo_bytes_, p, n);
    undo_address_ = address;
    undo_size_ = n;
  }
}

void CoreM0::mem_fault(FaultKind kind, uint32_t address, bool write, int access_index, std::string cause) {
  if (!running_) {  // a host access through the API: reported, not a fault of the core
    ctx_.guest_error("bus: host %s at 0x%08X refused (%s)", write ? "write" : "read", address, cause.c_str());
    return;
  }
  pending_fault_ = {kind, address, access_index, write, std::move(cause)};
  stop(Stop::Fault);
}

// --- the bus ----------------------------------------------------------------------------

uint64_t CoreM0::mmio_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  return static_cast<CoreM0*>(self)->access(kPeriphBase + static_cast<uint32_t>(offset), size, false, 0);
}
void CoreM0::mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  static_cast<CoreM0*>(self)->access(kPeriphBase + static_cast<uint32_t>(offset), size, true,
                                     static_cast<uint32_t>(value));
}
uint64_t CoreM0::ppb_read(uc_engine*, uint64_t offset, unsigned size, void* self) {
  return static_cast<CoreM0*>(self)->access(kPpbBase + static_cast<uint32_t>(offset), size, false, 0);
}
void CoreM0::ppb_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
  static_cast<CoreM0*>(self)->access(kPpbBase + static_cast<uint32_t>(offset), size, true,
                                     static_cast<uint32_t>(value));
}

uint32_t CoreM0::bus_read(uint32_t address, unsigned size) { return access(address, size, false, 0); }
void CoreM0::bus_write(uint32_t address, uint32_t value, unsigned size) { access(address, size, true, value); }

uint32_t CoreM0::access(uint32_t address, unsigned size, bool write, uint32_t value) {
  // The faulting access, or one a watchpoint stopped before, does not happen.
  if (running_ && (pending_fault_.kind != FaultKind::None || stop_ == Stop::Debug)) return 0;
  // The cycle of the instruction making the access, within the current block.
  const uint64_t cycles = clock_.cycles();
  uint64_t cycle = cycles;
  uint32_t pc = 0;
  if (running_ && cur_) {
    const thumb::Insn* insn = nullptr;
    uint64_t before = 0;
    int seen = 0;
    // Without the memory hook nothing counts the accesses: the one the
    // block's proof left open is the only one that reaches the bus.
    const int index = gate_.access_index();
    for (const auto& i : cur_->insns) {
      if (i.accesses > 0 && (index < 0 || index < seen + i.accesses)) {
        insn = &i;
        break;
      }
      seen += i.accesses;
      before += i.cycles;
    }
    access_insn_ = insn;
    if (insn) {
      cycle = cycles - cur_->cycles + before;  // the count is the block's end until the next block
      pc = insn->address;
    } else {
      cycle = cycles - cur_->cycles;
      pc = cur_->address;
    }
  } else {
    access_insn_ = nullptr;
    pc = reg(15);
  }
  bool watched = false;
  if (running_ && cur_) {
    // In the rest of a block a stop cut, the access is the whole block's.
    const Block* whole = cur_natural_ || !natural_ ? cur_ : natural_;
    uint64_t offset = cycle - (cycles - cur_->cycles);
    if (whole != cur_)
      for (const auto& i : whole->insns) {
        if (i.address >= cur_->address) break;
        offset += i.cycles;
      }
    watched = idle_.note_access(whole, address, size, write, pc, static_cast<uint32_t>(offset));
  }
  const uint32_t result = access_at(cycle, pc, address, size, write, value);
  if (watched) idle_.note_value(result);
  return result;
}

uint32_t CoreM0::access_at(uint64_t cycle, uint32_t pc, uint32_t address, unsigned size, bool write, uint32_t value) {
  replay_.met_outside();
  clock_.begin_access(cycle);
  const Time t = clock_.time_of_cycle(cycle);
  // Events due by the access have happened when it is made.
  if (ctx_.events.next_time() <= t) {
    ctx_.events.run_due(t, [this](Time at) { ctx_.set_now(at); });
    ctx_.state_changed();
    request_stop();
  }
  ctx_.set_now(t);
  const CoreBus::Result r = bus_.dispatch(address, size, write, value);
  if (r.refused != CoreBus::Refusal::None) {
    mem_fault(r.refused == CoreBus::Refusal::Unaligned ? FaultKind::Unaligned : FaultKind::ScsWidth, address, write,
              gate_.counted() - 1, r.cause);
    idle_.spoil();  // a pass that faults is no pass to make again
  } else {
    if (write) ctx_.state_changed();
    bus_.record(t, pc, address, write ? value : r.value, size, write);
  }
  if (r.scs_written) {
    // An exception this write made deliverable is taken right after the
    // store (the store has no other effect, so the instruction is done).
    // The core stops there too when the write moved the pend cycle before
    // the block's end, so that the rest of the block is looked at again.
    // Otherwise the block ends as it is.
    if (running_ && access_insn_ && access_insn_->kind == thumb::Kind::Store &&
        (exceptions_.deliverable() != 0 || clock_.pend() < clock_.cycles()))
      stop(Stop::AfterStore);
    else
      request_stop();
  }
  if (running_) update_deadline();
  clock_.end_access();
  return r.value;
}

// --- running -------------------------------------------------------------------------------

// Between emulations: the reason the run ends here, if it does (the events
// due now have run).  A fault's record ends it at once, before anything
// else can happen, so that its report goes out where the fault did.
inline std::optional<StopReason> CoreM0::run_ends(Time limit, const std::function<bool()>* done) {
  if (exceptions_.has_records()) {
    after_record_ = true;
    return StopReason::FaultRecorded;
  }
  run_events();
  if (exceptions_.halted()) return StopReason::Fault;
  if (debug_stop_due()) return StopReason::Debug;
  if (stop_ == Stop::Breakpoint) return StopReason::Breakpoint;
  if (stop_ == Stop::Barrier) return StopReason::TimeReached;
  if (strict_ && clock_.instructions() >= *barrier_) return StopReason::TimeReached;  // a step's instruction is done
  if (stop_ == Stop::Trap) return StopReason::Returned;
  if (done && (*done)()) return StopReason::Condition;
  if (now() >= limit) return StopReason::TimeReached;
  if (debug_stop_due()) return StopReason::Debug;  // a halt the condition asked for
  return std::nullopt;
}

StopReason CoreM0::run(Time limit, const std::function<bool()>* done, std::optional<uint32_t> breakpoint,
                       bool poll_done) {
  const auto wall0 = std::chrono::steady_clock::now();
  struct InRun {
    bool& flag;
    bool was;
    CoreM0& core;
    InRun(bool& f, CoreM0& c) : flag(f), was(f), core(c) { flag = true; }
    ~InRun() {
      flag = was;
      // Trace lines owed up to where the run ends; after a fault's record,
      // once its report has gone out.
      if (!core.exceptions_.has_records()) core.ctx_.trace.catch_up(core.now());
    }
  } in_run(in_run_, *this);
  replay_.touched();
  if (replay_.active()) {
    if (!done && !breakpoint && !debug_.watching() && !debug_.stopped() && !barrier_on_) return replay_.run(limit);
    replay_.settle();
  }
  if (debug_.stopped()) debug_resume();
  stop_ = Stop::None;
  arm_breakpoint(breakpoint);
  // Going on after a fault's record, the run is the one it stopped.
  bool first = !std::exchange(after_record_, false);
  done_ = done;
  events_in_emulation_now_ = events_in_emulation_ && !breakpoint_;
  std::optional<StopReason> result;
  while (!(result = run_ends(limit, done))) {
    // Inside a block, an exception waits for its end.  A step ends at an
    // exception's entry.
    if (!mid_block_ && deliver_exceptions() && strict_) {
      result = StopReason::TimeReached;
      break;
    }
    if (exceptions_.halted()) continue;
    if (!regs_.thumb()) {  // EPSR.T clear: the next instruction faults (INVSTATE) before it runs
      const uint32_t pc = regs_.reg(15);
      take_fault(pc, pc, std::string("invalid state (") + exceptions_.thumb_clear_cause() + ")");
      continue;
    }
    limit_time_ = limit;
    if (done && poll_done) limit_time_ = std::min(limit_time_, now() + kPicosPerMilli);
    update_deadline();
    if (clock_.deadline() <= clock_.cycles()) clock_.force_deadline(clock_.cycles() + 1);
    if (exceptions_.sleeping()) {
      if (exceptions_.system_control().highest_pending() != 0)
        exceptions_.set_sleeping(false);
      else if (clock_.has_deadline())  // asleep until the next event
        clock_.skip_to(clock_.deadline());
      continue;
    }
    if (first && breakpoint_) breakpoint_skip_ = regs_.reg(15) == *breakpoint_;
    first = false;
    begin_emulation();
    // A deleted hook goes only when a run ends: end this one at once.
    if (gate_.apply_change(last_block_)) stop_request_ = true;
    running_ = true;
    const uc_err err = uc_emu_start(uc_, regs_.reg(15) | 1u, 0, 0, 0);
    running_ = false;
    finish_run(err);
  }
  arm_breakpoint(std::nullopt);
  settle_counts();
  done_ = nullptr;
  events_in_emulation_now_ = false;
  ctx_.set_now(now());
  wall_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return *result;
}

// The run's own breakpoint (run_to): a code hook on its one address, for
// this run only.
void CoreM0::arm_breakpoint(std::optional<uint32_t> address) {
  if (breakpoint_) {
    uc_hook_del(uc_, code_hook_);
    uc_ctl_remove_cache(uc_, *breakpoint_, static_cast<uint64_t>(*breakpoint_) + 2);
  }
  breakpoint_ = address;
  if (breakpoint_) {
    uc_hook_add(uc_, &code_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, *breakpoint_, *breakpoint_);
    uc_ctl_remove_cache(uc_, *breakpoint_, static_cast<uint64_t>(*breakpoint_) + 2);
  }
}

// Before uc_emu_start: nothing of the last one's stop carries over.
// (The idle watch carries over: where the host stops a run must not change
// what the firmware executes.)
void CoreM0::begin_emulation() {
  stop_ = Stop::None;
  stop_request_ = false;
  fast_block_ = nullptr;
  clock_.no_fall_through();
  cur_ = nullptr;
  pending_fault_ = PendingFault{};
  undo_size_ = 0;
  resume_pc_.reset();
  resume_mid_ = mid_block_;
  if (!mid_block_) cur_natural_ = true;  // no block before this emulation's first one to make whole
}

void CoreM0::finish_run(uc_err err) {
  landing_.emulation_ended();
  if (exceptions_.control_written()) exceptions_.settle_control();
  // Stopped before an instruction that has not run (a block start, the
  // breakpoint): it runs next.
  if (resume_pc_) regs_.put(15, *resume_pc_);
  if (undo_size_) {  // an unaligned store that faulted has not happened
    if (uint8_t* p = bus_.host_ptr(undo_address_, undo_size_)) std::memcpy(p, undo_bytes_, undo_size_);
    undo_size_ = 0;
  }
  if (err == UC_ERR_INSN_INVALID) {
    // With EPSR.T clear (a BX, BLX or POP to an even address) Unicorn
    // refuses the first instruction at the target: that is INVSTATE.
    const uint32_t pc = reg(15);
    pending_fault_ = {FaultKind::Insn, pc, -1, false,
                      regs_.thumb() ? "undefined instruction" : "invalid state (branch to an even address)"};
  } else if (err != UC_ERR_OK && pending_fault_.kind == FaultKind::None) {
    const uint32_t pc = reg(15);
    pending_fault_ = {FaultKind::Insn, pc, -1, false, std::string("emulation error: ") + uc_strerror(err)};
  }
  if (pending_fault_.kind != FaultKind::None) {
    const PendingFault f = pending_fault_;
    pending_fault_ = PendingFault{};
    const thumb::Insn* insn = faulting_insn(f);
    uint32_t pc = insn ? insn->address : (f.kind == FaultKind::Insn ? f.address : (cur_ ? cur_->address : reg(15)));
    if (insn) unwind_block_after(insn, true);
    take_fault(pc, pc, f.cause, f.kind == FaultKind::Insn ? std::nullopt : std::optional<uint32_t>(f.address));
    return;
  }
  switch (stop_) {
    case Stop::AfterStore:  // Unicorn abandoned the store that we have made: go on after it
      mid_block_ = false;   // the exception it made deliverable is taken here, inside the block or not
      if (access_insn_) {
        regs_.put(15, access_insn_->address + access_insn_->length);
        unwind_block_after(access_insn_, false);
      }
      break;
    case Stop::ExcReturn:
      mid_block_ = false;  // the block ended in the return: the run goes on from there as from a boundary
      exception_return(exc_return_);
      break;
    case Stop::Land: landing_.arm(); break;  // the block runs again, to the landing's instruction
    case Stop::Svc: {
      mid_block_ = false;
      const uint32_t next = intr_pc_;
      const SystemControl& sc = exceptions_.system_control();
      if (sc.priority(exc::kSvc) < sc.execution_priority(regs_.primask())) {
        enter_exception(exc::kSvc, next);
      } else {
        take_fault(next - 2, next, "SVC at a priority that cannot take it");
      }
      break;
    }
    case Stop::None: {
      // Unicorn stopped by itself: WFI/WFE (sleep), or a branch to address 0.
      mid_block_ = false;
      const uint32_t pc = reg(15);
      if (pc == 0) {
        take_fault(0, 0, hex_cause("instruction fetch from a non-executable address", 0));
        break;
      }
      uint16_t hw = 0;
      if (const uint8_t* p = bus_.host_ptr(pc - 2, 2)) hw = static_cast<uint16_t>(p[0] | (p[1] << 8));
      if (thumb::decode(pc - 2, hw, 0).kind == thumb::Kind::Wfi) exceptions_.set_sleeping(true);
      break;
    }
    default: break;
  }
}

const thumb::Insn* CoreM0::faulting_insn(const PendingFault& f) const {
  if (!cur_) return nullptr;
  if (f.kind == FaultKind::Insn) {
    for (const auto& i : cur_->insns)
      if (i.address == f.address) return &i;
    return nullptr;
  }
  if (f.access >= 0) {
    int seen = 0;
    for (const auto& i : cur_->insns) {
      if (f.access < seen + i.accesses) return &i;
      seen += i.accesses;
    }
    return nullptr;
  }
  // No access count (alignment checks off): the first memory instruction
  // whose address, formed from the registers now, covers the faulting one.
  auto r = [this](int n) { return reg(n); };
  for (const auto& i : cur_->insns) {
    if (i.accesses == 0) continue;
    uint32_t lo = 0, span = static_cast<uint32_t>(i.accesses) * i.size;
    switch (i.addr) {
      case thumb::Addr::RegImm: lo = r(i.rn) + i.imm; break;
      case thumb::Addr::RegReg: lo = r(i.rn) + r(i.rm); break;
      case thumb::Addr::Literal: lo = ((i.address + 4) & ~3u) + i.imm; break;
      case thumb::Addr::SpImm: lo = r(13) + i.imm; break;
      case thumb::Addr::Push: lo = r(13) - span; break;
      case thumb::Addr::Pop: lo = r(13); break;
      case thumb::Addr::Multi: lo = r(i.rn); break;
      default: continue;
    }
    if (f.address - lo < span) return &i;
  }
  return nullptr;
}

// The block was cut short at `insn`: take back the cycles and instructions
// counted for what did not run.
void CoreM0::unwind_block_after(const thumb::Insn* insn, bool include_it) {
  if (!cur_ || !insn) return;
  bool after = false;
  for (const auto& i : cur_->insns) {
    if (&i == insn) {
      after = true;
      if (!include_it) continue;
    }
    if (after) clock_.take_back(i.cycles, 1);
  }
  if (cur_->cond_end) clock_.no_fall_through();
}

// A HardFault the core takes (unless a debugger holds it): noted, entered,
// its frame noted; or the lock-up it is instead.
void CoreM0::take_fault(uint32_t pc, uint32_t return_address, const std::string& cause, std::optional<uint32_t> address,
                        bool may_hold) {
  if (may_hold && debug_hold_fault(pc, return_address, cause, address)) return;
  if (!exceptions_.begin_fault(pc, cause, address)) {
    mid_block_ = false;  // locked up
    return;
  }
  if (!enter_exception(exc::kHardFault, return_address)) return;  // locked up instead
  exceptions_.hardfault_entered();
}

bool CoreM0::enter_exception(int n, uint32_t return_address) {
  replay_.met_outside();
  mid_block_ = false;  // the handler's first instruction: the run goes on from there as from a boundary
  if (counts_) counts_->settle(return_address, counted_at());
  if (!exceptions_.enter(n, return_address)) return false;
  if (counts_) counts_->exception_entered(n, return_address & ~1u);
  last_block_ = nullptr;  // the registers changed between blocks
  return true;
}

void CoreM0::exception_return(uint32_t exc_return) {
  const uint32_t branch = cur_ && !cur_->insns.empty() ? cur_->insns.back().address : regs_.reg(15);
  if (counts_) counts_->outside_blocks(counted_at());
  if (const auto f = exceptions_.exception_return(exc_return, branch)) {
    take_fault(f->pc, f->return_address, f->cause);
    return;
  }
  if (counts_) counts_->exception_returned(counted_at());
  last_block_ = nullptr;
}

bool CoreM0::deliver_exceptions() {
  bool entered = false;
  while (!exceptions_.halted()) {
    const int n = exceptions_.deliverable();
    if (n == 0) break;
    exceptions_.set_sleeping(false);
    if (!enter_exception(n, regs_.reg(15))) break;
    entered = true;
  }
  return entered;
}

// --- the debugger ------------------------------------------------------------------------------

// The first instruction after a resume is the one the core stopped before:
// its own breakpoint or watchpoint has been reported already (core_debug.h).
bool CoreM0::debug_skips(const thumb::Insn* insn, uint32_t address, bool watch) const {
  if (!cur_ || !insn) return false;
  return debug_.skips(address, retired_before(insn), watch);
}

uint64_t CoreM0::retired_before(const thumb::Insn* insn) const {
  uint64_t after = 0;  // instructions of the block from this one on, counted already
  bool seen = false;
  for (const auto& i : cur_->insns) {
    if (&i == insn) seen = true;
    if (seen) ++after;
  }
  return clock_.instructions() - after;
}

void CoreM0::debug_stop_before(DebugStop stop, const thumb::Insn* insn) {
  if (insn) unwind_block_after(insn, true);
  note_stop_before(insn);
  const uint32_t pc = stop.pc;
  debug_.stop_at(std::move(stop));
  stop_at(Stop::Debug, pc);
}

void CoreM0::hook_debug_code(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  const uint32_t a = static_cast<uint32_t>(address);
  // A step ends before the next instruction as a step (its own hook).
  if (c->stop_ != Stop::None || c->debug_.stepping() || !c->debug_.has_breakpoint(a) || c->land_here(a)) return;
  const thumb::Insn* insn = c->cur_ ? c->cur_->insn_at(a) : nullptr;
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
  std::optional<DebugStop> s = c->debug_.watch_hit(a, n, write);
  if (!s) return;
  // The instruction making the access: by its place among the block's
  // accesses (counted by the gate's hook, this one included).
  PendingFault probe;
  probe.address = a;
  probe.access = c->gate_.counted() - 1;
  probe.kind = FaultKind::Unmapped;
  const thumb::Insn* insn = c->faulting_insn(probe);
  if (insn && c->debug_skips(insn, insn->address, true)) return;
  if (!insn) {
    // Not known which: the access goes ahead and the core stops after the block.
    c->debug_.stop_late(std::move(*s));
    c->stop_request_ = true;
    return;
  }
  // The store is made once this hook returns; the bytes it overwrites are
  // put back when the run ends (a load stops before its register is written).
  if (write) c->keep_undo(a, n);
  s->pc = insn->address;
  c->debug_stop_before(std::move(*s), insn);
}

// A fault the debugger holds: the core stands at its instruction.
bool CoreM0::debug_hold_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                              std::optional<uint32_t> address) {
  if (!debug_.hold_fault(pc, return_address, cause, address)) return false;
  set_reg(15, pc);
  mid_block_ = true;  // at the faulting instruction, until the fault is taken
  if (cur_natural_) natural_ = cur_;
  stop_ = Stop::Debug;
  return true;
}

// The run or step goes on from the debugger's stop: a fault held there is
// taken now, as it would have been.
void CoreM0::debug_resume() {
  if (const auto f = debug_.resume(clock_.instructions(), regs_.reg(15)))
    take_fault(f->pc, f->return_address, f->cause, f->address, /*may_hold=*/false);
}

bool CoreM0::debug_stop_due() { return debug_.stop_pending() ? debug_.stop_due(regs_.reg(15)) : debug_.stopped(); }

void CoreM0::request_halt() {
  settle();
  debug_.request_halt();
  if (running_)
    stop_request_ = true;  // the block hook stops at the next block
  else
    debug_stop_due();
}

// --- stepping --------------------------------------------------------------------------------

StopReason CoreM0::step_stopped() {
  settle_counts();
  ctx_.set_now(now());
  if (exceptions_.halted()) return StopReason::Fault;
  if (!debug_.stopped()) {
    DebugStop s;
    s.kind = DebugStop::Kind::Step;
    s.pc = regs_.reg(15);
    debug_.stop_at(std::move(s));
  }
  return StopReason::Debug;
}

StopReason CoreM0::step() {
  settle();
  replay_.touched();
  if (!std::exchange(step_after_record_, false)) {
    const bool had_fault = debug_.has_held_fault();
    if (debug_.stopped()) debug_resume();
    if (exceptions_.halted()) return StopReason::Fault;
    if (had_fault) return step_stopped();  // the HardFault's entry was the step
    step_barrier_ = clock_.instructions() + 1;
  }
  // A run to one more instruction, ending at an exception's entry or an
  // idle wait's end: the run's own paths, so that the steps of a run make
  // the run it makes alone.
  const std::optional<uint64_t> barrier = std::exchange(barrier_, step_barrier_);
  const bool barrier_on = std::exchange(barrier_on_, true);
  strict_ = true;
  debug_.set_stepping(true);
  const StopReason r = run(now() + kPicosPerSecond);
  debug_.set_stepping(false);
  strict_ = false;
  barrier_ = barrier;
  barrier_on_ = barrier_on;
  arm_barrier_hook(std::nullopt);
  if (r == StopReason::FaultRecorded) {  // its report goes out first; the next call ends the step
    step_after_record_ = true;
    settle_counts();
    return StopReason::FaultRecorded;
  }
  return step_stopped();
}

// --- calls ---------------------------------------------------------------------------------

void CoreM0::begin_call(uint32_t address, std::initializer_list<uint32_t> args) {
  CallSaved& c = call_.emplace();
  for (int r = 0; r < 16; ++r) c.regs[r] = reg(r);
  c.psr = xpsr();
  c.primask = primask();
  c.control = control();
  c.msp = msp();
  c.psp = psp();
  SystemControl& sc = exceptions_.system_control();
  c.active = sc.active_mask();
  c.halted = exceptions_.halted();
  c.sleeping = exceptions_.sleeping();
  c.faults = exceptions_.faults();
  c.thumb_clear_cause = exceptions_.thumb_clear_cause();
  c.mid_block = std::exchange(mid_block_, false);

  // Thread mode on the stack in use (the main stack from a handler).
  const bool on_psp = exceptions_.ipsr() == 0 && c.control != 0;
  exceptions_.set_mode((c.psr & kXpsrFlags) | kXpsrThumb, c.control, on_psp ? c.msp : c.regs[13] & ~7u,
                       on_psp ? c.regs[13] & ~7u : c.psp);
  int k = 0;
  for (uint32_t a : args) {
    if (k < 4) regs_.put(k, a);
    ++k;
  }
  regs_.put(14, kReturnTrap | 1u);
  regs_.put(15, address & ~1u);
  sc.set_active_mask(0);
  exceptions_.set_halted(false);
  exceptions_.set_sleeping(false);
  forget_idle();
  trap_armed_ = true;
  if (counts_) counts_->host_call(address & ~1u, kReturnTrap, counted_at());
}

std::optional<uint32_t> CoreM0::call(uint32_t address, std::initializer_list<uint32_t> args, Time timeout) {
  begin_call(address, args);
  return end_call(run(now() + timeout));
}

std::optional<uint32_t> CoreM0::end_call(StopReason last) {
  trap_armed_ = false;
  if (!call_) return std::nullopt;
  const CallSaved c = *call_;
  call_.reset();
  std::optional<uint32_t> result;
  if (last == StopReason::Returned && exceptions_.faults() == c.faults) result = reg(0);

  exceptions_.set_mode(c.psr, c.control, c.msp, c.psp);
  for (int i = 0; i < 16; ++i)
    if (i != 13) regs_.put(i, c.regs[i]);
  regs_.write(UC_ARM_REG_PRIMASK, c.primask);
  exceptions_.system_control().set_active_mask(c.active);
  exceptions_.set_halted(c.halted);
  exceptions_.set_sleeping(c.sleeping);
  exceptions_.set_thumb_clear_cause(c.thumb_clear_cause);
  mid_block_ = c.mid_block;
  forget_idle();
  if (counts_) counts_->host_call_ended(counted_at());
  return result;
}

// --- snapshots -------------------------------------------------------------------------

CoreM0::Snapshot CoreM0::snapshot() const {
  if (in_run_) throw std::logic_error("core: a snapshot is taken between runs");
  settle();
  static std::atomic<uint64_t> serials{0};
  Snapshot x;
  x.serial = ++serials;
  uc_context* regs = nullptr;
  if (uc_context_alloc(uc_, &regs) != UC_ERR_OK || uc_context_save(uc_, regs) != UC_ERR_OK) {
    if (regs) uc_context_free(regs);
    throw std::runtime_error("unicorn: cannot save the CPU context");
  }
  x.regs.reset(regs);
  x.bus = bus_.snapshot();
  x.clock = clock_.snapshot();
  x.flash_version = blocks_.flash_version();
  x.debug = debug_.snapshot();
  x.idle = idle_.snapshot();
  x.last_block = BlockRef::of(last_block_);
  x.exceptions = exceptions_.snapshot();
  x.mid_block = mid_block_;
  x.natural_block = BlockRef::of(natural_);
  return x;
}

void CoreM0::restore(const Snapshot& x) {
  if (in_run_) throw std::logic_error("core: a snapshot is restored between runs");
  after_record_ = step_after_record_ = false;
  const BlockCounts::At before = counted_at();
  put_back(x);
  replay_.restored(x.serial);
  if (counts_) counts_->restart(before, counted_at());
}

void CoreM0::put_back(const Snapshot& x) {
  uc_context_restore(uc_, x.regs.get());
  // RAM: where code was decoded from bytes that are about to change, the
  // translation goes (RAM blocks of our own compare their bytes anyway).
  constexpr uint32_t kChunk = BlockCache::kRamChunk;
  for (uint32_t c = 0; c < BlockCache::kRamChunks; ++c) {
    if (!blocks_.ram_code_chunk(c)) continue;
    const uint32_t off = c * kChunk;
    if (std::memcmp(bus_.ram() + off, x.bus.ram.data() + off, kChunk) != 0)
      uc_ctl_remove_cache(uc_, kRamBase + off, static_cast<uint64_t>(kRamBase) + off + kChunk);
  }
  // Flash changes only by host writes; other contents than the snapshot's
  // are put back and decoded afresh.
  const bool other_flash = blocks_.flash_version() != x.flash_version;
  bus_.restore(x.bus, other_flash);
  if (other_flash) {
    uc_ctl_remove_cache(uc_, kFlashBase, static_cast<uint64_t>(kFlashBase) + kFlashSize);
    blocks_.forget_flash();
    blocks_.set_flash_version(x.flash_version);
  }
  // The idle watch goes on as it was, with the blocks of the memory as it
  // is now (decoded again where the cache no longer has them).  The memory
  // hook and its proofs are a matter of speed only: they stay as they are,
  // but no proof of a loop carries over.
  forget_idle();
  debug_.restore(x.debug);
  clock_.restore(x.clock);
  idle_.restore(x.idle, blocks_.find(x.idle.block));
  last_block_ = blocks_.find(x.last_block);
  stop_ = Stop::None;
  exceptions_.restore(x.exceptions);
  mid_block_ = x.mid_block;
  resume_mid_ = false;
  cur_natural_ = true;
  natural_ = blocks_.find(x.natural_block);
}

}  // namespace sim
