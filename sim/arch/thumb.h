// Decoding of the Cortex-M0's Thumb instructions (ARMv6-M) as far as the
// board's core needs it: what each instruction costs in cycles, which ones
// touch memory and how often, where branches go, and how a memory access of
// an instruction is addressed (to find the instruction that faulted).
//
// Cycle costs, after the Cortex-M0's instruction timing (single-cycle
// multiplier, zero-wait-state memory):
//   data processing, MOV, compare, shifts, extends, ADR, CPS, hints   1
//   MULS                                                              1
//   LDR/STR of every form (also literal and SP-relative)              2
//   LDM/STM/PUSH/POP with N registers                                 1 + N
//   POP with PC in the list (N other registers)                       4 + N
//   B/Bcc taken, BX, BLX, MOV/ADD to PC                               3
//   Bcc not taken                                                     1
//   BL                                                                4
//   MSR, MRS, DMB, DSB, ISB                                           4
// A conditional branch is costed as taken; the core takes two cycles back
// when the next block starts where the branch would have fallen through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::thumb {

enum class Kind : uint8_t {
  Plain,           // anything that is neither of the below
  Load,            // single load
  Store,           // single store
  LoadMulti,       // LDM, POP
  StoreMulti,      // STM, PUSH
  Branch,          // B (unconditional, target known)
  CondBranch,      // Bcc (target known)
  IndirectBranch,  // BX, BLX, MOV/ADD pc, POP {..pc}
  Call,            // BL (target known)
  Svc,
  Bkpt,
  Undefined,  // UDF and the encodings ARMv6-M does not have
  Wfi,        // WFI, WFE
  System,     // CPS, MSR: may unmask interrupts
};

// How the address of a load or store is formed (for fault attribution).
enum class Addr : uint8_t {
  None,
  RegImm,   // Rn + imm
  RegReg,   // Rn + Rm
  Literal,  // Align(PC + 4, 4) + imm
  SpImm,    // SP + imm
  Push,     // SP - 4 * count .. SP
  Pop,      // SP .. SP + 4 * count
  Multi,    // Rn .. Rn + 4 * count
};

struct Insn {
  uint32_t address = 0;
  uint8_t length = 2;  // 2 or 4 bytes
  uint8_t cycles = 1;
  uint8_t accesses = 0;  // memory accesses (words, halfwords or bytes) it makes
  Kind kind = Kind::Plain;
  Addr addr = Addr::None;
  uint8_t rn = 0, rm = 0;  // base and index register
  uint8_t size = 0;        // bytes per access
  uint32_t imm = 0;        // offset of a load or store; SYSm of MSR
  uint32_t target = 0;     // branch target for Branch/CondBranch/Call
  // Core registers r0-r15 the instruction reads or writes, one bit each
  // (SP 13, LR 14, PC 15; the flags are not counted).  An encoding this
  // core does not have names all of them.
  uint16_t regs = 0;
  // Those of them it may write (a subset of regs, never one too few).
  uint16_t writes = 0;
};

// SYSm of the special registers that MSR and MRS name.
constexpr uint32_t kSysmMsp = 8, kSysmPsp = 9, kSysmPrimask = 16, kSysmControl = 20;

// Decodes one instruction from its first (and second) halfword.
Insn decode(uint32_t address, uint16_t hw1, uint16_t hw2);

// The registers field of decode(): r0-r15 that the instruction may read or
// write.  Where an encoding has register fields for some of its forms only,
// the bits of every form are taken (a register too many, never one too few).
uint16_t registers(uint16_t hw1, uint16_t hw2);

// The writes field of decode(): r0-r15 that the instruction may write.
uint16_t writes(uint16_t hw1, uint16_t hw2);

// The instruction as assembler text, in the syntax objdump and gdb print:
// "ldr r3, [r2, #4]", "push {r4, lr}", "bne.n 0x10001a2e", "udf #0";
// "undefined" for an encoding this core does not have.
std::string disassemble(uint32_t address, uint16_t hw1, uint16_t hw2);

// True for a halfword that starts a 32-bit instruction.
constexpr bool is_wide(uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

}  // namespace sim::thumb
