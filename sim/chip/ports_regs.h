// Register table of ports 0 to 2 (one table, three blocks).  The model is
// in ports.h.
#pragma once

#include "base/regs.h"

namespace sim::ports {

using regs::Access;
using regs::FieldInfo;
using regs::RegInfo;

constexpr uint32_t kStride = 0x100;  // port n at 0x100 x n
// The model divides an offset by kStride to get the port, so the blocks must stay contiguous and
// equally spaced.
constexpr uint32_t kSize = 3 * kStride;

// Rows of one field per pin.
inline constexpr FieldInfo kOutFields[] = {{"P%u", 0, 1, "output latch of pin n", Access::Inherit, {}, 16, 1}};
// The last two numbers of a row are the repeat count and the bit step. ports.cpp asserts that
// these rows cover bits 15:0 and 31:16.
inline constexpr FieldInfo kOmrFields[] = {
    {"PS%u", 0, 1, "1 sets latch n", Access::Inherit, {}, 16, 1},
    {"PR%u", 16, 1, "1 resets latch n (with PSn too: toggles it)", Access::Inherit, {}, 16, 1},
};
// Pin n's field starts at bit 3 + 8n, so the four fields together cover 0xF8F8F8F8. Ports::mode()
// relies on this one-byte spacing.
inline constexpr FieldInfo kIocrFields[] = {
    {"PC%u",
     3,
     5,
     "mode code of pin 4i + n (IOCR[i]): bit 7 output; outputs: bit 6 open drain, bits 5:3 source (0 the latch, "
     "1-7 the alternate function); inputs: bits 4:3 tristate, pull-down, pull-up, sampling, bit 5 inverted",
     Access::Inherit,
     {},
     4,
     8},
};
inline constexpr FieldInfo kInFields[] = {{"P%u", 0, 1, "level of pin n's net", Access::Inherit, {}, 16, 1}};
// Bit 2 of each nibble, eight times: the mask is 0x44444444.
inline constexpr FieldInfo kPhcrFields[] = {
    {"PH%u", 2, 1, "large input hysteresis of pin 8i + n (PHCR[i]); no effect on levels", Access::Inherit, {}, 8, 4},
};
// One table serves all three ports, so the limit to port 2 is enforced in the model's code, not
// here.
inline constexpr FieldInfo kPdiscFields[] = {
    {"PDIS%u",
     0,
     1,
     "digital input of pin n disabled: IN reads 0 (port 2 only; ports 0 and 1 read 0)",
     Access::Inherit,
     {},
     16,
     1},
};
inline constexpr FieldInfo kPpsFields[] = {{"PPS%u", 0, 1, "power save of pin n (stored)", Access::Inherit, {}, 16, 1}};
inline constexpr FieldInfo kHwselFields[] = {
    {"HW%u", 0, 2, "hardware control of pin n (stored; not modelled)", Access::Inherit, {}, 16, 2},
};

// Each row gives name, offset, reset value and access. A trailing number repeats the register in
// consecutive words: IOCR with 4 spans 0x10 to 0x1C, and PHCR with 2 spans 0x40 and 0x44.
inline constexpr RegInfo kRegs[] = {
    {"OUT", 0x00, 0, Access::ReadWrite, "output latches", kOutFields},
    {"OMR", 0x04, 0, Access::WriteOnly, "output modification: sets, resets or toggles latches", kOmrFields},
    {"IOCR", 0x10, 0, Access::ReadWrite, "pin modes, one byte per pin", kIocrFields, 4},
    {"IN", 0x24, 0x0000FFFF, Access::ReadOnly, "pin levels now (undriven inputs float high)", kInFields},
    {"PHCR", 0x40, 0, Access::ReadWrite, "input hysteresis, 4 bits per pin", kPhcrFields, 2},
    {"PDISC", 0x60, 0, Access::ReadWrite, "digital input disable", kPdiscFields},
    {"PPS", 0x70, 0, Access::ReadWrite, "pin power save", kPpsFields},
    {"HWSEL", 0x74, 0, Access::ReadWrite, "hardware control selection, 2 bits per pin", kHwselFields},
};

// Port 2's pins are shared with the analog inputs: their digital inputs are
// off from reset.
inline constexpr regs::ResetValue kPort2Resets[] = {{"PDISC", 0x0000FFFF}, {"IN", 0}};

// All blocks share kRegs. PORT2 adds its own reset values, which replace the shared ones for PDISC
// and IN.
inline constexpr regs::BlockInfo kBlocks[] = {
    {"PORT0", 0, kStride, kRegs, "port 0"},
    {"PORT1", kStride, kStride, kRegs, "port 1"},
    {"PORT2", 2 * kStride, kStride, kRegs, "port 2 (digital inputs disabled from reset)", kPort2Resets},
};

}  // namespace sim::ports
