// The core's alignment gate: the memory hook that sees every access of the
// core (to fault an unaligned one, and to count the accesses of a block so
// that a faulting one names its instruction), and the proofs that let
// blocks run without it.
//
// With BoardOptions.check_alignment an unaligned load or store faults;
// without it, unaligned RAM and flash accesses complete and Unicorn splits
// unaligned peripheral accesses into aligned pieces.  The hook sends every
// access the slow way through Unicorn (10-20 ns each), so it is only there
// while it is needed.  Each block is analysed once when it is decoded
// (plan(), thumb_reach.h) and judged when it starts (admit()): if none of
// its accesses can be unaligned and all but at most one stay inside RAM (or
// flash, for loads), it may run without the hook.  After 4096 such blocks
// in a row the hook goes (after stretches without it that ended soon,
// 4096 doubled each time, up to 2^22); the first block that cannot be
// judged so brings it back before it runs, and the code translated
// meanwhile is translated again (Unicorn calls no hook from code translated
// without it).  Without the hook the one access left open is the only one
// that can reach a peripheral or fault, so the access log and fault
// addresses stay exact: access_index() names it.
//
// Choices: a proof reads the registers of the block's start (some 15 ns),
// so inside a stretch with the hook only after 16 proven blocks in a row,
// or on a loop's second pass; a loop whose judged accesses do not depend on
// what it changes is judged on its first pass only.  A change of the hook
// stops the core before the block that asked for it (apply_change() at the
// next start); Unicorn drops a deleted hook only when the emulation ends,
// so a run whose hook went ends at once.  The hook stays for good, judged
// no more, while a debugger needs every access counted
// (count_every_access(), alignment check or not) or the caller keeps it
// (keep_alignment_hook(), for short runs from snapshots that spend their
// time in events, where the proofs and the code translated again cost more
// than they save).  Either changes the speed only.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "arch/core_bus.h"
#include "arch/core_registers.h"

namespace sim {

class CycleClock;
struct Block;

// What the gate knows of a block: how it is judged (Free needs no
// registers, Entry the ones named in its checks, Never cannot run without
// the hook), kept with the block in the cache.
struct BlockProof {
  enum class Kind : uint8_t { Never, Free, Entry };
  struct Check {  // an access: [sum of base + lo, ... + hi_end], `align` needed
    int8_t base[2] = {-1, -1};
    int64_t lo = 0, hi_end = 0;
    uint8_t align = 1;
    bool store = false;
    int16_t access = 0;  // index of its first access within the block
  };
  Kind kind = Kind::Never;
  bool cacheable = false;   // the checks read no register the block writes
  int16_t fixed_open = -1;  // the access left open whatever the registers
  uint8_t fixed_open_count = 0;
  uint8_t check_reg_count = 0;
  std::array<uint8_t, 14> check_reg{};
  std::array<int, 14> check_ids{};  // Unicorn's ids of check_reg
  std::vector<Check> checks;
  uint32_t unchecked_stretch = 0;       // the last stretch without the hook the block ran in
  mutable uint32_t failed_stretch = 0;  // the last stretch with the hook in which its proof failed
};

class AlignmentGate {
 public:
  using MemHook = void (*)(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user);

  // `hook` (with `user`) is the core's memory hook, added and removed here.
  AlignmentGate(uc_engine* uc, bool check, const CycleClock& clock, const CoreBus& bus, const Registers& regs,
                MemHook hook, void* user);
  AlignmentGate(const AlignmentGate&) = delete;
  AlignmentGate& operator=(const AlignmentGate&) = delete;

  bool checking() const { return check_; }
  // Whether the gate has to see the blocks as they start (else a block may
  // go by with its cycles counted only).
  bool judges_blocks() const { return unchecked_ | (check_ & !count_all_ & !kept_); }
  // Whether a block is judged at all (the hook may come or go).
  bool judging() const { return check_ && !count_all_ && !kept_; }

  // What a new block will need at its start (BlockCache's planner).
  void plan(Block& b, const std::vector<uint16_t>& halfwords) const;

  // The block of `proof` at `address` starts (`again`: right after itself).
  // False when the core is to stop before it: the hook comes or goes first.
  bool admit(const BlockProof& proof, uint32_t address, uint32_t size, bool again) {
    if (unchecked_) {
      if (proof.kind == BlockProof::Kind::Free) {
        open_access_ = proof.fixed_open;
      } else if (proof_loop_ == &proof && again) {
        open_access_ = proof_open_;
      } else if (!prove(proof, again)) {
        return ask(true, address, size);
      }
    } else if (proof.kind == BlockProof::Kind::Free || (proof_loop_ == &proof && again) ||
               (proof.kind == BlockProof::Kind::Entry && (again || proven_run_ >= kProvenReads) &&
                proof.failed_stretch != unchecked_stretch_ && prove(proof, again))) {
      if (++proven_run_ >= proven_run_needed_) return ask(false, address, size);
    } else {
      proven_run_ = 0;
    }
    return true;
  }
  // The block admitted runs: without the hook, it is translated again when
  // the hook comes back.
  void note_ran(BlockProof& proof, uint32_t address, uint32_t size) {
    if (unchecked_ && proof.unchecked_stretch != unchecked_stretch_) {
      proof.unchecked_stretch = unchecked_stretch_;
      ran_unchecked_.emplace_back(address, size);
    }
  }
  // Whether the block's next pass, right after this one, needs no judging.
  bool proven_for_every_pass(const BlockProof& proof) const {
    return !check_ || (unchecked_ && (proof.kind == BlockProof::Kind::Free || proof_loop_ == &proof));
  }
  // At the start of the emulation after a stop for the hook: the change
  // made.  True when the hook went: the run must end at once (the code of
  // the loop that earned it, and of `last`, is translated again).
  bool apply_change(const Block* last);
  // The registers changed under the core: no loop's proof carries over.
  void forget_loop() {
    proof_loop_ = nullptr;
    asked_at_.reset();
  }

  // --- the accesses of the block running -------------------------------------
  void begin_block() { counted_ = 0; }
  void count_access() { ++counted_; }  // from the memory hook
  int counted() const { return counted_; }
  // The index within the block of the access being made: the one counted
  // last, or without the hook the one its proof left open.
  int access_index() const { return unchecked_ && counted_ == 0 ? open_access_ : counted_ - 1; }
  // The same for an access Unicorn refused (`counted`: the hook has seen
  // it); -1 without the check, where nothing counts.
  int refused_index(bool counted) const {
    if (!check_) return -1;
    if (unchecked_ && counted_ == 0) return open_access_;
    return counted ? counted_ - 1 : counted_;
  }

  // --- the hook kept -------------------------------------------------------------
  // Between runs only.
  void count_every_access(bool on);
  void keep_alignment_hook(bool on);
  void reset();  // the hook on (with the check), the stretches forgotten

 private:
  static constexpr uint32_t kProvenRun = 4096;         // proven blocks in a row before the hook goes ...
  static constexpr uint32_t kProvenRunMax = 1u << 22;  // ... or more, after short stretches without it
  static constexpr uint32_t kProvenReads = 16;         // ... and before proofs may read registers
  static constexpr size_t kUncheckedBlocks = 256;      // more run without it: all code translated again
  enum class Change : uint8_t { None, On, Off };

  bool prove(const BlockProof& proof, bool again);
  bool ask(bool on, uint32_t address, uint32_t size) {
    change_ = on ? Change::On : Change::Off;
    asked_at_.emplace(address, size);
    return false;
  }
  void set_hook(bool on);
  static bool inside_memory(int64_t lo, int64_t hi, bool store);

  uc_engine* uc_;
  const bool check_;
  const CycleClock& clock_;
  const CoreBus& bus_;
  const Registers& regs_;
  MemHook hook_fn_;
  void* hook_user_;

  uc_hook hook_ = 0;
  bool unchecked_ = false;  // no hook: only proven blocks run
  bool count_all_ = false;  // count_every_access()
  bool kept_ = false;       // keep_alignment_hook()
  Change change_ = Change::None;
  std::optional<std::pair<uint32_t, uint32_t>> asked_at_;     // the block the change stopped before
  std::vector<std::pair<uint32_t, uint32_t>> ran_unchecked_;  // blocks run in this stretch without the hook
  uint32_t unchecked_stretch_ = 1;
  uint32_t proven_run_ = 0;  // proven blocks in a row with the hook on
  uint32_t proven_run_needed_ = kProvenRun;
  uint64_t stretch_start_ = 0;              // instructions when the hook went
  int counted_ = 0;                         // accesses of the block running, counted by the hook
  int16_t open_access_ = -1;                // the block running: its one access not proven inside memory
  const BlockProof* proof_loop_ = nullptr;  // a loop proven for all its passes ...
  int16_t proof_open_ = -1;                 // ... and its open access
};

}  // namespace sim
