// Register table of the system control unit (SCU): the write protection in
// the general block and the clock block.  The model is in scu.h.
#pragma once

#include "base/regs.h"

namespace sim::scu {

using regs::Access;
using regs::FieldInfo;
using regs::RegInfo;

constexpr uint32_t kSize = 0x400;  // the unit's bytes on the bus

// A write is an 8-bit access code, 0xC0 to open the protected registers and
// 0xC3 to close them; a read shows bit 2, the protection.  The codes leave
// bit 2 at 0, so the word splits into the code's two parts around the
// status bit: PASS (0x18 in both codes) and MODE (0 open, 3 close).
inline constexpr FieldInfo kPasswdFields[] = {
    {"MODE", 0, 2, "with PASS 0x18: 0 opens the protected registers (code 0xC0), 3 closes them (0xC3)",
     Access::WriteOnly},
    {"PROTECTED", 2, 1, "1 while the protected registers are closed", Access::ReadOnly},
    {"PASS", 3, 5, "password of a MODE write: 0x18", Access::WriteOnly},
};

inline constexpr RegInfo kGeneralRegs[] = {
    {"PASSWD", 0x024, 0x00000004, Access::ReadWrite, "write protection of CLKCR, CGATSET0 and CGATCLR0", kPasswdFields},
};

inline constexpr FieldInfo kClkcrFields[] = {
    {"FDIV", 0, 8, "fractional divider: MCLK = 32 MHz / (IDIV + FDIV / 256)"},
    {"IDIV", 8, 8, "integer divider; 0 runs MCLK undivided at 32 MHz"},
    {"PCLKSEL", 16, 1, "PCLK source: 0 MCLK, 1 twice MCLK"},
    {"RTCCLKSEL", 17, 3, "RTC clock source (stored; no RTC is modelled)"},
    {"ADJUST", 20, 10, "adjust field (stored, no effect)"},
    {"SETTLE", 30, 1, "1 while the clock settles after a divider change or an ungating", Access::ReadOnly},
    {"SPARE", 31, 1, "stored, no effect"},
};

// One bit per gated peripheral clock, in CGATSTAT0, CGATSET0 and CGATCLR0.
inline constexpr FieldInfo kGateFields[] = {
    {"VADC", 0, 1, "analog converter clock"},  {"CCU40", 2, 1, "capture/compare unit clock"},
    {"USIC0", 3, 1, "serial interface clock"}, {"WDT", 9, 1, "watchdog clock"},
    {"RTC", 10, 1, "real-time clock's clock"},
};

// A word kept as written, whose bits the model gives no meaning.
inline constexpr FieldInfo kStoredFields[] = {{"VALUE", 0, 32, "kept as written; no effect"}};

inline constexpr RegInfo kClkRegs[] = {
    {"CLKCR", 0x00, 0x3FF00400, Access::ReadWrite, "clock control: dividers, clock sources, settle flag (protected)",
     kClkcrFields},
    {"PWRSVCR", 0x04, 0, Access::ReadWrite, "power save control (stored, no effect)", kStoredFields},
    {"CGATSTAT0", 0x08, 0x0000060D, Access::ReadOnly, "clock gating status: 1 = the peripheral's clock is gated",
     kGateFields},
    {"CGATSET0", 0x0C, 0, Access::WriteOnly, "clock gating set: a 1 gates the peripheral's clock (protected)",
     kGateFields},
    {"CGATCLR0", 0x10, 0, Access::WriteOnly, "clock gating clear: a 1 ungates the peripheral's clock (protected)",
     kGateFields},
    {"OSCCSR", 0x14, 0, Access::ReadWrite, "oscillator control (stored, no effect)", kStoredFields},
};

inline constexpr regs::BlockInfo kBlocks[] = {
    {"SCU_GENERAL", 0x000, 0x300, kGeneralRegs, "system control unit: write protection"},
    {"SCU_CLK", 0x300, 0x100, kClkRegs, "system control unit: clock control and gating"},
};

}  // namespace sim::scu
