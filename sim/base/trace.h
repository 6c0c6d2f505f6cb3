// Event trace of the simulated board: one line per event, in the form
//   [%12.6f] CATEGORY: message
// with the simulated time in seconds.  Categories are switched on one by
// one; a disabled category costs one test of a bit.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/regs.h"
#include "base/sim_time.h"

namespace sim {

class ElfImage;

// A pin with a name on the board ("DIR2" for P0.12).
struct PinName {
  int port, pin;
  const char* name;
};

// What the trace names the addresses and pins in its lines with: the
// register blocks of the board's memory map, the symbols of the image the
// board runs, the board's pin names.  Plain data, handed to the trace by its
// owner (the board); without it addresses are printed in hex and pins by
// number alone.
struct TraceNames {
  std::span<const regs::BlockInfo> registers;
  const ElfImage* image = nullptr;
  std::span<const PinName> pins;
};

enum class TraceCat : uint8_t { Pin, Spi, Uart, Pwm, Bridge, Fault, Exc, Mmio, Guest, Count };

inline const char* trace_cat_name(TraceCat c) {
  switch (c) {
    case TraceCat::Pin: return "pin";
    case TraceCat::Spi: return "spi";
    case TraceCat::Uart: return "uart";
    case TraceCat::Pwm: return "pwm";
    case TraceCat::Bridge: return "bridge";
    case TraceCat::Fault: return "fault";
    case TraceCat::Exc: return "exc";
    case TraceCat::Mmio: return "mmio";
    case TraceCat::Guest: return "guest";  // the firmware's mistakes: locked writes, gated blocks, reserved words
    default: return "?";
  }
}

inline std::optional<TraceCat> trace_cat_from_name(std::string_view n) {
  for (int i = 0; i < static_cast<int>(TraceCat::Count); ++i)
    if (n == trace_cat_name(static_cast<TraceCat>(i))) return static_cast<TraceCat>(i);
  return std::nullopt;
}

class Trace {
 public:
  using Sink = std::function<void(TraceCat, Time, const std::string& line)>;

  void enable(TraceCat c, bool on = true) {
    const uint32_t bit = 1u << static_cast<unsigned>(c);
    mask_ = on ? (mask_ | bit) : (mask_ & ~bit);
  }
  void enable_all() { mask_ = (1u << static_cast<unsigned>(TraceCat::Count)) - 1; }
  void disable_all() { mask_ = 0; }
  bool enabled(TraceCat c) const { return (mask_ >> static_cast<unsigned>(c)) & 1u; }

  // Receives every emitted line (formatted, without newline).  Lines are
  // dropped while no sink is set.
  void set_sink(Sink s) { sink_ = std::move(s); }

  // Names for the lines' addresses and pins, looked up as a line is made.
  void set_names(const TraceNames& names) { names_ = names; }
  // "USIC0_CH1.TBUF[0]" for a register's address; the address in hex
  // ("0x40010400") where no register is.
  std::string register_name(uint32_t address) const;
  // "0x10001D3E <uart_print+14>" for an address in the code; the address
  // alone where no symbol covers it.
  std::string code_address(uint32_t address) const;
  // "P0.12 DIR2" for a pin with a board name, else "P2.5".
  std::string pin_name(int port, int pin) const;

  // A model that owes lines for times already passed (the edges of a
  // waveform it described whole) gives them here: `due(t)` emits those up
  // to t.  It is called before every line goes out, so the lines stay in
  // time order, and by catch_up().
  void set_due(std::function<void(Time)> due) { due_ = std::move(due); }
  // The lines owed up to `now` go out (the board calls it where a run ends).
  void catch_up(Time now) {
    if (!due_ || in_due_) return;
    in_due_ = true;
    due_(now);
    in_due_ = false;
  }

  // Formats and emits one line when the category is on.
  __attribute__((format(printf, 4, 5))) void emit(TraceCat c, Time at, const char* fmt, ...) {
    if (!enabled(c) || !sink_) return;
    catch_up(at);
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    char line[600];
    snprintf(line, sizeof line, "[%12.6f] %s: %s", to_seconds(at), trace_cat_name(c), msg);
    sink_(c, at, line);
  }

 private:
  uint32_t mask_ = 0;
  Sink sink_;
  TraceNames names_;
  std::function<void(Time)> due_;
  bool in_due_ = false;
};

}  // namespace sim
