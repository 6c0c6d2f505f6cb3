// The buffers of a serial channel; see fifo.h.
#include "chip/usic/fifo.h"

#include "chip/usic/module.h"

namespace sim::usic {

using namespace fld;

// Size codes 1 to 6 give 2 to 64 entries, so code 3 gives 8. Code 0 and code 7 both give 0, which
// callers test as "off" before they use the size as a modulus.
uint32_t Buffers::fifo_size(uint32_t ctr) {
  const uint32_t size = BCTR_SIZE.get(ctr);
  return (size >= 1 && size <= 6) ? (1u << size) : 0;
}

// This must be true before take_word() runs: neither take_word() nor pop_tx() checks for an empty
// or switched-off FIFO, and there the level would wrap below 0 or the modulus be 0.
bool Buffers::word_waiting(int c) const {
  const Channel& ch = m_.ch(c);
  if (TCSR_TDEN.get(ch.tcsr) == 0) return false;
  return TCSR_TDV.on(ch.tcsr) || (fifo_size(ch.tbctr) != 0 && ch.tx.level != 0);
}

uint32_t Buffers::take_word(int c) {
  Channel& ch = m_.ch(c);
  uint32_t word;
  if (TCSR_TDV.on(ch.tcsr)) {
    word = ch.tbuf;
    // Only single-shot mode drops the valid flag. Otherwise TBUF stays valid, is taken again next
    // time and keeps the FIFO from being reached.
    if (TCSR_TDSSM.on(ch.tcsr)) ch.tcsr &= ~TCSR_TDV.mask();
  } else {
    word = pop_tx(c);
  }
  ch.psr |= psr::TBIF;
  // Bits 16-20 hold the index the word was written with; load_tbuf() puts it there. With WLEMD on,
  // index 0x17 sets WLE to 7 (an 8-bit word) and EOF to 1. These register changes must be made
  // before the shifter reads its word length and end-of-frame flag.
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
    if (tci & 3) m_.unmodelled(c, kDataLines, "dual and quad data lines are");
  }
  m_.ctx.state_changed();
  return word;
}

bool Buffers::push_tx(int c, uint32_t word) {
  Channel& ch = m_.ch(c);
  const uint32_t size = fifo_size(ch.tbctr);
  if (size == 0) {
    m_.unmodelled(c, kInWhileOff, "a write to IN[] while the transmit FIFO is off (the word is dropped) is");
    return false;
  }
  if (ch.tx.level == size) {
    ch.events |= trbsr::TBERI;  // the word is lost
    m_.ctx.state_changed();
    return false;
  }
  // The mask wraps at the end of the shared memory, the modulus below at the end of the window.
  // With data pointer 60, size 8 and wr 5 the word lands in entry 1.
  m_.s.fifo[(BCTR_DPTR.get(ch.tbctr) + ch.tx.wr) & 63] = word;
  ch.tx.wr = static_cast<uint8_t>((ch.tx.wr + 1) % size);
  // The level is compared before it rises, so with limit 3 the event comes on the step from 3 to
  // 4.
  if (BCTR_LOF.on(ch.tbctr) && ch.tx.level == BCTR_LIMIT.get(ch.tbctr)) ch.events |= trbsr::STBI;
  ++ch.tx.level;
  m_.ctx.state_changed();
  return true;
}

// The caller must know that the FIFO is on and holds a word; take_word() relies on word_waiting()
// for that.
uint32_t Buffers::pop_tx(int c) {
  Channel& ch = m_.ch(c);
  const uint32_t size = fifo_size(ch.tbctr);
  const uint32_t word = m_.s.fifo[(BCTR_DPTR.get(ch.tbctr) + ch.tx.rd) & 63];
  ch.tx.rd = static_cast<uint8_t>((ch.tx.rd + 1) % size);
  // Compared before the level falls: with limit 3 the event comes on the step from 3 to 2.
  if (!BCTR_LOF.on(ch.tbctr) && ch.tx.level == BCTR_LIMIT.get(ch.tbctr)) ch.events |= trbsr::STBI;
  --ch.tx.level;
  m_.ctx.state_changed();
  return word;
}

void Buffers::receive_word(int c, uint32_t data, uint32_t status) {
  Channel& ch = m_.ch(c);
  ch.psr |= psr::RIF;
  if (fifo_size(ch.rbctr) != 0) {
    // The word length goes in the low bits and the start-of-frame or parity mark in bit 4. The
    // first 8-bit word of an SPI frame gets 0x17, which ends up in bits 16-20 of the FIFO entry.
    const uint32_t rci = RBUFSR_WLEN.get(status) | ((RBUFSR_SOF.on(status) || RBUFSR_PERR.on(status)) ? 0x10u : 0u);
    push_rx(c, (data & 0xFFFF) | (rci << 16));
  } else if (!ch.rdv[0] || !ch.rdv[1]) {
    // At least one buffer is free here, so if the one next in turn is still occupied the other
    // must be empty.
    const uint8_t b = ch.rdv[ch.rb_next] ? ch.rb_next ^ 1 : ch.rb_next;
    ch.rbuf[b] = data & 0xFFFF;
    ch.rbufsr[b] = status & 0x3FF;
    ch.rdv[b] = true;
    ch.rb_next = b ^ 1;
    rbuf_settle(c);
  } else {
    ch.psr |= psr::DLIF;  // both receive buffers full: the new word is dropped
  }
  m_.ctx.state_changed();
}

void Buffers::push_rx(int c, uint32_t word) {
  Channel& ch = m_.ch(c);
  const uint32_t size = fifo_size(ch.rbctr);
  if (ch.rx.level == size) {
    ch.events |= trbsr::RBERI;  // the word is lost
    // Losses are only counted here; trace_lost() later reports the whole run in one line.
    ++ch.lost;
    return;
  }
  trace_lost(c);
  m_.s.fifo[(BCTR_DPTR.get(ch.rbctr) + ch.rx.wr) & 63] = word;
  ch.rx.wr = static_cast<uint8_t>((ch.rx.wr + 1) % size);
  if (BCTR_LOF.on(ch.rbctr) && ch.rx.level == BCTR_LIMIT.get(ch.rbctr)) ch.events |= trbsr::SRBI;
  ++ch.rx.level;
}

uint32_t Buffers::pop_rx(int c, bool effects) {
  Channel& ch = m_.ch(c);
  const uint32_t size = fifo_size(ch.rbctr);
  // With nothing to pop, the last word popped is returned again, which is why outr is updated only
  // on a real pop.
  if (size == 0 || ch.rx.level == 0) return ch.outr;
  const uint32_t word = m_.s.fifo[(BCTR_DPTR.get(ch.rbctr) + ch.rx.rd) & 63];
  if (!effects) return word;
  ch.rx.rd = static_cast<uint8_t>((ch.rx.rd + 1) % size);
  if (!BCTR_LOF.on(ch.rbctr) && ch.rx.level == BCTR_LIMIT.get(ch.rbctr)) ch.events |= trbsr::SRBI;
  --ch.rx.level;
  ch.outr = word;
  trace_lost(c);
  m_.ctx.state_changed();
  return word;
}

// Keeps the receive buffer's "oldest" pointer on a valid word when there is one.
void Buffers::rbuf_settle(int c) {
  Channel& ch = m_.ch(c);
  // With one valid word left, the pointer moves to it. With none, it follows rb_next, so that the
  // next word to arrive is also the oldest.
  if (!ch.rdv[ch.rb_oldest] && ch.rdv[ch.rb_oldest ^ 1]) ch.rb_oldest ^= 1;
  if (!ch.rdv[0] && !ch.rdv[1]) ch.rb_oldest = ch.rb_next;
}

uint32_t Buffers::rbuf_read(int c, int which, bool effects) {
  Channel& ch = m_.ch(c);
  const int b = which < 0 ? ch.rb_oldest : which;
  const uint32_t v = ch.rbuf[b];
  if (effects && ch.rdv[b]) {
    ch.rdv[b] = false;
    // The other buffer becomes the oldest; rbuf_settle() then corrects this if that one is empty.
    // Reading the newer buffer by number leaves the pointer alone.
    if (which < 0 || b == ch.rb_oldest) ch.rb_oldest ^= 1;
    rbuf_settle(c);
    m_.ctx.state_changed();
  }
  return v;
}

void Buffers::trace_lost(int c) {
  Channel& ch = m_.ch(c);
  if (ch.lost == 0) return;
  if (m_.mode(c) == kModeUart)
    m_.ctx.trace.emit(TraceCat::Uart, m_.ctx.now(), "%u character%s lost, receive FIFO full", ch.lost,
                      ch.lost == 1 ? "" : "s");
  // The count is cleared in every mode, though only UART mode writes a trace line.
  ch.lost = 0;
}

void Buffers::load_tbuf(int c, uint32_t index, uint32_t data) {
  Channel& ch = m_.ch(c);
  ch.tbuf = data | (index << 16);
  ch.tcsr |= TCSR_TDV.mask();
}

uint32_t Buffers::rbufsr(int c) const {
  const Channel& ch = m_.ch(c);
  return ch.rbufsr[ch.rb_oldest] | (ch.rdv[0] ? RBUFSR_RDV0.mask() : 0) | (ch.rdv[1] ? RBUFSR_RDV1.mask() : 0);
}

uint32_t Buffers::rbuf01sr(int c) const {
  const Channel& ch = m_.ch(c);
  const uint32_t valid = (ch.rdv[0] ? RBUFSR_RDV0.mask() : 0) | (ch.rdv[1] ? RBUFSR_RDV1.mask() : 0);
  // Buffer 0 fills the low half and buffer 1 the high half, and each half repeats both valid
  // flags.
  return (ch.rbufsr[0] | valid) | ((ch.rbufsr[1] | valid) << 16);
}

uint32_t Buffers::trbptr(int c) const {
  const Channel& ch = m_.ch(c);
  const uint32_t td = BCTR_DPTR.get(ch.tbctr), rd = BCTR_DPTR.get(ch.rbctr);
  return TRBPTR_TDIPTR.put(0, td + ch.tx.wr) | TRBPTR_TDOPTR.put(0, td + ch.tx.rd) |
         TRBPTR_RDIPTR.put(0, rd + ch.rx.wr) | TRBPTR_RDOPTR.put(0, rd + ch.rx.rd);
}

uint32_t Buffers::trbsr(int c) const {
  const Channel& ch = m_.ch(c);
  const uint32_t tsize = fifo_size(ch.tbctr), rsize = fifo_size(ch.rbctr);
  uint32_t v = ch.events;
  if (ch.rx.level == 0) v |= trbsr::REMPTY;
  // Without the size test, a FIFO that is off would read as both empty and full, since its level
  // and size are both 0.
  if (rsize != 0 && ch.rx.level == rsize) v |= trbsr::RFULL;
  if (ch.tx.level == 0) v |= trbsr::TEMPTY;
  if (tsize != 0 && ch.tx.level == tsize) v |= trbsr::TFULL;
  return v | TRBSR_RBFLVL.put(0, ch.rx.level) | TRBSR_TBFLVL.put(0, ch.tx.level);
}

void Buffers::write_control(int c, bool transmit, uint32_t value) {
  Channel& ch = m_.ch(c);
  uint32_t& ctr = transmit ? ch.tbctr : ch.rbctr;
  Fifo& fifo = transmit ? ch.tx : ch.rx;
  const uint32_t window = BCTR_DPTR.mask() | BCTR_SIZE.mask();
  // Only a new data pointer or size empties the FIFO; changing the limit or LOF keeps its words.
  if ((ctr & window) != (value & window)) {
    fifo = Fifo{};
    if (!transmit) trace_lost(c);
  }
  ctr = value;
}

void Buffers::write_clear(int c, uint32_t value) {
  Channel& ch = m_.ch(c);
  // Writing 1 clears an event. The mask keeps the flush bits in the same value from touching the
  // stored events.
  ch.events &= ~(value & trbsr::kEvents);
  if (value & trbsr::FLUSHRB) {
    ch.rx = Fifo{};
    trace_lost(c);
  }
  if (value & trbsr::FLUSHTB) ch.tx = Fifo{};
  m_.ctx.state_changed();
}

void Buffers::modify_flags(int c, uint32_t value) {
  Channel& ch = m_.ch(c);
  // 1 sets TDV, 2 clears it, and other codes leave it as it is.
  const uint32_t mtdv = FMR_MTDV.get(value);
  if (mtdv == 1) ch.tcsr |= TCSR_TDV.mask();
  if (mtdv == 2) ch.tcsr &= ~TCSR_TDV.mask();
  if (FMR_CRDV0.on(value)) ch.rdv[0] = false;
  if (FMR_CRDV1.on(value)) ch.rdv[1] = false;
  rbuf_settle(c);
}

}  // namespace sim::usic
