// The simulated VEK1302 evaluation board: a Cortex-M0 core (Unicorn) with
// flash, 16 KB of RAM, the microcontroller's peripherals, two TDB4718 bridge
// devices in a daisy chain on the SPI bus, and a serial terminal on the
// console line.  It runs the unmodified firmware image.
//
// This is the API that the tests, the benchmarks and bridgeterm-sim use.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "sim_time.h"
#include "trace.h"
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
  uint32_t heap_break = 0;     // current break of the firmware's _sbrk (0 before the first call)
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

class Board {
 public:
  explicit Board(BoardOptions options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Loads the loadable segments of an ELF image at their physical addresses
  // and its symbol table, then resets.  False with a one-line message on
  // failure.
  bool load_elf(const std::string& path, std::string* error = nullptr);

  // Power-on reset: flash image reloaded, RAM filled with 0xA5, every
  // peripheral at its reset value, time 0, SP and PC from the vector table at
  // 0x10001000, logs cleared.
  void reset();

  // --- running ---------------------------------------------------------------
  Time now() const;
  StopReason run_for(Time duration);
  StopReason run_until(Time t);
  // Runs until `done()` is true (checked after every event and at least every
  // simulated millisecond) or `timeout` of simulated time has passed.
  StopReason run_until(const std::function<bool()>& done, Time timeout);
  // Runs until the core is about to execute the instruction at the symbol's
  // (or address's) start.
  StopReason run_to(std::string_view symbol, Time timeout = seconds(1));
  StopReason run_to_address(uint32_t address, Time timeout = seconds(1));

  // Calls a firmware function in thread mode with up to four arguments in
  // r0-r3 and returns r0, or nothing when it faulted or did not return within
  // `timeout`.  Time and the peripherals run on meanwhile; the core's
  // registers are restored afterwards.
  std::optional<uint32_t> call(std::string_view function, std::initializer_list<uint32_t> args = {},
                               Time timeout = seconds(1));
  std::optional<uint32_t> call_address(uint32_t address, std::initializer_list<uint32_t> args = {},
                                       Time timeout = seconds(1));

  // --- console (the terminal at the other end of the console line) -----------
  // Queues bytes to be sent on the receive line, 8N1 at the terminal's bit
  // rate, one frame after the other from as soon as the line is free.
  void console_send(std::string_view bytes);
  bool console_idle() const;                 // nothing queued or on the line
  const std::string& console_output() const;  // every byte decoded from the transmit line
  void console_clear();
  // Called with each byte as the terminal decodes it (at its stop bit).
  void on_console_byte(std::function<void(uint8_t, Time)> listener);
  // Time at which the stop bit of the last byte decoded from the transmit line ended.
  Time console_last_byte_time() const;

  // --- pins and bus --------------------------------------------------------------
  bool pin(int port, int pin) const;  // level of the net now
  const Waveform& net(int port, int pin) const;
  const std::vector<PinChange>& pin_history() const;
  // Recording of pin changes, on from power-up.  A long session turns it off
  // (the history grows with every edge); what was recorded stays until
  // clear_history().
  void set_pin_history(bool on);
  const std::vector<SpiFrame>& spi_frames() const;
  void clear_history();  // pin history and SPI frames

  // --- bridge devices ----------------------------------------------------------
  // Sets the diagnosis byte that channel 1's or 2's device reports (failure
  // bits in the layout the firmware decodes, e.g. 0xD3 for under-voltage)
  // until a reset-diagnosis frame clears it back to 0xDF.
  void bridge_inject_diag(int channel, uint8_t diagnosis);
  void bridge_set_revision(int channel, uint8_t revision);
  BridgeState bridge(int channel) const;
  // What a channel's bridge output `out` (1 or 2) carries: the PWM while the
  // channel drives forward (OUT1) or in reverse (OUT2), low otherwise.
  Waveform bridge_output(int channel, int out) const;
  // Called whenever a channel's bridge state changes.
  void on_bridge_change(std::function<void(int channel, const BridgeState&, Time)> listener);

  // --- memory and symbols --------------------------------------------------------
  std::optional<uint32_t> symbol(std::string_view name) const;  // address (Thumb bit cleared for functions)
  std::optional<uint32_t> symbol_size(std::string_view name) const;
  uint32_t read32(uint32_t address) const;  // flash or RAM
  uint16_t read16(uint32_t address) const;
  uint8_t read8(uint32_t address) const;
  std::vector<uint8_t> read_bytes(uint32_t address, size_t n) const;
  void write32(uint32_t address, uint32_t value);  // RAM (or flash: patches the image)
  void write8(uint32_t address, uint8_t value);
  // Peripheral registers, through the bus as the core would access them
  // (logged and with side effects).
  uint32_t mmio_read(uint32_t address, unsigned size = 4);
  void mmio_write(uint32_t address, uint32_t value, unsigned size = 4);
  uint32_t reg(int r) const;  // core register r0..r15
  void set_reg(int r, uint32_t value);

  // --- peripheral access log -----------------------------------------------------
  void set_mmio_log(bool on);
  const std::vector<MmioAccess>& mmio_log() const;
  void clear_mmio_log();

  // --- status ----------------------------------------------------------------------
  const FaultInfo& fault() const;
  BoardStats stats() const;

  Context& context();  // trace, wiring (for waveform writers), events
  const BoardOptions& options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
