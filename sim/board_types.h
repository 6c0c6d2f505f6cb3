// Plain data the board's models and its public API share: the board's
// settings, why a run stopped, what a fault was, one SPI frame, one pin
// change, one peripheral access, run figures and a bridge channel's state.
// It sits below the core and every device model; board.h, the API on top,
// re-exports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim_time.h"
#include "wiring.h"

namespace sim {

struct BoardOptions {
  bool bridges = true;              // false: no devices on the SPI bus, the data line floats high
  uint8_t bridge_rev[2] = {0x21, 0x21};  // revision byte of channel 1's and channel 2's device
  bool check_alignment = true;      // HardFault on unaligned RAM/flash accesses, as the core does
  uint32_t console_baud = 115200;   // the terminal's bit rate on the console line
};

enum class StopReason : uint8_t {
  Time,       // the requested simulated time was reached
  Condition,  // the caller's condition became true
  Breakpoint, // run_to() reached its address
  Fault,      // the core locked up, or a fault handler spins for ever
  Returned,   // call(): the function returned
  Debug,      // a debugger's stop: a breakpoint or watchpoint, a halt request, a
              // fault held for it (Board::debug_stop() says which)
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
  uint32_t pc = 0;            // the instruction the core goes on with
  uint32_t data_address = 0;  // Watchpoint: the first watched byte the access touches
  WatchKind watch = WatchKind::Write;  // Watchpoint: the kind of the watchpoint that hit
  std::string cause;          // Fault: what the HardFault is for ("unaligned access", ...)
};

struct FaultInfo {
  bool faulted = false;          // a HardFault was taken (or a lock-up happened)
  bool locked_up = false;        // a fault inside the HardFault handler
  bool stuck = false;            // the core sits for ever in an exception handler's endless loop
  uint32_t pc = 0;               // address of the faulting instruction
  std::string cause;             // "unaligned access", "undefined instruction", "unmapped read at 0x...",
                                 // "write to flash at 0x...", "lock-up", "priority register byte access"
  Time at = 0;
  int exception = 0;             // exception number the core sits in when stuck (3 HardFault, ...)

  // The core at that moment (of the fault, the lock-up, or when it was
  // found stuck), for the fault report.
  uint32_t regs[16] = {};        // r0-r12, sp, lr, pc (pc: the faulting instruction)
  uint32_t xpsr = 0;
  bool primask = false;
  int active = 0;                // the exception it ran in (IPSR); 0 in thread mode
  uint64_t active_mask = 0;      // bit n: exception n active (nested ones too)
  std::optional<uint32_t> address;  // the data address of the HardFault's faulting access
  uint32_t frame = 0;            // where the HardFault entry stacked r0-r3, r12, lr, pc, xpsr; 0: none
  std::string detail;            // a lock-up: what happened ("undefined instruction in the HardFault handler")
};

// What a developer needs to know about one fault, lock-up or stuck handler:
// the message lines of the board's `fault` trace block, without time and
// category.
struct FaultReport {
  Time at = 0;
  std::vector<std::string> lines;
};

struct SpiFrame {  // one slave-select-low period, as the bus shows it
  Time start = 0;  // slave select falling
  Time end = 0;    // slave select rising
  int bits = 0;    // shift clock periods inside the frame
  uint32_t tx = 0; // word sent on MOSI, first bit most significant (16 bits for this bus)
  uint32_t rx = 0; // word received on MISO
};

struct PinChange {
  Time at = 0;
  int port = 0;
  int pin = 0;
  Waveform carrying;  // what the net carries from `at` on
};

struct MmioAccess {
  Time at = 0;
  uint32_t pc = 0;
  uint32_t address = 0;
  uint32_t value = 0;
  uint8_t size = 4;
  bool write = false;
};

struct BoardStats {
  Time sim_time = 0;
  uint64_t cycles = 0;         // core cycles
  uint64_t instructions = 0;
  double wall_seconds = 0;     // host time spent inside run calls
  uint32_t stack_peak_bytes = 0;  // deepest use of the stack below __initial_sp
  bool stack_known = false;       // the image has the stack's bounds (__initial_sp, VeneerEnd)
  uint32_t heap_break = 0;     // current break of the firmware's _sbrk (0 before the first call)
  bool heap_known = false;     // the image has _sbrk's break and it holds 0 or an address in the heap
  uint32_t faults = 0;
};

enum class BridgeDrive : uint8_t { Disabled, Forward, Reverse };
struct BridgeState {
  BridgeDrive drive = BridgeDrive::Disabled;
  double duty_percent = 0;     // of the PWM input (or SPWM) while enabled
  double frequency_hz = 0;
  bool spi_control = false;    // SIN set: SEN/SDIR/SPWM from the control register
  uint8_t control = 0;         // the five control bits
  uint8_t diagnosis = 0xDF;    // what a read diagnosis would answer now
};

}  // namespace sim
