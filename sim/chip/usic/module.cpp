// What the parts of the serial unit share; see module.h.
#include "chip/usic/module.h"

namespace sim::usic {

using namespace fld;

namespace {

constexpr Signal dout_signal(int c) { return c == 0 ? Signal::USIC0_CH0_DOUT : Signal::USIC0_CH1_DOUT; }

}  // namespace

bool dx0_pin(int c, uint32_t sel, int& port, int& pin) {
  if (c == 1 && sel == 0) {  // input A of channel 1: the console receive line
    port = 1;
    pin = 3;
    return true;
  }
  if (c == 0 && sel == 2) {  // input C of channel 0: data from the bridge chain
    port = 1;
    pin = 0;
    return true;
  }
  return false;
}

bool Module::dx_level(int c, int stage, Time t) const {
  const uint32_t dxcr = s.ch[c].dxcr[stage];
  bool level = true;  // an input with nothing behind it reads 1
  int port = 0, pin = 0;
  if (stage == 0 && dx0_pin(c, DXCR_DSEL.get(dxcr), port, pin)) level = ctx.wiring.net_level(port, pin, t);
  return level != DXCR_DPOL.on(dxcr);
}

Waveform Module::dx_wave(int c) const {
  const uint32_t dxcr = s.ch[c].dxcr[0];
  Waveform w = Waveform::constant(true);  // an input with nothing behind it reads 1
  int port = 0, pin = 0;
  if (dx0_pin(c, DXCR_DSEL.get(dxcr), port, pin)) w = ctx.wiring.net(port, pin);
  return DXCR_DPOL.on(dxcr) ? w.inverted() : w;
}

void Module::update_dout(int c, Time now) {
  const Channel& ch = s.ch[c];
  const bool invert = (SCTR_DOCFG.get(ch.sctr) & 1) != 0;
  if (ch.dout_shift && ch.utx.busy) {  // a UART frame: described whole, from its start bit to its last stop bit
    const UartTx& tx = ch.utx;
    ctx.wiring.set_signal(
        dout_signal(c),
        Waveform::serial(tx.tq.after(tx.anchor, tx.start), tx.bit_time, invert ? ~tx.levels : tx.levels, tx.nbits),
        now);
    return;
  }
  const bool dout = (ch.dout_shift ? ch.dout_bit : SCTR_PDL.on(ch.sctr)) != invert;
  ctx.wiring.set_signal(dout_signal(c), Waveform::constant(dout), now);
}

void Module::update() {
  const Time now = ctx.now();
  for (int c = 0; c < 2; ++c) {
    const Channel& ch = s.ch[c];
    update_dout(c, now);
    if (c != 0) continue;  // channel 1's clock and selects are not routed to pins
    const bool passive = BRG_SCLK_PASSIVE.on(ch.brg);
    const bool clk_out = BRG_SCLKOSEL.on(ch.brg) ? passive : (ch.spi.clk != passive);
    ctx.wiring.set_signal(Signal::USIC0_CH0_SCLK, Waveform::constant(clk_out), now);
    bool selo = false;
    if (mode(c) == kModeSpi) selo = (ch.spi.msls && (PCR_SELO.get(ch.pcr) & 1)) != PCR_SELINV.on(ch.pcr);
    ctx.wiring.set_signal(Signal::USIC0_CH0_SELO0, Waveform::constant(selo), now);
  }
}

void Module::unmodelled(int c, Feature f, const char* what) {
  Channel& ch = s.ch[c];
  if (ch.reported & f) return;
  ch.reported |= f;
  ctx.guest_error("USIC0 ch%d: %s not modelled", c, what);
}

bool Module::may_start(int c) {
  const Channel& ch = s.ch[c];
  if (!enabled(c)) return false;
  const uint32_t m = mode(c);
  if (m != kModeUart && m != kModeSpi) return false;
  if (SCTR_TRM.get(ch.sctr) == 0) {
    unmodelled(c, kTrmOff, "shifting with transmission mode 0 (SCTR bits 8-9) is; no frame starts, it");
    return false;
  }
  Tick t;
  if (!divider_tick(ctx.mclk_hz(), ch.fdr, ch.brg, t)) {
    unmodelled(c, kNoClock, "shifting with the fractional divider off (FDR) is; no frame starts, it");
    return false;
  }
  return true;
}

}  // namespace sim::usic
