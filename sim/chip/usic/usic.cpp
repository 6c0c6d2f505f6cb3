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

}  // namespace

Usic0::Usic0(Context& ctx) : m_(ctx) {
  m_.ctx.wiring.on_net(1, 3, [this](const Waveform& w, Time at) { on_input_net(1, 3, w, at); });
  m_.ctx.wiring.on_net(1, 0, [this](const Waveform& w, Time at) { on_input_net(1, 0, w, at); });
  reset();
}

void Usic0::reset() {
  for (Channel& ch : m_.s.ch) {
    m_.ctx.events.cancel(ch.utx.ev);
    m_.ctx.events.cancel(ch.urx.ev);
    m_.ctx.events.cancel(ch.spi.ev);
  }
  m_.s = State{};
  for (int c = 0; c < 2; ++c) m_.s.ch[c].rx_in = m_.dx_wave(c);
  m_.update();
  m_.ctx.state_changed();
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
  if (m_.s.words_reported.test(w)) return;
  m_.s.words_reported.set(w);
  m_.ctx.guest_error("USIC0 %s: %s", reg_name(c, off).c_str(), what);
}

// Reports the features a register write has just turned on that this model
// does not have.
void Usic0::check_features(int c) {
  const Channel& ch = m_.s.ch[c];
  const uint32_t m = m_.mode(c);
  if (m > kModeUart) m_.unmodelled(c, kUnmodelledMode, "I2C, I2S and reserved operating modes are");
  if (BRG_CLKSEL.get(ch.brg) != 0 || BRG_TMEN.on(ch.brg))
    m_.unmodelled(c, kClockSource, "an external divider input or timing measurement is");
  if (m == kModeSpi && (BRG_SCLK_DELAY.on(ch.brg) || BRG_SCLKOSEL.on(ch.brg)))
    m_.unmodelled(c, kSclkOption, "the shift-clock delay or the shift clock on DX1 is");
  if (SCTR_DSM.get(ch.sctr) != 0 || CCR_HPCEN.get(ch.ccr) != 0)
    m_.unmodelled(c, kDataLines, "dual and quad data lines are");
  if (m == kModeSpi && CCR_PM.get(ch.ccr) != 0) m_.unmodelled(c, kSpiParity, "SPI parity is");
  if (TCSR_TDEN.get(ch.tcsr) >= 2) m_.unmodelled(c, kTdenGated, "transfer start gated by DX2 is");
  if (BCTR_TM.on(ch.tbctr) || BCTR_TM.on(ch.rbctr)) m_.unmodelled(c, kTriggerMode, "FIFO trigger mode is");
  if (BCTR_SIZE.get(ch.tbctr) == 7 || BCTR_SIZE.get(ch.rbctr) == 7)
    m_.unmodelled(c, kFifoSize, "FIFO size code 7 is reserved: the FIFO is off;");
  if (m == kModeUart) {
    if (SCTR_FLE.get(ch.sctr) != SCTR_WLE.get(ch.sctr))
      m_.unmodelled(c, kUartFrame, "a UART frame of other than one word is");
    if (!SCTR_PDL.on(ch.sctr)) m_.unmodelled(c, kUartPassive, "a UART passive level of 0 is");
    if (PCR_PL.get(ch.pcr) != 0) m_.unmodelled(c, kIrda, "the IrDA pulse mode is");
    if (PCR_SP.get(ch.pcr) > BRG_DCTQ.get(ch.brg))
      m_.unmodelled(c, kSamplePoint, "a sample point beyond the bit's last quantum is");
  }
  const bool ien = CCR_IEN.on(ch.ccr) || TBCTR_IEN.on(ch.tbctr) || RBCTR_IEN.on(ch.rbctr) ||
                   (m == kModeUart && PCR_ASC_IEN.on(ch.pcr)) || (m == kModeSpi && PCR_SSC_IEN.on(ch.pcr));
  if (ien) m_.unmodelled(c, kInterrupts, "interrupt (service request) output is");
  if (m_.enabled(c) && (m == kModeUart || m == kModeSpi)) {
    int port = 0, pin = 0;
    if (!dx0_pin(c, DXCR_DSEL.get(ch.dxcr[0]), port, pin))
      m_.unmodelled(c, kDx0Unconnected, "a DX0 input other than the board's receive line is");
  }
}

// --- outputs ---------------------------------------------------------------------

// --- channel state ---------------------------------------------------------------

void Usic0::on_input_net(int port, int pin, const Waveform& w, Time at) {
  for (int c = 0; c < 2; ++c) {
    const uint32_t dxcr = m_.s.ch[c].dxcr[0];
    int p = 0, n = 0;
    if (!dx0_pin(c, DXCR_DSEL.get(dxcr), p, n) || p != port || n != pin) continue;
    uart_rx_line(c, DXCR_DPOL.on(dxcr) ? w.inverted() : w, at);
  }
}

bool Usic0::uart_receiving(int c) const {
  const Channel& ch = m_.s.ch[c];
  int port = 0, pin = 0;
  return m_.enabled(c) && m_.mode(c) == kModeUart && SCTR_TRM.get(ch.sctr) != 0 &&
         dx0_pin(c, DXCR_DSEL.get(ch.dxcr[0]), port, pin);
}

// Stops whatever the channel is shifting: mode change, module disable.
void Usic0::abort(int c) {
  Channel& ch = m_.s.ch[c];
  m_.ctx.events.cancel(ch.utx.ev);
  m_.ctx.events.cancel(ch.urx.ev);
  m_.ctx.events.cancel(ch.spi.ev);
  ch.utx = UartTx{};
  ch.urx = UartRx{};
  ch.spi = Spi{};
  ch.dout_shift = false;
  ch.rx_in = m_.dx_wave(c);
  m_.update();
  m_.ctx.state_changed();
}

void Usic0::try_transmit(int c) {
  if (m_.mode(c) == kModeSpi) {
    spi_try(c);
    return;
  }
  Channel& ch = m_.s.ch[c];
  if (m_.mode(c) != kModeUart || ch.utx.busy || !buf_.word_waiting(c) || !m_.may_start(c)) return;
  uart_tx_begin(c, buf_.take_word(c), false);
}

// --- UART --------------------------------------------------------------------------

// Starts a frame now.  `chained`: it follows the previous frame without a
// gap, and its times are counted on from that frame's run.
void Usic0::uart_tx_begin(int c, uint32_t word, bool chained) {
  Channel& ch = m_.s.ch[c];
  UartTx& tx = ch.utx;
  Tick tq;
  time_quantum(m_.ctx.mclk_hz(), ch.fdr, ch.brg, tq);  // m_.may_start() saw the clock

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

  const uint32_t quanta = quanta_per_bit(ch.brg);
  if (chained && tx.tq.num == tq.num && tx.tq.den == tq.den && tx.quanta == quanta) {
    tx.start += static_cast<uint64_t>(tx.nbits) * tx.quanta;
  } else {
    tx.anchor = m_.ctx.now();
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
  m_.update_dout(c, m_.ctx.now());  // the frame changes the data line only
  const Time end = tx.tq.after(tx.anchor, tx.start + static_cast<uint64_t>(tx.nbits) * tx.quanta);
  tx.ev = m_.ctx.events.schedule(end, [this, c] { uart_tx_end(c); });
}

// End of the last stop bit; the next word, when one waits, follows at once.
void Usic0::uart_tx_end(int c) {
  Channel& ch = m_.s.ch[c];
  UartTx& tx = ch.utx;
  tx.busy = false;
  ch.dout_shift = false;
  ch.psr |= psr::TFF | psr::TSIF;
  m_.ctx.state_changed();
  if (buf_.word_waiting(c) && m_.may_start(c)) {
    uart_tx_begin(c, buf_.take_word(c), true);
    return;
  }
  m_.update_dout(c, m_.ctx.now());
}

bool Usic0::uart_rx_on(int c) const {
  return m_.enabled(c) && m_.mode(c) == kModeUart && SCTR_TRM.get(m_.s.ch[c].sctr) != 0;
}

// DX0 changes description at `at` (wiring.h: a frame from the terminal is one).
void Usic0::uart_rx_line(int c, const Waveform& w, Time at) {
  Channel& ch = m_.s.ch[c];
  ch.rx_in = w;
  if (!uart_rx_on(c)) return;
  UartRx& rx = ch.urx;
  rx.line.set(at, w);
  if (rx.busy && at < rx.start) {  // the start bit foreseen in the last description does not come
    m_.ctx.events.cancel(rx.ev);
    rx.busy = false;
  }
  if (rx.busy) {
    const uint64_t last_sample = static_cast<uint64_t>(rx.nbits - 1) * rx.quanta + rx.sp;
    if (!rx.valid || at < rx.tq.after(rx.start, last_sample) || !rx.line.level_at(at - 1) || w.level_at(at)) return;
    m_.ctx.events.cancel(rx.ev);  // the next start bit: this frame is complete
    uart_rx_finish(c);            // (and the next one starts)
    return;
  }
  uart_rx_look(c, at);
}

// The receiver starts listening (switched on, or DX0 chosen anew): the line
// from now on, its level just before now from its own description.
void Usic0::uart_rx_listen(int c) {
  Channel& ch = m_.s.ch[c];
  if (!uart_rx_on(c)) return;
  const Time now = m_.ctx.now();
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
  UartRx& rx = m_.s.ch[c].urx;
  rx.line.forget_before(from);
  if (const std::optional<Time> start = rx.line.first_fall(from)) uart_rx_begin(c, *start);
}

void Usic0::uart_rx_begin(int c, Time at) {
  Channel& ch = m_.s.ch[c];
  UartRx& rx = ch.urx;
  Tick tq;
  if (!time_quantum(m_.ctx.mclk_hz(), ch.fdr, ch.brg, tq)) return;
  rx.busy = true;
  rx.valid = false;
  rx.start = at;
  rx.tq = tq;
  rx.quanta = quanta_per_bit(ch.brg);
  rx.sp = std::min<uint32_t>(PCR_SP.get(ch.pcr), rx.quanta - 1);
  rx.majority = PCR_SMD.on(ch.pcr);
  rx.msb_first = SCTR_SDIR.on(ch.sctr);
  rx.wl = static_cast<uint8_t>(SCTR_WLE.get(ch.sctr) + 1);
  rx.parity = CCR_PM.get(ch.ccr) >= 2 ? 1 : 0;
  rx.stops = PCR_STPB.on(ch.pcr) ? 2 : 1;
  rx.nbits = static_cast<uint8_t>(1 + rx.wl + rx.parity + rx.stops);
  const Time check = rx.tq.after(at, rx.sp);
  if (check < m_.ctx.now()) {  // a start bit found in what the line did before now
    uart_rx_check_start(c);
    return;
  }
  rx.ev = m_.ctx.events.schedule(check, [this, c] { uart_rx_check_start(c); });
}

// The level of frame bit `bit` at its sample point (majority of three
// quanta when PCR bit 0 is set); flags noise when the samples disagree.
bool Usic0::uart_rx_sample(int c, uint32_t bit) {
  Channel& ch = m_.s.ch[c];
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
  Channel& ch = m_.s.ch[c];
  UartRx& rx = ch.urx;
  if (uart_rx_sample(c, 0)) {  // a glitch, not a start bit
    rx.busy = false;
    uart_rx_look(c, rx.tq.after(rx.start, rx.sp));
    return;
  }
  rx.valid = true;
  ch.psr |= psr::RSIF;
  m_.ctx.state_changed();
  rx.ev = m_.ctx.events.schedule(rx.tq.after(rx.start, static_cast<uint64_t>(rx.nbits) * rx.quanta),
                                 [this, c] { uart_rx_finish(c); });
}

void Usic0::uart_rx_finish(int c) {
  Channel& ch = m_.s.ch[c];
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
    m_.ctx.trace.emit(TraceCat::Uart, m_.ctx.now(), "framing error, word 0x%02X%s", data, all_zero ? " (break)" : "");
  ch.psr |= psr::RFF;
  const Time last_sample = rx.tq.after(rx.start, static_cast<uint64_t>(rx.nbits - 1) * rx.quanta + rx.sp);
  rx.busy = false;
  rx.valid = false;
  buf_.receive_word(c, data, status);
  // The next frame starts at the first falling edge after the last sample.
  if (uart_rx_on(c)) uart_rx_look(c, last_sample);
}

// --- SPI master --------------------------------------------------------------------

void Usic0::spi_try(int c) {
  Channel& ch = m_.s.ch[c];
  Spi& s = ch.spi;
  if (m_.mode(c) != kModeSpi) return;
  if (s.phase == Spi::Idle) {
    if (!buf_.word_waiting(c) || !m_.may_start(c) || !spi_latch(c)) return;
    s.frame_bits = 0;
    s.first = true;
    spi_load(c, buf_.take_word(c));
    ch.dout_shift = true;
    ch.dout_bit = spi_bit(s, s.word, 0);
    if (PCR_MSLSEN.on(ch.pcr)) {
      spi_set_msls(c, true);
      s.phase = Spi::Lead;
      m_.update();
      s.ev = m_.ctx.events.schedule(s.unit.after(m_.ctx.now(), s.lead), [this, c] { spi_begin_word(c); });
    } else {
      spi_begin_word(c);
    }
  } else if (s.phase == Spi::Hold) {
    if (!buf_.word_waiting(c)) return;
    spi_load(c, buf_.take_word(c));
    ch.dout_shift = true;
    ch.dout_bit = spi_bit(s, s.word, 0);
    m_.update();
    if (PCR_TIWEN.on(ch.pcr)) {
      s.phase = Spi::Gap;
      s.ev = m_.ctx.events.schedule(s.unit.after(m_.ctx.now(), s.iw), [this, c] { spi_begin_word(c); });
    } else {
      spi_begin_word(c);
    }
  }
}

// Takes the frame's timing from the clock, FDR, BRG and PCR.
bool Usic0::spi_latch(int c) {
  Channel& ch = m_.s.ch[c];
  Spi& s = ch.spi;
  ShiftTiming t;
  if (!shift_timing(m_.ctx.mclk_hz(), ch.fdr, ch.brg, ch.pcr, t)) return false;
  s.unit = t.unit;
  s.half = t.half;
  s.lead = t.lead;
  s.iw = t.iw;
  s.frame_len = SCTR_FLE.get(ch.sctr) + 1;
  return true;
}

void Usic0::spi_load(int c, uint32_t word) {
  Channel& ch = m_.s.ch[c];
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
  Spi& s = m_.s.ch[c].spi;
  s.phase = Spi::Shift;
  s.anchor = m_.ctx.now();
  s.edge = 0;
  s.go_on = false;
  spi_edge(c);
}

// One edge of the shift clock: even edges lead (sample), odd edges trail
// (shift the next bit out).
void Usic0::spi_edge(int c) {
  Channel& ch = m_.s.ch[c];
  Spi& s = ch.spi;
  const uint32_t i = s.edge / 2u;
  if ((s.edge & 1) == 0) {
    s.clk = true;
    const uint32_t b = m_.dx_level(c, 0, m_.ctx.now()) ? 1 : 0;
    s.rx = s.msb_first ? (s.rx << 1) | b : s.rx | (b << i);
    if (i == 0) ch.psr |= psr::RSIF;
    m_.update();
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
    m_.update();
  }
  ++s.edge;
  const Time at = s.unit.after(s.anchor, s.edge * s.half);
  if (s.edge < 2 * s.nbits)
    s.ev = m_.ctx.events.schedule(at, [this, c] { spi_edge(c); });
  else
    s.ev = m_.ctx.events.schedule(at, [this, c] { spi_word_end(c); });
  m_.ctx.state_changed();
}

// The last bit of a word is in: decide whether the frame goes on, and
// deliver the received word.
void Usic0::spi_last_bit(int c) {
  Channel& ch = m_.s.ch[c];
  Spi& s = ch.spi;
  s.frame_bits += s.nbits;
  s.go_on = false;
  if (s.frame_bits < s.frame_len && !s.eof && !TCSR_SOF.on(ch.tcsr) && buf_.word_waiting(c)) {
    s.next = buf_.take_word(c);
    s.go_on = true;
  }
  ch.psr |= psr::TSIF;
  uint32_t status = RBUFSR_WLEN.put(0, s.nbits - 1u);
  if (s.first) status = RBUFSR_SOF.put(status, 1);
  s.first = false;
  buf_.receive_word(c, s.rx, status);
}

void Usic0::spi_word_end(int c) {
  Channel& ch = m_.s.ch[c];
  Spi& s = ch.spi;
  if (s.go_on) {
    spi_load(c, s.next);
    if (PCR_TIWEN.on(ch.pcr)) {
      s.phase = Spi::Gap;
      s.ev = m_.ctx.events.schedule(s.unit.after(m_.ctx.now(), s.iw), [this, c] { spi_begin_word(c); });
    } else {
      spi_begin_word(c);
    }
    return;
  }
  if (PCR_FEM.on(ch.pcr) && s.msls && s.frame_bits < s.frame_len && !s.eof) {
    s.phase = Spi::Hold;  // slave select stays active until the next word
    m_.ctx.state_changed();
    spi_try(c);
    return;
  }
  spi_end_frame(c);
}

void Usic0::spi_end_frame(int c) {
  Channel& ch = m_.s.ch[c];
  Spi& s = ch.spi;
  ch.dout_shift = false;
  if (!s.msls) {
    s.phase = Spi::Idle;
    m_.update();
    m_.ctx.state_changed();
    spi_try(c);
    return;
  }
  s.phase = Spi::Trail;
  m_.update();
  s.ev = m_.ctx.events.schedule(s.unit.after(m_.ctx.now(), s.lead), [this, c] {
    Spi& sp = m_.s.ch[c].spi;
    spi_set_msls(c, false);
    m_.update();
    sp.phase = Spi::NextFrame;
    m_.ctx.state_changed();
    sp.ev = m_.ctx.events.schedule(sp.unit.after(m_.ctx.now(), sp.iw), [this, c] {
      m_.s.ch[c].spi.phase = Spi::Idle;
      m_.ctx.state_changed();
      spi_try(c);
    });
  });
}

void Usic0::spi_set_msls(int c, bool on) {
  Channel& ch = m_.s.ch[c];
  if (ch.spi.msls == on) return;
  ch.spi.msls = on;
  ch.psr |= psr::MSLSEV;
  m_.ctx.state_changed();
}

// --- bus -------------------------------------------------------------------------------

bool Usic0::action_register(uint32_t off) {
  return off == PSCR || off == TRBSCR || off == FMR || (off >= IN && off < IN + 4 * kBufferWords);
}

uint32_t Usic0::read(uint32_t offset, unsigned size) {
  if (offset >= 2 * kChannelStride) return 0;
  const int c = static_cast<int>(offset / kChannelStride);
  const uint32_t off = (offset % kChannelStride) & ~3u;
  if (m_.ctx.gated(Gate::USIC0)) {
    m_.ctx.guest_error("USIC0 %s: read while the module clock is gated, returns 0", reg_name(c, off).c_str());
    return 0;
  }
  uint32_t v = read_reg(c, off, true) >> ((offset & 3) * 8);
  if (size < 4) v &= (1u << (8 * size)) - 1;
  return v;
}

uint32_t Usic0::peek(uint32_t offset, unsigned size) {
  if (offset >= 2 * kChannelStride || m_.ctx.gated(Gate::USIC0)) return 0;  // a gated module reads 0
  const int c = static_cast<int>(offset / kChannelStride);
  uint32_t v = read_reg(c, (offset % kChannelStride) & ~3u, false) >> ((offset & 3) * 8);
  if (size < 4) v &= (1u << (8 * size)) - 1;
  return v;
}

bool Usic0::read_is_pure(uint32_t offset) const {
  if (offset >= 2 * kChannelStride || m_.ctx.gated(Gate::USIC0)) return false;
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
  if (m_.ctx.gated(Gate::USIC0)) {
    m_.ctx.guest_error("USIC0 %s: write of 0x%08X ignored, module clock gated", reg_name(c, off).c_str(), value);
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
  Channel& ch = m_.s.ch[c];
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
      if (m_.mode(c) == kModeUart) {
        v &= ~(psr::TXIDLE | psr::RXIDLE | psr::BUSY);
        if (!ch.utx.busy) v |= psr::TXIDLE;
        if (!ch.urx.busy) v |= psr::RXIDLE;
        if (ch.utx.busy || ch.urx.busy) v |= psr::BUSY;
      } else if (m_.mode(c) == kModeSpi) {
        v &= ~(psr::MSLS | psr::DX2S);
        if (ch.spi.msls) v |= psr::MSLS;
        if (m_.dx_level(c, 2, m_.ctx.now())) v |= psr::DX2S;
      }
      return v;
    }
    case PSCR: return 0;
    case RBUFSR: return buf_.rbufsr(c);
    case RBUF: return buf_.rbuf_read(c, -1, effects);
    case RBUFD: return ch.rbuf[ch.rb_oldest];
    case RBUF0: return buf_.rbuf_read(c, 0, effects);
    case RBUF1: return buf_.rbuf_read(c, 1, effects);
    case RBUF01SR: return buf_.rbuf01sr(c);
    case FMR: return 0;
    case TBUF: return ch.tbuf & 0xFFFF;
    case BYP: return ch.byp;
    case BYPCR: return ch.bypcr;
    case TBCTR: return ch.tbctr;
    case RBCTR: return ch.rbctr;
    case TRBPTR: return buf_.trbptr(c);
    case TRBSR: return buf_.trbsr(c);
    case TRBSCR: return 0;
    case OUTR: return buf_.pop_rx(c, effects);
    case OUTDR: return buf_.pop_rx(c, false);
    case IN: return 0;
    default: break;
  }
  if (effects) report_word(c, off, "reserved word, reads 0");
  return 0;
}

void Usic0::write_reg(int c, uint32_t off, uint32_t v) {
  Channel& ch = m_.s.ch[c];
  uint32_t index = 0;
  const uint32_t base = array_base(off, index);
  const uint32_t w = v & writable(base);
  switch (base) {
    case KSCFG: {
      const bool was = m_.enabled(c);
      uint32_t k = ch.kscfg;
      if (KSCFG_BPMODEN.on(v)) k = KSCFG_MODEN.put(k, KSCFG_MODEN.get(v));
      if (KSCFG_BPNOM.on(v)) k = KSCFG_NOMCFG.put(k, KSCFG_NOMCFG.get(v));
      if (KSCFG_BPSUM.on(v)) k = KSCFG_SUMCFG.put(k, KSCFG_SUMCFG.get(v));
      ch.kscfg = k;
      if (was && !m_.enabled(c)) abort(c);
      if (!was && m_.enabled(c)) {
        m_.ctx.state_changed();
        try_transmit(c);
      }
      return;
    }
    case FDR: ch.fdr = w; return;
    case BRG:
      ch.brg = w;
      check_features(c);
      m_.update();
      return;
    case INPR: ch.inpr = w; return;
    case DXCR:
      ch.dxcr[index] = w;
      if (index == 0) {
        ch.rx_in = m_.dx_wave(c);
        uart_rx_listen(c);
        check_features(c);
      }
      return;
    case SCTR:
      ch.sctr = w;
      check_features(c);
      m_.update();
      return;
    case TCSR:
      ch.tcsr = (ch.tcsr & TCSR_TDV.mask()) | w;
      check_features(c);
      try_transmit(c);
      return;
    case PCR:
      ch.pcr = w;
      check_features(c);
      m_.update();
      return;
    case CCR: {
      const uint32_t old_mode = m_.mode(c);
      ch.ccr = w;
      if (m_.mode(c) != old_mode) abort(c);
      check_features(c);
      m_.update();
      try_transmit(c);
      return;
    }
    case CMTR: ch.cmtr = w; return;
    case PSR:
      ch.psr = w;
      m_.ctx.state_changed();
      return;
    case PSCR: ch.psr &= ~w; return;
    case FMR:
      buf_.modify_flags(c, v);
      if (FMR_SIO.on(v)) m_.unmodelled(c, kServiceRequest, "activating service request outputs (FMR) is");
      if (FMR_MTDV.get(v) == 1) try_transmit(c);
      return;
    case TBUF:
      buf_.load_tbuf(c, index, w);
      try_transmit(c);
      return;
    case BYP:
    case BYPCR:
      (base == BYP ? ch.byp : ch.bypcr) = w;
      m_.unmodelled(c, kBypass, "the bypass path (BYP, BYPCR) is");
      return;
    case TBCTR:
    case RBCTR: {
      buf_.write_control(c, base == TBCTR, w);
      check_features(c);
      m_.ctx.state_changed();
      if (base == TBCTR) try_transmit(c);
      return;
    }
    case TRBSCR: buf_.write_clear(c, w); return;
    case IN:
      if (buf_.push_tx(c, w | (index << 16))) try_transmit(c);
      return;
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
