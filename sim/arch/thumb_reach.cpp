/*
 * Walks the block once with a symbolic value for each register and records where every memory
 * instruction reaches. Each step works out the address first, then marks what the instruction
 * writes as unknown, and last puts back a result for the encodings it can model. The helpers do
 * the interval arithmetic and answer unknown when a result no longer fits the form. A separate
 * scan over the same instructions looks for a register that a loop moves on each pass.
 */
#include "arch/thumb_reach.h"

#include <array>
#include <bit>

namespace sim::thumb {

namespace {

constexpr int64_t kLimit = int64_t{1} << 33;  // beyond this an offset says nothing useful
constexpr int kSp = 13, kPc = 15;

// Sums and left shifts pass their results through here. Offsets past the limit become unknown,
// which keeps later 64-bit sums far from overflow, and a single offset gets stride 0, the mark for
// exact.
Value checked(Value v) {
  if (!v.known || v.lo < -kLimit || v.hi > kLimit) return Value::unknown();
  if (v.lo == v.hi) v.stride = 0;
  return v;
}

// Offsets congruent modulo both strides are congruent modulo the smaller.
uint32_t merge(uint32_t a, uint32_t b) {
  // An exact offset moves the other set without changing its spacing, so 0 with 4 gives 4, while 4
  // with 2 gives 2.
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

Value add(Value a, Value b) {
  // The bases are a bit set, so a register added to itself cannot be expressed: r1 + r1 would need
  // its bit twice. Sums of three registers are given up too.
  if (!a.known || !b.known || (a.bases & b.bases) != 0 || std::popcount(static_cast<unsigned>(a.bases | b.bases)) > 2)
    return Value::unknown();
  return checked({true, static_cast<uint16_t>(a.bases | b.bases), a.lo + b.lo, a.hi + b.hi, merge(a.stride, b.stride)});
}

Value add(Value a, int64_t c) { return add(a, Value::constant(c)); }

bool plain(const Value& v) { return v.known && v.bases == 0 && v.lo >= 0 && v.hi <= 0xFFFFFFFF; }

Value shift_left(Value v, unsigned n) {
  if (n == 0) return v;
  // A shift that could push bits out of the word is given up, since wrapped results need not form
  // one interval. Shifting 0..255 by 2 gives 0..1020 in steps of 4.
  if (!plain(v) || (v.hi << n) > 0xFFFFFFFF) return Value::unknown();
  const uint64_t stride = v.stride == 0 ? 0 : static_cast<uint64_t>(v.stride) << n;
  return checked({true, 0, v.lo << n, v.hi << n, static_cast<uint32_t>(stride > 0x80000000u ? 0x80000000u : stride)});
}

Value shift_right(Value v, unsigned n) {  // n 1..32
  if (n >= 32) return Value::constant(0);
  // Even an unknown word has a bound once shifted: by 24, it lies in 0..255.
  if (!plain(v)) return Value::range(0, 0xFFFFFFFFll >> n);
  return Value::range(v.lo >> n, v.hi >> n);
}

// x AND c, for a constant c: at most c, and c's low zero bits are zero.
Value mask(Value a, Value b) {
  for (const Value* c : {&b, &a}) {
    // Either operand may be the constant, and the other may be unknown, since the mask alone
    // bounds the result: 0xFC gives 0..252 in steps of 4.
    if (plain(*c) && c->stride == 0 && c->lo == c->hi) {
      const uint32_t k = static_cast<uint32_t>(c->lo);
      // Zero has 32 trailing zero bits, and shifting 1u by 32 would be undefined, so it is
      // answered first.
      if (k == 0) return Value::constant(0);
      return Value::range(0, k, 1u << std::countr_zero(k));
    }
  }
  return Value::unknown();
}

int count_of(uint16_t list) { return std::popcount(static_cast<unsigned>(list)); }

}  // namespace

std::vector<Reach> reach(const std::vector<Insn>& insns, const std::vector<uint16_t>& code,
                         const LiteralReader& literal) {
  std::vector<Reach> out;
  if (insns.empty()) return out;
  std::array<Value, 16> r;
  // Each register starts as itself plus 0. PC is left out, and the cases that need it use the
  // instruction's address.
  for (int i = 0; i < 15; ++i) r[static_cast<size_t>(i)] = Value::start(i);
  r[kPc] = Value::unknown();
  const uint32_t first = insns.front().address;
  for (size_t k = 0; k < insns.size(); ++k) {
    const Insn& in = insns[k];
    const uint16_t hw = code[(in.address - first) / 2];
    const auto R = [&r](unsigned n) -> Value& { return r[n & 15]; };
    const uint32_t rd = hw & 7, rn = (hw >> 3) & 7, rm = (hw >> 6) & 7, r8 = (hw >> 8) & 7;

    // Where it reaches, from the registers it starts with.
    if (in.accesses > 0) {
      Reach a;
      a.insn = static_cast<int>(k);
      const int n = in.accesses;
      switch (in.addr) {
        case Addr::RegImm: a.address = add(R(in.rn), in.imm); break;
        case Addr::RegReg: a.address = add(R(in.rn), R(in.rm)); break;
        // PC reads as the instruction's address plus 4, rounded down to a word: at 0x102 the base
        // is 0x104.
        case Addr::Literal: a.address = Value::constant(((in.address + 4) & ~3u) + in.imm); break;
        case Addr::SpImm: a.address = add(r[kSp], in.imm); break;
        // A push stores below the old SP, so its lowest byte is at SP - 4n: three registers start
        // at SP - 12 and span 12 bytes.
        case Addr::Push: a.address = add(r[kSp], -4 * n); break;
        case Addr::Pop: a.address = r[kSp]; break;
        case Addr::Multi: a.address = R(in.rn); break;
        default: break;
      }
      a.span = static_cast<uint32_t>(in.size) * static_cast<uint32_t>(n);
      a.align = (in.kind == Kind::LoadMulti || in.kind == Kind::StoreMulti) ? 4 : in.size;
      a.store = in.kind == Kind::Store || in.kind == Kind::StoreMulti;
      out.push_back(a);
    }

    // What it writes: unknown, unless followed below.
    std::array<Value, 16> before = r;
    // The cases below read their operands from the copy, because an instruction such as ADDS r0,
    // #4 has its own source wiped here.
    for (int i = 0; i < 16; ++i)
      if (in.writes & (1u << i)) r[static_cast<size_t>(i)] = Value::unknown();
    if (in.length == 4) continue;
    const auto B = [&before](unsigned n) { return before[n & 15]; };
    const uint32_t imm8 = hw & 0xFF, imm5 = (hw >> 6) & 0x1F;
    switch (hw >> 11) {
      case 0x00: R(rd) = shift_left(B(rn), imm5); break;                    // LSLS #imm
      case 0x01: R(rd) = shift_right(B(rn), imm5 == 0 ? 32 : imm5); break;  // LSRS #imm
      case 0x04: R(r8) = Value::constant(imm8); break;                      // MOVS #imm8
      case 0x06: R(r8) = add(B(r8), imm8); break;                           // ADDS #imm8
      case 0x07: R(r8) = add(B(r8), -static_cast<int64_t>(imm8)); break;    // SUBS #imm8
      case 0x03:
        switch ((hw >> 9) & 3) {
          case 0: R(rd) = add(B(rn), B(rm)); break;  // ADDS Rd, Rn, Rm
          case 1:                                    // SUBS Rd, Rn, Rm
            // Bases can only be added, so a starting register cannot be subtracted and only a
            // constant Rm is followed.
            if (plain(B(rm)) && B(rm).lo == B(rm).hi) R(rd) = add(B(rn), -B(rm).lo);
            break;
          case 2: R(rd) = add(B(rn), rm); break;                         // ADDS #imm3
          case 3: R(rd) = add(B(rn), -static_cast<int64_t>(rm)); break;  // SUBS #imm3
        }
        break;
      case 0x08:
        if ((hw >> 6) == 0x100)
          R(rd) = mask(B(rd), B(rn));        // ANDS
        else if ((hw & 0xFF00) == 0x4400) {  // ADD Rdn, Rm
          // (Not to SP: what the core does with bits 1:0 of SP is not followed.)
          const uint32_t dn = ((hw >> 4) & 8) | rd, m = (hw >> 3) & 0xF;
          if (dn < kSp && m != kPc) R(dn) = add(B(dn), B(m));
        } else if ((hw & 0xFF00) == 0x4600) {  // MOV Rd, Rm
          const uint32_t d = ((hw >> 4) & 8) | rd, m = (hw >> 3) & 0xF;
          if (d < kSp && m != kPc) R(d) = B(m);
        }
        break;
      case 0x09:  // LDR Rt, [PC, #imm]
        // When the reader returns nothing, the register keeps the unknown set above.
        if (const auto v = literal(((in.address + 4) & ~3u) + imm8 * 4)) R(r8) = Value::constant(*v);
        break;
      case 0x0B:
        if ((hw >> 9) == 0x2E)
          R(rd) = Value::range(0, 255);  // LDRB (register)
        else if ((hw >> 9) == 0x2D)
          R(rd) = Value::range(0, 0xFFFF);  // LDRH (register)
        break;
      case 0x0F: R(rd) = Value::range(0, 255); break;                                  // LDRB #imm
      case 0x11: R(rd) = Value::range(0, 0xFFFF); break;                               // LDRH #imm
      case 0x14: R(r8) = Value::constant(((in.address + 4) & ~3u) + imm8 * 4); break;  // ADR
      case 0x15: R(r8) = add(B(kSp), imm8 * 4); break;                                 // ADD Rd, SP, #imm
      case 0x16:
      case 0x17:
        if ((hw & 0xFF80) == 0xB000)
          r[kSp] = add(B(kSp), (hw & 0x7F) * 4);  // ADD SP, #imm
        else if ((hw & 0xFF80) == 0xB080)
          r[kSp] = add(B(kSp), -static_cast<int64_t>((hw & 0x7F) * 4));  // SUB SP
        else if ((hw & 0xFFC0) == 0xB2C0)
          R(rd) = Value::range(0, 255);  // UXTB
        else if ((hw & 0xFFC0) == 0xB280)
          R(rd) = Value::range(0, 0xFFFF);  // UXTH
        else if ((hw & 0xFE00) == 0xB400)
          r[kSp] = add(B(kSp), -4 * count_of(hw & 0x1FF));  // PUSH
        else if ((hw & 0xFE00) == 0xBC00)
          r[kSp] = add(B(kSp), 4 * count_of(hw & 0x1FF));  // POP
        break;
      case 0x18: R(r8) = add(B(r8), 4 * count_of(hw & 0xFF)); break;  // STM Rn!
      case 0x19:                                                      // LDM Rn!
        // When Rn is in the list, the loaded word is what it ends with, so no write-back is
        // applied.
        if (!(hw & (1u << r8))) R(r8) = add(B(r8), 4 * count_of(hw & 0xFF));
        break;
      default: break;
    }
  }
  return out;
}

bool steps_a_register(const std::vector<Insn>& insns, const std::vector<uint16_t>& code) {
  if (insns.empty()) return false;
  const uint32_t first = insns.front().address;
  for (int reg = 0; reg <= kSp; ++reg) {
    int writers = 0, steps = 0;
    for (const Insn& in : insns) {
      if (!(in.writes & (1u << reg))) continue;
      ++writers;
      if (in.length != 2) continue;
      const uint16_t hw = code[(in.address - first) / 2];
      const uint32_t op5 = hw >> 11;
      if ((op5 == 0x06 || op5 == 0x07) && ((hw >> 8) & 7) == static_cast<uint32_t>(reg) && (hw & 0xFF) != 0)
        ++steps;  // ADDS/SUBS Rdn, #imm8
      else if ((hw >> 10) == 0x07 && (hw & 7) == static_cast<uint32_t>(reg) && ((hw >> 3) & 7) == (hw & 7u) &&
               ((hw >> 6) & 7) != 0)
        ++steps;  // ADDS/SUBS Rd, Rd, #imm3
      else if (reg == kSp && (hw & 0xFF00) == 0xB000 && (hw & 0x7F) != 0)
        ++steps;  // ADD/SUB SP, #imm
    }
    // A second writer could undo the step, as +4 followed by -4 would, so a register counts only
    // when its sole writer is a step.
    if (writers == 1 && steps == 1) return true;
  }
  return false;
}

}  // namespace sim::thumb
