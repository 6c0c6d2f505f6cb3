// The core's block cache and cycle timing; see core_blocks.h.
#include "arch/core_blocks.h"

#include <algorithm>
#include <cstring>

#include "arch/thumb_reach.h"

namespace sim {

// --- blocks ------------------------------------------------------------------

BlockCache::BlockCache(const CoreBus& bus, const AlignmentGate& gate)
    : bus_(bus),
      gate_(gate),
      flash_index_(CoreBus::kFlashSize / 2, nullptr),
      ram_index_(CoreBus::kRamSize / 2, nullptr) {}

// Walks the code halfword by halfword, sums the cycles, then derives from the last instruction and
// the registers used how the core must treat the block. The order matters: the attention bits need
// the loop flags, and may_be_fast needs both attention and code.
Block BlockCache::decode(uint32_t address, uint32_t size) const {
  Block b;
  b.address = address;
  b.size = size;
  const uint8_t* p = bus_.host_ptr(address, size);
  // Without host memory behind the address the block stays empty: no cycles, no instructions, and
  // a proof of kind Never, so the gate does not run it without the hook.
  if (!p) return b;
  for (uint32_t off = 0; off + 2 <= size;) {
    const uint16_t hw1 = static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
    // In the last two bytes of the block there is no second halfword; 0 stands in, so nothing past
    // `size` is read.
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
      // The array's 16 places are just enough: at most r0 to r14, then the flags.
      b.loop_regs[b.loop_reg_count++] = UC_ARM_REG_XPSR;
    }
  }
  if (CoreBus::in_ram(address)) b.code.assign(p, p + size);
  std::vector<uint16_t> halfwords(size / 2);
  std::memcpy(halfwords.data(), p, halfwords.size() * 2);
  if (b.self_loop) b.never_idle = thumb::steps_a_register(b.insns, halfwords);
  // An unconditional loop is watched even when it steps a register; a conditional one only when it
  // does not.
  if (b.self_loop && (b.uncond_loop || !b.never_idle)) b.attention |= Block::kWatch;
  if (b.system) b.attention |= Block::kSystem;
  if (b.writes_control) b.attention |= Block::kWritesControl;
  // Empty code here means that the block is not in RAM, so its bytes need no comparing between
  // passes.
  b.may_be_fast = b.self_loop && b.attention == 0 && b.code.empty() && address != CoreBus::kReturnTrap;
  if (gate_.checking()) gate_.plan(b, halfwords);
  return b;
}

// Each index has one slot per halfword: offset 0x10 uses slot 8. An address in neither flash nor
// RAM has no slot and is decoded on every call.
Block* BlockCache::lookup(uint32_t address, uint32_t size) {
  Block** slot = nullptr;
  if (CoreBus::in_flash(address))
    slot = &flash_index_[(address - CoreBus::kFlashBase) >> 1];
  else if (CoreBus::in_ram(address))
    slot = &ram_index_[(address - CoreBus::kRamBase) >> 1];
  if (slot && *slot) {
    Block* b = *slot;
    if (b->size == size &&
        (b->code.empty() || std::memcmp(bus_.ram() + (address - CoreBus::kRamBase), b->code.data(), size) == 0))
      return b;
  }
  // A deque keeps its elements in place when it grows, so pointers to older blocks, and to their
  // proofs, hold. A replaced block stays in it until clear().
  blocks_.push_back(decode(address, size));
  Block* b = &blocks_.back();
  if (slot) *slot = b;
  if (CoreBus::in_ram(address)) {
    const uint32_t off = address - CoreBus::kRamBase;
    // A block can straddle chunks: 4 bytes at offset 62 mark chunks 0 and 1.
    for (uint32_t c = off / kRamChunk; c <= (off + size - 1) / kRamChunk && c < kRamChunks; ++c)
      ram_code_chunks_.set(c);
  }
  return b;
}

void BlockCache::forget(uint32_t address, uint32_t length) {
  for (uint32_t a = address & ~1u; a < address + length; a += 2) {
    if (CoreBus::in_flash(a)) flash_index_[(a - CoreBus::kFlashBase) >> 1] = nullptr;
    if (CoreBus::in_ram(a)) ram_index_[(a - CoreBus::kRamBase) >> 1] = nullptr;
  }
  // A block may start before the changed bytes: forget every flash block.
  // RAM blocks compare their bytes on every use anyway.
  if (CoreBus::in_flash(address)) {
    forget_flash();
    // flash_writes_ only grows, while set_flash_version() may put flash_version_ back; counting
    // from the former keeps a new version from repeating an old one.
    flash_version_ = ++flash_writes_;
  }
}

void BlockCache::clear() {
  // Every Block pointer handed out before dangles from here on, so both indexes are emptied too.
  blocks_.clear();
  forget_flash();
  std::fill(ram_index_.begin(), ram_index_.end(), nullptr);
  ram_code_chunks_.reset();
  flash_version_ = ++flash_writes_;
}

// --- time --------------------------------------------------------------------------

uint64_t CycleClock::cycle_at(Time t) const {
  if (t == kNever) return UINT64_MAX;
  if (t <= anchor_time_) return anchor_cycles_;
  // Rounds up: with 125000 ps per cycle, 1 ps after the anchor gives cycle 1 and 125001 ps gives
  // cycle 2.
  if (ps_per_cycle_) return anchor_cycles_ + (t - anchor_time_ + ps_per_cycle_ - 1) / ps_per_cycle_;
  // The product can pass 64 bits within a second at 48 MHz, hence the 128-bit step. The quotient
  // is only an estimate; the loops below move it to the first cycle whose time_of_cycle() is not
  // before t.
  uint64_t c = anchor_cycles_ +
               static_cast<uint64_t>(static_cast<unsigned __int128>(t - anchor_time_) * mclk_ / kPicosPerSecond);
  while (time_of_cycle(c) < t) ++c;
  while (c > anchor_cycles_ && time_of_cycle(c - 1) >= t) --c;
  return c;
}

void CycleClock::clock_changed(uint64_t hz) {
  // The cycle and its time are worked out under the old clock, before set_mclk() replaces it.
  // During a peripheral access this is the access's own cycle, so the new rate counts from there.
  const uint64_t c = cycles_now();
  anchor_time_ = time_of_cycle(c);
  anchor_cycles_ = c;
  set_mclk(hz);
}

void CycleClock::set_mclk(uint64_t hz) {
  // A new epoch makes update_deadline() compute again even for an unchanged time, which now falls
  // on another cycle.
  ++anchor_epoch_;
  mclk_ = hz ? hz : 1;
  // 8 MHz gives 125000; 48 MHz leaves a remainder and gives 0, which selects the slower
  // conversions.
  ps_per_cycle_ = kPicosPerSecond % mclk_ == 0 ? kPicosPerSecond / mclk_ : 0;
}

void CycleClock::update_deadline(Time next_event, Time limit) {
  const Time t = std::min(next_event, limit);
  if (t == deadline_time_ && deadline_anchor_ == anchor_epoch_) return;  // the same cycle as before
  deadline_time_ = t;
  deadline_anchor_ = anchor_epoch_;
  deadline_cycles_ = cycle_at(t);
}

CycleClock::Snapshot CycleClock::snapshot() const {
  return Snapshot{cycles_,      instructions_, skipped_cycles_, anchor_cycles_,
                  anchor_time_, mclk_,         ps_per_cycle_,   anchor_epoch_};
}

void CycleClock::restore(const Snapshot& x) {
  cycles_ = x.cycles;
  instructions_ = x.instructions;
  skipped_cycles_ = x.skipped_cycles;
  anchor_cycles_ = x.anchor_cycles;
  anchor_time_ = x.anchor_time;
  mclk_ = x.mclk;
  ps_per_cycle_ = x.ps_per_cycle;
  anchor_epoch_ = x.anchor_epoch;
  // Epochs start at 1, so 0 matches none. The restored epoch alone could equal the one of a
  // deadline computed from another anchor.
  deadline_anchor_ = 0;
}

void CycleClock::reset(uint64_t hz) {
  cycles_ = instructions_ = skipped_cycles_ = 0;
  anchor_cycles_ = 0;
  anchor_time_ = 0;
  // The epoch goes on counting rather than restarting, so a deadline from before the reset is not
  // reused.
  set_mclk(hz);
}

}  // namespace sim
