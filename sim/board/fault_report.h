// Fault reports: what a developer needs when the firmware takes a
// HardFault, locks up or ends in an exception handler's endless loop.
//
//   HardFault at 0x10001D3E <uart_print+14> (unaligned access at 0x20000123)
//     instruction: ldr r3, [r0, #0] (a 4-byte load)
//     active exception: none (thread mode)
//     r0  0x20000123  r1  0x00000041  r2  0x00000000  r3  0x00000000
//     r4  ...         (r4-r11, then r12, sp, lr, pc)
//     xpsr 0x61000000  primask 0
//     frame stacked by the HardFault entry at 0x20003F58:
//       r0  0x20000123  r1  0x00000041  r2  0x00000000  r3  0x00000000
//       r12 0x00000000  lr  0x10001E21  pc  0x10001D3E  xpsr 0x61000000
//     call chain (unwound with the image's debug information):
//       #0 0x10001D3E <uart_print+14> at /src/firmware/shell.cpp:82
//       #1 0x10001E20 <execute_command+40> at /src/firmware/shell.cpp:140
//
// The first line is the cause at the faulting instruction (an instruction
// fetch from an address no memory or peripheral answers named so), then the
// instruction itself (for an unaligned access whether it was a load or a
// store and of what size), and "stack overflow" when SP lies below the
// image's stack; the registers are the core's at that moment.
// The frame is the one the exception entry pushed (for a handler found
// stuck: the frame its entry left at SP, when LR still holds the exception
// return value).
//
// The call chain is unwound with the image's .debug_frame, as a debugger
// does: one line a frame, inlined functions as frames of their own, each
// with the file and line of its code (of the call, for a caller); an
// exception return value as the return address goes on through the
// stacked frame to the instruction the exception came at ("(exception
// taken)").  A run of like frames (a recursion) shows as its first and a
// count.  Without debug information the chain is guessed from the stack:
// #0 the PC, then LR when it is a return address into another function,
// then every word on the stack up to the initial stack pointer that is a
// return address (odd, in code, right after a BL or BLX), through the
// exception frames met on the way; stale return addresses left on the stack
// show as well, and the heading says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/debug_info.h"
#include "base/elf_image.h"
#include "board/board_types.h"

namespace sim {

// How the report reads the target.
struct FaultTarget {
  std::function<std::optional<uint32_t>(uint32_t address)> read32;  // aligned words of RAM or flash
  std::function<std::optional<SymbolAt>(uint32_t address)> symbol;  // the code symbol an address lies in
  std::function<bool(uint32_t address)> mapped;                     // a memory or peripheral answers there
  uint32_t stack_top = 0;                                           // the initial stack pointer
  uint32_t stack_bottom = 0;                                        // the stack's lowest address; 0: not known
  uint32_t code_begin = 0, code_end = 0;                            // where return addresses may point
  const DebugInfo* debug = nullptr;  // the image's, with frame information; else the chain is guessed
};

FaultReport make_fault_report(const FaultInfo& fault, const FaultTarget& target);

// Reports as `fault` trace lines, "[    0.000001] fault: HardFault at ...":
// for the board's, fault_report_lines(board.fault_reports()) (the first and
// the latest fault since reset).
std::vector<std::string> fault_report_lines(const std::vector<FaultReport>& reports);

// "HardFault", "SysTick", "interrupt 3", ... for exception number n.
std::string exception_name(int n);

}  // namespace sim
