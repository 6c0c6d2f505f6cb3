// Port model; see ports.h for what is modelled and the choices made.
#include "chip/ports.h"

namespace sim {

namespace {

using regs::lane_mask;

// The alternate functions that reach a pin on this device.
struct Route {
  int port, pin, alt;
  Signal signal;
};
// The constructor also walks this table to subscribe to each signal, so a new row both routes the
// function and keeps its pin updated. route() returns the first match, so a port, pin and alt
// triple belongs here once.
constexpr Route kRoutes[] = {
    {0, 0, 4, Signal::CCU40_OUT0},      {0, 8, 4, Signal::CCU40_OUT2},     {0, 7, 6, Signal::USIC0_CH0_SCLK},
    {0, 9, 6, Signal::USIC0_CH0_SELO0}, {1, 1, 6, Signal::USIC0_CH0_DOUT}, {1, 2, 7, Signal::USIC0_CH1_DOUT},
};

// Returns a pointer into the static table, or nullptr for an unrouted function. Alternate 0 has no
// row because source() answers it from the output latch first.
const Route* route(int port, int pin, int alt) {
  for (const Route& r : kRoutes)
    if (r.port == port && r.pin == pin && r.alt == alt) return &r;
  return nullptr;
}

constexpr uint32_t kOutBits = regs::writable(ports::kRegs, "OUT");
// Field::get() brings the reset half down to bits 15:0, so both halves line up with the latch
// bits. The assertions below tie these halves to the register table.
constexpr regs::Field kOmrSet{0, 16}, kOmrReset{16, 16};
static_assert(kOmrSet.mask() == regs::row_mask(ports::kRegs, "OMR", "PS%u"));
static_assert(kOmrReset.mask() == regs::row_mask(ports::kRegs, "OMR", "PR%u"));
constexpr uint32_t kPdiscBits = regs::writable(ports::kRegs, "PDISC");
constexpr uint32_t kPpsBits = regs::writable(ports::kRegs, "PPS");
constexpr int kPdiscPort = 2;  // the only port with a digital input disable

}  // namespace

// Registers start at 0, which makes every pin a tristate input. Port 2 alone needs its PDISC reset
// value loaded.
Ports::State Ports::power_on() {
  State s;
  s.port[kPdiscPort].pdisc = regs::reset_value(ports::kPort2Resets, "PDISC");
  return s;
}

// The callbacks capture this object, so it must stay at the same address while the trace and
// wiring hold them. They pass on the time of the change, which update() uses for publishing and
// tracing instead of the current time.
Ports::Ports(Context& ctx) : ctx_(ctx), s_(power_on()) {
  ctx_.trace.set_due([this](Time t) { trace_due(t); });
  for (const Route& r : kRoutes) {
    const int port = r.port, pin = r.pin;
    ctx_.wiring.on_signal(r.signal, [this, port, pin](const Waveform&, Time at) { update(port, pin, at); });
  }
  for (int port = 0; port < kPorts; ++port)
    for (int pin = 0; pin < kPinsPerPort; ++pin)
      ctx_.wiring.on_external(port, pin, [this, port, pin](const Waveform&, Time at) { update(port, pin, at); });
  // Publishes the nets of the power-on modes, since no callback has run for them yet.
  for (int port = 0; port < kPorts; ++port) update_port(port);
}

// The code stays in bits 7:3 rather than being shifted down, so it compares directly with the
// kMode constants. Pin 6, for example, is in iocr[1], shifted right by 16 and masked with 0xF8.
uint8_t Ports::mode(int port, int pin) const {
  const uint32_t iocr = s_.port[port].iocr[pin / 4];
  constexpr uint32_t kModeBits = regs::field(ports::kRegs, "IOCR", "PC%u").mask();  // bits 7:3 of pin 0's byte
  return static_cast<uint8_t>((iocr >> (8 * (pin % 4))) & kModeBits);
}

// Gives what an output pin would drive, before open drain is considered. Mode 0xB0 has select bits
// 0x30, giving alternate 6.
Waveform Ports::source(int port, int pin, uint8_t mode) {
  const int alt = (mode & kModeSelect) >> 3;
  if (alt == 0) return Waveform::constant((s_.port[port].out >> pin) & 1u);
  if (const Route* r = route(port, pin, alt)) return ctx_.wiring.signal(r->signal);
  // Eight slots per net, one for each value of alt, keep the keys distinct: P1.1 with alternate 3
  // is net 17, so key 139.
  const size_t key = static_cast<size_t>(net_index(port, pin) * 8 + alt);
  if (!s_.reported_alt[key]) {
    s_.reported_alt.set(key);
    ctx_.guest_error("PORTS: P%d.%d alternate output %d has no function on this board, driven low", port, pin, alt);
  }
  return Waveform::constant(false);
}

void Ports::update(int port, int pin) { update(port, pin, ctx_.now()); }

// Rebuilds the net from the mode, the source and the outside, whichever of them changed. Callers
// therefore change the register first and then call this.
void Ports::update(int port, int pin, Time at) {
  const uint8_t m = mode(port, pin);
  const Waveform& outside = ctx_.wiring.external(port, pin);
  Waveform w;
  if (m & kModeOutput) {
    const Waveform src = source(port, pin, m);
    if (!(m & kModeOpenDrain)) {
      w = src;
    } else if (outside.is_constant() && !outside.level) {
      // A constant low outside wins over anything an open-drain output does, even a moving source,
      // because releasing the pin cannot raise it.
      w = Waveform::constant(false);  // pulled low from outside
    } else if (!src.is_constant()) {
      w = src;  // released while high: the outside (or the pull-up) keeps it high
    } else {
      // Both sides are now simple: a high latch or signal releases the pin to the outside
      // waveform, and a low one holds it down.
      w = src.level ? outside : Waveform::constant(false);
    }
  } else if (!ctx_.wiring.externally_driven(port, pin) && (m & kModePull) == kModePullDown) {
    // The comparison is with the whole pull field, so sampling (0x18) does not count as pull-down.
    // Pull-up needs no case, because an undriven outside already floats high.
    w = Waveform::constant(false);
  } else {
    // Inversion is left out here: it changes what IN reads, not the net, and read_word() applies
    // it.
    w = outside;
  }

  const Waveform& prev = ctx_.wiring.net(port, pin);
  // An unchanged net ends here, so repeated writes of the same value produce no trace line, no
  // publication and no state change.
  if (prev == w) return;
  // The pin line first, then what the change causes.
  if (ctx_.trace.enabled(TraceCat::Pin)) trace_change(port, pin, prev, w, at);
  // This has to follow trace_change(), which may call trace_due(), and that reads the old waveform
  // from the wiring to trace its remaining edges.
  ctx_.wiring.set_net(port, pin, w, at);
  ctx_.state_changed();
}

void Ports::trace_line(int port, int pin, bool level, Time at) {
  const int n = net_index(port, pin);
  s_.traced[static_cast<size_t>(n)] = level;
  ctx_.trace.emit(TraceCat::Pin, at, "%s %d", ctx_.trace.pin_name(port, pin).c_str(), level ? 1 : 0);
}

// A pin's net changes description at `at`: the changes of the old one before
// then are traced, the new level at `at`, and a frame's further changes are
// owed, traced as time passes them (trace_due()).
void Ports::trace_change(int port, int pin, const Waveform& prev, const Waveform& w, Time at) {
  const int n = net_index(port, pin);
  // One bit per net: 3 ports of 16 pins make 48, which fits the 64-bit mask.
  const uint64_t bit = uint64_t{1} << n;
  if (s_.trace_owed & bit) {
    // This flushes every net's owed edges before `at`, not just this pin's, which keeps the trace
    // in time order.
    trace_due(at - 1);  // (a change at `at` itself no longer happens)
    s_.trace_owed &= ~bit;
  }
  if (w.periodic) return;
  // A frame's level moves with time, so the level last traced stands for it; other waveforms use
  // their own level field.
  const bool was = prev.frame ? s_.traced[static_cast<size_t>(n)] : prev.level;
  const bool now = w.level_at(at);
  // After a periodic waveform a line is written even if the level matches, because its edges were
  // not traced and the reader cannot know where it stopped.
  if (prev.periodic || was != now) trace_line(port, pin, now, at);
  if (!w.frame) return;
  // A frame with no further change gives kNever and leaves the owed bit clear, so trace_due() does
  // not visit it.
  s_.trace_next[static_cast<size_t>(n)] = w.next_change_after(at);
  if (s_.trace_next[static_cast<size_t>(n)] != kNever) s_.trace_owed |= bit;
}

// Traces the changes owed up to `t`, in time order.
void Ports::trace_due(Time t) {
  while (s_.trace_owed) {
    int first = -1;
    // Each pass finds the earliest owed edge; m &= m - 1 drops the lowest set bit, so 0b10100
    // visits nets 2 and 4. The strict comparison gives ties to the lower net.
    for (uint64_t m = s_.trace_owed; m; m &= m - 1) {
      const int n = __builtin_ctzll(m);
      if (first < 0 || s_.trace_next[static_cast<size_t>(n)] < s_.trace_next[static_cast<size_t>(first)]) first = n;
    }
    Time& next = s_.trace_next[static_cast<size_t>(first)];
    if (next > t) return;
    const int port = first / kPinsPerPort, pin = first % kPinsPerPort;
    const Waveform& w = ctx_.wiring.net(port, pin);
    const Time at = next;
    // The slot is advanced, or its bit cleared, before the line is emitted, so a trace_due()
    // entered from emit() would not find the same edge again.
    next = w.next_change_after(at);
    if (next == kNever) s_.trace_owed &= ~(uint64_t{1} << first);
    trace_line(port, pin, w.level_at(at), at);
  }
}

void Ports::update_port(int port) {
  for (int pin = 0; pin < kPinsPerPort; ++pin) update(port, pin);
}

// Reads and writes share one flag per word, so whichever comes first is the only one reported
// until reset. The offset counts from the start of the whole block: port 1 at +0x08 is 0x108, word
// 66.
void Ports::report_word(uint32_t offset, const char* what, uint32_t value) {
  const size_t word = offset / 4;  // inside the block: the bus maps no more
  if (word >= s_.reported_word.size() || s_.reported_word[word]) return;
  s_.reported_word.set(word);
  ctx_.guest_error("PORTS: %s unimplemented word +0x%03X (0x%08X)", what, offset, value);
}

// Supplies the lanes that a narrow write leaves alone. It has no side effects, unlike read_word(),
// so merging never reports anything.
uint32_t Ports::stored_word(int port, uint32_t offset) const {
  const PortState& p = s_.port[port];
  switch (offset) {
    case Reg::OUT: return p.out;
    case Reg::IOCR0: return p.iocr[0];
    case Reg::IOCR1: return p.iocr[1];
    case Reg::IOCR2: return p.iocr[2];
    case Reg::IOCR3: return p.iocr[3];
    case Reg::PHCR0: return p.phcr[0];
    case Reg::PHCR1: return p.phcr[1];
    case Reg::PDISC: return p.pdisc;
    case Reg::PPS: return p.pps;
    case Reg::HWSEL: return p.hwsel;
    default: return 0;  // OMR and reserved words: lanes not written are 0
  }
}

// The word is read whole, then the addressed lanes are moved down to bit 0. A byte read at 0x25
// thus returns pins 15:8 of port 0's IN in bits 7:0.
uint32_t Ports::read(uint32_t offset, unsigned size) {
  const int port = static_cast<int>(offset / Reg::kPortStride);
  if (port >= kPorts) {
    report_word(offset & ~3u, "read of", 0);
    return 0;
  }
  const uint32_t word = read_word(port, (offset % Reg::kPortStride) & ~3u, true);
  return (word & lane_mask(offset, size)) >> (8 * (offset & 3));
}

// Same result as read(), but effects is false: nothing is reported and no state change is
// signalled.
uint32_t Ports::peek(uint32_t offset, unsigned size) {
  const int port = static_cast<int>(offset / Reg::kPortStride);
  if (port >= kPorts) return 0;
  const uint32_t word = read_word(port, (offset % Reg::kPortStride) & ~3u, false);
  return (word & lane_mask(offset, size)) >> (8 * (offset & 3));
}

// Whether a pin of the port carries a waveform (a pulse train, a frame): its
// level, and so IN, changes with no event.
bool Ports::carries_waveform(int port) const {
  for (int pin = 0; pin < kPinsPerPort; ++pin)
    if (!ctx_.wiring.net(port, pin).is_constant()) return true;
  return false;
}

bool Ports::read_changes_alone(uint32_t offset) const {
  const int port = static_cast<int>(offset / Reg::kPortStride);
  return port < kPorts && ((offset % Reg::kPortStride) & ~3u) == Reg::IN && carries_waveform(port);
}

void Ports::write(uint32_t offset, uint32_t value, unsigned size) {
  const int port = static_cast<int>(offset / Reg::kPortStride);
  if (port >= kPorts) {
    report_word(offset & ~3u, "write to", value);
    return;
  }
  const uint32_t reg = (offset % Reg::kPortStride) & ~3u;
  const uint32_t mask = lane_mask(offset, size);
  // A byte write of 1 to OMR at 0x05 becomes 0x100 with the other lanes 0, so it sets latch 8
  // alone.
  write_word(port, reg, (stored_word(port, reg) & ~mask) | ((value << (8 * (offset & 3))) & mask));
}

uint32_t Ports::read_word(int port, uint32_t offset, bool effects) {
  const PortState& p = s_.port[port];
  switch (offset) {
    case Reg::OUT: return p.out;
    case Reg::OMR: return 0;
    case Reg::IOCR0:
    case Reg::IOCR1:
    case Reg::IOCR2:
    case Reg::IOCR3: return p.iocr[(offset - Reg::IOCR0) / 4];
    case Reg::IN: {
      uint32_t in = 0;
      const Time t = ctx_.now();
      for (int pin = 0; pin < kPinsPerPort; ++pin) {
        const uint8_t m = mode(port, pin);
        bool level = ctx_.wiring.net_level(port, pin, t);
        // Only inputs are inverted, because in an output the same bit is part of the alternate
        // function number.
        if (!(m & kModeOutput) && (m & kModeInverted)) level = !level;
        // This comes after the inversion, so a disabled input reads 0 even when its mode inverts.
        if (port == kPdiscPort && ((p.pdisc >> pin) & 1u)) level = false;
        in |= static_cast<uint32_t>(level) << pin;
      }
      // A pin whose level changes with no event: a loop reading it is not idle.
      if (effects && carries_waveform(port)) ctx_.state_changed();
      return in;
    }
    case Reg::PHCR0:
    case Reg::PHCR1: return p.phcr[(offset - Reg::PHCR0) / 4];
    case Reg::PDISC: return p.pdisc;
    case Reg::PPS: return p.pps;
    case Reg::HWSEL: return p.hwsel;
    default:
      if (effects) report_word(static_cast<uint32_t>(port) * Reg::kPortStride + offset, "read of", 0);
      return 0;
  }
}

void Ports::write_word(int port, uint32_t offset, uint32_t value) {
  PortState& p = s_.port[port];
  switch (offset) {
    case Reg::OUT:
      p.out = value & kOutBits;
      update_port(port);
      return;
    case Reg::OMR: {
      const uint32_t set = kOmrSet.get(value);
      const uint32_t clr = kOmrReset.get(value);
      const uint32_t toggle = set & clr;
      // Both uses of p.out see the old latch. With out 0011, set 0110 and clr 0101, toggle is
      // 0100: the first part gives 0010, the second 0100, and the result is 0110.
      p.out = ((p.out | set) & ~clr) | (toggle & ~p.out);
      for (int pin = 0; pin < kPinsPerPort; ++pin)
        if (((set | clr) >> pin) & 1u) update(port, pin);
      return;
    }
    case Reg::IOCR0:
    case Reg::IOCR1:
    case Reg::IOCR2:
    case Reg::IOCR3: {
      const uint32_t n = (offset - Reg::IOCR0) / 4;
      p.iocr[n] = value & kIocrMask;
      // One IOCR word holds four pins, so IOCR1 recomputes pins 4 to 7 only.
      for (uint32_t i = 0; i < 4; ++i) update(port, static_cast<int>(4 * n + i));
      return;
    }
    case Reg::IN: ctx_.guest_error("PORTS: write of 0x%08X to read-only P%d IN ignored", value, port); return;
    case Reg::PHCR0:
    case Reg::PHCR1: p.phcr[(offset - Reg::PHCR0) / 4] = value & kPhcrMask; return;
    case Reg::PDISC:
      if (port == kPdiscPort) {
        p.pdisc = value & kPdiscBits;
        // PDISC changes what IN reads but not the net, so no update() is needed, only the notice
        // that state changed.
        ctx_.state_changed();
      }
      return;
    case Reg::PPS: p.pps = value & kPpsBits; return;
    case Reg::HWSEL:
      p.hwsel = value;
      for (int pin = 0; pin < kPinsPerPort; ++pin) {
        const size_t key = static_cast<size_t>(net_index(port, pin));
        // Each pin has a two-bit field: 0x30 selects hardware control for pin 2. The flag limits
        // the report to one per pin until reset.
        if (((value >> (2 * pin)) & 3u) && !s_.reported_hwsel[key]) {
          s_.reported_hwsel.set(key);
          ctx_.guest_error("PORTS: hardware control of P%d.%d (HWSEL) not modelled", port, pin);
        }
      }
      return;
    default: report_word(static_cast<uint32_t>(port) * Reg::kPortStride + offset, "write to", value); return;
  }
}

void Ports::reset() {
  // Replacing the whole state also clears the reported flags, so the same access can be reported
  // again. The callbacks from the constructor stay in place.
  s_ = power_on();
  for (int port = 0; port < kPorts; ++port) update_port(port);
}

}  // namespace sim
