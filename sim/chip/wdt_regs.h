// Register table of the watchdog timer (WDT).  The model is in wdt.h.
#pragma once

#include "base/regs.h"

namespace sim::wdt {

using regs::Access;
using regs::FieldInfo;
using regs::RegInfo;

constexpr uint32_t kSize = 0x20;  // the unit's bytes on the bus: its eight registers

// Each entry gives the name, lowest bit, width and description. The reset value 0x00ADC000 splits
// into number 0x00AD, type 0xC0 and revision 0x00.
inline constexpr FieldInfo kIdFields[] = {
    {"MOD_REV", 0, 8, "module revision"},
    {"MOD_TYPE", 8, 8, "module type"},
    {"MOD_NUMBER", 16, 16, "module number"},
};
// wdt.cpp finds ENB and PRE by these names, so a rename has to be made there too. SPW, 8 bits from
// bit 8, covers mask 0xFF00.
inline constexpr FieldInfo kCtrFields[] = {
    {"ENB", 0, 1, "the count runs"},
    {"PRE", 1, 1, "pre-warning: the first time-out raises the alarm instead of asking for a reset"},
    {"DSP", 4, 1, "stop the count while the core is halted by a debugger (stored, no effect)"},
    {"SPW", 8, 8, "width of the service indication pulse (stored; the pulse is not modelled)"},
};
inline constexpr FieldInfo kStsFields[] = {{"ALMS", 0, 1, "the pre-warning alarm has been raised"}};
inline constexpr FieldInfo kClrFields[] = {{"ALMC", 0, 1, "a 1 clears the pre-warning alarm"}};
inline constexpr FieldInfo kSrvFields[] = {{"SRV", 0, 32, "the service word"}};
inline constexpr FieldInfo kTimFields[] = {{"TIM", 0, 32, "the count"}};
inline constexpr FieldInfo kWlbFields[] = {{"WLB", 0, 32, "the lowest count a service may come at"}};
// WUB itself is still inside the window: with WUB 9 the time-out comes at count 10.
inline constexpr FieldInfo kWubFields[] = {{"WUB", 0, 32, "the highest count before a time-out"}};

// The model takes its offsets from here by name. Of the stored registers, only WUB also takes its
// reset value from here; CTR and WLB start at 0 in Wdt::State, so a new reset value for them must
// be set in both places.
inline constexpr RegInfo kRegs[] = {
    {"ID", 0x00, 0x00ADC000, Access::ReadOnly, "module identification", kIdFields},
    {"CTR", 0x04, 0, Access::ReadWrite, "control", kCtrFields},
    {"SRV", 0x08, 0, Access::WriteOnly, "service: 0xABADCAFE restarts the count; any other word asks for a reset",
     kSrvFields},
    {"TIM", 0x0C, 0, Access::ReadOnly, "the count, at 32.768 kHz", kTimFields},
    {"WLB", 0x10, 0, Access::ReadWrite, "window lower bound: a service below it asks for a reset", kWlbFields},
    {"WUB", 0x14, 0xFFFFFFFF, Access::ReadWrite, "window upper bound: the count passing it is a time-out", kWubFields},
    {"WDTSTS", 0x18, 0, Access::ReadOnly, "status", kStsFields},
    {"WDTCLR", 0x1C, 0, Access::WriteOnly, "status clear", kClrFields},
};

// kSize must grow with kRegs if a register is added past 0x1C.
inline constexpr regs::BlockInfo kBlocks[] = {
    {"WDT", 0, kSize, kRegs, "watchdog timer"},
};

}  // namespace sim::wdt
