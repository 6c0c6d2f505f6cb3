// The core's exception landing: an exception that becomes pending by
// itself while a translated block runs is taken at the first instruction
// boundary at or after the cycle it becomes pending at, as the chip takes
// it, not where the next block starts.
//
// Unicorn runs a block whole, and the block hook is the core's only look
// at it, so the core looks ahead: the system control space tells the cycle
// at which an exception next becomes pending by itself (the pend cycle,
// core_blocks.h), and a block that starts before it and would run past it
// is where it falls due.  The decoder's cycles say before which of the
// block's instructions the first boundary at or after that cycle lies
// (Block::insn_from_cycle()); when the exception would preempt there, the
// core stops before the block (plan()), puts a code hook on that one
// instruction and has the block translated again (arm()), and runs it: the
// hook stops the core before the instruction (lands_at()), the rest of the
// block's cycles go back, and the run loop runs the events due there and
// takes the exception, with that instruction's address stacked.  Elsewhere
// code is translated without the hook and runs at full speed.
//
// Stopping at an instruction boundary changes nothing by itself: the core
// goes on from there as from any stop, and whether an exception is taken
// is decided by the run loop on the state as it is.  So the look ahead may
// err on the safe side (an exception the block masks or takes itself
// meanwhile), and a hook armed for a block the core then reaches another
// way (from a snapshot restored meanwhile, say) stops it, harmlessly.
//
// What becomes pending by itself is SysTick alone: no device interrupt is
// modelled.  One pended from an event would have to tell its cycle ahead
// the same way (CoreClock::pend_at()), or it is taken where its block ends.
// A loop the idle skip jumps over stands at its start when the exception
// comes (core_idle.h), so the exception returns there.
//
// Choices: a hook armed is for the emulation that follows only.  Unicorn
// drops a deleted hook when an emulation ends and still calls it (doing
// nothing) from code translated meanwhile, so that code is translated once
// more after the next emulation (emulation_ended()).  Each landing costs
// some three translations of a block (some 10 us for a block of 8
// instructions, 25 us for one of 33): the look ahead does not arm where
// the exception could not preempt (it is masked, already pending, or its
// own handler runs), which is where a firmware that works in its tick
// takes its ticks.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <vector>

#include "arch/core_blocks.h"
#include "arch/thumb.h"

namespace sim {

class ExceptionLanding {
 public:
  using CodeHook = void (*)(uc_engine*, uint64_t address, uint32_t size, void* user);

  // `hook` (with `user`) is the core's landing hook, added and removed here.
  ExceptionLanding(uc_engine* uc, CodeHook hook, void* user) : uc_(uc), hook_fn_(hook), hook_user_(user) {}
  ExceptionLanding(const ExceptionLanding&) = delete;
  ExceptionLanding& operator=(const ExceptionLanding&) = delete;

  // Whether block `b` stops before `at` by itself: the hook is on it for
  // this emulation.
  bool armed_at(const Block& b, const thumb::Insn& at) const { return hook_ != 0 && block_ == &b && at_ == at.address; }
  // The core stops before `b` to land before `at` in it: armed when the
  // emulation has stopped.
  void plan(const Block& b, const thumb::Insn& at) {
    planned_ = &b;
    planned_at_ = at.address;
  }
  // Between emulations: the planned landing's hook goes on, and its block
  // is translated again with it.
  void arm();
  // From the hook: whether the block running, `cur`, is to stop at `address`.
  bool lands_at(const Block* cur, uint32_t address) const { return hook_ != 0 && cur == block_ && address == at_; }
  // An emulation ended: the hook armed for it goes, and the code translated
  // with a hook that went before it is translated again.
  void emulation_ended();
  // Power-on: every hook gone (the caller drops all translations).
  void reset();

 private:
  uc_engine* uc_;
  CodeHook hook_fn_;
  void* hook_user_;
  const Block* planned_ = nullptr;
  uint32_t planned_at_ = 0;
  uc_hook hook_ = 0;  // armed: on `at_` of `block_`
  const Block* block_ = nullptr;
  uint32_t at_ = 0;
  std::vector<uint32_t> gone_;  // instructions whose hook went before the emulation under way
};

}  // namespace sim
