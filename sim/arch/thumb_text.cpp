// The assembler text of a Thumb instruction; see thumb.h.  The syntax is
// the unified one, as GNU objdump and gdb print it: flag-setting forms with
// their "s" ("movs", "adds"), ".n" on 16-bit branches, branch targets as
// absolute addresses, literal loads as [pc, #imm], and the encodings
// ARMv6-M lacks as "undefined".
#include <cstdarg>
#include <cstdio>
#include <string>

#include "arch/thumb.h"

namespace sim::thumb {

namespace {

const char* const kReg[16] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
                              "r8", "r9", "sl", "fp", "ip", "sp", "lr", "pc"};
// Conditions 14 and 15 have no entry: disassemble prints those encodings as udf and svc before it
// indexes this table.
const char* const kCond[14] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};

// The format attribute lets the compiler check the arguments against the format. vsnprintf cuts
// what does not fit in the 96 bytes and leaves room for the ending zero; register lists are
// appended by the callers instead.
__attribute__((format(printf, 1, 2))) std::string text(const char* fmt, ...) {
  char buf[96];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// "{r4, r5, lr}" for a register list; bit 8 is `extra` (LR or PC).
std::string reg_list(uint32_t bits, const char* extra = nullptr) {
  std::string s = "{";
  for (int n = 0; n < 8; ++n)
    if ((bits >> n) & 1) s += std::string(s.size() > 1 ? ", " : "") + kReg[n];
  // A size above 1 means something already follows the brace, so a comma is due. Without extra,
  // bit 8 is ignored.
  if (extra && ((bits >> 8) & 1)) s += std::string(s.size() > 1 ? ", " : "") + extra;
  return s + "}";
}

// Null means the number has no name here. The callers in wide test for it before formatting, so it
// does not reach a %s and the instruction prints as undefined.
const char* special(uint32_t sysm) {
  switch (sysm) {
    case 0: return "APSR";
    case 1: return "IAPSR";
    case 2: return "EAPSR";
    case 3: return "PSR";
    case 5: return "IPSR";
    case 6: return "EPSR";
    case 7: return "IEPSR";
    case kSysmMsp: return "MSP";
    case kSysmPsp: return "PSP";
    case kSysmPrimask: return "PRIMASK";
    case kSysmControl: return "CONTROL";
    default: return nullptr;
  }
}

// Tries the four-byte forms in turn, and what matches none ends as undefined. Only bl takes its
// operand from decode; the others cut theirs from the two halfwords.
std::string wide(const Insn& i, uint16_t hw1, uint16_t hw2) {
  if (i.kind == Kind::Call) return text("bl 0x%x", i.target);
  if ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && special(hw2 & 0xFF))
    return text("msr %s, %s", special(hw2 & 0xFF), kReg[hw1 & 0xF]);
  if (hw1 == 0xF3EF && (hw2 & 0xF000) == 0x8000 && special(hw2 & 0xFF))
    return text("mrs %s, %s", kReg[(hw2 >> 8) & 0xF], special(hw2 & 0xFF));
  if (hw1 == 0xF3BF && (hw2 & 0xFF00) == 0x8F00) {
    static const char* const kBarrier[3] = {"dsb", "dmb", "isb"};
    // Codes 4, 5 and 6 pick the barrier: 0xF3BF 0x8F5F has 5, so it prints dmb sy.
    const uint32_t op = (hw2 >> 4) & 0xF;
    if (op >= 4 && op <= 6) return text("%s %s", kBarrier[op - 4], (hw2 & 0xF) == 0xF ? "sy" : "#");
  }
  // The 16-bit number is split, its top four bits in the first halfword: 0xF7F1 0xA002 gives
  // 0x1002, printed as 4098.
  if ((hw1 & 0xFFF0) == 0xF7F0 && (hw2 & 0xF000) == 0xA000)
    return text("udf.w #%u", ((hw1 & 0xFu) << 12) | (hw2 & 0xFFFu));
  return "undefined";
}

// Shifts by an immediate, add and subtract of a register or a 3-bit immediate.
std::string shift_add(uint16_t hw1) {
  const uint32_t rd = hw1 & 7, rn = (hw1 >> 3) & 7, op = (hw1 >> 11) & 3, imm5 = (hw1 >> 6) & 0x1F;
  if (op == 3) {
    const uint32_t rm = (hw1 >> 6) & 7;
    const char* m = ((hw1 >> 9) & 1) ? "subs" : "adds";
    if ((hw1 >> 10) & 1) return text("%s %s, %s, #%u", m, kReg[rd], kReg[rn], rm);
    return text("%s %s, %s, %s", m, kReg[rd], kReg[rn], kReg[rm]);
  }
  if (op == 0 && imm5 == 0) return text("movs %s, %s", kReg[rd], kReg[rn]);
  static const char* const kShift[3] = {"lsls", "lsrs", "asrs"};
  // For the right shifts a 0 in the field stands for 32: 0x0808 prints lsrs r0, r1, #32.
  return text("%s %s, %s, #%u", kShift[op], kReg[rd], kReg[rn], op != 0 && imm5 == 0 ? 32 : imm5);
}

std::string data_processing(uint16_t hw1) {
  // Indexed by bits 9:6, so the table must keep the order of the encoding: 0x4008 has 0 there and
  // prints ands r0, r1.
  static const char* const kOp[16] = {"ands", "eors", "lsls", "lsrs", "asrs", "adcs", "sbcs", "rors",
                                      "tst",  "negs", "cmp",  "cmn",  "orrs", "muls", "bics", "mvns"};
  return text("%s %s, %s", kOp[(hw1 >> 6) & 0xF], kReg[hw1 & 7], kReg[(hw1 >> 3) & 7]);
}

std::string special_data(uint16_t hw1) {
  // The destination number is split: bit 7 is its top bit, above bits 2:0. In 0x4685 that gives 8
  // + 5 = 13, so it prints mov sp, r0.
  const uint32_t sub = (hw1 >> 8) & 3, rm = (hw1 >> 3) & 0xF, rdn = ((hw1 >> 4) & 8) | (hw1 & 7);
  switch (sub) {
    case 0: return text("add %s, %s", kReg[rdn], kReg[rm]);
    case 1: return text("cmp %s, %s", kReg[rdn], kReg[rm]);
    case 2: return hw1 == 0x46C0 ? "nop" : text("mov %s, %s", kReg[rdn], kReg[rm]);
    default: return (hw1 & 7) ? "undefined" : text("%s %s", ((hw1 >> 7) & 1) ? "blx" : "bx", kReg[rm]);
  }
}

// The literal and SP-relative forms keep their register in bits 10:8, the rest in bits 2:0, so
// those two are handled before rt is used. i.imm is already in bytes and needs no scaling.
std::string load_store(const Insn& i, uint16_t hw1) {
  const uint32_t rt = hw1 & 7;
  if (i.addr == Addr::Literal) return text("ldr %s, [pc, #%u]", kReg[(hw1 >> 8) & 7], i.imm);
  if (i.addr == Addr::SpImm)
    return text("%s %s, [sp, #%u]", i.kind == Kind::Load ? "ldr" : "str", kReg[(hw1 >> 8) & 7], i.imm);
  if (i.addr == Addr::RegReg) {
    static const char* const kOp[8] = {"str", "strh", "strb", "ldrsb", "ldr", "ldrh", "ldrb", "ldrsh"};
    return text("%s %s, [%s, %s]", kOp[(hw1 >> 9) & 7], kReg[rt], kReg[i.rn], kReg[i.rm]);
  }
  const char* suffix = i.size == 1 ? "b" : i.size == 2 ? "h" : "";
  return text("%s%s %s, [%s, #%u]", i.kind == Kind::Load ? "ldr" : "str", suffix, kReg[rt], kReg[i.rn], i.imm);
}

std::string miscellaneous(uint16_t hw1) {
  const uint32_t rd = hw1 & 7, rm = (hw1 >> 3) & 7;
  // The 7-bit field counts words: 0xB082 prints sub sp, #8.
  if ((hw1 & 0xFF00) == 0xB000) return text("%s sp, #%u", ((hw1 >> 7) & 1) ? "sub" : "add", (hw1 & 0x7Fu) * 4);
  if ((hw1 & 0xFF00) == 0xB200) {
    static const char* const kExt[4] = {"sxth", "sxtb", "uxth", "uxtb"};
    return text("%s %s, %s", kExt[(hw1 >> 6) & 3], kReg[rd], kReg[rm]);
  }
  if ((hw1 & 0xFE00) == 0xB400) return "push " + reg_list(hw1 & 0x1FF, "lr");
  if ((hw1 & 0xFE00) == 0xBC00) return "pop " + reg_list(hw1 & 0x1FF, "pc");
  if ((hw1 & 0xFFEF) == 0xB662) return ((hw1 >> 4) & 1) ? "cpsid i" : "cpsie i";
  // Code 2 is excluded, so the empty name in the table is not reached.
  if ((hw1 & 0xFF00) == 0xBA00 && ((hw1 >> 6) & 3) != 2) {
    static const char* const kRev[4] = {"rev", "rev16", "", "revsh"};
    return text("%s %s, %s", kRev[(hw1 >> 6) & 3], kReg[rd], kReg[rm]);
  }
  if ((hw1 & 0xFF00) == 0xBE00) return text("bkpt 0x%04x", hw1 & 0xFFu);
  if ((hw1 & 0xFF0F) == 0xBF00) {
    static const char* const kHint[5] = {"nop", "yield", "wfe", "wfi", "sev"};
    const uint32_t hint = (hw1 >> 4) & 0xF;
    if (hint < 5) return kHint[hint];
  }
  return "undefined";
}

}  // namespace

std::string disassemble(uint32_t address, uint16_t hw1, uint16_t hw2) {
  // decode settles the length first, because hw2 belongs to this instruction only when that is 4.
  // The tests below go from the low encodings up, and later ones rely on the earlier ones having
  // returned.
  const Insn i = decode(address, hw1, hw2);
  if (i.length == 4) return wide(i, hw1, hw2);
  const uint32_t top = hw1 >> 11;
  if ((hw1 >> 13) == 0) return shift_add(hw1);
  if ((hw1 >> 13) == 1) {  // move, compare, add, subtract an 8-bit immediate
    static const char* const kOp[4] = {"movs", "cmp", "adds", "subs"};
    return text("%s %s, #%u", kOp[top & 3], kReg[(hw1 >> 8) & 7], hw1 & 0xFFu);
  }
  if ((hw1 >> 10) == 0x10) return data_processing(hw1);
  if ((hw1 >> 10) == 0x11) return special_data(hw1);
  if (i.kind == Kind::Load || i.kind == Kind::Store) return load_store(i, hw1);
  if ((hw1 >> 12) == 0xA)  // ADR, ADD Rd, SP, #imm
    return text("add %s, %s, #%u", kReg[(hw1 >> 8) & 7], ((hw1 >> 11) & 1) ? "sp" : "pc", (hw1 & 0xFFu) * 4);
  if ((hw1 >> 12) == 0xB) return miscellaneous(hw1);
  if ((hw1 >> 12) == 0xC) {
    if (i.kind == Kind::Undefined) return "undefined";
    const bool load = (hw1 >> 11) & 1;
    const bool writeback = !load || !((hw1 >> i.rn) & 1);  // LDM writes back unless Rn is loaded
    return text("%s %s%s, ", load ? "ldmia" : "stmia", kReg[i.rn], writeback ? "!" : "") + reg_list(hw1 & 0xFF);
  }
  if ((hw1 >> 12) == 0xD) {
    const uint32_t cond = (hw1 >> 8) & 0xF;
    if (cond == 0xE) return text("udf #%u", hw1 & 0xFFu);
    if (cond == 0xF) return text("svc %u", hw1 & 0xFFu);
    return text("b%s.n 0x%x", kCond[cond], i.target);
  }
  // The earlier tests have taken the other encodings, which leaves the unconditional branch.
  return text("b.n 0x%x", i.target);
}

}  // namespace sim::thumb
