#include "arch/thumb.h"

#include <bit>

namespace sim::thumb {

namespace {

int32_t sign_extend(uint32_t v, int bits) {
  const uint32_t m = 1u << (bits - 1);
  return static_cast<int32_t>((v ^ m) - m);
}

Insn mem(Insn i, Kind k, Addr a, uint8_t size, uint8_t rn, uint8_t rm, uint32_t imm) {
  i.kind = k;
  i.addr = a;
  i.size = size;
  i.rn = rn;
  i.rm = rm;
  i.imm = imm;
  i.accesses = 1;
  i.cycles = 2;
  return i;
}

Insn decode_kind(uint32_t address, uint16_t hw1, uint16_t hw2) {
  Insn i;
  i.address = address;
  const uint32_t pc = address + 4;  // the PC value an instruction reads

  if (is_wide(hw1)) {
    i.length = 4;
    // BL: 11110 S imm10 / 11 J1 1 J2 imm11
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) {
      const uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
      const uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
      const uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
      i.kind = Kind::Call;
      i.cycles = 4;
      i.target = pc + static_cast<uint32_t>(sign_extend(imm, 25));
      return i;
    }
    // MSR (register): 11110 0 1110 0 0 Rn / 10 0 0 1000 SYSm
    if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800) {
      i.kind = Kind::System;
      i.cycles = 4;
      i.imm = hw2 & 0xFFu;  // SYSm
      return i;
    }
    // MRS: 11110 0 1111 1 0 1111 / 10 0 0 Rd SYSm
    if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000) {
      i.cycles = 4;
      return i;
    }
    // DSB, DMB, ISB: 11110 0 111 01 1 1111 / 10 0 0 1111 opt
    if (hw1 == 0xF3BF && (hw2 & 0xFF00) == 0x8F00 && ((hw2 >> 4) & 0xF) >= 4 && ((hw2 >> 4) & 0xF) <= 6) {
      i.cycles = 4;
      return i;
    }
    i.kind = Kind::Undefined;  // UDF.W and everything ARMv6-M lacks
    return i;
  }

  const uint32_t op = hw1 >> 10;   // top six bits
  if ((hw1 >> 14) == 0) return i;  // shifts, add/sub, move/compare/add/sub immediate
  if (op == 0x10) return i;        // data processing (incl. MULS, 1 cycle)
  if (op == 0x11) {                // special data processing and branch/exchange
    const uint32_t sub = (hw1 >> 8) & 3;
    const uint32_t rdn = ((hw1 >> 4) & 8) | (hw1 & 7);
    if (sub == 3) {  // BX / BLX
      i.kind = Kind::IndirectBranch;
      i.cycles = 3;
      return i;
    }
    if ((sub == 0 || sub == 2) && rdn == 15) {  // ADD pc, Rm / MOV pc, Rm
      i.kind = Kind::IndirectBranch;
      i.cycles = 3;
    }
    return i;
  }
  if ((hw1 >> 11) == 0x09)  // LDR Rt, [PC, #imm8*4]
    return mem(i, Kind::Load, Addr::Literal, 4, 15, 0, (hw1 & 0xFFu) * 4);
  if ((hw1 >> 12) == 0x5) {  // load/store register offset
    const uint32_t opb = (hw1 >> 9) & 7;
    static constexpr uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    const Kind k = opb < 3 ? Kind::Store : Kind::Load;
    return mem(i, k, Addr::RegReg, kSize[opb], (hw1 >> 3) & 7, (hw1 >> 6) & 7, 0);
  }
  if ((hw1 >> 13) == 0x3) {  // STR/LDR/STRB/LDRB immediate
    const bool byte = (hw1 >> 12) & 1, load = (hw1 >> 11) & 1;
    const uint32_t imm5 = (hw1 >> 6) & 0x1F;
    return mem(i, load ? Kind::Load : Kind::Store, Addr::RegImm, byte ? 1 : 4, (hw1 >> 3) & 7, 0,
               byte ? imm5 : imm5 * 4);
  }
  if ((hw1 >> 12) == 0x8) {  // STRH/LDRH immediate
    const bool load = (hw1 >> 11) & 1;
    return mem(i, load ? Kind::Load : Kind::Store, Addr::RegImm, 2, (hw1 >> 3) & 7, 0, ((hw1 >> 6) & 0x1Fu) * 2);
  }
  if ((hw1 >> 12) == 0x9) {  // STR/LDR SP-relative
    const bool load = (hw1 >> 11) & 1;
    return mem(i, load ? Kind::Load : Kind::Store, Addr::SpImm, 4, 13, 0, (hw1 & 0xFFu) * 4);
  }
  if ((hw1 >> 12) == 0xA) return i;          // ADR, ADD Rd, SP, #imm
  if ((hw1 >> 12) == 0xB) {                  // miscellaneous
    if ((hw1 & 0xFF00) == 0xB000) return i;  // ADD/SUB SP, #imm
    if ((hw1 & 0xFF00) == 0xB200) return i;  // SXTH, SXTB, UXTH, UXTB
    if ((hw1 & 0xFE00) == 0xB400) {          // PUSH
      const int n = std::popcount(static_cast<unsigned>(hw1 & 0x1FF));
      i.kind = Kind::StoreMulti;
      i.addr = Addr::Push;
      i.size = 4;
      i.rn = 13;
      i.accesses = static_cast<uint8_t>(n);
      i.cycles = static_cast<uint8_t>(1 + n);
      return i;
    }
    if ((hw1 & 0xFFEF) == 0xB662) {  // CPSIE i / CPSID i
      i.kind = Kind::System;
      return i;
    }
    if ((hw1 & 0xFF00) == 0xBA00 && ((hw1 >> 6) & 3) != 2) return i;  // REV, REV16, REVSH
    if ((hw1 & 0xFE00) == 0xBC00) {                                   // POP
      const int n = std::popcount(static_cast<unsigned>(hw1 & 0x1FF));
      const bool with_pc = (hw1 >> 8) & 1;
      i.kind = with_pc ? Kind::IndirectBranch : Kind::LoadMulti;
      i.addr = Addr::Pop;
      i.size = 4;
      i.rn = 13;
      i.accesses = static_cast<uint8_t>(n);
      i.cycles = static_cast<uint8_t>(with_pc ? 4 + (n - 1) : 1 + n);
      return i;
    }
    if ((hw1 & 0xFF00) == 0xBE00) {
      i.kind = Kind::Bkpt;
      return i;
    }
    if ((hw1 & 0xFF00) == 0xBF00) {  // hints
      if ((hw1 & 0xF) != 0) {
        i.kind = Kind::Undefined;  // IT does not exist on this core
        return i;
      }
      const uint32_t hint = (hw1 >> 4) & 0xF;
      if (hint == 2 || hint == 3)
        i.kind = Kind::Wfi;  // WFE, WFI
      else if (hint > 4)
        i.kind = Kind::Undefined;
      return i;
    }
    i.kind = Kind::Undefined;  // CBZ/CBNZ and the rest: not on ARMv6-M
    return i;
  }
  if ((hw1 >> 12) == 0xC) {  // STM / LDM
    const int n = std::popcount(static_cast<unsigned>(hw1 & 0xFF));
    const bool load = (hw1 >> 11) & 1;
    i.kind = load ? Kind::LoadMulti : Kind::StoreMulti;
    i.addr = Addr::Multi;
    i.size = 4;
    i.rn = (hw1 >> 8) & 7;
    i.accesses = static_cast<uint8_t>(n);
    i.cycles = static_cast<uint8_t>(1 + n);
    if (n == 0) i.kind = Kind::Undefined;
    return i;
  }
  if ((hw1 >> 12) == 0xD) {  // conditional branch, UDF, SVC
    const uint32_t cond = (hw1 >> 8) & 0xF;
    if (cond == 0xE) {
      i.kind = Kind::Undefined;
      return i;
    }
    if (cond == 0xF) {
      i.kind = Kind::Svc;
      return i;
    }
    i.kind = Kind::CondBranch;
    i.cycles = 3;
    i.target = pc + static_cast<uint32_t>(sign_extend((hw1 & 0xFFu) << 1, 9));
    return i;
  }
  // 11100: B
  i.kind = Kind::Branch;
  i.cycles = 3;
  i.target = pc + static_cast<uint32_t>(sign_extend((hw1 & 0x7FFu) << 1, 12));
  return i;
}

}  // namespace

uint16_t registers(uint16_t hw1, uint16_t hw2) {
  const auto r = [](uint32_t n) { return static_cast<uint16_t>(1u << (n & 15)); };
  const uint16_t lo0 = r(hw1 & 7), lo3 = r((hw1 >> 3) & 7), lo6 = r((hw1 >> 6) & 7), lo8 = r((hw1 >> 8) & 7);
  constexpr uint16_t kSp = 1u << 13, kLr = 1u << 14, kPc = 1u << 15, kAll = 0xFFFF;
  if (is_wide(hw1)) {
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) return kLr | kPc;           // BL
    if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800) return r(hw1 & 0xF) | kSp;  // MSR (MSP, PSP)
    if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000) return r((hw2 >> 8) & 0xF) | kSp;      // MRS
    if (hw1 == 0xF3BF && (hw2 & 0xFF00) == 0x8F00) return 0;                              // barriers
    return kAll;
  }
  switch (hw1 >> 13) {
    case 0:  // shifts by an immediate; add/subtract register or 3-bit immediate
      return lo0 | lo3 | lo6;
    case 1:  // MOVS/CMP/ADDS/SUBS Rdn, #imm8
      return lo8;
    case 2:
      if ((hw1 >> 10) == 0x10) return lo0 | lo3;  // data processing, Rdn and Rm
      if ((hw1 >> 10) == 0x11) {                  // high-register ADD/CMP/MOV, BX, BLX
        const uint16_t rdn = r(((hw1 >> 4) & 8) | (hw1 & 7)), rm = r((hw1 >> 3) & 0xF);
        if (((hw1 >> 8) & 3) == 3) return rm | kPc | kLr;
        return rdn | rm;
      }
      if ((hw1 >> 11) == 0x09) return lo8 | kPc;  // LDR Rt, [PC, #imm]
      return lo0 | lo3 | lo6;                     // load/store register offset
    case 3:                                       // STR/LDR/STRB/LDRB immediate
      return lo0 | lo3;
    case 4:
      if ((hw1 >> 12) == 0x8) return lo0 | lo3;  // STRH/LDRH immediate
      return lo8 | kSp;                          // STR/LDR SP-relative
    case 5:
      if ((hw1 >> 12) == 0xA) return lo8 | kSp | kPc;                           // ADR, ADD Rd, SP, #imm
      if ((hw1 & 0xFF00) == 0xB000) return kSp;                                 // ADD/SUB SP, #imm
      if ((hw1 & 0xFF00) == 0xB200) return lo0 | lo3;                           // SXTH, SXTB, UXTH, UXTB
      if ((hw1 & 0xFF00) == 0xBA00 && ((hw1 >> 6) & 3) != 2) return lo0 | lo3;  // REV, REV16, REVSH
      if ((hw1 & 0xFE00) == 0xB400) return static_cast<uint16_t>((hw1 & 0xFF) | ((hw1 & 0x100) ? kLr : 0) | kSp);
      if ((hw1 & 0xFE00) == 0xBC00) return static_cast<uint16_t>((hw1 & 0xFF) | ((hw1 & 0x100) ? kPc : 0) | kSp);
      if ((hw1 & 0xFFEF) == 0xB662 || (hw1 & 0xFF00) == 0xBE00 || (hw1 & 0xFF00) == 0xBF00)
        return 0;  // CPS, BKPT, hints
      return kAll;
    case 6:
      if ((hw1 >> 12) == 0xC) return static_cast<uint16_t>((hw1 & 0xFF) | lo8);  // STM/LDM: list and base
      return kPc;                                                                // conditional branch, UDF, SVC
    default:                                                                     // B
      return kPc;
  }
}

uint16_t writes(uint16_t hw1, uint16_t hw2) {
  const auto r = [](uint32_t n) { return static_cast<uint16_t>(1u << (n & 15)); };
  const uint16_t lo0 = r(hw1 & 7), lo8 = r((hw1 >> 8) & 7);
  constexpr uint16_t kSp = 1u << 13, kLr = 1u << 14, kPc = 1u << 15, kAll = 0xFFFF;
  if (is_wide(hw1)) {
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) return kLr | kPc;  // BL
    if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800) return kSp;        // MSR (MSP, PSP, CONTROL)
    if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000) return r((hw2 >> 8) & 0xF);   // MRS
    if (hw1 == 0xF3BF && (hw2 & 0xFF00) == 0x8F00) return 0;                     // barriers
    return kAll;
  }
  switch (hw1 >> 13) {
    case 0:  // shifts by an immediate, add/subtract: Rd
      return lo0;
    case 1:  // MOVS/ADDS/SUBS Rdn, #imm8 write Rdn; CMP none
      return ((hw1 >> 11) & 3) == 1 ? 0 : lo8;
    case 2:
      if ((hw1 >> 10) == 0x10) {  // data processing: TST, CMP, CMN write nothing
        const uint32_t op = (hw1 >> 6) & 0xF;
        return (op == 8 || op == 10 || op == 11) ? 0 : lo0;
      }
      if ((hw1 >> 10) == 0x11) {  // high-register ADD, CMP, MOV; BX, BLX
        const uint32_t op = (hw1 >> 8) & 3;
        if (op == 1) return 0;
        if (op == 3) return static_cast<uint16_t>(kPc | ((hw1 & 0x80) ? kLr : 0));
        return r(((hw1 >> 4) & 8) | (hw1 & 7));
      }
      if ((hw1 >> 11) == 0x09) return lo8;     // LDR Rt, [PC, #imm]
      return ((hw1 >> 9) & 7) >= 3 ? lo0 : 0;  // load/store register offset: the loads
    case 3:                                    // STR/LDR/STRB/LDRB immediate
      return (hw1 & 0x0800) ? lo0 : 0;
    case 4:
      if ((hw1 >> 12) == 0x8) return (hw1 & 0x0800) ? lo0 : 0;  // STRH/LDRH immediate
      return (hw1 & 0x0800) ? lo8 : 0;                          // STR/LDR SP-relative
    case 5:
      if ((hw1 >> 12) == 0xA) return lo8;                                 // ADR, ADD Rd, SP, #imm
      if ((hw1 & 0xFF00) == 0xB000) return kSp;                           // ADD/SUB SP, #imm
      if ((hw1 & 0xFF00) == 0xB200) return lo0;                           // extends
      if ((hw1 & 0xFF00) == 0xBA00 && ((hw1 >> 6) & 3) != 2) return lo0;  // REV, REV16, REVSH
      if ((hw1 & 0xFE00) == 0xB400) return kSp;                           // PUSH
      if ((hw1 & 0xFE00) == 0xBC00) return static_cast<uint16_t>((hw1 & 0xFF) | ((hw1 & 0x100) ? kPc : 0) | kSp);
      if ((hw1 & 0xFFEF) == 0xB662 || (hw1 & 0xFF00) == 0xBE00 || (hw1 & 0xFF00) == 0xBF00)
        return 0;  // CPS, BKPT, hints
      return kAll;
    case 6:
      if ((hw1 >> 12) == 0xC) {  // STM writes back Rn; LDM the list, and Rn when it is not in it
        if (!(hw1 & 0x0800)) return lo8;
        return static_cast<uint16_t>((hw1 & 0xFF) | lo8);
      }
      return kPc;  // conditional branch, UDF, SVC
    default:       // B
      return kPc;
  }
}

Insn decode(uint32_t address, uint16_t hw1, uint16_t hw2) {
  Insn i = decode_kind(address, hw1, hw2);
  i.regs = registers(hw1, hw2);
  i.writes = writes(hw1, hw2);
  return i;
}

}  // namespace sim::thumb
