// Register table of the capture/compare unit CCU40: the module registers and
// the four slices CC40..CC43 (one table for the slices).  The model is in
// ccu4.h.
#pragma once

#include "base/regs.h"

namespace sim::ccu4 {

using regs::Access;
using regs::FieldInfo;
using regs::RegInfo;

// Also the length of the module's own window, so an offset divided by it gives 0 for the module
// and k + 1 for slice k. Offset 0x334, for example, gives 3 with 0x34 left over, which is PRS of
// slice 2.
constexpr uint32_t kSliceStride = 0x100;  // module at +0, slice k at +0x100 x (k + 1)
// Five windows of 0x100, the module and four slices. Ccu4 sizes its set of already reported words
// from this, one bit per word (0x500 / 4 = 320).
constexpr uint32_t kSize = 0x500;

// --- module ---------------------------------------------------------------------------

inline constexpr FieldInfo kGstatFields[] = {
    {"IDLE%u", 0, 1, "slice n is idle (does not count)", Access::Inherit, {}, 4, 1},
    {"PRUN", 8, 1, "the module prescaler runs"},
};
// The bits must sit where GSTAT has them, because Ccu4 takes one pair of masks from GSTAT and uses
// it for GIDLS and GIDLC as well. The two fields act in opposite senses on GSTAT: a 1 here sets
// the idle bit but clears PRUN.
inline constexpr FieldInfo kGidlsFields[] = {
    {"IDLE%u", 0, 1, "1 puts slice n into idle", Access::Inherit, {}, 4, 1},
    {"PRUN", 8, 1, "1 stops the module prescaler"},
};
// From the reset value 0x0F, writing 0x101 leaves GSTAT at 0x10E: slice 0 is out of idle and the
// prescaler runs. Slice 0 still does not count until TCSET starts its timer.
inline constexpr FieldInfo kGidlcFields[] = {
    {"IDLE%u", 0, 1, "1 takes slice n out of idle", Access::Inherit, {}, 4, 1},
    {"PRUN", 8, 1, "1 starts the module prescaler"},
};
// Shadow transfer requests of slice n: bit 4n period and compare, 4n + 1
// dither, 4n + 2 prescaler.
inline constexpr FieldInfo kGcssFields[] = {
    {"SE%u", 0, 1, "requests the period and compare shadow transfer of slice n", Access::Inherit, {}, 4, 4},
    {"DSE%u", 1, 1, "requests the dither shadow transfer of slice n", Access::Inherit, {}, 4, 4},
    {"PSE%u", 2, 1, "requests the prescaler shadow transfer of slice n", Access::Inherit, {}, 4, 4},
    {"STS%u", 16, 1, "sets the status bit of slice n (not modelled, reported)", Access::Inherit, {}, 4, 1},
};
// Ccu4::kShadowAll is the union of these fields, 0x7777. GCSS would not do as its source, since
// the STS bits there are not shadow transfers.
inline constexpr FieldInfo kGcscFields[] = {
    {"SE%u", 0, 1, "cancels the period and compare shadow transfer of slice n", Access::Inherit, {}, 4, 4},
    {"DSE%u", 1, 1, "cancels the dither shadow transfer of slice n", Access::Inherit, {}, 4, 4},
    {"PSE%u", 2, 1, "cancels the prescaler shadow transfer of slice n", Access::Inherit, {}, 4, 4},
};
// Must match the bit layout of GCSS and GCSC, as the same masks, shifted by 4 x slice, serve all
// three. Slice 1 waiting for period and prescaler reads as (1 + 4) << 4 = 0x50.
inline constexpr FieldInfo kGcstFields[] = {
    {"SE%u", 0, 1, "period and compare shadow transfer of slice n pending", Access::Inherit, {}, 4, 4},
    {"DSE%u", 1, 1, "dither shadow transfer of slice n pending", Access::Inherit, {}, 4, 4},
    {"PSE%u", 2, 1, "prescaler shadow transfer of slice n pending", Access::Inherit, {}, 4, 4},
};

// The fields listed here decide which bits are kept, now 0xC000. Naming another field makes its
// bits stored rather than reported.
inline constexpr FieldInfo kGctrlFields[] = {
    {"MCS_ACTION", 14, 2, "multi-channel shadow transfer action (stored; multi-channel mode not modelled)"},
};
inline constexpr FieldInfo kMidrFields[] = {
    {"MOD_REV", 0, 8, "module revision"},
    {"MOD_TYPE", 8, 8, "module type"},
    {"MOD_NUMBER", 16, 16, "module number"},
};

// Ccu4 looks up offsets, masks and reset values here by name, so a renamed row or field must be
// renamed there too. The GSTAT reset value seeds only the idle bits of Ccu4::State; the prescaler
// flag has its own initial value there.
inline constexpr RegInfo kModuleRegs[] = {
    {"GCTRL", 0x00, 0, Access::ReadWrite, "global control (stored, no effect)", kGctrlFields},
    {"GSTAT", 0x04, 0x0000000F, Access::ReadOnly, "global status: slices idle, prescaler running", kGstatFields},
    {"GIDLS", 0x08, 0, Access::WriteOnly, "idle set", kGidlsFields},
    {"GIDLC", 0x0C, 0, Access::WriteOnly, "idle clear", kGidlcFields},
    {"GCSS", 0x10, 0, Access::WriteOnly,
     "shadow transfer set: carried out at once for a stopped slice, "
     "else at the end of its period",
     kGcssFields},
    {"GCSC", 0x14, 0, Access::WriteOnly, "shadow transfer clear", kGcscFields},
    {"GCST", 0x18, 0, Access::ReadOnly, "shadow transfers pending", kGcstFields},
    {"MIDR", 0x80, 0x00A3C001, Access::ReadOnly, "module identification", kMidrFields},
};

// --- slice ----------------------------------------------------------------------------

inline constexpr FieldInfo kTcstFields[] = {
    {"RUN", 0, 1, "the timer runs"},
    {"DOWN", 1, 1, "counting down (always 0: edge-aligned counting only)"},
};
// RUN has to stay at the same bit in TCST, TCSET and TCCLR: kTimerRun is derived from TCST alone
// and used for all three.
inline constexpr FieldInfo kTcsetFields[] = {{"RUN", 0, 1, "1 starts the timer"}};
// The bits are independent and can be combined: writing 3 stops the timer and clears the count in
// one access.
inline constexpr FieldInfo kTcclrFields[] = {
    {"RUN", 0, 1, "1 stops the timer (pending shadow transfers are carried out)"},
    {"CLEAR", 1, 1, "1 clears the count"},
    {"DITHER", 2, 1, "1 clears the dither value"},
};
// Timer control: stored; the functions named are not modelled and are
// reported when turned on.
inline constexpr FieldInfo kTcFields[] = {
    {"CENTRE", 0, 1, "centre-aligned counting (not modelled)"},
    {"SINGLE_SHOT", 1, 1, "single-shot mode (not modelled)"},
    {"CLEAR_ON_SHADOW", 2, 1, "timer clear on shadow transfer (not modelled)"},
    {"DITHER", 13, 2, "dithering (not modelled)"},
    {"FLOAT_PRESCALER", 16, 1, "floating prescaler (not modelled)"},
    {"MULTI_CHANNEL", 25, 1, "multi-channel mode (not modelled)"},
};
inline constexpr FieldInfo kPslFields[] = {{"PSL", 0, 1, "passive level of the output"}};
inline constexpr FieldInfo kDitFields[] = {{"VALUE", 0, 4, "dither compare value"}};
// Four bits give divisors from 1 (PSIV 0) to 32768 (PSIV 15). On a running slice a new value waits
// for a PSE request and then for the end of the period.
inline constexpr FieldInfo kPscFields[] = {{"PSIV", 0, 4, "prescaler: the slice counts PCLK / 2^PSIV"}};
inline constexpr FieldInfo kFpcFields[] = {
    {"COMPARE", 0, 4, "floating prescaler compare value (stored)"},
    {"VALUE", 8, 4, "floating prescaler value (stored)"},
};
inline constexpr FieldInfo kFpcsFields[] = {{"COMPARE", 0, 4, "floating prescaler compare shadow (stored)"}};
// The count includes both 0 and PR, so a period lasts PR + 1 ticks: PR = 999 gives 1000 ticks, and
// PR = 0 a period of a single tick.
inline constexpr FieldInfo kPrFields[] = {{"PR", 0, 16, "period: the count runs from 0 up to PR"}};
// Shares the SE request with CRS, so a new period and its compare value take effect at the same
// wrap and no period runs with one new and one old value.
inline constexpr FieldInfo kPrsFields[] = {{"PRS", 0, 16, "period shadow, to PR at a shadow transfer"}};
// The output is active for PR + 1 - CR ticks of each period: PR = 999 and CR = 250 give 750 of
// 1000, or 75 %. A constantly passive output needs CR above PR, which 16 bits cannot express when
// PR is 0xFFFF.
inline constexpr FieldInfo kCrFields[] = {{"CR", 0, 16, "compare: the output is active from CR on"}};
inline constexpr FieldInfo kCrsFields[] = {{"CRS", 0, 16, "compare shadow, to CR at a shadow transfer"}};
// Ccu4::kCount comes from this field and also serves PR and CR, so the three widths must stay
// equal. With PR = 999, writing 1000 here makes the slice run 64536 ticks before it wraps to 0.
inline constexpr FieldInfo kTimerFields[] = {{"COUNT", 0, 16, "the count now"}};
// The slice's events, in INTS, INTE, SWS and SWR.
inline constexpr FieldInfo kEventFields[] = {
    {"PM", 0, 1, "period match"},
    {"OM", 1, 1, "one match"},
    {"CMU", 2, 1, "compare match counting up"},
    {"CMD", 3, 1, "compare match counting down"},
    {"E0", 8, 1, "event 0"},
    {"E1", 9, 1, "event 1"},
    {"E2", 10, 1, "event 2"},
    {"TRAP", 11, 1, "trap"},
};
inline constexpr FieldInfo kSrsFields[] = {
    {"PERIOD", 0, 2, "service request line of the period and one match events"},
    {"COMPARE", 2, 2, "service request line of the compare match events"},
    {"E0", 8, 2, "service request line of event 0"},
    {"E1", 10, 2, "service request line of event 1"},
    {"E2", 12, 2, "service request line of event 2"},
};

// Input selection and the connection matrix route external events to the
// slice's functions; the model keeps the words and routes nothing.
inline constexpr FieldInfo kInsFields[] = {{"VALUE", 0, 32, "event input selection (kept as written; no effect)"}};
// Only bits 0 to 20 are named, and only named bits are kept when CMC is written.
inline constexpr FieldInfo kCmcFields[] = {
    {"EVENTS", 0, 20, "functions driven by external events, capture (kept as written; not modelled)"},
    {"TCE", 20, 1, "timer concatenation (kept as written; not modelled)"},
};
inline constexpr FieldInfo kCvFields[] = {{"VALUE", 0, 32, "captured value (no capture: reads 0)"}};
inline constexpr FieldInfo kEcrdFields[] = {{"VALUE", 0, 32, "extended capture read (no capture: reads 0)"}};

// One table serves all four slices, so offsets are relative to the slice and any change applies to
// each of them; PR of slice 3 is at 0x400 + 0x30. The trailing 4 on CV makes it four consecutive
// words, 0x74 to 0x80, which is why Ccu4 has CV3 at CV0 + 12.
inline constexpr RegInfo kSliceRegs[] = {
    {"INS", 0x00, 0, Access::ReadWrite, "input selection (stored)", kInsFields},
    {"CMC", 0x04, 0, Access::ReadWrite, "connection matrix control (stored; external events not modelled)", kCmcFields},
    {"TCST", 0x08, 0, Access::ReadOnly, "timer status", kTcstFields},
    {"TCSET", 0x0C, 0, Access::WriteOnly, "timer run set", kTcsetFields},
    {"TCCLR", 0x10, 0, Access::WriteOnly, "timer run clear", kTcclrFields},
    {"TC", 0x14, 0, Access::ReadWrite, "timer control", kTcFields},
    {"PSL", 0x18, 0, Access::ReadWrite, "passive level", kPslFields},
    {"DIT", 0x1C, 0, Access::ReadOnly, "dither value in effect", kDitFields},
    {"DITS", 0x20, 0, Access::ReadWrite, "dither shadow", kDitFields},
    {"PSC", 0x24, 0, Access::ReadWrite, "prescaler; takes effect at once while the timer is stopped", kPscFields},
    {"FPC", 0x28, 0, Access::ReadWrite, "floating prescaler control", kFpcFields},
    {"FPCS", 0x2C, 0, Access::ReadWrite, "floating prescaler shadow", kFpcsFields},
    {"PR", 0x30, 0, Access::ReadOnly, "period in effect", kPrFields},
    {"PRS", 0x34, 0, Access::ReadWrite, "period shadow", kPrsFields},
    {"CR", 0x38, 0, Access::ReadOnly, "compare value in effect", kCrFields},
    {"CRS", 0x3C, 0, Access::ReadWrite, "compare shadow", kCrsFields},
    {"TIMER", 0x70, 0, Access::ReadWrite, "timer value: the count now; a write sets it", kTimerFields},
    {"CV", 0x74, 0, Access::ReadOnly, "capture values (no capture: read 0)", kCvFields, 4},
    {"INTS", 0xA0, 0, Access::ReadOnly, "event status (set by SWS, cleared by SWR)", kEventFields},
    {"INTE", 0xA4, 0, Access::ReadWrite, "event enable (stored; interrupts not modelled)", kEventFields},
    {"SRS", 0xA8, 0, Access::ReadWrite, "service request selection (stored)", kSrsFields},
    {"SWS", 0xAC, 0, Access::WriteOnly, "event set: a 1 sets the INTS bit", kEventFields},
    {"SWR", 0xB0, 0, Access::WriteOnly, "event clear: a 1 clears the INTS bit", kEventFields},
    {"ECRD0", 0xB8, 0, Access::ReadOnly, "extended capture read 0 (reads 0)", kEcrdFields},
    {"ECRD1", 0xBC, 0, Access::ReadOnly, "extended capture read 1 (reads 0)", kEcrdFields},
};

// Offsets are relative to the start of the unit, and the last window ends at kSize. A further
// slice would need a row here, a larger kSize and Ccu4::kSlices, and higher repeat counts in the
// per-slice module fields.
inline constexpr regs::BlockInfo kBlocks[] = {
    {"CCU40", 0, kSliceStride, kModuleRegs, "capture/compare unit: module"},
    {"CCU40_CC40", 1 * kSliceStride, kSliceStride, kSliceRegs, "capture/compare slice 0 (PWM1)"},
    {"CCU40_CC41", 2 * kSliceStride, kSliceStride, kSliceRegs, "capture/compare slice 1"},
    {"CCU40_CC42", 3 * kSliceStride, kSliceStride, kSliceRegs, "capture/compare slice 2 (PWM2)"},
    {"CCU40_CC43", 4 * kSliceStride, kSliceStride, kSliceRegs, "capture/compare slice 3"},
};

}  // namespace sim::ccu4
