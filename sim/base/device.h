// What every peripheral model of the simulated board is given, and what it
// offers the board's bus.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/sim_time.h"
#include "base/trace.h"
#include "base/wiring.h"

namespace sim {

// Peripheral clocks that the system control unit gates (CGATSTAT0 bits).
enum class Gate : uint32_t { VADC = 0x0001, CCU40 = 0x0004, USIC0 = 0x0008, WDT = 0x0200, RTC = 0x0400 };

// Shared state of the board, owned by the Board.  Models keep a reference.
class Context {
 public:
  EventQueue events;
  Wiring wiring;
  Trace trace;

  // Current simulated time.  While the core runs this is the time of the
  // instruction making the access; inside an event action, the event's time.
  Time now() const { return s_.now; }
  void set_now(Time t) { s_.now = t; }

  // Clocks, kept by the system control unit model.  MCLK clocks the core,
  // the core timer and the serial channels; PCLK the capture/compare unit.
  uint32_t mclk_hz() const { return s_.mclk_hz; }
  uint32_t pclk_hz() const { return s_.pclk_hz; }
  void set_clocks(uint32_t mclk, uint32_t pclk) {
    if (mclk == s_.mclk_hz && pclk == s_.pclk_hz) return;
    s_.mclk_hz = mclk;
    s_.pclk_hz = pclk;
    for (auto& l : clock_listeners_) l();
  }
  void on_clock_change(std::function<void()> l) { clock_listeners_.push_back(std::move(l)); }

  // Peripheral clock gating: a gated block ignores writes (and reports it).
  bool gated(Gate g) const { return (s_.gated_mask & static_cast<uint32_t>(g)) != 0; }
  uint32_t gated_mask() const { return s_.gated_mask; }
  void set_gated_mask(uint32_t m) { s_.gated_mask = m; }

  // The firmware did something the hardware ignores or does not implement:
  // reported on the trace, never fatal.
  __attribute__((format(printf, 2, 3))) void guest_error(const char* fmt, ...);

  // Set by the core: the next MMIO read of this value would only repeat; see
  // Board.  Models call this when a register they serve changed other than
  // through a bus write (a FIFO filled, a flag set by an event), so that the
  // core's idle detection never skips over a change.  Cheap; call freely.
  void state_changed() { ++s_.state_epoch; }
  uint64_t state_epoch() const { return s_.state_epoch; }

  // Names in the trace lines, from hooks the board sets.  register_name()
  // gives "USIC0_CH1.TBUF[0]" for an address (the address in hex where no
  // register is); code_address() gives "0x10001D3E <uart_print+14>" (the
  // address alone where no symbol covers it).
  std::function<std::string(uint32_t address)> register_namer;
  std::function<std::string(uint32_t address)> code_namer;
  std::string register_name(uint32_t address) const;
  std::string code_address(uint32_t address) const;

  // Time, clocks, gating and the change count as one value, for the board's
  // snapshots (which copy the events and the wiring beside it).  Restoring
  // tells no clock listener: the models are restored with it.
  struct State {
    Time now = 0;
    uint32_t mclk_hz = 8'000'000;
    uint32_t pclk_hz = 8'000'000;
    uint32_t gated_mask = 0;
    uint64_t state_epoch = 0;
  };
  const State& state() const { return s_; }
  void restore(const State& s) { s_ = s; }

 private:
  State s_;
  std::vector<std::function<void()>> clock_listeners_;
};

inline std::string Context::register_name(uint32_t address) const {
  if (register_namer)
    if (std::string n = register_namer(address); !n.empty()) return n;
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", address);
  return buf;
}

inline std::string Context::code_address(uint32_t address) const {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", address);
  std::string s = buf;
  if (code_namer)
    if (std::string n = code_namer(address); !n.empty()) s += " <" + n + ">";
  return s;
}

inline void Context::guest_error(const char* fmt, ...) {
  if (!trace.enabled(TraceCat::Guest)) return;
  char msg[400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  trace.emit(TraceCat::Guest, s_.now, "%s", msg);
}

// A block of memory-mapped registers.  Offsets are from the block's base;
// `size` is the access width in bytes (1, 2 or 4).  The bus has already
// checked alignment.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual const char* name() const = 0;
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  // What read() would return, without its side effects: a FIFO output
  // register gives its head without popping it, a flag that a read clears
  // stays set, nothing is reported.  For a debugger's view.
  virtual uint32_t peek(uint32_t offset, unsigned size) = 0;
  // True where read() would do nothing but give peek()'s value (a status
  // register, the clock on): the core may then leave the read out where
  // nobody logs or traces it.  False where unsure.
  virtual bool read_is_pure(uint32_t offset) const {
    (void)offset;
    return false;
  }
  // True where the register's value can change with no event and no change
  // of state (a pin whose net carries a waveform): a loop reading it is
  // never idle.
  virtual bool read_changes_alone(uint32_t offset) const {
    (void)offset;
    return false;
  }
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
  // Power-on reset of the registers and of any scheduled activity.
  virtual void reset() = 0;
};

}  // namespace sim
