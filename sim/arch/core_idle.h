// The core's idle skip: the loop it watches, so that time jumps over a wait
// that can only repeat itself until the next event.
//
// A block that branches to itself without storing anything and is entered
// again, right after its own last pass, with the same registers while no
// peripheral state has changed (the Context's state epoch) can only repeat
// itself until the next event: time jumps to that event.  A loop that
// steps a register by a constant is never looked at; one whose registers
// keep changing anyway (a delay count) is looked at in one pair of passes
// out of 16 only, after 8 misses.
//
// After an event, the watched loop's last pass may be made again without
// Unicorn, where it would do exactly what it did: it ran to its end, made
// at most one peripheral access, a read whose register would now give the
// same value (peeked without side effects) and cannot change with no event
// (MmioDevice::read_changes_alone()).  The core makes the read at its
// cycle, logged and traced as the core's, counts the pass's cycles and
// instructions, and goes on skipping (the pass recorded here says what to
// make).  Loops in RAM are never made again (their code may change).
//
// Nothing here depends on where the host stops a run: the watch carries
// over, so a loop skipped up to the end of one run is skipped on at once in
// the next.  Both the skip and the pass made again change the speed only;
// the core's slow path (every pass in Unicorn) is what they are held
// against.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "arch/core_blocks.h"
#include "arch/core_registers.h"

namespace sim {

class IdleSkip {
 public:
  // The watched loop's last pass from the registers watched: whether it ran
  // to its end, and its peripheral accesses (counted up to 2; of a single
  // read: where, its width, the instruction and its cycle within the block,
  // and the value it gave).
  struct Pass {
    bool recording = false;  // under way
    bool done = false;
    uint8_t accesses = 0;
    uint8_t size = 0;
    uint32_t address = 0, value = 0, pc = 0, offset = 0;
  };

  explicit IdleSkip(const Registers& regs) : regs_(regs) {}

  // --- the watch --------------------------------------------------------
  // Loop `b` starts a pass right after `last`: whether its registers are
  // those of its last pass; nothing where it is no candidate now (it
  // stores, steps a register, or is between looks).
  std::optional<bool> compare(const Block& b, const Block* last);
  // Whether the watch is still on `b` with valid registers (after events a
  // listener may have made the core forget it).
  bool watching(const Block& b) const { return valid_ && block_ == &b; }
  const Block* block() const { return block_; }
  // Nothing the loop can see has changed since its watched pass began.
  bool unchanged_since(uint64_t epoch) const { return epoch == epoch_; }
  // The next pass runs in Unicorn, recorded, from state epoch `epoch`.
  void watch_pass(uint64_t epoch) {
    epoch_ = epoch;
    pass_ = Pass{};
    pass_.recording = true;
  }
  void count_pass(const Block* b) {
    if (b == block_) ++runs_;
  }

  // --- the pass being recorded ----------------------------------------------
  bool recording() const { return pass_.recording; }
  // A block starts at `address` after `prev`: the recorded pass has ended,
  // done when it came back to the loop's start.
  void block_starts(const Block* prev, uint32_t address) {
    if (!pass_.recording) return;
    pass_.recording = false;
    pass_.done = prev && prev == block_ && prev->address == address;
  }
  // The block `cur` makes an access at `offset` cycles into it: true when
  // it is the watched pass's, to give note_value() its value.
  bool note_access(const Block* cur, uint32_t address, unsigned size, bool write, uint32_t pc, uint32_t offset) {
    if (!pass_.recording || cur != block_) return false;
    if (pass_.accesses++ == 0 && !write) {
      pass_.address = address;
      pass_.size = static_cast<uint8_t>(size);
      pass_.pc = pc;
      pass_.offset = offset;
    } else {
      pass_.accesses = 2;  // a write, or a second access: no pass to make again
    }
    return true;
  }
  void note_value(uint32_t value) {
    if (pass_.accesses == 1) pass_.value = value;
  }
  // The access faulted: no pass to make again.
  void spoil() { pass_.accesses = 2; }

  // --- making the pass again ---------------------------------------------------
  // The last pass of `b`, where it may be made again as it was (the core
  // still checks its read, the deadline and a debugger); nullptr otherwise.
  const Pass* repeatable(const Block& b) const {
    const Pass& p = pass_;
    return p.done && p.accesses <= 1 && misses_ <= 8 && b.code.empty() ? &p : nullptr;
  }
  // It was made again: the loop stands at its start, at state epoch `epoch`.
  void repeated(uint64_t epoch) {
    epoch_ = epoch;
    ++runs_;
  }

  // --- forgetting ---------------------------------------------------------------
  // Memory changed behind the core: the loop is looked at again (the
  // caller starts a new state epoch) and its pass is not made again.
  void forget_pass() { pass_ = Pass{}; }
  // The host changed the core's state: the watch starts over.
  void forget() {
    pass_ = Pass{};
    block_ = nullptr;
    valid_ = false;
  }

  // --- snapshots -----------------------------------------------------------------
  struct Snapshot {
    BlockRef block;  // the blocks themselves belong to the cache
    std::array<uint32_t, 16> regs{};
    uint64_t epoch = 0;
    uint32_t misses = 0, runs = 0;
    bool valid = false;
    Pass pass;
  };
  Snapshot snapshot() const {
    return Snapshot{BlockRef::of(block_), regs_seen_, epoch_, misses_, runs_, valid_, pass_};
  }
  void restore(const Snapshot& x, const Block* block);

 private:
  const Registers& regs_;
  Pass pass_;                     // (first: the block hook tests pass_.recording)
  const Block* block_ = nullptr;  // the loop watched
  std::array<uint32_t, 16> regs_seen_{};
  uint64_t epoch_ = 0;
  uint32_t misses_ = 0;  // passes since it was entered that had other registers
  uint32_t runs_ = 0;    // passes since it was entered from elsewhere
  bool valid_ = false;   // regs_seen_ holds its last pass's registers
};

}  // namespace sim
