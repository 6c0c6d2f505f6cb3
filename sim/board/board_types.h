// Plain data the board's parts and its public API share: a stretch of the
// memory map, the board's settings, a fault report, one SPI frame, one pin change, run figures and a
// bridge channel's state, with the core's own (arch/core_types.h).  board.h,
// the API on top, re-exports it.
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
struct BridgeState {
  BridgeDrive drive = BridgeDrive::Disabled;
  double duty_percent = 0;  // of the PWM input (or SPWM) while enabled
  double frequency_hz = 0;
  bool spi_control = false;  // SIN set: SEN/SDIR/SPWM from the control register
  uint8_t control = 0;       // the five control bits
  uint8_t diagnosis = 0xDF;  // what a read diagnosis would answer now
};

}  // namespace sim
