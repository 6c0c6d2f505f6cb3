// The board's wiring: peripheral output signals inside the microcontroller,
// and the nets of its port pins that the outside world (console terminal,
// bridge devices, logic analyser) sees.
//
// A line carries a Waveform: a constant level; for timer outputs, an endless
// periodic pulse train described by its phase, period and high time; or, for
// a UART's data out, one serial frame described whole (its start, bit time
// and the level of each bit).  Such lines change description only when the
// timer is re-programmed or a frame starts or ends, so a PWM output or a
// character on the console line costs nothing per edge; consumers that need
// every edge (the waveform writer, the pin trace) expand the description
// themselves (next_change_after()), and models that look at a line sample it
// (level_at()).
//
// Signals are driven by the peripheral models (USIC, CCU4).  The port model
// resolves each pin's net from its latch, the alternate function selected
// in IOCR (a signal), or, for inputs, the external drive, and publishes it
// with set_net().  Listeners run synchronously, in subscription order.
//
// The levels (signals, nets, outside drives) and which net each receiver
// listens to are one plain State, which the board's snapshots copy; the
// listeners are the board's wiring and stay.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_form.h"
#include "base/sim_time.h"

namespace sim {

struct Waveform {
  bool periodic = false;
  bool level = false;  // the constant level when neither periodic nor a frame; a frame: the level after it
  bool frame = false;
  Time phase = 0;   // periodic: time of one rising edge; frame: the start of its first bit
  Time period = 0;  // periodic: length of one period; frame: bit time in 1/65536 ps
  Time high = 0;    // periodic: high time from each rising edge, 0 < high < period;
                    // frame: bit i's level in bit i, the number of bits from bit 32

  static constexpr unsigned kFrameFraction = 16;  // fraction bits of a frame's bit time

  static Waveform constant(bool l) { return Waveform{false, l, false, 0, 0, 0}; }
  static Waveform pulses(Time rising_edge, Time period, Time high) {
    return Waveform{true, false, false, rising_edge, period, high};
  }
  // Bits 0 .. bits-1 of `levels` (at most 32; the others are ignored), the
  // first at `start`, each `bit_time` (1/65536 ps) long; the line shows the
  // last bit's level after the frame (and, should anyone ask, before it).
  static Waveform serial(Time start, Time bit_time, uint32_t levels, unsigned bits) {
    if (bits < 32) levels &= (1u << bits) - 1;
    const bool last = bits != 0 && ((levels >> (bits - 1)) & 1) != 0;
    return Waveform{false, last, true, start, bit_time, levels | (static_cast<Time>(bits) << 32)};
  }

  bool is_constant() const { return !periodic && !frame; }
  // The same line seen through an inverter.
  Waveform inverted() const {
    if (frame) return serial(phase, period, ~static_cast<uint32_t>(high), frame_bits());
    if (periodic) return pulses(phase + high, period, period - high);  // the falling edges rise
    return constant(!level);
  }
  unsigned frame_bits() const { return static_cast<unsigned>(high >> 32); }
  bool frame_bit(unsigned i) const { return ((high >> i) & 1) != 0; }
  // Start of frame bit i (i == frame_bits(): the end of the frame).
  Time frame_edge(unsigned i) const {
    constexpr Time kHalf = Time{1} << (kFrameFraction - 1);
    if (period < (Time{1} << 58)) return phase + ((i * period + kHalf) >> kFrameFraction);  // bits of under 4 s
    return phase + static_cast<Time>((static_cast<unsigned __int128>(i) * period + kHalf) >> kFrameFraction);
  }
  // The frame bit shown at t (frame_bits() once the frame is over): the
  // last i with frame_edge(i) <= t, that is i x period < ((t - phase + 1)
  // << fraction) - half.
  unsigned frame_bit_at(Time t) const {
    const unsigned n = frame_bits();
    if (t < phase || period == 0) return 0;
    const Time into = t - phase + 1;
    constexpr Time kHalf = Time{1} << (kFrameFraction - 1);
    Time i;
    if (into < (Time{1} << (63 - kFrameFraction)))
      i = ((into << kFrameFraction) - kHalf - 1) / period;
    else
      i = static_cast<Time>(((static_cast<unsigned __int128>(into) << kFrameFraction) - kHalf - 1) / period);
    return i < n ? static_cast<unsigned>(i) : n;
  }

  bool level_at(Time t) const {
    if (frame) {
      if (t < phase) return level;
      const unsigned i = frame_bit_at(t);
      return i < frame_bits() ? frame_bit(i) : level;
    }
    if (!periodic) return level;
    const Time into = t >= phase ? (t - phase) % period : period - (phase - t) % period;
    return (into % period) < high;
  }
  // The first change of level strictly after t, kNever where the level
  // stays (a constant, a frame's last bit).
  Time next_change_after(Time t) const {
    if (frame) {
      if (t < phase) return level_at(phase) != level ? phase : next_change_after(phase);
      const unsigned n = frame_bits();
      unsigned i = frame_bit_at(t);
      if (i >= n) return kNever;
      const bool now = frame_bit(i);
      for (++i; i < n; ++i)
        if (frame_bit(i) != now) return frame_edge(i);
      return kNever;
    }
    if (!periodic || period == 0) return kNever;
    const Time into = t >= phase ? (t - phase) % period : (period - (phase - t) % period) % period;
    return into < high ? t + (high - into) : t + (period - into);
  }
  bool operator==(const Waveform& o) const {
    if (periodic != o.periodic || frame != o.frame) return false;
    if (frame) return phase == o.phase && period == o.period && high == o.high;
    if (!periodic) return level == o.level;
    return period == o.period && high == o.high && (phase % period) == (o.phase % period);
  }
  bool operator!=(const Waveform& o) const { return !(*this == o); }
  double frequency_hz() const { return periodic ? 1e12 / static_cast<double>(period) : 0.0; }
  double duty_percent() const {
    if (!periodic) return level ? 100.0 : 0.0;
    return 100.0 * static_cast<double>(high) / static_cast<double>(period);
  }
};

// A receiver's record of its input line: the descriptions the line carried,
// each from the time it was set, for sampling the line in the past and for
// finding the start bits in it (at a change of description, or inside one:
// a frame seen at another bit rate than it was sent at).
class LineRecord {
 public:
  friend void byte_fields(const LineRecord& r, ByteWriter& w) { w.fields(r.segs_); }
  friend void byte_fields(LineRecord& r, ByteReader& rd) { rd.fields(r.segs_); }
  // From `at` on the line carries `w`.
  void set(Time at, const Waveform& w) {
    if (!segs_.empty() && segs_.back().first == at)
      segs_.back().second = w;
    else
      segs_.emplace_back(at, w);
  }
  // The line at t (t at or after the oldest description kept).
  bool level_at(Time t) const {
    for (auto it = segs_.rbegin(); it != segs_.rend(); ++it)
      if (it->first <= t) return it->second.level_at(t);
    return segs_.empty() || segs_.front().second.level_at(t);
  }
  // The first falling edge at `from` or later, if the record has one.
  std::optional<Time> first_fall(Time from) const {
    if (segs_.empty()) return std::nullopt;
    size_t k = 0;
    while (k + 1 < segs_.size() && segs_[k + 1].first <= from) ++k;
    bool level = from == 0 || level_at(from - 1);
    Time t = from;
    for (;;) {
      const Waveform& w = segs_[k].second;
      const bool now = w.level_at(t);
      if (level && !now) return t;
      level = now;
      const Time change = w.next_change_after(t);
      const Time next_seg = k + 1 < segs_.size() ? segs_[k + 1].first : kNever;
      if (change < next_seg) {
        t = change;
      } else if (next_seg == kNever) {
        return std::nullopt;
      } else {
        t = next_seg;
        ++k;
      }
    }
  }
  // Forgets the descriptions that ended before t (keeping the one that
  // tells the level just before t).
  void forget_before(Time t) {
    size_t k = 0;
    while (k + 1 < segs_.size() && segs_[k + 1].first < t) ++k;
    segs_.erase(segs_.begin(), segs_.begin() + static_cast<std::ptrdiff_t>(k));
  }
  // A pass over the line at times that only grow.
  class Reader {
   public:
    explicit Reader(const LineRecord& r) : r_(r) {}
    bool level_at(Time t) {
      const auto& segs = r_.segs_;
      while (k_ + 1 < segs.size() && segs[k_ + 1].first <= t) ++k_;
      return segs.empty() || segs[k_].second.level_at(t);
    }

   private:
    const LineRecord& r_;
    size_t k_ = 0;
  };
  void clear() { segs_.clear(); }

 private:
  std::vector<std::pair<Time, Waveform>> segs_;
};

// Peripheral outputs that the port's alternate functions can route to pins.
enum class Signal : uint8_t {
  CCU40_OUT0,  // slice CC40 output (P0.0 ALT4)
  CCU40_OUT1,
  CCU40_OUT2,  // slice CC42 output (P0.8 ALT4)
  CCU40_OUT3,
  USIC0_CH0_DOUT,   // SPI data out (P1.1 ALT6)
  USIC0_CH0_SCLK,   // SPI shift clock (P0.7 ALT6)
  USIC0_CH0_SELO0,  // SPI slave select 0 (P0.9 ALT6)
  USIC0_CH1_DOUT,   // UART transmit (P1.2 ALT7)
  Count
};

// Peripheral inputs that take data from a pin's net while their receiver is
// on (the serial channels' DX0 inputs).
enum class Receiver : uint8_t { USIC0_CH0_DX0, USIC0_CH1_DX0, Count };

constexpr int kPorts = 3;
constexpr int kPinsPerPort = 16;
constexpr int net_index(int port, int pin) { return port * kPinsPerPort + pin; }

class Wiring {
 public:
  using Listener = std::function<void(const Waveform& now_carrying, Time at)>;

  static constexpr size_t kSignals = static_cast<size_t>(Signal::Count);
  static constexpr size_t kNets = kPorts * kPinsPerPort;
  static constexpr size_t kReceivers = static_cast<size_t>(Receiver::Count);

  struct State {
    std::array<Waveform, kSignals> signals{};
    std::array<Waveform, kNets> nets{};
    std::array<Waveform, kNets> external{};
    std::array<bool, kNets> driven{};
    std::array<int8_t, kReceivers> receiving{};  // the net each receiver takes data from, -1 none
  };

  Wiring() { reset(); }

  // Power-on state: every signal low, every net floating high (weak pull-up
  // of an unconnected input), nothing driven from outside.
  void reset() { s_ = power_on(); }

  // Every level as it is now, and back to such a state (no listener is told:
  // the models on both ends are restored with it).
  const State& state() const { return s_; }
  void restore(const State& s) { s_ = s; }

  // --- peripheral side -----------------------------------------------------
  const Waveform& signal(Signal s) const { return s_.signals[idx(s)]; }
  void set_signal(Signal s, const Waveform& w, Time at) {
    if (s_.signals[idx(s)] == w) return;
    s_.signals[idx(s)] = w;
    for (auto& l : signal_listeners_[idx(s)]) l(w, at);
  }
  void on_signal(Signal s, Listener l) { signal_listeners_[idx(s)].push_back(std::move(l)); }

  // --- outside world: drives a pin's net when the pin is an input -----------
  const Waveform& external(int port, int pin) const { return s_.external[net_index(port, pin)]; }
  bool externally_driven(int port, int pin) const { return s_.driven[net_index(port, pin)]; }
  // Listeners also hear a change of the driven state alone (an undriven,
  // floating-high line now driven high), which matters to a pull-down.
  void drive_external(int port, int pin, bool level, Time at) {
    drive_external(port, pin, Waveform::constant(level), at);
  }
  // A waveform from outside: a terminal's frame described whole.
  void drive_external(int port, int pin, const Waveform& w, Time at) {
    const int n = net_index(port, pin);
    const bool was_driven = s_.driven[n];
    s_.driven[n] = true;
    if (s_.external[n] == w && was_driven) return;
    s_.external[n] = w;
    for (auto& l : external_listeners_[n]) l(w, at);
  }
  // The outside driver lets go: the line floats high.
  void release_external(int port, int pin, Time at) {
    const int n = net_index(port, pin);
    const bool was_driven = s_.driven[n];
    s_.driven[n] = false;
    const Waveform w = Waveform::constant(true);
    if (s_.external[n] == w && !was_driven) return;
    s_.external[n] = w;
    for (auto& l : external_listeners_[n]) l(w, at);
  }
  void on_external(int port, int pin, Listener l) { external_listeners_[net_index(port, pin)].push_back(std::move(l)); }

  // --- receivers ---------------------------------------------------------------
  // A peripheral's receiver that is on says which pin's net it takes data
  // from (no pin: port -1), and the outside world asks whether anything on
  // the board takes what it sends on a net: a terminal's frame that no
  // receiver takes is lost.
  void set_receiving(Receiver r, int port, int pin) {
    s_.receiving[static_cast<size_t>(r)] = static_cast<int8_t>(port < 0 ? -1 : net_index(port, pin));
  }
  bool received(int port, int pin) const {
    for (int8_t n : s_.receiving)
      if (n == net_index(port, pin)) return true;
    return false;
  }

  // --- nets, as the port model resolves them ----------------------------------
  const Waveform& net(int port, int pin) const { return s_.nets[net_index(port, pin)]; }
  bool net_level(int port, int pin, Time t) const { return s_.nets[net_index(port, pin)].level_at(t); }
  void set_net(int port, int pin, const Waveform& w, Time at) {
    const int n = net_index(port, pin);
    if (s_.nets[n] == w) return;
    s_.nets[n] = w;
    for (auto& l : net_listeners_[n]) l(w, at);
  }
  void on_net(int port, int pin, Listener l) { net_listeners_[net_index(port, pin)].push_back(std::move(l)); }

 private:
  static constexpr size_t idx(Signal s) { return static_cast<size_t>(s); }
  static State power_on() {
    State s;
    s.signals.fill(Waveform::constant(false));
    s.nets.fill(Waveform::constant(true));
    s.external.fill(Waveform::constant(true));
    s.driven.fill(false);
    s.receiving.fill(-1);
    return s;
  }

  State s_;
  std::array<std::vector<Listener>, kSignals> signal_listeners_{};
  std::array<std::vector<Listener>, kNets> net_listeners_{};
  std::array<std::vector<Listener>, kNets> external_listeners_{};
};

}  // namespace sim
