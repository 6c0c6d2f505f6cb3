// What every part of the simulated board is given (the Context), and the one
// interface every part offers the board (Part: reset, snapshot, restore) and
// every peripheral model its bus (MmioDevice: registers and the idle-skip
// contract).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_form.h"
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

  // Counts the changes of state the core's idle watch must see: models call
  // it when a register they serve changed other than through a bus write (a
  // FIFO filled, a flag set by an event), as MmioDevice's contract says.
  // Cheap; call freely.
  void state_changed() { ++s_.state_epoch; }
  uint64_t state_epoch() const { return s_.state_epoch; }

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

inline void Context::guest_error(const char* fmt, ...) {
  if (!trace.enabled(TraceCat::Guest)) return;
  char msg[400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  trace.emit(TraceCat::Guest, s_.now, "%s", msg);
}

// A part of the board that keeps state: a peripheral model on the bus, a
// bridge device, the terminal on the console line, a probe.  The board
// keeps a list of its parts and resets, saves and restores them all alike.
class Part {
 public:
  virtual ~Part() = default;
  // Power-on reset of the part's state and of any activity it scheduled.
  virtual void reset() = 0;
  // The part's whole state as one value, for the board's snapshots, and
  // that value put back.  It is restored together with the event queue and
  // the wiring (so the handles of its scheduled events stay valid) and tells
  // nobody: the parts on both ends of every listener are restored with it.
  virtual std::any save() const = 0;
  virtual void load(const std::any& state) = 0;

  // The byte form of a state save() gave, and a state read back from it
  // for load() (base/byte_form.h; state_bytes_of() does both for a state
  // type).  A reader that fails leaves its error in the reader.
  virtual void write_state(const std::any& state, ByteWriter& w) const = 0;
  virtual std::any read_state(ByteReader& r) const = 0;

  // The part's number on the board, for its events' tags (EventTag), and
  // the action of one of its events made again from its tag: nothing for
  // a tag the part does not know.
  void set_number(uint32_t n) { number_ = n; }
  virtual EventQueue::Action event_action(const EventTag&) { return nullptr; }
  EventTag event_tag(uint32_t kind, uint64_t arg = 0) const { return EventTag{number_, kind, arg}; }

 private:
  uint32_t number_ = 0;
};

// write_state() and read_state() for a part whose save() gives a `State`.
template <class State>
struct StateBytes {
  static void write(const std::any& state, ByteWriter& w) { put(w, std::any_cast<const State&>(state)); }
  static std::any read(ByteReader& r) {
    State s{};
    get(r, s);
    return s;
  }
};
#define SIM_STATE_BYTES(State)                                                   \
  void write_state(const std::any& state, ::sim::ByteWriter& w) const override { \
    ::sim::StateBytes<State>::write(state, w);                                   \
  }                                                                              \
  std::any read_state(::sim::ByteReader& r) const override { return ::sim::StateBytes<State>::read(r); }

// A block of memory-mapped registers: a peripheral model.  Offsets are from
// the block's base; `size` is the access width in bytes (1, 2 or 4).  The
// bus has already checked alignment.
//
// The idle-skip contract.  The core passes over a loop that only polls
// registers without running every pass (core_m0.h, "Time"): a loop entered
// again with the same registers while the state epoch (state_changed())
// has not moved can only repeat itself until the next event, so time jumps
// to that event; after an event, a pass whose one read would give what it
// gave before (peek()) is made on the host.  So that this changes the speed
// only, every model keeps four rules:
//   1. Where a register's value (as peek() gives it) changes other than
//      through a bus write -- in an event, when an input pin or the clock
//      changes -- the model calls Context::state_changed().  The bus counts
//      the writes itself.
//   2. Where a register's value moves with time alone, with no event (a
//      running counter, a pin whose net carries a waveform),
//      read_changes_alone() says so while it does, and each read() of it
//      calls state_changed(): a loop polling it is never idle.
//   3. read_is_pure() is true only where read() does nothing but return
//      peek()'s value: nothing popped, no flag cleared, nothing reported,
//      no state_changed().
//   4. peek() changes nothing at all.
// A model that breaks one makes the core skip over a change silently;
// tests/support/idle_contract.h checks the rules on every model of the
// board's memory map.
class MmioDevice : public Part {
 public:
  virtual const char* name() const = 0;
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  // What read() would return, without its side effects: a FIFO output
  // register gives its head without popping it, a flag that a read clears
  // stays set, nothing is reported.  For a debugger's view and the core's
  // idle watch (rule 4).
  virtual uint32_t peek(uint32_t offset, unsigned size) = 0;
  // True where read() would do nothing but give peek()'s value (a status
  // register, the clock on): the core may then leave the read out where
  // nobody logs or traces it (rule 3).  False where unsure.
  virtual bool read_is_pure(uint32_t offset) const {
    (void)offset;
    return false;
  }
  // True where the register's value can change with no event and no change
  // of state (a pin whose net carries a waveform, a counter): a loop
  // reading it is never idle (rule 2).
  virtual bool read_changes_alone(uint32_t offset) const {
    (void)offset;
    return false;
  }
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
};

}  // namespace sim
