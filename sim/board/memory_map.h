// The board's memory map: one table that the core's bus, the board, the
// names in the trace, the debugger and the SVD description all read.
//
// kAreas are the core's memories and bus windows.  kUnits has one row per
// peripheral model: its name, where it sits, the bytes of the bus it
// answers, how the board makes it and its register blocks (from the model's
// own table, at offsets from its base).  kBlocks is every register block at
// its address, in address order, made from kUnits while compiling.
// kInterrupts are the device interrupts and the blocks that describe them.
//
// Adding a peripheral is one model file with its register table (chip/)
// and one row of kUnits: the board makes the model, hands the core its
// region, resets and snapshots it, the trace names its registers and the
// SVD describes them (docs/dev/adding-a-peripheral.md).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "arch/core_m0.h"
#include "arch/system_control.h"
#include "arch/system_control_regs.h"
#include "base/device.h"
#include "base/regs.h"
#include "board/board_types.h"
#include "chip/ccu4.h"
#include "chip/ports.h"
#include "chip/scu.h"
#include "chip/usic/usic.h"
#include "chip/wdt.h"

namespace sim {

// How the board makes a model, on its context.
using MakeModel = std::unique_ptr<MmioDevice> (*)(Context&);

template <class Model>
std::unique_ptr<MmioDevice> make_model(Context& ctx) {
  return std::make_unique<Model>(ctx);
}

namespace memory_map {

using Area = MemoryArea;

inline constexpr Area kAreas[] = {
    {"FLASH", CoreM0::kFlashBase, CoreM0::kFlashSize, true},
    {"RAM", CoreM0::kRamBase, CoreM0::kRamSize, true},
    {"PERIPHERALS", CoreM0::kPeriphBase, CoreM0::kPeriphSize, false},
    {"PPB", CoreM0::kPpbBase, CoreM0::kPpbSize, false},  // the private peripheral bus
};
// Where the image starts in flash: its vector table.
inline constexpr uint32_t kImageBase = CoreM0::kImageBase;

// One peripheral model on the bus.
struct Unit {
  const char* name;  // the unit its blocks belong to ("USIC0"), as the SVD groups them
  uint32_t base;
  uint32_t size;                            // bytes of the bus it answers, its reserved words included
  MakeModel make;                           // nullptr: the core's system control space, which the core keeps
  std::span<const regs::BlockInfo> blocks;  // at offsets from `base`
};

// In address order.
inline constexpr Unit kUnits[] = {
    {"SCU", 0x40010000, scu::kSize, make_model<Scu>, scu::kBlocks},
    {"WDT", 0x40020000, wdt::kSize, make_model<Wdt>, wdt::kBlocks},
    {"PORT", 0x40040000, ports::kSize, make_model<Ports>, ports::kBlocks},
    {"USIC0", 0x48000000, usic::kSize, make_model<Usic0>, usic::kBlocks},
    {"CCU40", 0x48040000, ccu4::kSize, make_model<Ccu4>, ccu4::kBlocks},
    {"SCS", CoreBus::kScsBase, scs::kSize, nullptr, scs::kBlocks},
};

// The device interrupts, as the device header numbers them: each unit's
// service request lines on the interrupt controller's inputs.  A line from
// a unit the board does not model is described with the controller.  The
// board raises none of them (the firmware enables no device interrupt);
// the table names them for the SVD description.
inline constexpr regs::InterruptInfo kInterrupts[] = {
    {"SCU_0", 0, "SCU_GENERAL", "system control unit, service request 0"},
    {"SCU_1", 1, "SCU_GENERAL", "system control unit, service request 1"},
    {"SCU_2", 2, "SCU_GENERAL", "system control unit, service request 2"},
    {"ERU0_0", 3, "NVIC", "event request unit 0, output 0 (the unit is not modelled)"},
    {"ERU0_1", 4, "NVIC", "event request unit 0, output 1 (the unit is not modelled)"},
    {"ERU0_2", 5, "NVIC", "event request unit 0, output 2 (the unit is not modelled)"},
    {"ERU0_3", 6, "NVIC", "event request unit 0, output 3 (the unit is not modelled)"},
    {"USIC0_0", 9, "USIC0", "serial interface USIC0, service request 0"},
    {"USIC0_1", 10, "USIC0", "serial interface USIC0, service request 1"},
    {"USIC0_2", 11, "USIC0", "serial interface USIC0, service request 2"},
    {"USIC0_3", 12, "USIC0", "serial interface USIC0, service request 3"},
    {"USIC0_4", 13, "USIC0", "serial interface USIC0, service request 4"},
    {"USIC0_5", 14, "USIC0", "serial interface USIC0, service request 5"},
    {"VADC0_C0_0", 15, "NVIC", "analog converter, common service request 0 (the converter is not modelled)"},
    {"VADC0_C0_1", 16, "NVIC", "analog converter, common service request 1 (the converter is not modelled)"},
    {"CCU40_0", 21, "CCU40", "capture/compare unit CCU40, service request 0"},
    {"CCU40_1", 22, "CCU40", "capture/compare unit CCU40, service request 1"},
    {"CCU40_2", 23, "CCU40", "capture/compare unit CCU40, service request 2"},
    {"CCU40_3", 24, "CCU40", "capture/compare unit CCU40, service request 3"},
};

namespace detail {

consteval size_t block_count() {
  size_t n = 0;
  for (const Unit& u : kUnits) n += u.blocks.size();
  return n;
}

consteval std::array<regs::BlockInfo, block_count()> place() {
  std::array<regs::BlockInfo, block_count()> all{};
  size_t i = 0;
  for (const Unit& u : kUnits)
    for (regs::BlockInfo b : u.blocks) {
      b.base += u.base;
      b.group = u.name;
      all[i++] = b;
    }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  return all;
}

// Units in address order, each inside one register area and holding its
// blocks; the system control space is the core's, with no model.
consteval bool well_formed() {
  for (size_t i = 0; i < std::size(kUnits); ++i) {
    const Unit& u = kUnits[i];
    if (i > 0 && kUnits[i - 1].base + kUnits[i - 1].size > u.base) return false;
    bool inside = false;
    for (const Area& a : kAreas)
      inside = inside || (!a.memory && u.base >= a.base && u.base - a.base + u.size <= a.size);
    if (!inside) return false;
    for (const regs::BlockInfo& b : u.blocks)
      if (b.base + b.size > u.size) return false;
    // Read only where it is null: with the sanitizers' null checks on, GCC
    // takes no function's address for a constant to compare.  That every
    // other unit has a model is held by a unit test (regs_table_test).
    if (u.base == CoreBus::kScsBase && u.make) return false;
  }
  return true;
}
static_assert(well_formed(), "memory map: units overlap, lie outside the register areas or outgrow their size");

}  // namespace detail

// Every register block at its address, in address order.
inline constexpr auto kBlocks = detail::place();

namespace detail {
// Each interrupt once, on an input the controller has, described by a block the map has.
consteval bool interrupts_well_formed() {
  for (size_t i = 0; i < std::size(kInterrupts); ++i) {
    const regs::InterruptInfo& n = kInterrupts[i];
    if (n.number >= exc::kCount - exc::kIrq0) return false;
    bool found = false;
    for (const regs::BlockInfo& b : kBlocks) found = found || std::string_view(b.name) == n.block;
    if (!found) return false;
    for (size_t j = 0; j < i; ++j)
      if (kInterrupts[j].number == n.number || std::string_view(kInterrupts[j].name) == n.name) return false;
  }
  return true;
}
static_assert(interrupts_well_formed(), "memory map: an interrupt twice, past the controller or without its block");
}  // namespace detail

// --- look-ups while compiling (a name that is not there stops the build) ----------

// The unit whose bus range holds the address; nullptr when none does.
constexpr const Unit* unit_at(uint32_t address) {
  for (const Unit& u : kUnits)
    if (address - u.base < u.size) return &u;
  return nullptr;
}

consteval const Area& area(std::string_view name) {
  for (const Area& a : kAreas)
    if (name == a.name) return a;
  regs::no_such_name("area");
  return kAreas[0];
}

consteval const regs::BlockInfo& block(std::string_view name) { return regs::block(kBlocks, name); }

// The address of a register (its element 0 for an array): address("USIC0_CH1", "TRBSR").
consteval uint32_t address(std::string_view block_name, std::string_view reg) {
  const regs::BlockInfo& b = block(block_name);
  return b.base + regs::offset(b.regs, reg);
}

// --- look-ups at run time ---------------------------------------------------------------

// "USIC0_CH1.TBUF[0]" for an address; empty when no register is there.
std::string register_name(uint32_t address);

}  // namespace memory_map
}  // namespace sim
