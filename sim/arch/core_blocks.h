// The core's block cache and cycle timing: each block Unicorn translates,
// decoded once with what running it costs and what the core has to look
// at when it starts, and the clock that counts those costs at MCLK.
//
// Blocks: decoded from flash or RAM on first use (thumb.h gives each
// instruction's cycles and accesses) and found again by their start
// address.  A RAM block keeps the bytes it was decoded from and is decoded
// again when they differ; a host write into flash forgets every flash
// block (cheap: they are decoded again on first use) and starts a new
// flash version, so that a snapshot restore knows whether the flash it
// puts back is the one translated.  Which 64-byte stretches of RAM code was
// decoded from is kept, so that a restore drops only the translations of
// RAM it changes.
//
// Time: the core counts cycles at MCLK, anchored where the clock last
// changed, so that the time of a cycle is exact whatever the clock was
// before.  A block's cycles count when it starts; a conditional branch is
// costed as taken and the next block takes 2 of its 3 cycles back when it
// starts where the branch falls through.  The deadline is the first cycle
// at or after the next event or the run's limit; the core looks at it only
// between blocks.  The pend cycle is the one at which an exception next
// becomes pending by itself, as the system control space tells it
// (pend_at()); a block that would run past it is looked at before it
// starts (core_landing.h).  While the core makes a peripheral access the
// clock stands at that access's own cycle within its block (cycles_now()).
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <vector>

#include "arch/core_alignment.h"
#include "arch/core_bus.h"
#include "arch/core_registers.h"
#include "arch/system_control.h"
#include "arch/thumb.h"
#include "base/sim_time.h"

namespace sim {

struct Block {
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t cycles = 0;
  uint32_t count = 0;        // instructions
  bool cond_end = false;     // ends in a conditional branch
  bool self_loop = false;    // ends in a branch to its own start
  bool uncond_loop = false;  // ... an unconditional one
  bool has_store = false;
  bool system = false;          // CPS or MSR inside
  bool writes_control = false;  // an MSR to CONTROL inside (it ends the block)
  bool never_idle = false;      // a self loop that steps a register on every pass
  // What the core has to look at when it starts beyond counting: the idle
  // watch (a self loop that may be idle, or ends a handler), CPS/MSR, an
  // MSR to CONTROL.
  static constexpr uint8_t kWatch = 1, kSystem = 2, kWritesControl = 4;
  uint8_t attention = 0;
  bool may_be_fast = false;  // a loop in flash whose next pass may only be counted
  // A self loop: the registers it reads or writes (Unicorn's ids, xPSR
  // last), all that an idle check needs to compare.
  uint8_t loop_reg_count = 0;
  std::array<int, 16> loop_regs{};
  BlockProof proof;  // the alignment gate's
  // Its code in the block counts attached to the core (block_counts.h).
  static constexpr uint32_t kNoCountSlot = UINT32_MAX;
  mutable uint32_t count_slot = kNoCountSlot;
  std::vector<thumb::Insn> insns;
  std::vector<uint8_t> code;  // the bytes it was decoded from (RAM blocks)

  // The instruction at `at`, nullptr when none of the block starts there.
  const thumb::Insn* insn_at(uint32_t at) const {
    for (const auto& i : insns)
      if (i.address == at) return &i;
    return nullptr;
  }
  // The instruction that starts at the first boundary `offset` cycles or
  // more into the block (by the decoder's cycles), nullptr when that
  // boundary is the block's end.
  const thumb::Insn* insn_from_cycle(uint64_t offset) const {
    uint64_t at = 0;
    for (const auto& i : insns) {
      if (at >= offset) return &i;
      at += i.cycles;
    }
    return nullptr;
  }
};

// A block by its address and size, for snapshots (the blocks themselves
// belong to the cache, which may decode them again).
struct BlockRef {
  uint32_t address = 0, size = 0;
  bool set = false;
  static BlockRef of(const Block* b) { return b ? BlockRef{b->address, b->size, true} : BlockRef{}; }
};

class BlockCache {
 public:
  static constexpr uint32_t kRamChunk = 64;

  // A new block is planned by the gate when it checks alignment.
  BlockCache(const CoreBus& bus, const AlignmentGate& gate);

  // The block of `size` bytes at `address`, decoded now if the cache has
  // none (or a RAM one from other bytes).
  Block* lookup(uint32_t address, uint32_t size);
  Block* find(const BlockRef& r) { return r.set ? lookup(r.address, r.size) : nullptr; }
  // The flash block at `address` (in flash) seen before, or nullptr.
  Block* flash_block(uint32_t address) const { return flash_index_[(address - CoreBus::kFlashBase) >> 1]; }

  // Bytes changed behind the core's back: the blocks starting among them
  // go (every flash block, when they are in flash).
  void forget(uint32_t address, uint32_t length);
  void forget_flash() { std::fill(flash_index_.begin(), flash_index_.end(), nullptr); }
  // Power-on: no block, a new flash version.
  void clear();
  // Other block counts are attached: no block knows its code there.
  void forget_count_slots() {
    for (Block& b : blocks_) b.count_slot = Block::kNoCountSlot;
  }

  // Whether code was decoded from RAM chunk c (kRamChunk bytes).
  bool ram_code_chunk(uint32_t c) const { return ram_code_chunks_[c]; }
  static constexpr uint32_t kRamChunks = CoreBus::kRamSize / kRamChunk;
  uint64_t flash_version() const { return flash_version_; }
  void set_flash_version(uint64_t v) { flash_version_ = v; }

 private:
  Block decode(uint32_t address, uint32_t size) const;

  const CoreBus& bus_;
  const AlignmentGate& gate_;
  std::deque<Block> blocks_;
  std::vector<Block*> flash_index_;
  std::vector<Block*> ram_index_;
  std::bitset<kRamChunks> ram_code_chunks_;
  uint64_t flash_version_ = 0;
  uint64_t flash_writes_ = 0;
};

class CycleClock : public CoreClock {
 public:
  // --- the counts ---------------------------------------------------------
  uint64_t cycles() const { return cycles_; }
  uint64_t instructions() const { return instructions_; }
  uint64_t skipped_cycles() const { return skipped_cycles_; }
  // The cycle of the access being made while the core runs, else cycles().
  uint64_t cycles_now() const final { return in_access_ ? access_cycles_ : cycles_; }
  Time now() const { return time_of_cycle(cycles_now()); }
  Time time_of_cycle(uint64_t cycle) const final {
    if (cycle >= anchor_cycles_) {
      if (ps_per_cycle_) return anchor_time_ + (cycle - anchor_cycles_) * ps_per_cycle_;
      return anchor_time_ + cycles_to_time(cycle - anchor_cycles_, mclk_);
    }
    const uint64_t n = anchor_cycles_ - cycle;
    const Time back = ps_per_cycle_ ? n * ps_per_cycle_ : cycles_to_time(n, mclk_);
    return back > anchor_time_ ? 0 : anchor_time_ - back;
  }
  uint64_t cycle_at(Time t) const;  // first cycle at or after t
  // The system control space tells the cycle an exception next becomes
  // pending at by itself (UINT64_MAX: none); not part of the snapshot, it
  // comes with the system control space's own.
  void pend_at(uint64_t cycle) final { pend_cycles_ = cycle; }
  uint64_t pend() const { return pend_cycles_; }

  // A block starts at `address`: where the one before ended in a
  // conditional branch that fell through to here, 2 of its 3 cycles go
  // back.  count() then counts the block.
  void enter(uint32_t address) {
    if (prev_cond_end_ && address == prev_end_) cycles_ -= 2;
    prev_cond_end_ = false;
  }
  // The cycle count enter() would leave (the fast path's test).
  uint64_t cycles_entering(uint32_t address) const {
    return prev_cond_end_ && address == prev_end_ ? cycles_ - 2 : cycles_;
  }
  void count(const Block& b) {
    cycles_ += b.cycles;
    instructions_ += b.count;
    prev_cond_end_ = b.cond_end;
    prev_end_ = b.address + b.size;
  }
  // The same block again right after itself, a loop that cannot fall through.
  void count_again(const Block& b) {
    cycles_ += b.cycles;
    instructions_ += b.count;
  }
  void add(uint64_t cycles, uint64_t instructions = 0) {
    cycles_ += cycles;
    instructions_ += instructions;
  }
  // The rest of the block after an instruction did not run.
  void take_back(uint64_t cycles, uint64_t instructions) {
    cycles_ -= cycles;
    instructions_ -= instructions;
  }
  void no_fall_through() { prev_cond_end_ = false; }
  // Time jumps to `cycle` (idle or asleep), counted as skipped.
  void skip_to(uint64_t cycle) {
    if (cycle > cycles_) {
      skipped_cycles_ += cycle - cycles_;
      cycles_ = cycle;
    }
  }
  // The count where a recorded replay stands (core_replay.h).
  void set_cycles(uint64_t cycle) { cycles_ = cycle; }

  // --- a peripheral access -------------------------------------------------
  void begin_access(uint64_t cycle) {
    access_cycles_ = cycle;
    in_access_ = true;
  }
  void end_access() { in_access_ = false; }

  // --- MCLK ------------------------------------------------------------------
  // The clock changed to `hz`: re-anchored at the cycle now.
  void clock_changed(uint64_t hz);
  uint64_t anchor_epoch() const { return anchor_epoch_; }  // counts the re-anchorings

  // --- the deadline ------------------------------------------------------------
  uint64_t deadline() const { return deadline_cycles_; }
  bool due() const { return cycles_ >= deadline_cycles_; }
  // A block of `cycles` starting at `start` (now) may run with its cycles
  // counted only: it starts before the deadline and ends by the pend cycle.
  bool clear_for(uint64_t start, uint32_t cycles) const {
    return start < deadline_cycles_ && start + cycles <= pend_cycles_;
  }
  bool clear_for(uint32_t cycles) const { return clear_for(cycles_, cycles); }
  // The block of `cycles` about to start runs past the pend cycle.
  bool crosses_pend(uint32_t cycles) const { return cycles_ + cycles > pend_cycles_; }
  bool has_deadline() const { return deadline_cycles_ != UINT64_MAX; }
  // The first cycle at or after min(next event, limit) (kept when neither
  // nor the clock changed).
  void update_deadline(Time next_event, Time limit);
  // A deadline at `cycle` whatever the times: the next block boundary for a
  // step, or a run that must get on.
  void force_deadline(uint64_t cycle) {
    deadline_cycles_ = cycle;
    deadline_anchor_ = 0;  // no longer the cycle of deadline_time_
  }

  // --- snapshots -----------------------------------------------------------------
  struct Snapshot {
    uint64_t cycles = 0, instructions = 0, skipped_cycles = 0;
    uint64_t anchor_cycles = 0;
    Time anchor_time = 0;
    uint64_t mclk = 0, ps_per_cycle = 0, anchor_epoch = 0;
  };
  Snapshot snapshot() const;
  void restore(const Snapshot& x);  // the next deadline is worked out afresh
  void reset(uint64_t hz);          // time 0

 private:
  void set_mclk(uint64_t hz);

  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t skipped_cycles_ = 0;
  uint64_t anchor_cycles_ = 0;
  Time anchor_time_ = 0;
  uint64_t mclk_ = 8'000'000;
  uint64_t ps_per_cycle_ = 125'000;  // the period when it is whole picoseconds, else 0
  uint64_t anchor_epoch_ = 1;
  bool in_access_ = false;
  uint64_t access_cycles_ = 0;
  bool prev_cond_end_ = false;  // the block before ended in a conditional branch ...
  uint32_t prev_end_ = 0;       // ... here
  Time deadline_time_ = kNever;
  uint64_t deadline_cycles_ = UINT64_MAX;
  uint64_t deadline_anchor_ = 0;  // anchor_epoch_ when deadline_cycles_ was computed
  uint64_t pend_cycles_ = UINT64_MAX;
};

}  // namespace sim
