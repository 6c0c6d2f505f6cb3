// The SPI master of a serial channel; see spi.h.
#include "chip/usic/spi.h"

#include <algorithm>

#include "chip/usic/fifo.h"
#include "chip/usic/module.h"

namespace sim::usic {

using namespace fld;

namespace {

// Bit i of a word as it is shifted out.
bool shift_bit(const SpiFrame& s, uint32_t word, uint32_t i) {
  // With an 8-bit word, step 0 sends bit 7 when MSB comes first and bit 0 otherwise.
  return s.msb_first ? ((word >> (s.wl - 1 - i)) & 1) != 0 : ((word >> i) & 1) != 0;
}

}  // namespace

// Acts only in the Idle and Hold phases. A call in another phase does nothing and the word stays
// in its buffer, so each path back to Idle or Hold calls this again to pick it up.
void SpiMaster::transmit(int c) {
  Channel& ch = m_.ch(c);
  SpiFrame& s = ch.spi;
  if (m_.mode(c) != kModeSpi) return;
  if (s.phase == SpiFrame::Idle) {
    // The word is taken only after all three checks pass, so a refused start loses nothing.
    // may_start() runs only when a word waits, which keeps it from reporting a channel with
    // nothing to send.
    if (!buf_.word_waiting(c) || !m_.may_start(c) || !latch(c)) return;
    // This must be reset before load(), which works out from it how many bits the frame has left.
    s.frame_bits = 0;
    s.first = true;
    load(c, buf_.take_word(c));
    ch.dout_shift = true;
    ch.dout_bit = shift_bit(s, s.word, 0);
    if (PCR_MSLSEN.on(ch.pcr)) {
      set_msls(c, true);
      s.phase = SpiFrame::Lead;
      m_.update();
      s.ev = m_.ctx.events.schedule(
          s.unit.after(m_.ctx.now(), s.lead), [this, c] { begin_word(c); }, m_.part.event_tag(kBeginWord, c));
    } else {
      begin_word(c);
    }
  } else if (s.phase == SpiFrame::Hold) {
    if (!buf_.word_waiting(c)) return;
    load(c, buf_.take_word(c));
    ch.dout_shift = true;
    ch.dout_bit = shift_bit(s, s.word, 0);
    m_.update();
    next_word(c);
  }
}

// Takes the frame's timing from the clock, FDR, BRG and PCR.
bool SpiMaster::latch(int c) {
  Channel& ch = m_.ch(c);
  SpiFrame& s = ch.spi;
  ShiftTiming t;
  if (!shift_timing(m_.ctx.mclk_hz(), ch.fdr, ch.brg, ch.pcr, t)) return false;
  s.unit = t.unit;
  s.half = t.half;
  s.lead = t.lead;
  s.iw = t.iw;
  s.frame_len = SCTR_FLE.get(ch.sctr) + 1;
  return true;
}

// Runs after take_word(), which may just have changed WLE and EOF through the word's index.
void SpiMaster::load(int c, uint32_t word) {
  Channel& ch = m_.ch(c);
  SpiFrame& s = ch.spi;
  s.word = word & 0xFFFF;
  s.wl = static_cast<uint8_t>(SCTR_WLE.get(ch.sctr) + 1);
  // The frame length can cut a word short: in a 12-bit frame of 8-bit words the second word shifts
  // only 4 bits.
  s.nbits = static_cast<uint8_t>(std::min<uint32_t>(s.wl, s.frame_len - s.frame_bits));
  s.msb_first = SCTR_SDIR.on(ch.sctr);
  s.eof = TCSR_EOF.on(ch.tcsr);
  s.rx = 0;
}

void SpiMaster::begin_word(int c) {
  SpiFrame& s = m_.ch(c).spi;
  s.phase = SpiFrame::Shift;
  s.anchor = m_.ctx.now();
  s.edge = 0;
  s.go_on = false;
  clock_edge(c);
}

// The next word of a frame starts, after the inter-word delay when PCR
// bit 24 asks for one.
void SpiMaster::next_word(int c) {
  SpiFrame& s = m_.ch(c).spi;
  if (!PCR_TIWEN.on(m_.ch(c).pcr)) {
    begin_word(c);
    return;
  }
  s.phase = SpiFrame::Gap;
  s.ev = m_.ctx.events.schedule(
      s.unit.after(m_.ctx.now(), s.iw), [this, c] { begin_word(c); }, m_.part.event_tag(kBeginWord, c));
}

// One edge of the shift clock: even edges lead (sample), odd edges trail
// (shift the next bit out).
void SpiMaster::clock_edge(int c) {
  Channel& ch = m_.ch(c);
  SpiFrame& s = ch.spi;
  const uint32_t i = s.edge / 2u;
  if ((s.edge & 1) == 0) {
    s.clk = true;
    const uint32_t b = m_.dx_level(c, 0, m_.ctx.now()) ? 1 : 0;
    // MSB first pushes each bit in from the right, LSB first places it at bit i. Sampling 1, 0, 1,
    // 1 gives 0b1011 and 0b1101.
    s.rx = s.msb_first ? (s.rx << 1) | b : s.rx | (b << i);
    if (i == 0) ch.psr |= psr::RSIF;
    m_.update();
    // The word is delivered when its last bit is sampled, one half period before the trailing
    // edge, so that edge already knows whether another word follows.
    if (i + 1 == s.nbits) last_bit(c);
  } else {
    s.clk = false;
    if (i + 1 < s.nbits) {
      ch.dout_bit = shift_bit(s, s.word, i + 1);
    } else if (s.go_on) {
      // The next word's first bit goes out on this edge, before word_end() loads the word. It is
      // therefore picked from s.next with the current SCTR, while s.word and s.wl still describe
      // the old word.
      ch.dout_bit = SCTR_SDIR.on(ch.sctr) ? ((s.next >> SCTR_WLE.get(ch.sctr)) & 1) != 0 : (s.next & 1) != 0;
    } else {
      ch.dout_shift = false;
    }
    m_.update();
  }
  ++s.edge;
  // Each edge is timed from the start of the word and not from the previous edge, so rounding does
  // not add up. An 8-bit word has edges 0 to 15 and ends at 16 half periods.
  const Time at = s.unit.after(s.anchor, s.edge * s.half);
  if (s.edge < 2 * s.nbits)
    s.ev = m_.ctx.events.schedule(
        at, [this, c] { clock_edge(c); }, m_.part.event_tag(kClockEdge, c));
  else
    s.ev = m_.ctx.events.schedule(
        at, [this, c] { word_end(c); }, m_.part.event_tag(kWordEnd, c));
  m_.ctx.state_changed();
}

// The last bit of a word is in: decide whether the frame goes on, and
// deliver the received word.
void SpiMaster::last_bit(int c) {
  Channel& ch = m_.ch(c);
  SpiFrame& s = ch.spi;
  s.frame_bits += s.nbits;
  s.go_on = false;
  // A following word is taken early only if the frame has bits left, no end or start of frame is
  // asked for, and a word is waiting.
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

void SpiMaster::word_end(int c) {
  Channel& ch = m_.ch(c);
  SpiFrame& s = ch.spi;
  if (s.go_on) {
    load(c, s.next);
    next_word(c);
    return;
  }
  if (PCR_FEM.on(ch.pcr) && s.msls && s.frame_bits < s.frame_len && !s.eof) {
    s.phase = SpiFrame::Hold;  // slave select stays active until the next word
    m_.ctx.state_changed();
    // A word may have arrived since last_bit() looked, when the phase was still Shift and
    // transmit() ignored it, so look again at once.
    transmit(c);
    return;
  }
  end_frame(c);
}

void SpiMaster::end_frame(int c) {
  Channel& ch = m_.ch(c);
  SpiFrame& s = ch.spi;
  ch.dout_shift = false;
  // Without an active slave select there is no trailing or next-frame delay, and the next frame
  // may start at once.
  if (!s.msls) {
    s.phase = SpiFrame::Idle;
    m_.update();
    m_.ctx.state_changed();
    transmit(c);
    return;
  }
  s.phase = SpiFrame::Trail;
  m_.update();
  s.ev = m_.ctx.events.schedule(
      s.unit.after(m_.ctx.now(), s.lead), [this, c] { trailed(c); }, m_.part.event_tag(kTrailed, c));
}

// The trailing delay is over: slave select goes, the next-frame delay follows.
void SpiMaster::trailed(int c) {
  SpiFrame& sp = m_.ch(c).spi;
  // set_msls() changes only the state; the update() after it carries the new level to the SELO0
  // signal.
  set_msls(c, false);
  m_.update();
  sp.phase = SpiFrame::NextFrame;
  m_.ctx.state_changed();
  sp.ev = m_.ctx.events.schedule(
      sp.unit.after(m_.ctx.now(), sp.iw), [this, c] { frame_gap_over(c); }, m_.part.event_tag(kGapOver, c));
}

void SpiMaster::frame_gap_over(int c) {
  m_.ch(c).spi.phase = SpiFrame::Idle;
  m_.ctx.state_changed();
  transmit(c);
}

// Rebuilds an event's action from its tag. Each kind must name the same method as the schedule()
// call that uses that tag. An unknown kind or a channel other than 0 and 1 gives nullptr.
EventQueue::Action SpiMaster::event_action(const EventTag& t) {
  const int c = static_cast<int>(t.arg);
  if (c < 0 || c > 1) return nullptr;
  switch (t.kind) {
    case kBeginWord: return [this, c] { begin_word(c); };
    case kClockEdge: return [this, c] { clock_edge(c); };
    case kWordEnd: return [this, c] { word_end(c); };
    case kTrailed: return [this, c] { trailed(c); };
    case kGapOver: return [this, c] { frame_gap_over(c); };
    default: return nullptr;
  }
}

void SpiMaster::set_msls(int c, bool on) {
  Channel& ch = m_.ch(c);
  // MSLSEV marks a change in either direction, so setting the level it already has must not raise
  // it.
  if (ch.spi.msls == on) return;
  ch.spi.msls = on;
  ch.psr |= psr::MSLSEV;
  m_.ctx.state_changed();
}

uint32_t SpiMaster::status(int c, uint32_t flags) const {
  // The two level bits are replaced by the present state, whatever the stored flags hold for them.
  uint32_t v = flags & ~(psr::MSLS | psr::DX2S);
  if (m_.ch(c).spi.msls) v |= psr::MSLS;
  if (m_.dx_level(c, 2, m_.ctx.now())) v |= psr::DX2S;
  return v;
}

}  // namespace sim::usic
