// Plain data the core gives the board and the debugger: why a run stopped,
// why the core stands still for its debugger, what a fault was, and one
// peripheral access.  board/board_types.h re-exports it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_form.h"
#include "base/sim_time.h"

namespace sim {

enum class StopReason : uint8_t {
  TimeReached,    // the requested simulated time was reached
  Condition,      // the caller's condition became true
  Breakpoint,     // run_to() reached its address
  Fault,          // the core locked up, or a fault handler spins for ever
  Returned,       // call(): the function returned
  Debug,          // a debugger's stop: a breakpoint or watchpoint, a halt request, a
                  // fault held for it (Board::debug_stop() says which)
  FaultRecorded,  // the core alone, never the board: it stopped right after recording
                  // a fault (CoreM0::take_fault_records()); called again, it goes on
};

// What a watchpoint watches for: stores, loads, or either.
enum class WatchKind : uint8_t { Write, Read, Access };

// Why the core stands still for its debugger.
struct DebugStop {
  enum class Kind : uint8_t {
    None,        // not stopped for a debugger
    Step,        // one instruction (or one exception entry) done
    Breakpoint,  // about to execute a breakpoint's instruction
    Watchpoint,  // about to make a watched access (it has not happened)
    Halt,        // a halt request
    Fault,       // a fault held back: resuming takes the HardFault
    Bkpt,        // a BKPT instruction (it halts the core instead of faulting)
  };
  Kind kind = Kind::None;
  uint32_t pc = 0;                     // the instruction the core goes on with
  uint32_t data_address = 0;           // Watchpoint: the first watched byte the access touches
  WatchKind watch = WatchKind::Write;  // Watchpoint: the kind of the watchpoint that hit
  std::string cause;                   // Fault: what the HardFault is for ("unaligned access", ...)
};

struct FaultInfo {
  bool faulted = false;    // a HardFault was taken (or a lock-up happened)
  bool locked_up = false;  // a fault inside the HardFault handler
  bool stuck = false;      // the core sits for ever in an exception handler's endless loop
  uint32_t pc = 0;         // address of the faulting instruction
  std::string cause;       // "unaligned access", "undefined instruction", "unmapped read at 0x...",
                           // "write to flash at 0x...", "lock-up", "priority register byte access"
  Time at = 0;
  int exception = 0;  // exception number the core sits in when stuck (3 HardFault, ...)

  // The core at that moment (of the fault, the lock-up, or when it was
  // found stuck), for the fault report.
  std::array<uint32_t, 16> regs{};  // r0-r12, sp, lr, pc (pc: the faulting instruction)
  uint32_t xpsr = 0;
  bool primask = false;
  int active = 0;                   // the exception it ran in (IPSR); 0 in thread mode
  uint64_t active_mask = 0;         // bit n: exception n active (nested ones too)
  std::optional<uint32_t> address;  // the data address of the HardFault's faulting access
  uint32_t frame = 0;               // where the HardFault entry stacked r0-r3, r12, lr, pc, xpsr; 0: none
  std::string detail;               // a lock-up: what happened ("undefined instruction in the HardFault handler")
};

// A fault as the core recorded it for its report: the FaultInfo as it
// stood, the initial stack pointer, and the stack as it was then (the RAM
// words from the lower of SP and the HardFault's frame up, as far as the
// report walks), so that the report does not depend on when it is made.
struct FaultRecord {
  FaultInfo fault;
  uint32_t stack_top = 0;       // word 0 of the vector table
  uint32_t stack_from = 0;      // the address of stack[0]
  std::vector<uint32_t> stack;  // aligned words from stack_from on
  std::optional<uint32_t> stack_word(uint32_t address) const {
    const uint32_t i = (address - stack_from) / 4;
    if (address % 4 != 0 || address < stack_from || i >= stack.size()) return std::nullopt;
    return stack[i];
  }
};

struct MmioAccess {
  Time at = 0;
  uint32_t pc = 0;
  uint32_t address = 0;
  uint32_t value = 0;
  uint8_t size = 4;
  bool write = false;
};

SIM_BYTE_FIELDS(DebugStop, s.kind, s.pc, s.data_address, s.watch, s.cause)
SIM_BYTE_FIELDS(FaultInfo, s.faulted, s.locked_up, s.stuck, s.pc, s.cause, s.at, s.exception, s.regs, s.xpsr, s.primask,
                s.active, s.active_mask, s.address, s.frame, s.detail)

}  // namespace sim
