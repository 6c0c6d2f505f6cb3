// Plain data the board's parts and its public API share: a stretch of the
// memory map, the board's settings, a fault report, one SPI frame, one pin
// change, run figures, a bridge channel's state and one input from outside,
// with the core's own (arch/core_types.h).  board.h, the API on top,
// re-exports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arch/core_types.h"
#include "base/sim_time.h"
#include "base/wiring.h"

namespace sim {

// A stretch of the address space: flash or RAM, or a bus window of
// register blocks (board/memory_map.h).
struct MemoryArea {
  const char* name;
  uint32_t base, size;
  bool memory;  // flash or RAM: bytes the core reads and runs from; else registers (an address no block holds reads 0)
};

struct BoardOptions {
  bool bridges = true;                   // false: no devices on the SPI bus, the data line floats high
  uint8_t bridge_rev[2] = {0x21, 0x21};  // revision byte of channel 1's and channel 2's device
  bool check_alignment = true;           // HardFault on unaligned RAM/flash accesses, as the core does
  uint32_t console_baud = 115200;        // the terminal's bit rate on the console line
};

// What a developer needs to know about one fault, lock-up or stuck handler:
// the message lines of the board's `fault` trace block, without time and
// category.
struct FaultReport {
  Time at = 0;
  std::vector<std::string> lines;
};

struct SpiFrame {   // one slave-select-low period, as the bus shows it
  Time start = 0;   // slave select falling
  Time end = 0;     // slave select rising
  int bits = 0;     // shift clock periods inside the frame
  uint32_t tx = 0;  // word sent on MOSI, first bit most significant (16 bits for this bus)
  uint32_t rx = 0;  // word received on MISO
};

struct PinChange {
  Time at = 0;
  int port = 0;
  int pin = 0;
  Waveform carrying;  // what the net carries from `at` on
};

struct BoardStats {
  Time sim_time = 0;
  uint64_t cycles = 0;  // core cycles
  uint64_t instructions = 0;
  double wall_seconds = 0;        // host time spent inside run calls
  uint32_t stack_peak_bytes = 0;  // deepest use of the stack below __initial_sp
  bool stack_known = false;       // the image has the stack's bounds (__initial_sp, VeneerEnd)
  uint32_t heap_break = 0;        // current break of the firmware's _sbrk (0 before the first call)
  bool heap_known = false;        // the image has _sbrk's break and it holds 0 or an address in the heap
  uint32_t faults = 0;
};

enum class BridgeDrive : uint8_t { Disabled, Forward, Reverse };
// "forward", "reverse", "disabled", as the programs' files spell them.
inline const char* drive_name(BridgeDrive d) {
  switch (d) {
    case BridgeDrive::Forward: return "forward";
    case BridgeDrive::Reverse: return "reverse";
    case BridgeDrive::Disabled: break;
  }
  return "disabled";
}
struct BridgeState {
  BridgeDrive drive = BridgeDrive::Disabled;
  double duty_percent = 0;  // of the PWM input (or SPWM) while enabled
  double frequency_hz = 0;
  bool spi_control = false;  // SIN set: SEN/SDIR/SPWM from the control register
  uint8_t control = 0;       // the five control bits
  uint8_t diagnosis = 0xDF;  // what a read diagnosis would answer now
};

// One thing that reached the board from outside, where it came in
// (Board::on_input()): what the terminal sent on the console line, a
// failure or revision given to a bridge device, the devices taken off the
// bus or put back, a write of a debugger (or of a test) to memory, a
// register block or a core register, a bus read with its side effects, a
// power-on reset, a debugger's handling of faults, a function called.
// With the board's options and image these are all a run depends on:
// applied again at the same moments (Board::apply()) they give the same run.
struct BoardInput {
  enum class Kind : uint8_t {
    Console,       // bytes: queued on the console line
    Break,         // duration: the line held low
    FramingError,  // value: the byte sent with its stop bit low
    Diag,          // channel, value: the diagnosis byte latched
    Revision,      // channel, value: the revision byte
    Bridges,       // value: 1 the devices on the bus, 0 off
    Memory,        // address, bytes: written through the debug port (RAM, flash, register blocks)
    BusWrite,      // address, size, value: a register written as the core writes it
    BusRead,       // address, size: a register read as the core reads it (a FIFO pops)
    Register,      // reg (the debugger's numbering: r0-r15, 16 xPSR flags, 17 MSP, 18 PSP,
                   // 19 PRIMASK, 20 CONTROL), value
    Reset,         // power-on reset
    HaltOnFault,   // value: 1 a fault stops the core for a debugger, 0 it is taken
    DiscardFault,  // the fault held for a debugger dropped: the instruction runs again
    Call,          // address, args, duration (the time-out): Board::call_address()
  };
  Kind kind = Kind::Console;
  Time at = 0;                // the board's time when it came
  uint64_t instructions = 0;  // instructions retired by then
  std::string bytes;
  uint32_t address = 0;
  uint32_t value = 0;
  uint8_t channel = 0;
  uint8_t size = 0;
  uint8_t reg = 0;
  Time duration = 0;
  std::vector<uint32_t> args;

  bool operator==(const BoardInput&) const = default;
};

SIM_BYTE_FIELDS(FaultReport, s.at, s.lines)

}  // namespace sim
