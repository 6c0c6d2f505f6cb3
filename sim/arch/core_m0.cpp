#include "arch/core_m0.h"

#include "arch/thumb_reach.h"
#include "arch/unicorn_store_path.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrAlign = 1u << 9;
constexpr uint32_t kXpsrFlags = 0xF0000000;
constexpr uint32_t kIpsrMask = 0x3F;

// Unicorn's exception numbers raised through UC_HOOK_INTR on this core.
constexpr uint32_t kIntrUdef = 1, kIntrSwi = 2, kIntrBkpt = 7, kIntrExceptionExit = 8, kIntrInvState = 18;

std::string hex_cause(const char* what, uint32_t address) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s at 0x%08X", what, address);
  return buf;
}

}  // namespace

CoreM0::CoreM0(Context& ctx, bool check_alignment)
    : ctx_(ctx),
      check_alignment_(check_alignment),
      flash_(kFlashSize, 0xFF),
      ram_(kRamSize, 0xA5),
      sc_(ctx, *this),
      flash_index_(kFlashSize / 2, nullptr),
      ram_index_(kRamSize / 2, nullptr) {
  // The core re-anchors its clock before anything else hears of a change.
  ctx_.on_clock_change([this] { clock_changed(); });

  unicorn_store_path::prepare();
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
    throw std::runtime_error("unicorn: cannot open an Arm M-profile engine");
  if (uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0) != UC_ERR_OK)
    throw std::runtime_error("unicorn: no Cortex-M0 model");
  bool ok = uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()) == UC_ERR_OK &&
            uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data()) == UC_ERR_OK &&
            uc_mmio_map(uc_, kPeriphBase, kPeriphSize, mmio_read, this, mmio_write, this) == UC_ERR_OK &&
            uc_mmio_map(uc_, kPpbBase, kPpbSize, ppb_read, this, ppb_write, this) == UC_ERR_OK;
  uc_hook h;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_intr), this, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(hook_bad), this, 1,
                         0) == UC_ERR_OK;
  if (!ok) throw std::runtime_error("unicorn: cannot set up the board's memory map and hooks");
  // Counting the accesses of a block (to find a faulting instruction) and the
  // alignment check need a memory hook; it costs 10-20 ns per access, so it
  // is only there while blocks run that cannot do without it.
  if (check_alignment_) set_mem_hook(true);
}

CoreM0::~CoreM0() {
  if (uc_) uc_close(uc_);
}

// --- memory ----------------------------------------------------------------------

uint8_t* CoreM0::host_ptr(uint32_t address, size_t n) {
  uint8_t* p = nullptr;
  if (address >= kFlashBase && address - kFlashBase + n <= kFlashSize) p = flash_.data() + (address - kFlashBase);
  if (address >= kRamBase && address - kRamBase + n <= kRamSize) p = ram_.data() + (address - kRamBase);
  if (p) settle();
  return p;
}

const uint8_t* CoreM0::host_ptr(uint32_t address, size_t n) const {
  return const_cast<CoreM0*>(this)->host_ptr(address, n);
}

void CoreM0::invalidate_code(uint32_t address, uint32_t length) {
  settle();
  pristine_ = 0;
  // A loop the core waits in may read what changed: it is looked at again
  // (a new state epoch), and its last pass is not made again on the host.
  ctx_.state_changed();
  idle_pass_ = IdlePass{};
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + length);
  for (uint32_t a = address & ~1u; a < address + length; a += 2) {
    if (a - kFlashBase < kFlashSize) flash_index_[(a - kFlashBase) >> 1] = nullptr;
    if (a - kRamBase < kRamSize) ram_index_[(a - kRamBase) >> 1] = nullptr;
  }
  // A block may start before the changed bytes: forget every flash block
  // (cheap: they are decoded again on first use).  RAM blocks compare their
  // bytes on every use anyway.
  if (address - kFlashBase < kFlashSize) {
    std::fill(flash_index_.begin(), flash_index_.end(), nullptr);
    flash_version_ = ++flash_writes_;
  }
}

void CoreM0::map_device(uint32_t base, uint32_t size, MmioDevice* device) {
  regions_.push_back(Region{base, size, device});
  last_region_ = nullptr;  // the list may have moved
}

// --- time ---------------------------------------------------------------------------

Time CoreM0::time_of_cycle(uint64_t cycle) const {
  if (cycle >= anchor_cycles_) {
    if (ps_per_cycle_) return anchor_time_ + (cycle - anchor_cycles_) * ps_per_cycle_;
    return anchor_time_ + cycles_to_time(cycle - anchor_cycles_, mclk_);
  }
  const uint64_t n = anchor_cycles_ - cycle;
  const Time back = ps_per_cycle_ ? n * ps_per_cycle_ : cycles_to_time(n, mclk_);
  return back > anchor_time_ ? 0 : anchor_time_ - back;
}

uint64_t CoreM0::cycle_at(Time t) const {
  if (t == kNever) return UINT64_MAX;
  if (t <= anchor_time_) return anchor_cycles_;
  if (ps_per_cycle_) return anchor_cycles_ + (t - anchor_time_ + ps_per_cycle_ - 1) / ps_per_cycle_;
  uint64_t c = anchor_cycles_ +
               static_cast<uint64_t>(static_cast<unsigned __int128>(t - anchor_time_) * mclk_ / kPicosPerSecond);
  while (time_of_cycle(c) < t) ++c;
  while (c > anchor_cycles_ && time_of_cycle(c - 1) >= t) --c;
  return c;
}

void CoreM0::clock_changed() {
  const uint64_t c = cycles_now();
  anchor_time_ = time_of_cycle(c);
  anchor_cycles_ = c;
  set_mclk(ctx_.mclk_hz());
  sc_.clock_changed();
  if (running_) update_deadline();
}

void CoreM0::set_mclk(uint64_t hz) {
  ++anchor_epoch_;
  mclk_ = hz ? hz : 1;
  ps_per_cycle_ = kPicosPerSecond % mclk_ == 0 ? kPicosPerSecond / mclk_ : 0;
}

void CoreM0::update_deadline() {
  const Time t = std::min(ctx_.events.next_time(), limit_time_);
  if (t == deadline_time_ && deadline_anchor_ == anchor_epoch_) return;  // the same cycle as before
  deadline_time_ = t;
  deadline_anchor_ = anchor_epoch_;
  deadline_cycles_ = cycle_at(t);
}

void CoreM0::run_events() {
  const Time t = now();
  if (ctx_.events.next_time() <= t) {
    ctx_.events.run_due(t, [this](Time at) { ctx_.set_now(at); });
    ctx_.state_changed();
  }
  ctx_.set_now(t);
}

// --- registers ----------------------------------------------------------------------

uint32_t CoreM0::reg(int r) const { return read_uc(uc_reg_id(r)); }

uint32_t CoreM0::read_uc(int id) const {
  settle();
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void CoreM0::write_uc(int id, uint32_t value) {
  settle();
  pristine_ = 0;
  uc_reg_write(uc_, id, &value);
}

// A write of the PC keeps EPSR.T (Unicorn takes it from bit 0 of the value).
void CoreM0::put_reg(int r, uint32_t value) {
  if (r == 15) value = (value & ~1u) | (thumb() ? 1u : 0u);
  write_uc(uc_reg_id(r), value);
}

void CoreM0::set_reg(int r, uint32_t value) {
  put_reg(r, value);
  forget_idle();
}

uint32_t CoreM0::xpsr() const { return read_uc(UC_ARM_REG_XPSR); }

bool CoreM0::thumb() const { return (xpsr() & kXpsrThumb) != 0; }

uint32_t CoreM0::primask() const { return read_uc(UC_ARM_REG_PRIMASK) & 1u; }

// The exception the core would take now, 0 for none.  PRIMASK only masks,
// so it is read from Unicorn only when an exception would preempt without it.
int CoreM0::deliverable() const {
  if (sc_.preempting(sc_.execution_priority(false)) == 0) return 0;
  return sc_.preempting(sc_.execution_priority(primask()));
}

void CoreM0::set_primask(uint32_t value) {
  write_uc(UC_ARM_REG_PRIMASK, value & 1u);
  forget_idle();
}

uint32_t CoreM0::msp() const { return read_uc(UC_ARM_REG_MSP); }
uint32_t CoreM0::psp() const { return read_uc(UC_ARM_REG_PSP); }
uint32_t CoreM0::control() const { return read_uc(UC_ARM_REG_CONTROL) & kControlSpsel; }

void CoreM0::set_msp(uint32_t value) {
  write_uc(UC_ARM_REG_MSP, value & ~3u);
  forget_idle();
}

void CoreM0::set_psp(uint32_t value) {
  write_uc(UC_ARM_REG_PSP, value & ~3u);
  forget_idle();
}

void CoreM0::set_control(uint32_t value) {
  if (ipsr_ == 0) write_uc(UC_ARM_REG_CONTROL, value & kControlSpsel);  // in Handler mode SPSEL stays 0
  forget_idle();
}

// Puts the core in the mode of `xpsr` (IPSR 0: Thread mode) with the stack
// pointers and CONTROL given.  Unicorn swaps the banked SP itself when SPSEL
// or the mode changes, so the order matters: on the main stack first, then
// the mode, the two stack pointers, and SPSEL last (Thread mode only).
void CoreM0::set_mode(uint32_t xpsr, uint32_t control, uint32_t msp, uint32_t psp) {
  write_uc(UC_ARM_REG_CONTROL, 0);
  write_uc(UC_ARM_REG_XPSR, xpsr);
  write_uc(UC_ARM_REG_MSP, msp);
  write_uc(UC_ARM_REG_PSP, psp);
  ipsr_ = static_cast<int>(xpsr & kIpsrMask);
  sc_.set_current(ipsr_);
  if (ipsr_ == 0 && (control & kControlSpsel)) write_uc(UC_ARM_REG_CONTROL, kControlSpsel);
}

// An MSR to CONTROL in Handler mode leaves SPSEL alone; Unicorn sets it (it
// takes effect only on the return to Thread mode, but MRS would show it).
// MSR ends a translated block, so this runs before the next instruction.
void CoreM0::settle_control() {
  control_written_ = false;
  if (ipsr_ != 0 && (read_uc(UC_ARM_REG_CONTROL) & kControlSpsel)) write_uc(UC_ARM_REG_CONTROL, 0);
}

// --- reset ---------------------------------------------------------------------------

void CoreM0::reset() {
  course_.reset();
  // New memory contents: forget the code translated from the old.  (Removing
  // the two ranges is much cheaper than flushing the whole translation
  // cache, which clears Unicorn's entire code buffer.)
  uc_ctl_remove_cache(uc_, kFlashBase, static_cast<uint64_t>(kFlashBase) + kFlashSize);
  uc_ctl_remove_cache(uc_, kRamBase, static_cast<uint64_t>(kRamBase) + kRamSize);
  unchecked_ran_.clear();
  if (check_alignment_) set_mem_hook(true);
  proven_run_needed_ = kProvenRun;
  blocks_.clear();
  forget_idle();
  std::fill(flash_index_.begin(), flash_index_.end(), nullptr);
  std::fill(ram_index_.begin(), ram_index_.end(), nullptr);
  ram_code_chunks_.reset();
  flash_version_ = ++flash_writes_;
  cycles_ = instructions_ = skipped_cycles_ = 0;
  anchor_cycles_ = 0;
  anchor_time_ = 0;
  set_mclk(ctx_.mclk_hz());
  wall_seconds_ = 0;
  fault_ = FaultInfo{};
  faults_ = 0;
  halted_ = false;
  sleeping_ = false;
  control_written_ = false;
  stop_ = Stop::None;
  log_.clear();
  reported_words_.clear();
  sc_.reset();
  debug_reset();

  // Thread mode on the main stack, SP from word 0 and PC from word 1 of the
  // vector table; EPSR.T from bit 0 of the reset vector.
  uint32_t sp, pc;
  std::memcpy(&sp, flash_.data() + (kImageBase - kFlashBase), 4);
  std::memcpy(&pc, flash_.data() + (kImageBase - kFlashBase) + 4, 4);
  set_mode((pc & 1u) ? kXpsrThumb : 0, 0, sp & ~3u, 0);
  write_uc(UC_ARM_REG_PRIMASK, 0);
  for (int r = 0; r <= 12; ++r) write_uc(uc_reg_id(r), 0);
  write_uc(UC_ARM_REG_LR, 0xFFFFFFFF);
  write_uc(UC_ARM_REG_PC, pc);
  thumb_clear_cause_ = "reset vector with the Thumb bit clear";
}

// --- blocks ----------------------------------------------------------------------------

CoreM0::Block CoreM0::decode_block(uint32_t address, uint32_t size) const {
  Block b;
  b.address = address;
  b.size = size;
  const uint8_t* p = host_ptr(address, size);
  if (!p) return b;
  for (uint32_t off = 0; off + 2 <= size;) {
    const uint16_t hw1 = static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
    const uint16_t hw2 = off + 4 <= size ? static_cast<uint16_t>(p[off + 2] | (p[off + 3] << 8)) : 0;
    const thumb::Insn insn = thumb::decode(address + off, hw1, hw2);
    b.insns.push_back(insn);
    b.cycles += insn.cycles;
    if (insn.kind == thumb::Kind::Store || insn.kind == thumb::Kind::StoreMulti) b.has_store = true;
    if (insn.kind == thumb::Kind::System) b.system = true;
    if (insn.kind == thumb::Kind::System && insn.length == 4 && insn.imm == thumb::kSysmControl)
      b.writes_control = true;
    off += insn.length;
  }
  b.count = static_cast<uint32_t>(b.insns.size());
  if (!b.insns.empty()) {
    const thumb::Insn& last = b.insns.back();
    b.cond_end = last.kind == thumb::Kind::CondBranch;
    if ((last.kind == thumb::Kind::Branch || last.kind == thumb::Kind::CondBranch) && last.target == address) {
      b.self_loop = true;
      b.uncond_loop = last.kind == thumb::Kind::Branch;
      // What the loop can see of the core: the registers its instructions
      // name (the PC is its own address) and the flags.
      uint16_t used = 0;
      for (const auto& i : b.insns) used |= i.regs;
      for (int r = 0; r < 15; ++r)
        if (used & (1u << r)) b.loop_regs[b.loop_reg_count++] = uc_reg_id(r);
      b.loop_regs[b.loop_reg_count++] = UC_ARM_REG_XPSR;
    }
  }
  if (address - kRamBase < kRamSize) b.code.assign(p, p + size);
  std::vector<uint16_t> halfwords(size / 2);
  std::memcpy(halfwords.data(), p, halfwords.size() * 2);
  if (b.self_loop) b.never_idle = thumb::steps_a_register(b.insns, halfwords);
  if (b.self_loop && (b.uncond_loop || !b.never_idle)) b.attention |= Block::kWatch;
  if (b.system) b.attention |= Block::kSystem;
  if (b.writes_control) b.attention |= Block::kWritesControl;
  b.may_be_fast = b.self_loop && b.attention == 0 && b.code.empty() && address != kReturnTrap;
  if (check_alignment_) plan_proof(b, halfwords);
  return b;
}

CoreM0::Block* CoreM0::lookup(uint32_t address, uint32_t size) {
  Block** slot = nullptr;
  if (address - kFlashBase < kFlashSize)
    slot = &flash_index_[(address - kFlashBase) >> 1];
  else if (address - kRamBase < kRamSize)
    slot = &ram_index_[(address - kRamBase) >> 1];
  if (slot && *slot) {
    Block* b = *slot;
    if (b->size == size &&
        (b->code.empty() || std::memcmp(ram_.data() + (address - kRamBase), b->code.data(), size) == 0))
      return b;
  }
  blocks_.push_back(decode_block(address, size));
  Block* b = &blocks_.back();
  if (slot) *slot = b;
  if (address - kRamBase < kRamSize)
    for (uint32_t c = (address - kRamBase) / kRamChunk;
         c <= (address - kRamBase + size - 1) / kRamChunk && c < ram_code_chunks_.size(); ++c)
      ram_code_chunks_.set(c);
  return b;
}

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
  if (control_written_) settle_control();
  if (stop_ != Stop::None) {
    uc_emu_stop(uc_);
    return;
  }
  if (idle_pass_.recording) {  // the watched pass has ended: back at the loop's start, or elsewhere
    idle_pass_.recording = false;
    idle_pass_.done = cur_ && cur_ == idle_block_ && cur_->address == address;
  }
  // The previous block's conditional branch fell through: 1 cycle, not 3.
  if (prev_cond_end_ && address == prev_end_) cycles_ -= 2;
  prev_cond_end_ = false;
  if (trap_armed_ && address == kReturnTrap && ipsr_ == 0) return stop_at(Stop::Trap, address);
  if (cycles_ >= deadline_cycles_ && !events_in_emulation()) return stop_at(Stop::Deadline, address);
  if (stop_request_) return stop_at(Stop::Request, address);
  if (size == 0) return;
  Block* b = last_block_ && last_block_->address == address && last_block_->size == size && last_block_->code.empty()
                 ? const_cast<Block*>(last_block_)
                 : lookup(address, size);
  if (check_alignment_ && !hook_pinned_ && !hook_kept_) {
    // Without the memory hook only proven blocks run; with it, a long
    // enough stretch of proven ones takes it away (reading registers for a
    // proof only inside a stretch, or for a loop's second pass).  Either
    // change stops the core before this block.
    if (unchecked_) {
      if (b->proof == Block::Proof::Free) {
        open_access_ = b->fixed_open;
      } else if (proof_block_ == b && last_block_ == b) {
        open_access_ = proof_open_;
      } else if (!prove(*b, true)) {
        return change_hook(true, *b);
      }
    } else if (b->proof == Block::Proof::Free || (proof_block_ == b && last_block_ == b) ||
               (b->proof == Block::Proof::Entry && (last_block_ == b || proven_run_ >= kProvenReads) &&
                b->failed_stretch != unchecked_stretch_ && prove(*b, true))) {
      if (++proven_run_ >= proven_run_needed_) return change_hook(false, *b);
    } else {
      proven_run_ = 0;
    }
  }
  if (b->attention) [[unlikely]] {
    if ((b->attention & Block::kWatch) && check_loop(*b)) return;
    // CPSIE or MSR may unmask an exception that is waiting: deliver it after this block.
    if ((b->attention & Block::kSystem) && sc_.highest_pending() != 0) request_stop();
    control_written_ = (b->attention & Block::kWritesControl) != 0;
  }
  if (unchecked_ && b->unchecked_stretch != unchecked_stretch_) {
    b->unchecked_stretch = unchecked_stretch_;
    unchecked_ran_.push_back(b);
  }
  if (b == idle_block_) ++idle_runs_;
  last_block_ = cur_ = b;
  cycles_ += b->cycles;
  instructions_ += b->count;
  access_count_ = 0;
  prev_cond_end_ = b->cond_end;
  prev_end_ = address + size;
  // Its next pass, straight after this one, needs only counting when it is
  // a loop in flash without the idle watch that is proven for all its
  // passes (or the check is off).
  if (b->may_be_fast && (!check_alignment_ || (unchecked_ && (b->proof == Block::Proof::Free || proof_block_ == b))))
    fast_block_ = b;
}

// The block hook.  The same loop block again, before the deadline, with
// nothing else to look at (on_block() said so when it let it run last):
// only the counting.  Anything that could change that clears fast_block_.
void CoreM0::hook_block(uc_engine*, uint64_t address, uint32_t size, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  const Block* b = c->fast_block_;
  if (b && b->address == address && b->size == size && c->cycles_ < c->deadline_cycles_) {
    c->cycles_ += b->cycles;
    c->instructions_ += b->count;
    return;
  }
  if (c->plain_block(static_cast<uint32_t>(address), size)) return;
  c->on_block(static_cast<uint32_t>(address), size);
}

// What on_block() does for the common block, in short: flash code decoded
// before, with nothing in it to look at, before the deadline, while
// nothing of on_block()'s business is pending and the memory hook is not
// judged block by block (kept, pinned, or no alignment check).  False,
// with nothing changed, for every other block.
bool CoreM0::plain_block(uint32_t address, uint32_t size) {
  if (address - kFlashBase >= kFlashSize) return false;
  Block* b = flash_index_[(address - kFlashBase) >> 1];
  if (!b || b->size != size || b->attention != 0) return false;
  // (One test of all the flags, without a branch for each.)
  if (control_written_ | (stop_ != Stop::None) | idle_pass_.recording | stop_request_ | trap_armed_ | unchecked_ |
      (check_alignment_ & !hook_pinned_ & !hook_kept_))
    return false;
  uint64_t cycles = cycles_;
  if (prev_cond_end_ && address == prev_end_) cycles -= 2;  // the branch before fell through
  if (cycles >= deadline_cycles_) return false;
  cycles_ = cycles + b->cycles;
  instructions_ += b->count;
  last_block_ = cur_ = b;
  access_count_ = 0;
  prev_cond_end_ = b->cond_end;
  prev_end_ = address + size;
  fast_block_ = b->may_be_fast && !check_alignment_ ? b : nullptr;
  return true;
}

// A block that branches to itself: in a handler without a way out it is the
// end of the firmware; otherwise, entered again with the same registers and
// nothing changed outside, it is idle until the next event.
bool CoreM0::check_loop(const Block& b) {
  if (b.uncond_loop && ipsr_ != 0) {
    halted_ = true;
    fault_.stuck = true;
    fault_.exception = ipsr_;
    // After a HardFault its own line has said what happened; the loop it
    // ends in is only reported when it is the first sign of trouble.
    if (!fault_.faulted) {
      fault_.pc = b.address;
      fault_.at = time_of_cycle(cycles_);
      note_fault_state(b.address);
      if (ctx_.fault_reporter)
        ctx_.fault_reporter(fault_);
      else
        ctx_.trace.emit(TraceCat::Fault, time_of_cycle(cycles_), "stuck in the %s handler's endless loop at 0x%08X",
                        exception_name(ipsr_), b.address);
    }
    stop_at(Stop::Stuck, b.address);
    return true;
  }
  if (b.has_store || b.never_idle) return false;
  // The watch: only an iteration that followed the loop's own last one can
  // be compared with it.  Nothing in it depends on where runs stop, so a
  // loop skipped up to the end of a run is skipped on at once when the next
  // run starts.
  if (idle_block_ != &b || last_block_ != &b) {
    idle_block_ = &b;
    idle_misses_ = 0;
    idle_runs_ = 0;
    idle_valid_ = false;
  }
  // A loop that keeps changing its registers (a delay count) is looked at
  // in one pair of iterations out of 16 only.
  const uint32_t phase = idle_runs_ & 15;
  if (idle_misses_ > 8 && phase != 15 && phase != 0) {
    idle_valid_ = false;
    return false;
  }
  const int n = b.loop_reg_count;
  std::array<uint32_t, 16> regs;
  void* ptrs[16];
  for (int i = 0; i < n; ++i) ptrs[i] = &regs[static_cast<size_t>(i)];
  uc_reg_read_batch(uc_, const_cast<int*>(b.loop_regs.data()), ptrs, n);
  const bool same_regs =
      idle_valid_ && std::memcmp(regs.data(), idle_regs_.data(), static_cast<size_t>(n) * sizeof regs[0]) == 0;
  if (!same_regs) {
    if (idle_valid_) ++idle_misses_;
    std::memcpy(idle_regs_.data(), regs.data(), static_cast<size_t>(n) * sizeof regs[0]);
    idle_valid_ = true;
  }
  return idle_pass(b, same_regs);
}

// The watched loop is about to start a pass, with the registers of its
// last one or not.  True where the block hook stops the core before it.
bool CoreM0::idle_pass(const Block& b, bool same_regs) {
  for (;;) {
    const bool same_state = same_regs && (ctx_.state_epoch() == idle_epoch_ || repeat_idle_pass(b));
    if (!same_state) {  // the pass runs in Unicorn, watched
      idle_epoch_ = ctx_.state_epoch();
      idle_pass_ = IdlePass{};
      idle_pass_.recording = true;
      return false;
    }
    // Nothing it can see has changed: it repeats itself until the next event.
    if (deadline_cycles_ != UINT64_MAX && deadline_cycles_ > cycles_) {
      skipped_cycles_ += deadline_cycles_ - cycles_;
      cycles_ = deadline_cycles_;
    }
    if (!events_in_emulation()) {
      stop_at(Stop::Deadline, b.address);
      return true;
    }
    // The events ran here: the loop starts its next pass with the same
    // registers, the peripherals changed or not (unless a listener made
    // the core forget the watch, by writing a register, say).
    same_regs = idle_valid_ && idle_block_ == &b;
  }
}

// After an event: the last pass from these registers, made again without
// Unicorn where it would do exactly what it did (it ran to its end, made
// at most one peripheral access, a read that would give the same value,
// and ends before the next event).  Its read is made at its cycle, as the
// core's; its cycles and instructions are counted.  The core then stands
// at the loop's start again, with the state epoch that the read left.
bool CoreM0::repeat_idle_pass(const Block& b) {
  const IdlePass& p = idle_pass_;
  if (!events_inside_ || !p.done || p.accesses > 1 || idle_misses_ > 8 || !b.code.empty() ||
      cycles_ + b.cycles >= deadline_cycles_ || debug_watching())
    return false;
  if (p.accesses == 1) {
    const uint64_t at = cycles_ + p.offset;
    in_access_ = true;  // peeked at the read's own cycle
    access_cycles_ = at;
    ctx_.set_now(time_of_cycle(at));
    const bool same = bus_peek(p.address, p.size) == p.value && !bus_read_changes_alone(p.address);
    in_access_ = false;
    ctx_.set_now(now());
    if (!same) return false;
    if (log_on_ || ctx_.trace.enabled(TraceCat::Mmio) || !bus_read_is_pure(p.address)) {
      access_insn_ = nullptr;
      access_at(at, p.pc, p.address, p.size, false, 0);
    }
  }
  idle_epoch_ = ctx_.state_epoch();
  ++idle_runs_;
  cycles_ += b.cycles;
  instructions_ += b.count;
  return true;
}

// At a block boundary where the next event is due: runs the events due now
// there, as the run loop would after stopping the emulation.  True when the
// emulation may go on with the block: the run does not end here, and no
// exception has become deliverable.
bool CoreM0::events_in_emulation() {
  if (!events_inside_) return false;
  const Time t = now();
  if (t >= limit_time_ || ctx_.events.next_time() > t) return false;
  run_events();
  if (halted_ || stop_ != Stop::None || stop_request_ || (done_ && (*done_)())) return false;
  if (deliverable() != 0) return false;
  update_deadline();
  return cycles_ < deadline_cycles_;
}

// What a read of a peripheral register would give now, without its effects.
uint32_t CoreM0::bus_peek(uint32_t address, unsigned size) {
  if (address >= kScsBase && address < kScsBase + 0x1000) return sc_.peek(address - kScsBase, size);
  const Region* r = region_at(address);
  return r ? r->device->peek(address - r->base, size) : 0;
}

// Whether the read would do nothing beyond giving that value.
bool CoreM0::bus_read_is_pure(uint32_t address) const {
  if (address >= kScsBase && address < kScsBase + 0x1000) return false;
  const Region* r = region_at(address);
  return r && r->device->read_is_pure(address - r->base);
}

// Whether the read's value can change with no event (device.h).
bool CoreM0::bus_read_changes_alone(uint32_t address) const {
  if (address >= kScsBase && address < kScsBase + 0x1000) return false;
  const Region* r = region_at(address);
  return r && r->device->read_changes_alone(address - r->base);
}

// The register block (not the system control space) that holds `address`.
const CoreM0::Region* CoreM0::region_at(uint32_t address) const {
  if (last_region_ && address - last_region_->base < last_region_->size) return last_region_;  // the same block again
  for (const Region& r : regions_)
    if (address - r.base < r.size) return last_region_ = &r;
  return nullptr;
}

void CoreM0::forget_idle() {
  pristine_ = 0;
  idle_pass_ = IdlePass{};
  idle_block_ = nullptr;
  last_block_ = nullptr;
  idle_valid_ = false;
  proof_block_ = nullptr;
  hook_block_ = nullptr;
  fast_block_ = nullptr;
}

void CoreM0::hook_code(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  if (!c->breakpoint_ || static_cast<uint32_t>(address) != *c->breakpoint_) return;
  if (c->breakpoint_skip_) {
    c->breakpoint_skip_ = false;
    return;
  }
  if (c->cur_)
    for (const auto& insn : c->cur_->insns)
      if (insn.address == address) c->unwind_block_after(&insn, true);
  c->stop_at(Stop::Breakpoint, static_cast<uint32_t>(address));
}

void CoreM0::hook_mem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  ++c->access_count_;
  const uint32_t a = static_cast<uint32_t>(address);
  if (!c->check_alignment_ || (a & static_cast<uint32_t>(size - 1)) == 0) return;
  // Peripherals too: Unicorn splits an unaligned access to I/O memory into
  // aligned pieces before the bus sees it.
  const bool write = type == UC_MEM_WRITE;
  if (write) {
    // The store goes ahead after this hook: keep what it overwrites.
    if (uint8_t* p = c->host_ptr(a, static_cast<size_t>(size))) {
      std::memcpy(c->undo_bytes_, p, static_cast<size_t>(size));
      c->undo_address_ = a;
      c->undo_size_ = static_cast<unsigned>(size);
    }
  }
  c->mem_fault(FaultKind::Unaligned, a, write, c->access_count_ - 1, "unaligned access");
}

bool CoreM0::hook_bad(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self) {
  auto* c = static_cast<CoreM0*>(self);
  const uint32_t a = static_cast<uint32_t>(address);
  PendingFault f;
  f.address = a;
  // The index of the faulting access within the block: counted by the memory
  // hook (which has seen a write to flash, not an unmapped access), or the
  // one access a proven block left open.
  const auto index = [c](bool counted) {
    if (!c->check_alignment_) return -1;
    if (c->unchecked_ && c->access_count_ == 0) return static_cast<int>(c->open_access_);
    return counted ? c->access_count_ - 1 : c->access_count_;
  };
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
  c->intr_ = number;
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
  uint64_t cycle = cycles_;
  uint32_t pc = 0;
  if (running_ && cur_) {
    const thumb::Insn* insn = nullptr;
    uint64_t before = 0;
    int seen = 0;
    // Without the memory hook nothing counts the accesses: the one the
    // block's proof left open is the only one that reaches the bus.
    const int index = unchecked_ && access_count_ == 0 ? open_access_ : access_count_ - 1;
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
      cycle = cycles_ - cur_->cycles + before;  // cycles_ is the block's end until the next block
      pc = insn->address;
    } else {
      cycle = cycles_ - cur_->cycles;
      pc = cur_->address;
    }
  } else {
    access_insn_ = nullptr;
    pc = reg(15);
  }
  const bool watched = idle_pass_.recording && running_ && cur_ == idle_block_;
  if (watched && idle_pass_.accesses++ == 0 && !write) {
    idle_pass_.address = address;
    idle_pass_.size = static_cast<uint8_t>(size);
    idle_pass_.pc = pc;
    idle_pass_.offset = static_cast<uint32_t>(cycle - (cycles_ - cur_->cycles));
  } else if (watched) {
    idle_pass_.accesses = 2;  // a write, or a second access: no pass to make again
  }
  const uint32_t result = access_at(cycle, pc, address, size, write, value);
  if (watched && idle_pass_.accesses == 1) idle_pass_.value = result;
  return result;
}

uint32_t CoreM0::access_at(uint64_t cycle, uint32_t pc, uint32_t address, unsigned size, bool write, uint32_t value) {
  ++outside_;
  access_cycles_ = cycle;
  in_access_ = true;
  const Time t = time_of_cycle(cycle);
  // Events due by the access have happened when it is made.
  if (ctx_.events.next_time() <= t) {
    ctx_.events.run_due(t, [this](Time at) { ctx_.set_now(at); });
    ctx_.state_changed();
    request_stop();
  }
  ctx_.set_now(t);
  bool ok = true;
  const uint32_t result = dispatch(address, size, write, value, ok);
  if (!ok) idle_pass_.accesses = 2;  // a pass that faults is no pass to make again
  if (ok) {
    const uint32_t shown = write ? value : result;
    if (write) ctx_.state_changed();
    if (log_on_) log_.push_back(MmioAccess{t, pc, address, shown, static_cast<uint8_t>(size), write});
    if (ctx_.trace.enabled(TraceCat::Mmio))
      ctx_.trace.emit(TraceCat::Mmio, t, "%s%u %s %s 0x%08X (pc %s)", write ? "wr" : "rd", size,
                      ctx_.trace.register_name(address).c_str(), write ? "=" : "->", shown,
                      ctx_.trace.code_address(pc).c_str());
  }
  if (running_) update_deadline();
  in_access_ = false;
  return result;
}

uint32_t CoreM0::dispatch(uint32_t address, unsigned size, bool write, uint32_t value, bool& ok) {
  // (With the memory hook, unaligned accesses of the core never get here:
  // Unicorn would split them into aligned pieces.  Host accesses can.)
  if (address & (size - 1)) {
    mem_fault(FaultKind::Unaligned, address, write, access_count_ - 1, "unaligned access");
    ok = false;
    return 0;
  }
  if (address >= kScsBase && address < kScsBase + 0x1000) {
    const uint32_t off = address - kScsBase;
    if (size != 4) {
      mem_fault(FaultKind::ScsWidth, address, write, access_count_ - 1,
                scs::is_priority_register(off & ~3u) ? "priority register byte access" : "system register byte access");
      ok = false;
      return 0;
    }
    if (write) {
      sc_.write(off, value, 4);
      // An exception this write made deliverable is taken right after the
      // store (the store has no other effect, so the instruction is done);
      // otherwise at the end of the block.
      if (running_ && access_insn_ && access_insn_->kind == thumb::Kind::Store && deliverable() != 0)
        stop(Stop::AfterStore);
      else
        request_stop();
      return 0;
    }
    return sc_.read(off, 4);
  }
  if (const Region* r = region_at(address)) {
    if (write) {
      r->device->write(address - r->base, value, size);
      return 0;
    }
    return r->device->read(address - r->base, size);
  }
  if (reported_words_.insert(address & ~3u).second)
    ctx_.guest_error("bus: %s of unassigned address 0x%08X (reads 0, writes ignored; reported once)",
                     write ? "write" : "read", address);
  return 0;
}

// --- running -------------------------------------------------------------------------------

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
      core.ctx_.trace.catch_up(core.now());  // trace lines owed up to where the run ends
    }
  } in_run(in_run_, *this);
  pristine_ = 0;
  if (course_) {
    if (!done && !breakpoint && !debug_watching() && !debug_.stopped) return along(limit);
    catch_up();
  }
  if (debug_.stopped) debug_resume();
  stop_ = Stop::None;
  breakpoint_ = breakpoint;
  if (breakpoint_) {
    uc_hook_add(uc_, &code_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, *breakpoint_, *breakpoint_);
    uc_ctl_remove_cache(uc_, *breakpoint_, static_cast<uint64_t>(*breakpoint_) + 2);
  }
  bool first = true;
  StopReason result = StopReason::TimeReached;
  done_ = done;
  events_inside_ = shortcuts_ && !breakpoint_;
  for (;;) {
    run_events();
    if (halted_) {
      result = StopReason::Fault;
      break;
    }
    if (debug_stop_due()) {
      result = StopReason::Debug;
      break;
    }
    if (stop_ == Stop::Breakpoint) {
      result = StopReason::Breakpoint;
      break;
    }
    if (stop_ == Stop::Trap) {
      result = StopReason::Returned;
      break;
    }
    if (done && (*done)()) {
      result = StopReason::Condition;
      break;
    }
    if (now() >= limit) {
      result = StopReason::TimeReached;
      break;
    }
    if (debug_stop_due()) {  // a halt the condition asked for
      result = StopReason::Debug;
      break;
    }
    deliver_exceptions();
    if (halted_) continue;
    if (!thumb()) {  // EPSR.T clear: the next instruction faults (INVSTATE) before it runs
      const uint32_t pc = reg(15);
      take_fault(pc, pc, std::string("invalid state (") + thumb_clear_cause_ + ")");
      continue;
    }
    limit_time_ = limit;
    if (done && poll_done) limit_time_ = std::min(limit_time_, now() + kPicosPerMilli);
    update_deadline();
    if (deadline_cycles_ <= cycles_) {
      deadline_cycles_ = cycles_ + 1;
      deadline_anchor_ = 0;  // no longer the cycle of deadline_time_
    }
    if (sleeping_) {
      if (sc_.highest_pending() != 0) {
        sleeping_ = false;
      } else {  // asleep until the next event
        if (deadline_cycles_ != UINT64_MAX) {
          skipped_cycles_ += deadline_cycles_ - cycles_;
          cycles_ = deadline_cycles_;
        }
        continue;
      }
      continue;
    }
    if (first && breakpoint_) breakpoint_skip_ = reg(15) == *breakpoint_;
    first = false;
    begin_emulation();
    if (hook_change_ != HookChange::None) {
      set_mem_hook(hook_change_ == HookChange::On);
      // A deleted hook goes only when a run ends: end this one at once.  And
      // code translated while the hook was there keeps going the slow way:
      // translate the blocks of the loop that earned the change again.
      if (hook_change_ == HookChange::Off) {
        stop_request_ = true;
        for (const Block* b : {hook_block_, last_block_})
          if (b) uc_ctl_remove_cache(uc_, b->address, static_cast<uint64_t>(b->address) + b->size);
      }
      hook_change_ = HookChange::None;
    }
    running_ = true;
    const uint32_t pc = reg(15);
    const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, 0);
    running_ = false;
    finish_run(err);
  }
  if (breakpoint_) {
    uc_hook_del(uc_, code_hook_);
    uc_ctl_remove_cache(uc_, *breakpoint_, static_cast<uint64_t>(*breakpoint_) + 2);
    breakpoint_.reset();
  }
  done_ = nullptr;
  events_inside_ = false;
  ctx_.set_now(now());
  wall_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return result;
}

// Before uc_emu_start: nothing of the last one's stop carries over.
// (The idle watch carries over: where the host stops a run must not change
// what the firmware executes.)
void CoreM0::begin_emulation() {
  stop_ = Stop::None;
  stop_request_ = false;
  fast_block_ = nullptr;
  prev_cond_end_ = false;
  cur_ = nullptr;
  pending_fault_ = PendingFault{};
  undo_size_ = 0;
  resume_pc_.reset();
}

void CoreM0::finish_run(uc_err err) {
  if (control_written_) settle_control();
  // Stopped before an instruction that has not run (a block start, the
  // breakpoint): it runs next.
  if (resume_pc_) put_reg(15, *resume_pc_);
  if (undo_size_) {  // an unaligned store that faulted has not happened
    if (uint8_t* p = host_ptr(undo_address_, undo_size_)) std::memcpy(p, undo_bytes_, undo_size_);
    undo_size_ = 0;
  }
  if (err == UC_ERR_INSN_INVALID) {
    // With EPSR.T clear (a BX, BLX or POP to an even address) Unicorn
    // refuses the first instruction at the target: that is INVSTATE.
    const uint32_t pc = reg(15);
    pending_fault_ = {FaultKind::Insn, pc, -1, false,
                      thumb() ? "undefined instruction" : "invalid state (branch to an even address)"};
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
      if (access_insn_) {
        put_reg(15, access_insn_->address + access_insn_->length);
        unwind_block_after(access_insn_, false);
      }
      break;
    case Stop::ExcReturn: exception_return(exc_return_); break;
    case Stop::Svc: {
      const uint32_t next = intr_pc_;
      if (sc_.priority(exc::kSvc) < sc_.execution_priority(primask())) {
        enter_exception(exc::kSvc, next);
      } else {
        take_fault(next - 2, next, "SVC at a priority that cannot take it");
      }
      break;
    }
    case Stop::None: {
      // Unicorn stopped by itself: WFI/WFE (sleep), or a branch to address 0.
      const uint32_t pc = reg(15);
      if (pc == 0) {
        take_fault(0, 0, hex_cause("instruction fetch from a non-executable address", 0));
        break;
      }
      uint16_t hw = 0;
      if (const uint8_t* p = host_ptr(pc - 2, 2)) hw = static_cast<uint16_t>(p[0] | (p[1] << 8));
      if (thumb::decode(pc - 2, hw, 0).kind == thumb::Kind::Wfi) sleeping_ = true;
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
    if (after) {
      cycles_ -= i.cycles;
      --instructions_;
    }
  }
  if (cur_->cond_end) prev_cond_end_ = false;
}

const char* CoreM0::exception_name(int n) const {
  switch (n) {
    case 0: return "thread";
    case exc::kNmi: return "NMI";
    case exc::kHardFault: return "HardFault";
    case exc::kSvc: return "SVCall";
    case exc::kPendSv: return "PendSV";
    case exc::kSysTick: return "SysTick";
    default: break;
  }
  static thread_local char buf[32];
  std::snprintf(buf, sizeof buf, n >= exc::kIrq0 ? "interrupt %d" : "exception %d",
                n >= exc::kIrq0 ? n - exc::kIrq0 : n);
  return buf;
}

void CoreM0::take_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                        std::optional<uint32_t> address) {
  if (debug_hold_fault(pc, return_address, cause, address)) return;
  ++faults_;
  fault_.faulted = true;
  fault_.pc = pc;
  fault_.cause = cause;
  fault_.at = now();
  fault_.address = address;
  note_fault_state(pc);
  if (sc_.execution_priority(primask()) < 0) {  // in the HardFault (or NMI) handler already
    lock_up(pc, cause + " in the " + exception_name(ipsr_) + " handler");
    return;
  }
  if (!ctx_.fault_reporter) ctx_.trace.emit(TraceCat::Fault, now(), "HardFault at 0x%08X (%s)", pc, cause.c_str());
  fault_.frame = 0;
  if (!enter_exception(exc::kHardFault, return_address)) return;  // locked up instead
  fault_.frame = reg(13);
  if (ctx_.fault_reporter) ctx_.fault_reporter(fault_);
}

void CoreM0::lock_up(uint32_t pc, const std::string& why) {
  fault_.faulted = true;
  fault_.locked_up = true;
  fault_.pc = pc;
  fault_.cause = "lock-up";
  fault_.detail = why;
  fault_.at = now();
  halted_ = true;
  note_fault_state(pc);
  if (ctx_.fault_reporter)
    ctx_.fault_reporter(fault_);
  else
    ctx_.trace.emit(TraceCat::Fault, now(), "lock-up at 0x%08X (%s)", pc, why.c_str());
}

void CoreM0::note_fault_state(uint32_t pc) {
  for (int r = 0; r < 15; ++r) fault_.regs[r] = reg(r);
  fault_.regs[15] = pc;
  fault_.xpsr = xpsr();
  fault_.primask = primask();
  fault_.active = ipsr_;
  fault_.active_mask = sc_.active_mask();
}

bool CoreM0::enter_exception(int n, uint32_t return_address) {
  ++outside_;
  // The frame goes on the stack in use: the process stack in Thread mode
  // with SPSEL set, else the main stack.
  const bool on_psp = ipsr_ == 0 && (read_uc(UC_ARM_REG_CONTROL) & kControlSpsel) != 0;
  uint32_t r[5];
  for (int i = 0; i < 4; ++i) r[i] = reg(i);
  r[4] = reg(12);
  const uint32_t lr = reg(14), sp = reg(13), psr = xpsr();
  const bool align = (sp & 4) != 0;
  const uint32_t frame = (sp - 32) & ~7u;
  uint8_t* p = host_ptr(frame, 32);
  if (!p || frame > sp) {
    char why[96];
    std::snprintf(why, sizeof why, "cannot stack the %s frame: SP 0x%08X", exception_name(n), sp);
    ++faults_;
    lock_up(return_address, why);
    return false;
  }
  // xPSR as it stands: the flags, EPSR.T (clear only when the exception is
  // the fault of an instruction in the ARM state) and the IPSR of the
  // interrupted code, with bit 9 telling whether a word was skipped.
  const uint32_t stacked_psr =
      (psr & (kXpsrFlags | kXpsrThumb)) | static_cast<uint32_t>(ipsr_) | (align ? kXpsrAlign : 0);
  const uint32_t words[8] = {r[0], r[1], r[2], r[3], r[4], lr, return_address & ~1u, stacked_psr};
  std::memcpy(p, words, sizeof words);
  const uint32_t exc_lr = ipsr_ != 0 ? kExcReturnHandler : on_psp ? kExcReturnThreadPsp : kExcReturnThread;
  write_uc(UC_ARM_REG_SP, frame);
  // Handler mode runs on the main stack: SPSEL cleared (still in Thread
  // mode, so that the banked SP follows), then the exception number.  The
  // entry address of every exception is a Thumb address.
  if (on_psp) write_uc(UC_ARM_REG_CONTROL, 0);
  write_uc(UC_ARM_REG_XPSR, (psr & kXpsrFlags) | kXpsrThumb | static_cast<uint32_t>(n));
  write_uc(UC_ARM_REG_LR, exc_lr);
  put_reg(15, kRamBase + 4u * static_cast<uint32_t>(n));
  sc_.activate(n);
  ipsr_ = n;
  sc_.set_current(n);
  last_block_ = nullptr;  // the registers changed between blocks
  cycles_ += kExceptionCycles;
  if (ctx_.trace.enabled(TraceCat::Exc))
    ctx_.trace.emit(TraceCat::Exc, now(), "enter %s (%d), return to 0x%08X", exception_name(n), n, return_address);
  return true;
}

void CoreM0::exception_return(uint32_t exc_return) {
  const int n = ipsr_;
  const uint32_t branch = cur_ && !cur_->insns.empty() ? cur_->insns.back().address : reg(15);
  char why[96];
  if (n == 0) {  // not an exception return in thread mode: a branch into the never-executable area
    take_fault(exc_return & ~1u, exc_return & ~1u,
               hex_cause("instruction fetch from a non-executable address", exc_return & ~1u));
    return;
  }
  const bool to_handler = exc_return == kExcReturnHandler;
  const bool to_psp = exc_return == kExcReturnThreadPsp;
  if (!to_handler && !to_psp && exc_return != kExcReturnThread) {
    std::snprintf(why, sizeof why, "invalid exception return 0x%08X", exc_return);
    take_fault(branch, branch, why);
    return;
  }
  // Thread mode is only returned to from the last active exception.
  const int active = __builtin_popcountll(sc_.active_mask());
  if (!to_handler && active != 1) {
    std::snprintf(why, sizeof why, "exception return 0x%08X to Thread mode with %d exceptions active", exc_return,
                  active);
    take_fault(branch, branch, why);
    return;
  }
  const uint32_t sp = to_psp ? psp() : msp();
  const uint8_t* p = host_ptr(sp, 32);
  if (!p) {
    std::snprintf(why, sizeof why, "exception return with %s 0x%08X outside RAM", to_psp ? "PSP" : "MSP", sp);
    take_fault(branch, branch, why);
    return;
  }
  uint32_t w[8];
  std::memcpy(w, p, sizeof w);
  const int to = static_cast<int>(w[7] & kIpsrMask);
  if (to_handler != (to != 0)) {
    std::snprintf(why, sizeof why, "exception return 0x%08X to a frame of exception %d", exc_return, to);
    take_fault(branch, branch, why);
    return;
  }
  sc_.deactivate(n);
  const uint32_t new_sp = sp + 32 + ((w[7] & kXpsrAlign) ? 4 : 0);
  for (int i = 0; i < 4; ++i) put_reg(i, w[i]);
  put_reg(12, w[4]);
  put_reg(14, w[5]);
  // The flags, EPSR.T and IPSR from the frame; SPSEL from EXC_RETURN.
  set_mode((w[7] & (kXpsrFlags | kXpsrThumb)) | static_cast<uint32_t>(to), to_psp ? kControlSpsel : 0,
           to_psp ? msp() : new_sp, to_psp ? new_sp : psp());
  put_reg(15, w[6] & ~1u);
  if (!(w[7] & kXpsrThumb)) thumb_clear_cause_ = "return to a frame with the Thumb bit clear";
  last_block_ = nullptr;
  cycles_ += kExceptionCycles;
  if (ctx_.trace.enabled(TraceCat::Exc))
    ctx_.trace.emit(TraceCat::Exc, now(), "return from %s (%d) to 0x%08X", exception_name(n), n, w[6] & ~1u);
}

void CoreM0::deliver_exceptions() {
  while (!halted_) {
    const int n = deliverable();
    if (n == 0) return;
    sleeping_ = false;
    if (!enter_exception(n, reg(15))) return;
  }
}

// --- calls ---------------------------------------------------------------------------------

std::optional<uint32_t> CoreM0::call(uint32_t address, std::initializer_list<uint32_t> args, Time timeout) {
  uint32_t saved[16];
  for (int r = 0; r < 16; ++r) saved[r] = reg(r);
  const uint32_t saved_psr = xpsr(), saved_primask = primask(), saved_control = control();
  const uint32_t saved_msp = msp(), saved_psp = psp();
  const uint64_t saved_active = sc_.active_mask();
  const bool saved_halted = halted_, saved_sleeping = sleeping_;
  const uint32_t saved_faults = faults_;
  const char* saved_cause = thumb_clear_cause_;

  // Thread mode on the stack in use (the main stack from a handler).
  const bool on_psp = ipsr_ == 0 && saved_control != 0;
  set_mode((saved_psr & kXpsrFlags) | kXpsrThumb, saved_control, on_psp ? saved_msp : saved[13] & ~7u,
           on_psp ? saved[13] & ~7u : saved_psp);
  int k = 0;
  for (uint32_t a : args) {
    if (k < 4) put_reg(k, a);
    ++k;
  }
  put_reg(14, kReturnTrap | 1u);
  put_reg(15, address & ~1u);
  sc_.set_active_mask(0);
  halted_ = false;
  sleeping_ = false;
  forget_idle();

  trap_armed_ = true;
  const StopReason r = run(now() + timeout);
  trap_armed_ = false;
  std::optional<uint32_t> result;
  if (r == StopReason::Returned && faults_ == saved_faults) result = reg(0);

  set_mode(saved_psr, saved_control, saved_msp, saved_psp);
  for (int i = 0; i < 16; ++i)
    if (i != 13) put_reg(i, saved[i]);
  write_uc(UC_ARM_REG_PRIMASK, saved_primask);
  sc_.set_active_mask(saved_active);
  halted_ = saved_halted;
  sleeping_ = saved_sleeping;
  thumb_clear_cause_ = saved_cause;
  forget_idle();
  return result;
}

// --- snapshots -------------------------------------------------------------------------

// Each plain field of the core that a snapshot keeps, beside its place in
// the snapshot: `f(in the snapshot, in the core)`.
template <class Core, class Snap, class F>
void CoreM0::kept_fields(Core& c, Snap& x, F&& f) {
  f(x.flash_version, c.flash_version_);
  f(x.cycles, c.cycles_);
  f(x.instructions, c.instructions_);
  f(x.skipped_cycles, c.skipped_cycles_);
  f(x.anchor_cycles, c.anchor_cycles_);
  f(x.anchor_time, c.anchor_time_);
  f(x.mclk, c.mclk_);
  f(x.ps_per_cycle, c.ps_per_cycle_);
  f(x.anchor_epoch, c.anchor_epoch_);
  f(x.ipsr, c.ipsr_);
  f(x.sleeping, c.sleeping_);
  f(x.halted, c.halted_);
  f(x.fault, c.fault_);
  f(x.faults, c.faults_);
  f(x.thumb_clear_cause, c.thumb_clear_cause_);
  f(x.idle_regs, c.idle_regs_);
  f(x.idle_epoch, c.idle_epoch_);
  f(x.idle_misses, c.idle_misses_);
  f(x.idle_runs, c.idle_runs_);
  f(x.idle_valid, c.idle_valid_);
  f(x.idle_pass, c.idle_pass_);
  f(x.debug_stopped, c.debug_.stopped);
  f(x.debug_stop, c.debug_.stop);
  f(x.debug_held, c.debug_.held);
  f(x.debug_late, c.debug_.late);
  f(x.debug_halt_requested, c.debug_.halt_requested);
  f(x.debug_skip_armed, c.debug_.skip_armed);
  f(x.debug_skip_watch, c.debug_.skip_watch);
  f(x.debug_skip_at, c.debug_.skip_at);
  f(x.debug_skip_pc, c.debug_.skip_pc);
  f(x.reported_words, c.reported_words_);
  f(x.log, c.log_);
}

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
  x.ram = ram_;
  x.flash = flash_;
  kept_fields(*this, x, [](auto& kept, const auto& field) { kept = field; });
  const auto ref = [](const Block* b) {
    return b ? Snapshot::BlockRef{b->address, b->size, true} : Snapshot::BlockRef{};
  };
  x.idle_block = ref(idle_block_);
  x.last_block = ref(last_block_);
  x.sc = sc_.snapshot();
  return x;
}

void CoreM0::restore(const Snapshot& x) {
  if (in_run_) throw std::logic_error("core: a snapshot is restored between runs");
  course_.reset();
  put_back(x);
  pristine_ = x.serial;
}

void CoreM0::put_back(const Snapshot& x) {
  uc_context_restore(uc_, x.regs.get());
  // RAM: where code was decoded from bytes that are about to change, the
  // translation goes (RAM blocks of our own compare their bytes anyway).
  for (uint32_t c = 0; c < ram_code_chunks_.size(); ++c) {
    if (!ram_code_chunks_[c]) continue;
    const uint32_t off = c * kRamChunk;
    if (std::memcmp(ram_.data() + off, x.ram.data() + off, kRamChunk) != 0)
      uc_ctl_remove_cache(uc_, kRamBase + off, static_cast<uint64_t>(kRamBase) + off + kRamChunk);
  }
  std::memcpy(ram_.data(), x.ram.data(), kRamSize);
  // Flash changes only by host writes; other contents than the snapshot's
  // are put back and decoded afresh.
  if (flash_version_ != x.flash_version) {
    std::memcpy(flash_.data(), x.flash.data(), kFlashSize);
    uc_ctl_remove_cache(uc_, kFlashBase, static_cast<uint64_t>(kFlashBase) + kFlashSize);
    std::fill(flash_index_.begin(), flash_index_.end(), nullptr);
  }
  // The idle watch goes on as it was, with the blocks of the memory as it
  // is now (decoded again where the cache no longer has them).  The memory
  // hook and its proofs are a matter of speed only: they stay as they are,
  // but no proof of a loop carries over.
  forget_idle();
  kept_fields(*this, x, [](const auto& kept, auto& field) { field = kept; });
  const auto block = [this](const Snapshot::BlockRef& r) -> const Block* {
    return r.set ? lookup(r.address, r.size) : nullptr;
  };
  idle_block_ = block(x.idle_block);
  last_block_ = block(x.last_block);
  deadline_anchor_ = 0;  // the next run works its deadline out afresh
  stop_ = Stop::None;
  control_written_ = false;
  debug_.releasing = false;
  sc_.restore(x.sc);
}

}  // namespace sim
