// The two TDB4718 bridge devices; see tdb4718.h for what is modelled and the choices made.
#include "board/tdb4718.h"

#include "board/board_pins.h"

namespace sim {

namespace {

// SPI bus.
constexpr Pin kSs0 = board_pin("SS0");
constexpr Pin kSclk = board_pin("SCLK");
constexpr Pin kMosi = board_pin("MOSI");
constexpr Pin kMiso = board_pin("MISO");
// Inputs of each channel's device.
struct ChannelPins {
  Pin dis, dir, pwm;
};
constexpr ChannelPins kChannelPins[2] = {
    {board_pin("DIS1"), board_pin("DIR1"), board_pin("PWM1")},
    {board_pin("DIS2"), board_pin("DIR2"), board_pin("PWM2")},
};

// Compares what the trace shows. The exact comparison of doubles means the smallest shift in duty
// or frequency counts as a change.
bool same_drive(const BridgeState& a, const BridgeState& b) {
  return a.drive == b.drive && a.duty_percent == b.duty_percent && a.frequency_hz == b.frequency_hz;
}

// A difference only in the fields added here reaches the listeners but writes no trace line.
bool same_state(const BridgeState& a, const BridgeState& b) {
  return same_drive(a, b) && a.spi_control == b.spi_control && a.control == b.control && a.diagnosis == b.diagnosis;
}

}  // namespace

// Takes revision and presence from the options, which is why power_up() has to put the current
// ones back after calling it.
BridgeChain::State BridgeChain::power_on() const {
  State s;
  for (int i = 0; i < 2; ++i) s.dev[i].revision = options_.bridge_rev[i];
  s.present = options_.bridges;
  return s;
}

BridgeChain::BridgeChain(Context& ctx, const BoardOptions& options) : ctx_(ctx), options_(options), s_(power_on()) {
  ctx_.wiring.on_net(kSs0.port, kSs0.pin, [this](const Waveform& w, Time at) { on_select(w.level_at(at), at); });
  ctx_.wiring.on_net(kSclk.port, kSclk.pin, [this](const Waveform& w, Time at) { on_clock(w.level_at(at), at); });
  for (int i = 0; i < 2; ++i) {
    // The handler ignores the waveform it gets: update() reads the nets it needs again, so one
    // handler serves the three pins.
    for (const Pin& p : {kChannelPins[i].dis, kChannelPins[i].dir, kChannelPins[i].pwm})
      ctx_.wiring.on_net(p.port, p.pin, [this, i](const Waveform&, Time) { update(i); });
  }
  reset();
}

// Power-on state, with the bus levels as they are now.  The state last
// reported stays, for update() to compare with.
void BridgeChain::power_up() {
  const std::array<BridgeState, 2> shown{s_.dev[0].state, s_.dev[1].state};
  const std::array<uint8_t, 2> revision{s_.dev[0].revision, s_.dev[1].revision};
  const bool present = s_.present;
  s_ = power_on();
  s_.present = present;
  for (int i = 0; i < 2; ++i) {
    s_.dev[i].state = shown[i];
    s_.dev[i].revision = revision[i];
  }
  // selected is false from here on, so with slave select already low the chain stays out until the
  // next falling edge.
  s_.ss_level = ctx_.wiring.net_level(kSs0.port, kSs0.pin, ctx_.now());
  s_.sclk_level = ctx_.wiring.net_level(kSclk.port, kSclk.pin, ctx_.now());
  // A frame may have been cut off while the chain held MISO; the line has to float again.
  if (ctx_.wiring.externally_driven(kMiso.port, kMiso.pin))
    ctx_.wiring.release_external(kMiso.port, kMiso.pin, ctx_.now());
}

void BridgeChain::reset() {
  // Done before power_up(), which would otherwise carry over the old revisions, presence and
  // reported state. The updates below stay silent because of the false.
  s_ = power_on();
  power_up();
  for (int i = 0; i < 2; ++i) update(i, false);
}

void BridgeChain::set_present(bool present) {
  if (present == s_.present) return;
  s_.present = present;
  ctx_.trace.emit(TraceCat::Bridge, ctx_.now(), "devices %s the SPI bus", present ? "back on" : "off");
  // Taken off, the devices lose what they held; put back, they start from
  // power-on.  A frame under way when they come back is not theirs.
  power_up();
  for (int i = 0; i < 2; ++i) update(i);
}

// --- the devices' registers ---------------------------------------------------

uint8_t BridgeChain::diagnosis(int i) const {
  const Pin dis = kChannelPins[i].dis;
  const bool dis_high = ctx_.wiring.net_level(dis.port, dis.pin, ctx_.now());
  // With nothing latched, DIS high turns 0xDF into 0x5F. Only the returned byte changes, so the
  // bit comes back when DIS goes low.
  return dis_high ? static_cast<uint8_t>(s_.dev[i].latched & ~kDiagDisabled) : s_.dev[i].latched;
}

uint8_t BridgeChain::answer(int i) const {
  const Device& d = s_.dev[i];
  switch (d.command) {
    case kReadRevision: return d.revision;
    case kReadControl: return static_cast<uint8_t>(kControlAnswer | d.control);
    default: return diagnosis(i);  // read diagnosis, and every other request
  }
}

void BridgeChain::take_request(int i, uint8_t request) {
  Device& d = s_.dev[i];
  // Request 0xEC gives command 7 and control 0x0C, that is SIN and SEN: the bridge is enabled in
  // reverse at a constant 0 %.
  d.command = static_cast<uint8_t>(request >> 5);
  switch (d.command) {
    case kResetDiagnosis: d.latched = kNoFailure; break;
    case kWriteControl: d.control = request & kCtrlBits; break;
    default: break;
  }
  // Both the diagnosis and the control bits are part of the channel's state, so either action can
  // change it.
  update(i);
}

// --- the SPI wire ------------------------------------------------------------

void BridgeChain::on_select(bool level, Time at) {
  if (level == s_.ss_level) return;
  s_.ss_level = level;
  if (!s_.present) return;
  const Time now = at;
  if (!level) {  // frame starts: load the answers, present the first bit
    s_.selected = true;
    s_.clocks = 0;
    for (int i = 0; i < 2; ++i) s_.dev[i].shift = answer(i);
    ctx_.wiring.drive_external(kMiso.port, kMiso.pin, (s_.dev[1].shift & 0x80) != 0, now);
  } else if (s_.selected) {  // frame ends: each device takes its byte
    s_.selected = false;
    ctx_.wiring.release_external(kMiso.port, kMiso.pin, now);
    // The registers still hold the answers loaded at the falling edge, which would be decoded as
    // requests here.
    if (s_.clocks == 0) return;  // no data: not a frame
    // After 16 clocks the word 0xEC80 has left 0xEC in channel 2 and 0x80 in channel 1. A frame of
    // fewer clocks leaves part of the loaded answers in the registers, and a longer one keeps its
    // last 16 bits.
    take_request(1, s_.dev[1].shift);
    take_request(0, s_.dev[0].shift);
  }
}

void BridgeChain::on_clock(bool level, Time at) {
  if (level == s_.sclk_level) return;
  s_.sclk_level = level;
  if (!s_.present || !s_.selected) return;
  Device& d1 = s_.dev[0];
  Device& d2 = s_.dev[1];
  if (level) {  // rising: both sample their inputs and shift
    ++s_.clocks;
    const bool in1 = ctx_.wiring.net_level(kMosi.port, kMosi.pin, at);
    // Read before d1 shifts; afterwards bit 7 would already be the next bit, and channel 2 would
    // miss this one.
    const bool in2 = (d1.shift & 0x80) != 0;  // channel 1's output, presented since the last falling edge
    d1.shift = static_cast<uint8_t>((d1.shift << 1) | (in1 ? 1 : 0));
    d2.shift = static_cast<uint8_t>((d2.shift << 1) | (in2 ? 1 : 0));
  } else {  // falling: the chain's last output shows the next bit
    ctx_.wiring.drive_external(kMiso.port, kMiso.pin, (d2.shift & 0x80) != 0, at);
  }
}

// --- the bridges ---------------------------------------------------------------

Waveform BridgeChain::pwm_input(int i) const {
  const Device& d = s_.dev[i];
  if (d.control & kCtrlSin) return Waveform::constant((d.control & kCtrlSpwm) != 0);
  const Pin p = kChannelPins[i].pwm;
  return ctx_.wiring.net(p.port, p.pin);
}

BridgeState BridgeChain::compute(int i) const {
  const Device& d = s_.dev[i];
  const Time now = ctx_.now();
  BridgeState st;
  st.spi_control = (d.control & kCtrlSin) != 0;
  st.control = d.control;
  st.diagnosis = diagnosis(i);
  bool enabled, forward;
  if (st.spi_control) {
    enabled = (d.control & kCtrlSen) != 0;
    forward = (d.control & kCtrlSdir) != 0;
  } else {
    const ChannelPins& p = kChannelPins[i];
    enabled = !ctx_.wiring.net_level(p.dis.port, p.dis.pin, now);
    forward = ctx_.wiring.net_level(p.dir.port, p.dir.pin, now);
  }
  // Duty and frequency stay 0 here, so a PWM input that changes while the bridge is disabled is no
  // change of state.
  if (!enabled) {
    st.drive = BridgeDrive::Disabled;
    return st;
  }
  st.drive = forward ? BridgeDrive::Forward : BridgeDrive::Reverse;
  const Waveform pwm = pwm_input(i);
  st.duty_percent = pwm.duty_percent();
  st.frequency_hz = pwm.frequency_hz();
  return st;
}

void BridgeChain::update(int i, bool notify) {
  // An absent device compares as the default, disabled state, so taking it off while driving is
  // reported like any other change.
  const BridgeState next = s_.present ? compute(i) : BridgeState{};
  BridgeState& cur = s_.dev[i].state;
  const bool drive_changed = !same_drive(cur, next);
  const bool changed = !same_state(cur, next);
  // Stored before the listeners run, so one that calls state() gets the new value.
  cur = next;
  if (!notify || !changed) return;
  const Time now = ctx_.now();
  if (drive_changed) {
    if (next.drive == BridgeDrive::Disabled)
      ctx_.trace.emit(TraceCat::Bridge, now, "ch%d disabled", i + 1);
    else
      ctx_.trace.emit(TraceCat::Bridge, now, "ch%d %s %.2f %% %.2f Hz", i + 1,
                      next.drive == BridgeDrive::Forward ? "forward" : "reverse", next.duty_percent, next.frequency_hz);
  }
  for (auto& l : listeners_) l(i + 1, next, now);
}

// --- API -----------------------------------------------------------------------------

void BridgeChain::inject_diag(int ch, uint8_t value) {
  if (ch < 1 || ch > 2 || !s_.present) return;
  s_.dev[ch - 1].latched = value;
  update(ch - 1);
}

void BridgeChain::set_revision(int ch, uint8_t revision) {
  if (ch < 1 || ch > 2) return;
  // No update(): the revision is not part of BridgeState and shows only in an answer to a
  // read-revision request loaded afterwards.
  s_.dev[ch - 1].revision = revision;
}

BridgeState BridgeChain::state(int ch) const {
  if (ch < 1 || ch > 2 || !s_.present) return BridgeState{};
  // The result of the last update(), not a fresh reading of the pins.
  return s_.dev[ch - 1].state;
}

void BridgeChain::on_change(Listener l) { listeners_.push_back(std::move(l)); }

Waveform BridgeChain::output(int ch, int out) const {
  if (ch < 1 || ch > 2 || out < 1 || out > 2 || !s_.present) return Waveform::constant(false);
  // Disabled matches neither value of carries, which keeps both outputs low.
  const BridgeDrive drive = s_.dev[ch - 1].state.drive;
  const BridgeDrive carries = out == 1 ? BridgeDrive::Forward : BridgeDrive::Reverse;
  return drive == carries ? pwm_input(ch - 1) : Waveform::constant(false);
}

}  // namespace sim
