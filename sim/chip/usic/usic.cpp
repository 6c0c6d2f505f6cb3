// USIC0: registers, FIFO memory, bit timing, UART and SPI master engines.
// The behaviour and the choices made are described in usic.h.
#include "chip/usic/usic.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim {

using namespace usic;
using namespace usic::fld;

namespace {

// Bits a write stores, per word of the channel block (the first word of an
// array stands for all of it).
constexpr std::array<uint32_t, kChannelStride / 4> kWritable = [] {
  std::array<uint32_t, kChannelStride / 4> w{};
  for (const regs::RegInfo& r : kChannelRegs)
    if (!r.view_of) w[r.offset / 4] = r.writable();
  return w;
}();

constexpr uint32_t writable(uint32_t base) { return kWritable[base / 4]; }

// Base offset of a word and its index in the register arrays.
constexpr uint32_t array_base(uint32_t off, uint32_t& index) {
  index = 0;
  if (off >= DXCR && off < DXCR + 4 * kDxStages) {
    index = (off - DXCR) / 4;
    return DXCR;
  }
  if (off >= TBUF && off < TBUF + 4 * kBufferWords) {
    index = (off - TBUF) / 4;
    return TBUF;
  }
  if (off >= IN && off < IN + 4 * kBufferWords) {
    index = (off - IN) / 4;
    return IN;
  }
  return off;
}

// Which port pin DX0 input `sel` of channel `c` is on this board.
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

// Units of the divider input (after the 2:1 pre-divider) per period of a
// time-quanta source: 0 f_PDIV, 1 the divider input, 2 the shift clock,
// 3 the master clock.
uint64_t quanta_source_units(uint32_t sel, uint64_t pdiv) {
  switch (sel) {
    case 0: return pdiv;
    case 1: return 1;
    case 2: return 2 * pdiv;
    default: return 2;
  }
}

constexpr Signal dout_signal(int c) { return c == 0 ? Signal::USIC0_CH0_DOUT : Signal::USIC0_CH1_DOUT; }

}  // namespace

Usic0::Usic0(Context& ctx) : ctx_(ctx) {
  ctx_.wiring.on_net(1, 3, [this](const Waveform& w, Time at) { on_input_net(1, 3, w, at); });
  ctx_.wiring.on_net(1, 0, [this](const Waveform& w, Time at) { on_input_net(1, 0, w, at); });
  reset();
}

void Usic0::reset() {
  for (Channel& ch : s_.ch) {
    ctx_.events.cancel(ch.utx.ev);
    ctx_.events.cancel(ch.urx.ev);
    ctx_.events.cancel(ch.spi.ev);
  }
  s_ = State{};
  for (int c = 0; c < 2; ++c) s_.ch[c].rx_in = dx_wave(c);
  update();
  ctx_.state_changed();
}

// --- reporting -----------------------------------------------------------------

std::string Usic0::reg_name(int c, uint32_t off) {
  unsigned index = 0;
  char buf[48];
  if (c == 0 && off == ID) {
    snprintf(buf, sizeof buf, "ch0 ID");
  } else if (const regs::RegInfo* r = regs::find_reg(kChannelRegs, off, &index)) {
    if (r->count > 1)
      snprintf(buf, sizeof buf, "ch%d %s[%u]", c, r->name, index);
    else
      snprintf(buf, sizeof buf, "ch%d %s", c, r->name);
  } else {
    snprintf(buf, sizeof buf, "ch%d +0x%03X", c, off);
  }
  return buf;
}

void Usic0::report_word(int c, uint32_t off, const char* what) {
  const size_t w = (static_cast<uint32_t>(c) * kChannelStride + off) / 4;
  if (s_.words_reported.test(w)) return;
  s_.words_reported.set(w);
  ctx_.guest_error("USIC0 %s: %s", reg_name(c, off).c_str(), what);
}

void Usic0::unmodelled(int c, Feature f, const char* what) {
  Channel& ch = s_.ch[c];
  if (ch.reported & f) return;
  ch.reported |= f;
  ctx_.guest_error("USIC0 ch%d: %s not modelled", c, what);
}

// Reports the features a register write has just turned on that this model
// does not have.
void Usic0::check_features(int c) {
  const Channel& ch = s_.ch[c];
  const uint32_t m = mode(c);
  if (m > kModeUart) unmodelled(c, kUnmodelledMode, "I2C, I2S and reserved operating modes are");
  if (BRG_CLKSEL.get(ch.brg) != 0 || BRG_TMEN.on(ch.brg))
    unmodelled(c, kClockSource, "an external divider input or timing measurement is");
  if (m == kModeSpi && (BRG_SCLK_DELAY.on(ch.brg) || BRG_SCLKOSEL.on(ch.brg)))
    unmodelled(c, kSclkOption, "the shift-clock delay or the shift clock on DX1 is");
  if (SCTR_DSM.get(ch.sctr) != 0 || CCR_HPCEN.get(ch.ccr) != 0)
    unmodelled(c, kDataLines, "dual and quad data lines are");
  if (m == kModeSpi && CCR_PM.get(ch.ccr) != 0) unmodelled(c, kSpiParity, "SPI parity is");
  if (TCSR_TDEN.get(ch.tcsr) >= 2) unmodelled(c, kTdenGated, "transfer start gated by DX2 is");
  if (BCTR_TM.on(ch.tbctr) || BCTR_TM.on(ch.rbctr)) unmodelled(c, kTriggerMode, "FIFO trigger mode is");
  if (BCTR_SIZE.get(ch.tbctr) == 7 || BCTR_SIZE.get(ch.rbctr) == 7)
    unmodelled(c, kFifoSize, "FIFO size code 7 is reserved: the FIFO is off;");
  if (m == kModeUart) {
    if (SCTR_FLE.get(ch.sctr) != SCTR_WLE.get(ch.sctr))
      unmodelled(c, kUartFrame, "a UART frame of other than one word is");
    if (!SCTR_PDL.on(ch.sctr)) unmodelled(c, kUartPassive, "a UART passive level of 0 is");
    if (PCR_PL.get(ch.pcr) != 0) unmodelled(c, kIrda, "the IrDA pulse mode is");
    if (PCR_SP.get(ch.pcr) > BRG_DCTQ.get(ch.brg))
      unmodelled(c, kSamplePoint, "a sample point beyond the bit's last quantum is");
  }
  const bool ien = CCR_IEN.on(ch.ccr) || TBCTR_IEN.on(ch.tbctr) || RBCTR_IEN.on(ch.rbctr) ||
                   (m == kModeUart && PCR_ASC_IEN.on(ch.pcr)) || (m == kModeSpi && PCR_SSC_IEN.on(ch.pcr));
  if (ien) unmodelled(c, kInterrupts, "interrupt (service request) output is");
  if (enabled(c) && (m == kModeUart || m == kModeSpi)) {
    int port = 0, pin = 0;
    if (!dx0_pin(c, DXCR_DSEL.get(ch.dxcr[0]), port, pin))
      unmodelled(c, kDx0Unconnected, "a DX0 input other than the board's receive line is");
  }
}

// --- outputs ---------------------------------------------------------------------

void Usic0::update_dout(int c, Time now) {
  const Channel& ch = s_.ch[c];
  const bool invert = (SCTR_DOCFG.get(ch.sctr) & 1) != 0;
  if (ch.dout_shift && ch.utx.busy) {  // a UART frame: described whole, from its start bit to its last stop bit
    const UartTx& tx = ch.utx;
    ctx_.wiring.set_signal(
        dout_signal(c),
        Waveform::serial(tx.tq.after(tx.anchor, tx.start), tx.bit_time, invert ? ~tx.levels : tx.levels, tx.nbits),
        now);
    return;
  }
  const bool dout = (ch.dout_shift ? ch.dout_bit : SCTR_PDL.on(ch.sctr)) != invert;
  ctx_.wiring.set_signal(dout_signal(c), Waveform::constant(dout), now);
}

void Usic0::update() {
  const Time now = ctx_.now();
  for (int c = 0; c < 2; ++c) {
    const Channel& ch = s_.ch[c];
    update_dout(c, now);
    if (c != 0) continue;  // channel 1's clock and selects are not routed to pins
    const bool passive = BRG_SCLK_PASSIVE.on(ch.brg);
    const bool clk_out = BRG_SCLKOSEL.on(ch.brg) ? passive : (ch.spi.clk != passive);
    ctx_.wiring.set_signal(Signal::USIC0_CH0_SCLK, Waveform::constant(clk_out), now);
    bool selo = false;
    if (mode(c) == kModeSpi) selo = (ch.spi.msls && (PCR_SELO.get(ch.pcr) & 1)) != PCR_SELINV.on(ch.pcr);
    ctx_.wiring.set_signal(Signal::USIC0_CH0_SELO0, Waveform::constant(selo), now);
  }
}

// --- channel state ---------------------------------------------------------------

bool Usic0::enabled(int c) const { return KSCFG_MODEN.on(s_.ch[c].kscfg); }
uint32_t Usic0::mode(int c) const { return CCR_MODE.get(s_.ch[c].ccr); }

bool Usic0::dx_level(int c, int stage, Time t) const {
  const uint32_t dxcr = s_.ch[c].dxcr[stage];
  bool level = true;  // an input with nothing behind it reads 1
  int port = 0, pin = 0;
  if (stage == 0 && dx0_pin(c, DXCR_DSEL.get(dxcr), port, pin)) level = ctx_.wiring.net_level(port, pin, t);
  return level != DXCR_DPOL.on(dxcr);
}

// DX0 as a description, DPOL applied.
Waveform Usic0::dx_wave(int c) const {
  const uint32_t dxcr = s_.ch[c].dxcr[0];
  Waveform w = Waveform::constant(true);  // an input with nothing behind it reads 1
  int port = 0, pin = 0;
  if (dx0_pin(c, DXCR_DSEL.get(dxcr), port, pin)) w = ctx_.wiring.net(port, pin);
  return DXCR_DPOL.on(dxcr) ? w.inverted() : w;
}

void Usic0::on_input_net(int port, int pin, const Waveform& w, Time at) {
  for (int c = 0; c < 2; ++c) {
    const uint32_t dxcr = s_.ch[c].dxcr[0];
    int p = 0, n = 0;
    if (!dx0_pin(c, DXCR_DSEL.get(dxcr), p, n) || p != port || n != pin) continue;
    uart_rx_line(c, DXCR_DPOL.on(dxcr) ? w.inverted() : w, at);
  }
}

bool Usic0::uart_receiving(int c) const {
  const Channel& ch = s_.ch[c];
  int port = 0, pin = 0;
  return enabled(c) && mode(c) == kModeUart && SCTR_TRM.get(ch.sctr) != 0 &&
         dx0_pin(c, DXCR_DSEL.get(ch.dxcr[0]), port, pin);
}

// Stops whatever the channel is shifting: mode change, module disable.
void Usic0::abort(int c) {
  Channel& ch = s_.ch[c];
  ctx_.events.cancel(ch.utx.ev);
  ctx_.events.cancel(ch.urx.ev);
  ctx_.events.cancel(ch.spi.ev);
  ch.utx = UartTx{};
  ch.urx = UartRx{};
  ch.spi = Spi{};
  ch.dout_shift = false;
  ch.rx_in = dx_wave(c);
  update();
  ctx_.state_changed();
}

bool Usic0::word_waiting(int c) const {
  const Channel& ch = s_.ch[c];
  if (TCSR_TDEN.get(ch.tcsr) == 0) return false;
  return TCSR_TDV.on(ch.tcsr) || (fifo_size(ch.tbctr) != 0 && ch.tx.level != 0);
}

// Whether the transmitter may start a frame now (mode, shift control, clock).
bool Usic0::may_start(int c) {
  const Channel& ch = s_.ch[c];
  if (!enabled(c)) return false;
  const uint32_t m = mode(c);
  if (m != kModeUart && m != kModeSpi) return false;
  if (SCTR_TRM.get(ch.sctr) == 0) {
    unmodelled(c, kTrmOff, "shifting with transmission mode 0 (SCTR bits 8-9) is; no frame starts, it");
    return false;
  }
  Tick t;
  if (!divider_tick(c, t)) {
    unmodelled(c, kNoClock, "shifting with the fractional divider off (FDR) is; no frame starts, it");
    return false;
  }
  return true;
}

// Takes the next word for the shifter: TBUF first, then the transmit FIFO.
// Applies the transmit control information of the word's index.
uint32_t Usic0::take_word(int c) {
  Channel& ch = s_.ch[c];
  uint32_t word;
  if (TCSR_TDV.on(ch.tcsr)) {
    word = ch.tbuf;
    if (TCSR_TDSSM.on(ch.tcsr)) ch.tcsr &= ~TCSR_TDV.mask();
  } else {
    word = pop_tx(c);
  }
  ch.psr |= psr::TBIF;
  const uint32_t tci = (word >> 16) & 0x1F;
  if (TCSR_WLEMD.on(ch.tcsr)) {
    ch.sctr = SCTR_WLE.put(ch.sctr, tci & 0xF);
    ch.tcsr = TCSR_EOF.put(ch.tcsr, tci >> 4);
  }
  if (TCSR_SELMD.on(ch.tcsr)) ch.pcr = PCR_SELO.put(ch.pcr, tci);
  if (TCSR_FLEMD.on(ch.tcsr)) ch.sctr = SCTR_FLE.put(ch.sctr, tci);
  if (TCSR_HPCMD.on(ch.tcsr)) {
    ch.sctr = SCTR_DSM.put(ch.sctr, tci & 3);
    ch.sctr = SCTR_HPCDIR.put(ch.sctr, (tci >> 2) & 1);
    if (tci & 3) unmodelled(c, kDataLines, "dual and quad data lines are");
  }
  ctx_.state_changed();
  return word;
}

void Usic0::try_transmit(int c) {
  if (mode(c) == kModeSpi) {
    spi_try(c);
    return;
  }
  Channel& ch = s_.ch[c];
  if (mode(c) != kModeUart || ch.utx.busy || !word_waiting(c) || !may_start(c)) return;
  uart_tx_begin(c, take_word(c), false);
}

// A received word: into the receive FIFO when it is on, else into RBUF.
// `status` is laid out as RBUFSR bits 0-9.
void Usic0::receive_word(int c, uint32_t data, uint32_t status) {
  Channel& ch = s_.ch[c];
  ch.psr |= psr::RIF;
  if (fifo_size(ch.rbctr) != 0) {
    const uint32_t rci = RBUFSR_WLEN.get(status) | ((RBUFSR_SOF.on(status) || RBUFSR_PERR.on(status)) ? 0x10u : 0u);
    push_rx(c, (data & 0xFFFF) | (rci << 16));
  } else if (!ch.rdv[0] || !ch.rdv[1]) {
    const uint8_t b = ch.rdv[ch.rb_next] ? ch.rb_next ^ 1 : ch.rb_next;
    ch.rbuf[b] = data & 0xFFFF;
    ch.rbufsr[b] = status & 0x3FF;
    ch.rdv[b] = true;
    ch.rb_next = b ^ 1;
    rbuf_settle(c);
  } else {
    ch.psr |= psr::DLIF;  // both receive buffers full: the new word is dropped
  }
  ctx_.state_changed();
}

void Usic0::trace_lost(int c) {
  Channel& ch = s_.ch[c];
  if (ch.lost == 0) return;
  if (mode(c) == kModeUart)
    ctx_.trace.emit(TraceCat::Uart, ctx_.now(), "%u character%s lost, receive FIFO full", ch.lost,
                    ch.lost == 1 ? "" : "s");
  ch.lost = 0;
}

// --- FIFOs -----------------------------------------------------------------------

uint32_t Usic0::fifo_size(uint32_t ctr) {
  const uint32_t size = BCTR_SIZE.get(ctr);
  return (size >= 1 && size <= 6) ? (1u << size) : 0;
}

void Usic0::push_tx(int c, uint32_t word) {
  Channel& ch = s_.ch[c];
  const uint32_t size = fifo_size(ch.tbctr);
  if (size == 0) {
    unmodelled(c, kInWhileOff, "a write to IN[] while the transmit FIFO is off (the word is dropped) is");
    return;
  }
  if (ch.tx.level == size) {
    ch.events |= trbsr::TBERI;  // the word is lost
    ctx_.state_changed();
    return;
  }
  s_.fifo[(BCTR_DPTR.get(ch.tbctr) + ch.tx.wr) & 63] = word;
  ch.tx.wr = static_cast<uint8_t>((ch.tx.wr + 1) % size);
  if (BCTR_LOF.on(ch.tbctr) && ch.tx.level == BCTR_LIMIT.get(ch.tbctr)) ch.events |= trbsr::STBI;
  ++ch.tx.level;
  ctx_.state_changed();
  try_transmit(c);
}

uint32_t Usic0::pop_tx(int c) {
  Channel& ch = s_.ch[c];
  const uint32_t size = fifo_size(ch.tbctr);
  const uint32_t word = s_.fifo[(BCTR_DPTR.get(ch.tbctr) + ch.tx.rd) & 63];
  ch.tx.rd = static_cast<uint8_t>((ch.tx.rd + 1) % size);
  if (!BCTR_LOF.on(ch.tbctr) && ch.tx.level == BCTR_LIMIT.get(ch.tbctr)) ch.events |= trbsr::STBI;
  --ch.tx.level;
  ctx_.state_changed();
  return word;
}

void Usic0::push_rx(int c, uint32_t word) {
  Channel& ch = s_.ch[c];
  const uint32_t size = fifo_size(ch.rbctr);
  if (ch.rx.level == size) {
    ch.events |= trbsr::RBERI;  // the word is lost
    ++ch.lost;
    return;
  }
  trace_lost(c);
  s_.fifo[(BCTR_DPTR.get(ch.rbctr) + ch.rx.wr) & 63] = word;
  ch.rx.wr = static_cast<uint8_t>((ch.rx.wr + 1) % size);
  if (BCTR_LOF.on(ch.rbctr) && ch.rx.level == BCTR_LIMIT.get(ch.rbctr)) ch.events |= trbsr::SRBI;
  ++ch.rx.level;
}

uint32_t Usic0::pop_rx(int c, bool effects) {
  Channel& ch = s_.ch[c];
  const uint32_t size = fifo_size(ch.rbctr);
  if (size == 0 || ch.rx.level == 0) return ch.outr;
  const uint32_t word = s_.fifo[(BCTR_DPTR.get(ch.rbctr) + ch.rx.rd) & 63];
  if (!effects) return word;
  ch.rx.rd = static_cast<uint8_t>((ch.rx.rd + 1) % size);
  if (!BCTR_LOF.on(ch.rbctr) && ch.rx.level == BCTR_LIMIT.get(ch.rbctr)) ch.events |= trbsr::SRBI;
  --ch.rx.level;
  ch.outr = word;
  trace_lost(c);
  ctx_.state_changed();
  return word;
}

// Keeps the receive buffer's "oldest" pointer on a valid word when there is one.
void Usic0::rbuf_settle(int c) {
  Channel& ch = s_.ch[c];
  if (!ch.rdv[ch.rb_oldest] && ch.rdv[ch.rb_oldest ^ 1]) ch.rb_oldest ^= 1;
  if (!ch.rdv[0] && !ch.rdv[1]) ch.rb_oldest = ch.rb_next;
}

// Reads receive buffer `which` (-1: the older one, as RBUF does).
uint32_t Usic0::rbuf_read(int c, int which, bool effects) {
  Channel& ch = s_.ch[c];
  const int b = which < 0 ? ch.rb_oldest : which;
  const uint32_t v = ch.rbuf[b];
  if (effects && ch.rdv[b]) {
    ch.rdv[b] = false;
    if (which < 0 || b == ch.rb_oldest) ch.rb_oldest ^= 1;
    rbuf_settle(c);
    ctx_.state_changed();
  }
  return v;
}

// --- bit timing ------------------------------------------------------------------

// Period of the divider's input after the 2:1 pre-divider; false when the
// fractional divider delivers no clock.
bool Usic0::divider_tick(int c, Tick& t) {
  const Channel& ch = s_.ch[c];
  const uint64_t f = ctx_.mclk_hz();
  const uint64_t step = FDR_STEP.get(ch.fdr);
  const uint32_t dm = FDR_DM.get(ch.fdr);
  t = Tick{};
  if (f == 0) return false;
  if (dm == 2) {  // fractional: f x step / 1024
    if (step == 0) return false;
    t.num = static_cast<unsigned __int128>(1024) * kPicosPerSecond;
    t.den = f * step;
  } else if (dm == 1) {  // normal: f / (1024 - step)
    t.num = static_cast<unsigned __int128>(1024 - step) * kPicosPerSecond;
    t.den = f;
  } else {
    return false;
  }
  if (BRG_PPPEN.on(ch.brg)) t.num *= 2;
  return true;
}

// --- UART --------------------------------------------------------------------------

// Starts a frame now.  `chained`: it follows the previous frame without a
// gap, and its times are counted on from that frame's run.
void Usic0::uart_tx_begin(int c, uint32_t word, bool chained) {
  Channel& ch = s_.ch[c];
  UartTx& tx = ch.utx;
  Tick tq;
  divider_tick(c, tq);
  const uint64_t pdiv = BRG_PDIV.get(ch.brg) + 1;
  tq.num *= quanta_source_units(BRG_CTQSEL.get(ch.brg), pdiv) * (BRG_PCTQ.get(ch.brg) + 1);

  const uint32_t wl = SCTR_WLE.get(ch.sctr) + 1;
  const uint32_t data = word & ((1u << wl) - 1);
  uint32_t levels = 0;  // bit 0: the start bit, 0
  uint32_t n = 1;
  for (uint32_t i = 0; i < wl; ++i) {
    const uint32_t b = SCTR_SDIR.on(ch.sctr) ? (data >> (wl - 1 - i)) & 1 : (data >> i) & 1;
    levels |= b << n++;
  }
  const uint32_t pm = CCR_PM.get(ch.ccr);
  if (pm >= 2) {
    const uint32_t ones = static_cast<uint32_t>(__builtin_popcount(data)) & 1;
    levels |= (pm == 3 ? ones ^ 1 : ones) << n++;  // even: total even; odd: total odd
  }
  const uint32_t stops = PCR_STPB.on(ch.pcr) ? 2 : 1;
  for (uint32_t i = 0; i < stops; ++i) levels |= 1u << n++;

  const uint32_t quanta = BRG_DCTQ.get(ch.brg) + 1;
  if (chained && tx.tq.num == tq.num && tx.tq.den == tq.den && tx.quanta == quanta) {
    tx.start += static_cast<uint64_t>(tx.nbits) * tx.quanta;
  } else {
    tx.anchor = ctx_.now();
    tx.start = 0;
  }
  tx.busy = true;
  tx.tq = tq;
  tx.quanta = quanta;
  tx.levels = levels;
  tx.nbits = static_cast<uint8_t>(n);
  // The bit time as the line's description carries it, rounded to 1/65536 ps.
  const unsigned __int128 q = static_cast<unsigned __int128>(quanta) << Waveform::kFrameFraction;
  tx.bit_time = static_cast<Time>((tq.num * q + tq.den / 2) / tq.den);
  ch.dout_shift = true;
  ch.dout_bit = false;
  update_dout(c, ctx_.now());  // the frame changes the data line only
  const Time end = tx.tq.after(tx.anchor, tx.start + static_cast<uint64_t>(tx.nbits) * tx.quanta);
  tx.ev = ctx_.events.schedule(end, [this, c] { uart_tx_end(c); });
}

// End of the last stop bit; the next word, when one waits, follows at once.
void Usic0::uart_tx_end(int c) {
  Channel& ch = s_.ch[c];
  UartTx& tx = ch.utx;
  tx.busy = false;
  ch.dout_shift = false;
  ch.psr |= psr::TFF | psr::TSIF;
  ctx_.state_changed();
  if (word_waiting(c) && may_start(c)) {
    uart_tx_begin(c, take_word(c), true);
    return;
  }
  update_dout(c, ctx_.now());
}

bool Usic0::uart_rx_on(int c) const { return enabled(c) && mode(c) == kModeUart && SCTR_TRM.get(s_.ch[c].sctr) != 0; }

// DX0 changes description at `at` (wiring.h: a frame from the terminal is one).
void Usic0::uart_rx_line(int c, const Waveform& w, Time at) {
  Channel& ch = s_.ch[c];
  ch.rx_in = w;
  if (!uart_rx_on(c)) return;
  UartRx& rx = ch.urx;
  rx.line.set(at, w);
  if (rx.busy && at < rx.start) {  // the start bit foreseen in the last description does not come
    ctx_.events.cancel(rx.ev);
    rx.busy = false;
  }
  if (rx.busy) {
    const uint64_t last_sample = static_cast<uint64_t>(rx.nbits - 1) * rx.quanta + rx.sp;
    if (!rx.valid || at < rx.tq.after(rx.start, last_sample) || !rx.line.level_at(at - 1) || w.level_at(at)) return;
    ctx_.events.cancel(rx.ev);  // the next start bit: this frame is complete
    uart_rx_finish(c);          // (and the next one starts)
    return;
  }
  uart_rx_look(c, at);
}

// The receiver starts listening (switched on, or DX0 chosen anew): the line
// from now on, its level just before now from its own description.
void Usic0::uart_rx_listen(int c) {
  Channel& ch = s_.ch[c];
  if (!uart_rx_on(c)) return;
  const Time now = ctx_.now();
  if (ch.urx.busy) {
    ch.urx.line.set(now, ch.rx_in);
    return;
  }
  ch.urx.line.clear();
  ch.urx.line.set(now, ch.rx_in);
  uart_rx_look(c, now);
}

// A frame starts at the first falling edge of DX0 from `from` on.
void Usic0::uart_rx_look(int c, Time from) {
  UartRx& rx = s_.ch[c].urx;
  rx.line.forget_before(from);
  if (const std::optional<Time> start = rx.line.first_fall(from)) uart_rx_begin(c, *start);
}

void Usic0::uart_rx_begin(int c, Time at) {
  Channel& ch = s_.ch[c];
  UartRx& rx = ch.urx;
  Tick tq;
  if (!divider_tick(c, tq)) return;
  const uint64_t pdiv = BRG_PDIV.get(ch.brg) + 1;
  tq.num *= quanta_source_units(BRG_CTQSEL.get(ch.brg), pdiv) * (BRG_PCTQ.get(ch.brg) + 1);
  rx.busy = true;
  rx.valid = false;
  rx.start = at;
  rx.tq = tq;
  rx.quanta = BRG_DCTQ.get(ch.brg) + 1;
  rx.sp = std::min<uint32_t>(PCR_SP.get(ch.pcr), rx.quanta - 1);
  rx.majority = PCR_SMD.on(ch.pcr);
  rx.msb_first = SCTR_SDIR.on(ch.sctr);
  rx.wl = static_cast<uint8_t>(SCTR_WLE.get(ch.sctr) + 1);
  rx.parity = CCR_PM.get(ch.ccr) >= 2 ? 1 : 0;
  rx.stops = PCR_STPB.on(ch.pcr) ? 2 : 1;
  rx.nbits = static_cast<uint8_t>(1 + rx.wl + rx.parity + rx.stops);
  const Time check = rx.tq.after(at, rx.sp);
  if (check < ctx_.now()) {  // a start bit found in what the line did before now
    uart_rx_check_start(c);
    return;
  }
  rx.ev = ctx_.events.schedule(check, [this, c] { uart_rx_check_start(c); });
}

// The level of frame bit `bit` at its sample point (majority of three
// quanta when PCR bit 0 is set); flags noise when the samples disagree.
bool Usic0::uart_rx_sample(int c, uint32_t bit) {
  Channel& ch = s_.ch[c];
  const UartRx& rx = ch.urx;
  auto level_at = [&rx](Time t) { return rx.line.level_at(t); };
  const uint64_t base = static_cast<uint64_t>(bit) * rx.quanta;
  if (!rx.majority) return level_at(rx.tq.after(rx.start, base + rx.sp));
  int ones = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint64_t q = rx.sp >= 2 - k ? rx.sp - (2 - k) : 0;
    ones += level_at(rx.tq.after(rx.start, base + q)) ? 1 : 0;
  }
  if (ones == 1 || ones == 2) ch.psr |= psr::RNS;
  return ones >= 2;
}

void Usic0::uart_rx_check_start(int c) {
  Channel& ch = s_.ch[c];
  UartRx& rx = ch.urx;
  if (uart_rx_sample(c, 0)) {  // a glitch, not a start bit
    rx.busy = false;
    uart_rx_look(c, rx.tq.after(rx.start, rx.sp));
    return;
  }
  rx.valid = true;
  ch.psr |= psr::RSIF;
  ctx_.state_changed();
  rx.ev = ctx_.events.schedule(rx.tq.after(rx.start, static_cast<uint64_t>(rx.nbits) * rx.quanta),
                               [this, c] { uart_rx_finish(c); });
}

void Usic0::uart_rx_finish(int c) {
  Channel& ch = s_.ch[c];
  UartRx& rx = ch.urx;
  uint32_t data = 0;
  for (uint32_t i = 0; i < rx.wl; ++i) {
    const uint32_t b = uart_rx_sample(c, 1 + i) ? 1 : 0;
    data = rx.msb_first ? (data << 1) | b : data | (b << i);
  }
  uint32_t status = RBUFSR_WLEN.put(0, rx.wl - 1u);
  if (rx.parity) {
    const uint32_t p = uart_rx_sample(c, 1 + rx.wl) ? 1 : 0;
    const uint32_t ones = (static_cast<uint32_t>(__builtin_popcount(data)) + p) & 1;
    const bool odd = CCR_PM.get(ch.ccr) == 3;
    status = RBUFSR_PAR.put(status, p);
    if (ones != (odd ? 1u : 0u)) status = RBUFSR_PERR.put(status, 1);
  }
  bool all_zero = data == 0;
  bool framing_error = false;
  for (uint32_t k = 0; k < rx.stops; ++k) {
    if (!uart_rx_sample(c, 1u + rx.wl + rx.parity + k)) {
      ch.psr |= k == 0 ? psr::FER0 : psr::FER1;
      framing_error = true;
    } else {
      all_zero = false;
    }
  }
  if (all_zero) ch.psr |= psr::SBD;
  if (framing_error)
    ctx_.trace.emit(TraceCat::Uart, ctx_.now(), "framing error, word 0x%02X%s", data, all_zero ? " (break)" : "");
  ch.psr |= psr::RFF;
  const Time last_sample = rx.tq.after(rx.start, static_cast<uint64_t>(rx.nbits - 1) * rx.quanta + rx.sp);
  rx.busy = false;
  rx.valid = false;
  receive_word(c, data, status);
  // The next frame starts at the first falling edge after the last sample.
  if (uart_rx_on(c)) uart_rx_look(c, last_sample);
}

// --- SPI master --------------------------------------------------------------------

void Usic0::spi_try(int c) {
  Channel& ch = s_.ch[c];
  Spi& s = ch.spi;
  if (mode(c) != kModeSpi) return;
  if (s.phase == Spi::Idle) {
    if (!word_waiting(c) || !may_start(c) || !spi_latch(c)) return;
    s.frame_bits = 0;
    s.first = true;
    spi_load(c, take_word(c));
    ch.dout_shift = true;
    ch.dout_bit = spi_bit(s, s.word, 0);
    if (PCR_MSLSEN.on(ch.pcr)) {
      spi_set_msls(c, true);
      s.phase = Spi::Lead;
      update();
      s.ev = ctx_.events.schedule(s.unit.after(ctx_.now(), s.lead), [this, c] { spi_begin_word(c); });
    } else {
      spi_begin_word(c);
    }
  } else if (s.phase == Spi::Hold) {
    if (!word_waiting(c)) return;
    spi_load(c, take_word(c));
    ch.dout_shift = true;
    ch.dout_bit = spi_bit(s, s.word, 0);
    update();
    if (PCR_TIWEN.on(ch.pcr)) {
      s.phase = Spi::Gap;
      s.ev = ctx_.events.schedule(s.unit.after(ctx_.now(), s.iw), [this, c] { spi_begin_word(c); });
    } else {
      spi_begin_word(c);
    }
  }
}

// Takes the frame's timing from the clock, FDR, BRG and PCR.
bool Usic0::spi_latch(int c) {
  Channel& ch = s_.ch[c];
  Spi& s = ch.spi;
  if (!divider_tick(c, s.unit)) return false;
  const uint64_t pdiv = BRG_PDIV.get(ch.brg) + 1;
  s.half = pdiv;
  s.lead = quanta_source_units(BRG_CTQSEL.get(ch.brg), pdiv) * (BRG_PCTQ.get(ch.brg) + 1) * (BRG_DCTQ.get(ch.brg) + 1);
  s.iw = quanta_source_units(PCR_CTQSEL1.get(ch.pcr), pdiv) * (PCR_PCTQ1.get(ch.pcr) + 1) * (PCR_DCTQ1.get(ch.pcr) + 1);
  s.frame_len = SCTR_FLE.get(ch.sctr) + 1;
  return true;
}

void Usic0::spi_load(int c, uint32_t word) {
  Channel& ch = s_.ch[c];
  Spi& s = ch.spi;
  s.word = word & 0xFFFF;
  s.wl = static_cast<uint8_t>(SCTR_WLE.get(ch.sctr) + 1);
  s.nbits = static_cast<uint8_t>(std::min<uint32_t>(s.wl, s.frame_len - s.frame_bits));
  s.msb_first = SCTR_SDIR.on(ch.sctr);
  s.eof = TCSR_EOF.on(ch.tcsr);
  s.rx = 0;
}

bool Usic0::spi_bit(const Spi& s, uint32_t word, uint32_t i) const {
  return s.msb_first ? ((word >> (s.wl - 1 - i)) & 1) != 0 : ((word >> i) & 1) != 0;
}

void Usic0::spi_begin_word(int c) {
  Spi& s = s_.ch[c].spi;
  s.phase = Spi::Shift;
  s.anchor = ctx_.now();
  s.edge = 0;
  s.go_on = false;
  spi_edge(c);
}

// One edge of the shift clock: even edges lead (sample), odd edges trail
// (shift the next bit out).
void Usic0::spi_edge(int c) {
  Channel& ch = s_.ch[c];
  Spi& s = ch.spi;
  const uint32_t i = s.edge / 2u;
  if ((s.edge & 1) == 0) {
    s.clk = true;
    const uint32_t b = dx_level(c, 0, ctx_.now()) ? 1 : 0;
    s.rx = s.msb_first ? (s.rx << 1) | b : s.rx | (b << i);
    if (i == 0) ch.psr |= psr::RSIF;
    update();
    if (i + 1 == s.nbits) spi_last_bit(c);
  } else {
    s.clk = false;
    if (i + 1 < s.nbits) {
      ch.dout_bit = spi_bit(s, s.word, i + 1);
    } else if (s.go_on) {
      ch.dout_bit = SCTR_SDIR.on(ch.sctr) ? ((s.next >> SCTR_WLE.get(ch.sctr)) & 1) != 0 : (s.next & 1) != 0;
    } else {
      ch.dout_shift = false;
    }
    update();
  }
  ++s.edge;
  const Time at = s.unit.after(s.anchor, s.edge * s.half);
  if (s.edge < 2 * s.nbits)
    s.ev = ctx_.events.schedule(at, [this, c] { spi_edge(c); });
  else
    s.ev = ctx_.events.schedule(at, [this, c] { spi_word_end(c); });
  ctx_.state_changed();
}

// The last bit of a word is in: decide whether the frame goes on, and
// deliver the received word.
void Usic0::spi_last_bit(int c) {
  Channel& ch = s_.ch[c];
  Spi& s = ch.spi;
  s.frame_bits += s.nbits;
  s.go_on = false;
  if (s.frame_bits < s.frame_len && !s.eof && !TCSR_SOF.on(ch.tcsr) && word_waiting(c)) {
    s.next = take_word(c);
    s.go_on = true;
  }
  ch.psr |= psr::TSIF;
  uint32_t status = RBUFSR_WLEN.put(0, s.nbits - 1u);
  if (s.first) status = RBUFSR_SOF.put(status, 1);
  s.first = false;
  receive_word(c, s.rx, status);
}

void Usic0::spi_word_end(int c) {
  Channel& ch = s_.ch[c];
  Spi& s = ch.spi;
  if (s.go_on) {
    spi_load(c, s.next);
    if (PCR_TIWEN.on(ch.pcr)) {
      s.phase = Spi::Gap;
      s.ev = ctx_.events.schedule(s.unit.after(ctx_.now(), s.iw), [this, c] { spi_begin_word(c); });
    } else {
      spi_begin_word(c);
    }
    return;
  }
  if (PCR_FEM.on(ch.pcr) && s.msls && s.frame_bits < s.frame_len && !s.eof) {
    s.phase = Spi::Hold;  // slave select stays active until the next word
    ctx_.state_changed();
    spi_try(c);
    return;
  }
  spi_end_frame(c);
}

void Usic0::spi_end_frame(int c) {
  Channel& ch = s_.ch[c];
  Spi& s = ch.spi;
  ch.dout_shift = false;
  if (!s.msls) {
    s.phase = Spi::Idle;
    update();
    ctx_.state_changed();
    spi_try(c);
    return;
  }
  s.phase = Spi::Trail;
  update();
  s.ev = ctx_.events.schedule(s.unit.after(ctx_.now(), s.lead), [this, c] {
    Spi& sp = s_.ch[c].spi;
    spi_set_msls(c, false);
    update();
    sp.phase = Spi::NextFrame;
    ctx_.state_changed();
    sp.ev = ctx_.events.schedule(sp.unit.after(ctx_.now(), sp.iw), [this, c] {
      s_.ch[c].spi.phase = Spi::Idle;
      ctx_.state_changed();
      spi_try(c);
    });
  });
}

void Usic0::spi_set_msls(int c, bool on) {
  Channel& ch = s_.ch[c];
  if (ch.spi.msls == on) return;
  ch.spi.msls = on;
  ch.psr |= psr::MSLSEV;
  ctx_.state_changed();
}

// --- bus -------------------------------------------------------------------------------

bool Usic0::action_register(uint32_t off) {
  return off == PSCR || off == TRBSCR || off == FMR || (off >= IN && off < IN + 4 * kBufferWords);
}

uint32_t Usic0::read(uint32_t offset, unsigned size) {
  if (offset >= 2 * kChannelStride) return 0;
  const int c = static_cast<int>(offset / kChannelStride);
  const uint32_t off = (offset % kChannelStride) & ~3u;
  if (ctx_.gated(Gate::USIC0)) {
    ctx_.guest_error("USIC0 %s: read while the module clock is gated, returns 0", reg_name(c, off).c_str());
    return 0;
  }
  uint32_t v = read_reg(c, off, true) >> ((offset & 3) * 8);
  if (size < 4) v &= (1u << (8 * size)) - 1;
  return v;
}

uint32_t Usic0::peek(uint32_t offset, unsigned size) {
  if (offset >= 2 * kChannelStride || ctx_.gated(Gate::USIC0)) return 0;  // a gated module reads 0
  const int c = static_cast<int>(offset / kChannelStride);
  uint32_t v = read_reg(c, (offset % kChannelStride) & ~3u, false) >> ((offset & 3) * 8);
  if (size < 4) v &= (1u << (8 * size)) - 1;
  return v;
}

bool Usic0::read_is_pure(uint32_t offset) const {
  if (offset >= 2 * kChannelStride || ctx_.gated(Gate::USIC0)) return false;
  switch ((offset % kChannelStride) & ~3u) {
    case PSR:
    case RBUFSR:
    case RBUF01SR:
    case TRBPTR:
    case TRBSR: return true;
    default: return false;
  }
}

void Usic0::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 2 * kChannelStride) return;
  const int c = static_cast<int>(offset / kChannelStride);
  const uint32_t off = (offset % kChannelStride) & ~3u;
  if (ctx_.gated(Gate::USIC0)) {
    ctx_.guest_error("USIC0 %s: write of 0x%08X ignored, module clock gated", reg_name(c, off).c_str(), value);
    return;
  }
  if (size < 4) {
    const unsigned shift = (offset & 3) * 8;
    const uint32_t lane = ((1u << (8 * size)) - 1) << shift;
    const uint32_t base = action_register(off) ? 0 : read_reg(c, off, false);
    value = (base & ~lane) | ((value << shift) & lane);
  }
  const bool was_on = uart_rx_on(c);
  write_reg(c, off, value);
  if (!was_on && uart_rx_on(c)) uart_rx_listen(c);
}

uint32_t Usic0::read_reg(int c, uint32_t off, bool effects) {
  Channel& ch = s_.ch[c];
  uint32_t index = 0;
  const uint32_t base = array_base(off, index);
  switch (base) {
    case CCFG: return kChannelConfig;
    case ID:
      if (c == 0) return kModuleId;
      break;
    case KSCFG: return ch.kscfg & (KSCFG_MODEN.mask() | KSCFG_NOMCFG.mask() | KSCFG_SUMCFG.mask());
    case FDR: return ch.fdr;
    case BRG: return ch.brg;
    case INPR: return ch.inpr;
    case DXCR: return ch.dxcr[index];
    case SCTR: return ch.sctr;
    case TCSR: return ch.tcsr;
    case PCR: return ch.pcr;
    case CCR: return ch.ccr;
    case CMTR: return ch.cmtr;
    case PSR: {
      uint32_t v = ch.psr;
      if (mode(c) == kModeUart) {
        v &= ~(psr::TXIDLE | psr::RXIDLE | psr::BUSY);
        if (!ch.utx.busy) v |= psr::TXIDLE;
        if (!ch.urx.busy) v |= psr::RXIDLE;
        if (ch.utx.busy || ch.urx.busy) v |= psr::BUSY;
      } else if (mode(c) == kModeSpi) {
        v &= ~(psr::MSLS | psr::DX2S);
        if (ch.spi.msls) v |= psr::MSLS;
        if (dx_level(c, 2, ctx_.now())) v |= psr::DX2S;
      }
      return v;
    }
    case PSCR: return 0;
    case RBUFSR:
      return ch.rbufsr[ch.rb_oldest] | (ch.rdv[0] ? RBUFSR_RDV0.mask() : 0) | (ch.rdv[1] ? RBUFSR_RDV1.mask() : 0);
    case RBUF: return rbuf_read(c, -1, effects);
    case RBUFD: return ch.rbuf[ch.rb_oldest];
    case RBUF0: return rbuf_read(c, 0, effects);
    case RBUF1: return rbuf_read(c, 1, effects);
    case RBUF01SR: {
      const uint32_t valid = (ch.rdv[0] ? RBUFSR_RDV0.mask() : 0) | (ch.rdv[1] ? RBUFSR_RDV1.mask() : 0);
      return (ch.rbufsr[0] | valid) | ((ch.rbufsr[1] | valid) << 16);
    }
    case FMR: return 0;
    case TBUF: return ch.tbuf & 0xFFFF;
    case BYP: return ch.byp;
    case BYPCR: return ch.bypcr;
    case TBCTR: return ch.tbctr;
    case RBCTR: return ch.rbctr;
    case TRBPTR: {
      const uint32_t td = BCTR_DPTR.get(ch.tbctr), rd = BCTR_DPTR.get(ch.rbctr);
      return TRBPTR_TDIPTR.put(0, td + ch.tx.wr) | TRBPTR_TDOPTR.put(0, td + ch.tx.rd) |
             TRBPTR_RDIPTR.put(0, rd + ch.rx.wr) | TRBPTR_RDOPTR.put(0, rd + ch.rx.rd);
    }
    case TRBSR: {
      const uint32_t tsize = fifo_size(ch.tbctr), rsize = fifo_size(ch.rbctr);
      uint32_t v = ch.events;
      if (ch.rx.level == 0) v |= trbsr::REMPTY;
      if (rsize != 0 && ch.rx.level == rsize) v |= trbsr::RFULL;
      if (ch.tx.level == 0) v |= trbsr::TEMPTY;
      if (tsize != 0 && ch.tx.level == tsize) v |= trbsr::TFULL;
      return v | TRBSR_RBFLVL.put(0, ch.rx.level) | TRBSR_TBFLVL.put(0, ch.tx.level);
    }
    case TRBSCR: return 0;
    case OUTR: return pop_rx(c, effects);
    case OUTDR: return pop_rx(c, false);
    case IN: return 0;
    default: break;
  }
  if (effects) report_word(c, off, "reserved word, reads 0");
  return 0;
}

void Usic0::write_reg(int c, uint32_t off, uint32_t v) {
  Channel& ch = s_.ch[c];
  uint32_t index = 0;
  const uint32_t base = array_base(off, index);
  const uint32_t w = v & writable(base);
  switch (base) {
    case KSCFG: {
      const bool was = enabled(c);
      uint32_t k = ch.kscfg;
      if (KSCFG_BPMODEN.on(v)) k = KSCFG_MODEN.put(k, KSCFG_MODEN.get(v));
      if (KSCFG_BPNOM.on(v)) k = KSCFG_NOMCFG.put(k, KSCFG_NOMCFG.get(v));
      if (KSCFG_BPSUM.on(v)) k = KSCFG_SUMCFG.put(k, KSCFG_SUMCFG.get(v));
      ch.kscfg = k;
      if (was && !enabled(c)) abort(c);
      if (!was && enabled(c)) {
        ctx_.state_changed();
        try_transmit(c);
      }
      return;
    }
    case FDR: ch.fdr = w; return;
    case BRG:
      ch.brg = w;
      check_features(c);
      update();
      return;
    case INPR: ch.inpr = w; return;
    case DXCR:
      ch.dxcr[index] = w;
      if (index == 0) {
        ch.rx_in = dx_wave(c);
        uart_rx_listen(c);
        check_features(c);
      }
      return;
    case SCTR:
      ch.sctr = w;
      check_features(c);
      update();
      return;
    case TCSR:
      ch.tcsr = (ch.tcsr & TCSR_TDV.mask()) | w;
      check_features(c);
      try_transmit(c);
      return;
    case PCR:
      ch.pcr = w;
      check_features(c);
      update();
      return;
    case CCR: {
      const uint32_t old_mode = mode(c);
      ch.ccr = w;
      if (mode(c) != old_mode) abort(c);
      check_features(c);
      update();
      try_transmit(c);
      return;
    }
    case CMTR: ch.cmtr = w; return;
    case PSR:
      ch.psr = w;
      ctx_.state_changed();
      return;
    case PSCR: ch.psr &= ~w; return;
    case FMR: {
      const uint32_t mtdv = FMR_MTDV.get(v);
      if (mtdv == 1) ch.tcsr |= TCSR_TDV.mask();
      if (mtdv == 2) ch.tcsr &= ~TCSR_TDV.mask();
      if (FMR_CRDV0.on(v)) ch.rdv[0] = false;
      if (FMR_CRDV1.on(v)) ch.rdv[1] = false;
      rbuf_settle(c);
      if (FMR_SIO.on(v)) unmodelled(c, kServiceRequest, "activating service request outputs (FMR) is");
      if (mtdv == 1) try_transmit(c);
      return;
    }
    case TBUF:
      ch.tbuf = w | (index << 16);
      ch.tcsr |= TCSR_TDV.mask();
      try_transmit(c);
      return;
    case BYP:
    case BYPCR:
      (base == BYP ? ch.byp : ch.bypcr) = w;
      unmodelled(c, kBypass, "the bypass path (BYP, BYPCR) is");
      return;
    case TBCTR:
    case RBCTR: {
      uint32_t& ctr = base == TBCTR ? ch.tbctr : ch.rbctr;
      Fifo& fifo = base == TBCTR ? ch.tx : ch.rx;
      const uint32_t window = BCTR_DPTR.mask() | BCTR_SIZE.mask();
      if ((ctr & window) != (w & window)) {
        fifo = Fifo{};
        if (base == RBCTR) trace_lost(c);
      }
      ctr = w;
      check_features(c);
      ctx_.state_changed();
      if (base == TBCTR) try_transmit(c);
      return;
    }
    case TRBSCR:
      ch.events &= ~(w & trbsr::kEvents);
      if (w & trbsr::FLUSHRB) {
        ch.rx = Fifo{};
        trace_lost(c);
      }
      if (w & trbsr::FLUSHTB) ch.tx = Fifo{};
      ctx_.state_changed();
      return;
    case IN: push_tx(c, w | (index << 16)); return;
    case CCFG:
    case RBUFSR:
    case RBUF:
    case RBUFD:
    case RBUF0:
    case RBUF1:
    case RBUF01SR:
    case TRBPTR:
    case TRBSR:
    case OUTR:
    case OUTDR: report_word(c, off, "read-only register, write ignored"); return;
    case ID:
      if (c == 0) {
        report_word(c, off, "read-only register, write ignored");
        return;
      }
      break;
    default: break;
  }
  report_word(c, off, "reserved word, write ignored");
}

}  // namespace sim
