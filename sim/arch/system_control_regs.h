// Register table of the core's system control space: the SysTick timer,
// the interrupt controller (NVIC) and the system control block (SCB).  The
// model is in system_control.h.
#pragma once

#include "base/regs.h"

namespace sim::scs {

using regs::Access;
using regs::FieldInfo;
using regs::OnRead;
using regs::OnWrite;
using regs::RegInfo;

// Upper bound for the offsets in these tables; the highest register, SHCSR, sits at 0xD24, well
// inside it.
constexpr uint32_t kSize = 0x1000;  // 4 KB from 0xE000E000, words only

// COUNTFLAG is the one field here with a read side effect, so a CTRL read that must leave the
// state alone cannot go the ordinary read way. The kCsr* masks in system_control.h repeat these
// bit positions by hand; change both together.
inline constexpr FieldInfo kCsrFields[] = {
    {"ENABLE", 0, 1, "the counter counts"},
    {"TICKINT", 1, 1, "reaching 0 pends the SysTick exception"},
    {"CLKSOURCE", 2, 1, "clock source: reads 1, the core clock (there is no reference clock); writes ignored",
     Access::ReadOnly},
    {"COUNTFLAG", 16, 1, "the count reached 0 since the last read", Access::ReadOnly, OnRead::Clears},
};
inline constexpr FieldInfo kRvrFields[] = {{"RELOAD", 0, 24, "value loaded when the count reaches 0"}};
inline constexpr FieldInfo kCvrFields[] = {{"CURRENT", 0, 24, "the count now; any write clears it"}};
// The reset value 0x80000000 sets bit 31 alone: NOREF is 1, SKEW and TENMS are 0.
inline constexpr FieldInfo kCalibFields[] = {
    {"TENMS", 0, 24, "reload value for 10 ms"},
    {"SKEW", 30, 1, "TENMS is not exact"},
    {"NOREF", 31, 1, "no reference clock"},
};

// Offsets count from the block's base: VAL is 0x010 + 0x8 = 0x018. CTRL resets to 0x4 because
// CLKSOURCE (bit 2) reads as one, which matches the initial State::csr. system_control.h looks
// these entries up by name, so renaming one means changing it there too.
inline constexpr RegInfo kSysTickRegs[] = {
    {"CTRL", 0x0, 0x4, Access::ReadWrite, "SysTick control and status", kCsrFields},
    {"LOAD", 0x4, 0, Access::ReadWrite, "SysTick reload value", kRvrFields},
    {"VAL", 0x8, 0, Access::ReadWrite, "SysTick current value", kCvrFields, 1, {}, OnWrite::Clears},
    {"CALIB", 0xC, 0x80000000, Access::ReadOnly, "SysTick calibration: no reference clock, no 10 ms value",
     kCalibFields},
};

// One entry describes four fields, 8 bits apart. Interrupt 6 = 4 * 1 + 2 has its priority in
// IP[1], n = 2, bits 23:22.
inline constexpr FieldInfo kIpFields[] = {
    {"PRI_%u", 6, 2, "priority of interrupt 4i + n (IP[i]); bits 7:6 of its byte", Access::Inherit, {}, 4, 8},
};

// Bit n is the device interrupt number, not the exception number: interrupt 5 is exception 21
// (exc::kIrq0 + 5).
inline constexpr FieldInfo kIserFields[] = {{"SETENA", 0, 32, "bit n: interrupt n is enabled; a 1 enables it"}};
inline constexpr FieldInfo kIcerFields[] = {{"CLRENA", 0, 32, "bit n: interrupt n is enabled; a 1 disables it"}};
inline constexpr FieldInfo kIsprFields[] = {{"SETPEND", 0, 32, "bit n: interrupt n is pending; a 1 pends it"}};
inline constexpr FieldInfo kIcprFields[] = {{"CLRPEND", 0, 32, "bit n: interrupt n is pending; a 1 clears it"}};

// The set and clear registers are two views of one state, and zeros written change nothing, so
// software can alter one interrupt without a read-modify-write. IP has 8 words of 4 bytes for the
// 32 interrupts; kIpr7 is derived from that count.
inline constexpr RegInfo kNvicRegs[] = {
    {"ISER",
     0x000,
     0,
     Access::ReadWrite,
     "interrupt set-enable: a 1 enables interrupt n; reads the enables",
     kIserFields,
     1,
     {},
     OnWrite::OneSets},
    {"ICER",
     0x080,
     0,
     Access::ReadWrite,
     "interrupt clear-enable: a 1 disables interrupt n; reads the enables",
     kIcerFields,
     1,
     {},
     OnWrite::OneClears},
    {"ISPR",
     0x100,
     0,
     Access::ReadWrite,
     "interrupt set-pending: a 1 pends interrupt n; reads the pending ones",
     kIsprFields,
     1,
     {},
     OnWrite::OneSets},
    {"ICPR",
     0x180,
     0,
     Access::ReadWrite,
     "interrupt clear-pending: a 1 clears interrupt n's pending state",
     kIcprFields,
     1,
     {},
     OnWrite::OneClears},
    {"IP", 0x300, 0, Access::ReadWrite, "interrupt priorities, one byte per interrupt", kIpFields, 8},
};

// 0x410CC200 splits into implementer 0x41, variant 0, architecture 0xC, part number 0xC20 and
// revision 0.
inline constexpr FieldInfo kCpuidFields[] = {
    {"REVISION", 0, 4, "revision"}, {"PARTNO", 4, 12, "part number"},      {"ARCHITECTURE", 16, 4, "architecture"},
    {"VARIANT", 20, 4, "variant"},  {"IMPLEMENTER", 24, 8, "implementer"},
};
// SysTick and PendSV each have a set and a clear bit, while NMI can only be pended. The kIcsr*
// masks in system_control.h repeat these positions and must stay in step.
inline constexpr FieldInfo kIcsrFields[] = {
    {"VECTACTIVE", 0, 9, "the exception the core runs in", Access::ReadOnly},
    {"VECTPENDING", 12, 9, "the highest-priority pending exception", Access::ReadOnly},
    {"ISRPENDING", 22, 1, "a device interrupt is pending", Access::ReadOnly},
    {"PENDSTCLR", 25, 1, "1 clears SysTick's pending state", Access::WriteOnly},
    {"PENDSTSET", 26, 1, "SysTick pending; 1 pends it"},
    {"PENDSVCLR", 27, 1, "1 clears PendSV's pending state", Access::WriteOnly},
    {"PENDSVSET", 28, 1, "PendSV pending; 1 pends it"},
    {"NMIPENDSET", 31, 1, "NMI pending; 1 pends it"},
};
// The key reads back as a different value than the one to write, so writing back a value just read
// has no effect; the upper half must be replaced with 0x05FA first.
inline constexpr FieldInfo kAircrFields[] = {
    {"VECTCLRACTIVE", 1, 1, "ignored", Access::WriteOnly},
    {"SYSRESETREQ", 2, 1, "system reset request (not modelled, reported)", Access::WriteOnly},
    {"ENDIANNESS", 15, 1, "0: little endian", Access::ReadOnly},
    {"VECTKEY", 16, 16, "reads 0xFA05; writes take effect with 0x05FA"},
};
inline constexpr FieldInfo kScrFields[] = {
    {"SLEEPONEXIT", 1, 1, "sleep on return to thread mode (stored)"},
    {"SLEEPDEEP", 2, 1, "deep sleep (stored)"},
    {"SEVONPEND", 4, 1, "pending interrupts wake WFE (stored)"},
};
// The two fixed ones make up the reset value: 0x008 + 0x200 = 0x208.
inline constexpr FieldInfo kCcrFields[] = {
    {"UNALIGN_TRP", 3, 1, "unaligned accesses fault (fixed)"},
    {"STKALIGN", 9, 1, "exception frames on 8-byte boundaries (fixed)"},
};
// SHP[0] covers exceptions 8 to 11, so SVCall is n = 3, bits 31:30. SHP[1] covers 12 to 15: PendSV
// is in bits 23:22, SysTick in bits 31:30.
inline constexpr FieldInfo kShpFields[] = {
    {"PRI_%u",
     6,
     2,
     "priority of exception 4(i + 2) + n (SHP[i]); bits 7:6 of its byte: SVCall (11), PendSV (14), SysTick (15)",
     Access::Inherit,
     {},
     4,
     8},
};

inline constexpr FieldInfo kShcsrFields[] = {{"SVCALLPENDED", 15, 1, "SVCall pending (debug only; reads 0)"}};

// Offset 0x08 is left out because this core has no VTOR; system_control.h names that address
// itself. SHP takes two words, 0x1C and 0x20, so SHCSR follows at 0x24.
inline constexpr RegInfo kScbRegs[] = {
    {"CPUID", 0x00, 0x410CC200, Access::ReadOnly, "processor identification: Cortex-M0 r0p0", kCpuidFields},
    {"ICSR", 0x04, 0, Access::ReadWrite, "interrupt control and state", kIcsrFields},
    {"AIRCR", 0x0C, 0xFA050000, Access::ReadWrite, "application interrupt and reset control", kAircrFields},
    {"SCR", 0x10, 0, Access::ReadWrite, "system control", kScrFields},
    {"CCR", 0x14, 0x00000208, Access::ReadOnly, "configuration and control", kCcrFields},
    {"SHP", 0x1C, 0, Access::ReadWrite, "system handler priorities", kShpFields, 2},
    {"SHCSR", 0x24, 0, Access::ReadOnly, "system handler control and state (debug only; reads 0)", kShcsrFields},
};

// Base and size of each block must cover its registers without overlap: NVIC's 0x320 bytes end
// right after IP[7], 0x300 + 8 * 4.
inline constexpr regs::BlockInfo kBlocks[] = {
    {"SysTick", 0x010, 0x10, kSysTickRegs, "the core timer"},
    {"NVIC", 0x100, 0x320, kNvicRegs, "nested vectored interrupt controller"},
    {"SCB", 0xD00, 0x30, kScbRegs, "system control block"},
};

// The offset of a register from the system control space's base.
consteval uint32_t offset(std::string_view block, std::string_view reg) {
  const regs::BlockInfo& b = regs::block(kBlocks, block);
  // For example, SHP in SCB gives 0xD00 + 0x1C = 0xD1C. Being consteval, the lookup by name
  // happens entirely at compile time and needs constant arguments.
  return b.base + regs::offset(b.regs, reg);
}

}  // namespace sim::scs
