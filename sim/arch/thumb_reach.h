// Where the memory accesses of a straight-line run of Thumb instructions
// (one translated block) can go, in terms of the registers at its start.
//
// Each register is followed through the block as "the sum of at most two
// of the starting registers plus an offset from an interval, every offset
// in it the same modulo a stride", or as unknown.  Constants (MOVS, ADR,
// literal loads from flash), additions and subtractions of constants,
// register additions, shifts, masks and zero extensions keep what can be
// said; every other write makes the register unknown.  A load gives the
// range its size allows (LDRB 0..255), not its value.
//
// The board's core uses this to prove, at the start of a block, that no
// access in it can be unaligned and that all but at most one of them stay
// inside RAM (or flash, for loads): such a block runs without the
// per-access memory hook.  Only what is certain is claimed: an instruction
// this file does not follow makes what it writes unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "arch/thumb.h"

namespace sim::thumb {

// A value as a function of the block's starting registers.
struct Value {
  bool known = false;
  uint16_t bases = 0;      // starting registers summed (at most two; bit 13 is SP)
  int64_t lo = 0, hi = 0;  // offsets added to their sum, lo..hi
  uint32_t stride = 0;     // every offset is lo modulo stride (a power of two); 0: lo == hi, exact

  static Value unknown() { return {}; }
  static Value constant(int64_t c) { return {true, 0, c, c, 0}; }
  static Value start(int r) { return {true, static_cast<uint16_t>(1u << r), 0, 0, 0}; }
  static Value range(int64_t lo, int64_t hi, uint32_t stride = 1) { return {true, 0, lo, hi, lo == hi ? 0 : stride}; }
};

// One instruction's accesses: their first byte is the value of `address`
// (the sum of its bases at the block's start plus an offset), `span` bytes
// in all, each access needing `align` (1, 2 or 4).
struct Reach {
  int insn = 0;  // index in the block
  Value address;
  uint32_t span = 0;
  uint8_t align = 1;
  bool store = false;
};

// Reads a word of code memory (literal pools), nothing where that could
// change under the block (RAM).
using LiteralReader = std::function<std::optional<uint32_t>(uint32_t address)>;

// The accesses of each memory instruction of `insns`, in order; `code`
// holds their halfwords (the instruction at insns[i].address at
// code[(insns[i].address - insns[0].address) / 2]).
std::vector<Reach> reach(const std::vector<Insn>& insns, const std::vector<uint16_t>& code,
                         const LiteralReader& literal);

// True for a self-looping block that cannot be idle: some register changes
// by the same non-zero step on every pass (its only write in the block is
// ADDS/SUBS of an immediate to itself, or ADD/SUB SP of one), so two passes
// never start with the same registers.
bool steps_a_register(const std::vector<Insn>& insns, const std::vector<uint16_t>& code);

}  // namespace sim::thumb
