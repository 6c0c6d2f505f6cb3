// The UART protocol of a serial channel; see uart.h.
#include "chip/usic/uart.h"

#include <algorithm>
#include <optional>

#include "chip/usic/fifo.h"
#include "chip/usic/module.h"

namespace sim::usic {

using namespace fld;

void Uart::transmit(int c) {
  const Channel& ch = m_.ch(c);
  if (m_.mode(c) != kModeUart || ch.utx.busy || !buf_.word_waiting(c) || !m_.may_start(c)) return;
  tx_begin(c, buf_.take_word(c), false);
}

uint32_t Uart::status(int c, uint32_t flags) const {
  const Channel& ch = m_.ch(c);
  uint32_t v = flags & ~(psr::TXIDLE | psr::RXIDLE | psr::BUSY);
  if (!ch.utx.busy) v |= psr::TXIDLE;
  if (!ch.urx.busy) v |= psr::RXIDLE;
  if (ch.utx.busy || ch.urx.busy) v |= psr::BUSY;
  return v;
}

bool Uart::rx_on(int c) const { return m_.enabled(c) && m_.mode(c) == kModeUart && SCTR_TRM.get(m_.ch(c).sctr) != 0; }

bool Uart::receiving(int c) const {
  int port = 0, pin = 0;
  return rx_on(c) && dx0_pin(c, DXCR_DSEL.get(m_.ch(c).dxcr[0]), port, pin);
}

// Tells the wiring which pin's net channel c's receiver takes frames from
// now, if any.
void Uart::show_receiver(int c) {
  int port = -1, pin = 0;
  if (!receiving(c) || !dx0_pin(c, DXCR_DSEL.get(m_.ch(c).dxcr[0]), port, pin)) port = -1;
  m_.ctx.wiring.set_receiving(c == 0 ? Receiver::USIC0_CH0_DX0 : Receiver::USIC0_CH1_DX0, port, pin);
}

// Starts a frame now.  `chained`: it follows the previous frame without a
// gap, and its times are counted on from that frame's run.
void Uart::tx_begin(int c, uint32_t word, bool chained) {
  Channel& ch = m_.ch(c);
  UartTx& tx = ch.utx;
  Tick tq;
  time_quantum(m_.ctx.mclk_hz(), ch.fdr, ch.brg, tq);  // may_start() saw the clock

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
  tx.ev = m_.ctx.events.schedule(
      end, [this, c] { tx_end(c); }, m_.part.event_tag(kTxEnd, c));
}

// End of the last stop bit; the next word, when one waits, follows at once.
void Uart::tx_end(int c) {
  Channel& ch = m_.ch(c);
  UartTx& tx = ch.utx;
  tx.busy = false;
  ch.dout_shift = false;
  ch.psr |= psr::TFF | psr::TSIF;
  m_.ctx.state_changed();
  if (buf_.word_waiting(c) && m_.may_start(c)) {
    tx_begin(c, buf_.take_word(c), true);
    return;
  }
  m_.update_dout(c, m_.ctx.now());
}

void Uart::rx_line(int c, const Waveform& w, Time at) {
  Channel& ch = m_.ch(c);
  ch.rx_in = w;
  if (!rx_on(c)) return;
  UartRx& rx = ch.urx;
  rx.line.set(at, w);
  if (rx.busy && at < rx.start) {  // the start bit foreseen in the last description does not come
    m_.ctx.events.cancel(rx.ev);
    rx.busy = false;
    m_.ctx.state_changed();  // PSR RXIDLE and BUSY
  }
  if (rx.busy) {
    const uint64_t last_sample = static_cast<uint64_t>(rx.nbits - 1) * rx.quanta + rx.sp;
    if (!rx.valid || at < rx.tq.after(rx.start, last_sample) || !rx.line.level_at(at - 1) || w.level_at(at)) return;
    m_.ctx.events.cancel(rx.ev);  // the next start bit: this frame is complete
    rx_finish(c);                 // (and the next one starts)
    return;
  }
  rx_look(c, at);
}

void Uart::rx_listen(int c) {
  Channel& ch = m_.ch(c);
  if (!rx_on(c)) return;
  const Time now = m_.ctx.now();
  if (ch.urx.busy) {
    ch.urx.line.set(now, ch.rx_in);
    return;
  }
  ch.urx.line.clear();
  ch.urx.line.set(now, ch.rx_in);
  rx_look(c, now);
}

// A frame starts at the first falling edge of DX0 from `from` on.
void Uart::rx_look(int c, Time from) {
  UartRx& rx = m_.ch(c).urx;
  rx.line.forget_before(from);
  if (const std::optional<Time> start = rx.line.first_fall(from)) rx_begin(c, *start);
}

void Uart::rx_begin(int c, Time at) {
  Channel& ch = m_.ch(c);
  UartRx& rx = ch.urx;
  Tick tq;
  if (!time_quantum(m_.ctx.mclk_hz(), ch.fdr, ch.brg, tq)) return;
  rx.busy = true;
  m_.ctx.state_changed();  // PSR RXIDLE and BUSY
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
    rx_check_start(c);
    return;
  }
  rx.ev = m_.ctx.events.schedule(
      check, [this, c] { rx_check_start(c); }, m_.part.event_tag(kRxCheck, c));
}

// The level of frame bit `bit` at its sample point (majority of three
// quanta when PCR bit 0 is set); flags noise when the samples disagree.
bool Uart::rx_sample(int c, uint32_t bit) {
  Channel& ch = m_.ch(c);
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

void Uart::rx_check_start(int c) {
  Channel& ch = m_.ch(c);
  UartRx& rx = ch.urx;
  if (rx_sample(c, 0)) {  // a glitch, not a start bit
    rx.busy = false;
    m_.ctx.state_changed();  // PSR RXIDLE and BUSY
    rx_look(c, rx.tq.after(rx.start, rx.sp));
    return;
  }
  rx.valid = true;
  ch.psr |= psr::RSIF;
  m_.ctx.state_changed();
  rx.ev = m_.ctx.events.schedule(
      rx.tq.after(rx.start, static_cast<uint64_t>(rx.nbits) * rx.quanta), [this, c] { rx_finish(c); },
      m_.part.event_tag(kRxFinish, c));
}

void Uart::rx_finish(int c) {
  Channel& ch = m_.ch(c);
  UartRx& rx = ch.urx;
  uint32_t data = 0;
  for (uint32_t i = 0; i < rx.wl; ++i) {
    const uint32_t b = rx_sample(c, 1 + i) ? 1 : 0;
    data = rx.msb_first ? (data << 1) | b : data | (b << i);
  }
  uint32_t status = RBUFSR_WLEN.put(0, rx.wl - 1u);
  if (rx.parity) {
    const uint32_t p = rx_sample(c, 1 + rx.wl) ? 1 : 0;
    const uint32_t ones = (static_cast<uint32_t>(__builtin_popcount(data)) + p) & 1;
    const bool odd = CCR_PM.get(ch.ccr) == 3;
    status = RBUFSR_PAR.put(status, p);
    if (ones != (odd ? 1u : 0u)) status = RBUFSR_PERR.put(status, 1);
  }
  bool all_zero = data == 0;
  bool framing_error = false;
  for (uint32_t k = 0; k < rx.stops; ++k) {
    if (!rx_sample(c, 1u + rx.wl + rx.parity + k)) {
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
  if (rx_on(c)) rx_look(c, last_sample);
}

EventQueue::Action Uart::event_action(const EventTag& t) {
  const int c = static_cast<int>(t.arg);
  if (c < 0 || c > 1) return nullptr;
  switch (t.kind) {
    case kTxEnd: return [this, c] { tx_end(c); };
    case kRxCheck: return [this, c] { rx_check_start(c); };
    case kRxFinish: return [this, c] { rx_finish(c); };
    default: return nullptr;
  }
}

}  // namespace sim::usic
