// The channel registers of the serial unit; see channel.h.
#include "chip/usic/channel.h"

#include <array>
#include <cstdio>

#include "chip/usic/module.h"

namespace sim::usic {

using namespace fld;

namespace {

// Bits a write stores, per word of the channel block (the first word of an
// array stands for all of it).
constexpr std::array<uint32_t, kChannelStride / 4> kWritable = [] {
  // Built at compile time from the register table. Views such as the two of PCR are skipped, so
  // that a view's own mask does not replace that of the register it describes. Words without an
  // entry keep mask 0.
  std::array<uint32_t, kChannelStride / 4> w{};
  for (const regs::RegInfo& r : kChannelRegs)
    if (!r.view_of) w[r.offset / 4] = r.writable();
  return w;
}();

// Takes the base that array_base() returns: a later word of an array, such as TBUF[5], has no mask
// of its own in the table.
constexpr uint32_t writable(uint32_t base) { return kWritable[base / 4]; }

// Base offset of a word and its index in the register arrays.
constexpr uint32_t array_base(uint32_t off, uint32_t& index) {
  index = 0;
  // An address inside an array becomes the array's first word plus an index: DXCR + 8 gives DXCR
  // and index 2. The dispatch switches then need one case per array.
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

// Registers whose write is an action: a byte or halfword write sees 0 in
// the other lanes.
bool action_register(uint32_t off) {
  return off == PSCR || off == TRBSCR || off == FMR || (off >= IN && off < IN + 4 * kBufferWords);
}

// The bytes of a register word that an access of `size` at `offset` reads.
uint32_t lanes(uint32_t word, uint32_t offset, unsigned size) {
  // Moves the addressed byte to bit 0: a halfword read at byte 2 of 0x12345678 gives 0x1234. Size
  // 4 skips the mask, because shifting a 32-bit value by 32 is undefined.
  uint32_t v = word >> ((offset & 3) * 8);
  if (size < 4) v &= (1u << (8 * size)) - 1;
  return v;
}

}  // namespace

void Registers::reset() {
  // The event handles live in the state that is replaced below, so the events are cancelled while
  // the handles still exist.
  for (Channel& ch : m_.s.ch) {
    m_.ctx.events.cancel(ch.utx.ev);
    m_.ctx.events.cancel(ch.urx.ev);
    m_.ctx.events.cancel(ch.spi.ev);
  }
  m_.s = State{};
  // A fresh State takes the receive line as constantly high; the real waveform is fetched again
  // before the receiver and the outputs are shown.
  for (int c = 0; c < 2; ++c) {
    m_.ch(c).rx_in = m_.dx_wave(c);
    uart_.show_receiver(c);
  }
  m_.update();
  m_.ctx.state_changed();
}

uint32_t Registers::read(uint32_t offset, unsigned size) {
  if (offset >= 2 * kChannelStride) return 0;
  const int c = static_cast<int>(offset / kChannelStride);
  // Offset 0x239 is channel 1, word 0x038; the low two bits matter again in lanes().
  const uint32_t off = (offset % kChannelStride) & ~3u;
  if (m_.ctx.gated(Gate::USIC0)) {
    m_.ctx.guest_error("USIC0 %s: read while the module clock is gated, returns 0", reg_name(c, off).c_str());
    return 0;
  }
  // The whole word is read with its side effects first, so even a byte read of OUTR takes a word
  // from the receive FIFO.
  return lanes(read_reg(c, off, true), offset, size);
}

uint32_t Registers::peek(uint32_t offset, unsigned size) {
  if (offset >= 2 * kChannelStride || m_.ctx.gated(Gate::USIC0)) return 0;  // a gated module reads 0
  const int c = static_cast<int>(offset / kChannelStride);
  return lanes(read_reg(c, (offset % kChannelStride) & ~3u, false), offset, size);
}

bool Registers::read_is_pure(uint32_t offset) const {
  // Gated reads count as impure because read() reports them as guest errors. The status words
  // below answer true; everything else answers false, even plain registers such as BRG.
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

void Registers::write(uint32_t offset, uint32_t value, unsigned size) {
  if (offset >= 2 * kChannelStride) return;
  const int c = static_cast<int>(offset / kChannelStride);
  const uint32_t off = (offset % kChannelStride) & ~3u;
  if (m_.ctx.gated(Gate::USIC0)) {
    m_.ctx.guest_error("USIC0 %s: write of 0x%08X ignored, module clock gated", reg_name(c, off).c_str(), value);
    return;
  }
  // Widens a narrow write to a full word: byte 0xAB at byte 1 has shift 8 and lane 0xFF00, and the
  // other 24 bits come from base. The register is read without effects, so merging pops no FIFO
  // and reports no reserved word.
  if (size < 4) {
    const unsigned shift = (offset & 3) * 8;
    const uint32_t lane = ((1u << (8 * size)) - 1) << shift;
    const uint32_t base = action_register(off) ? 0 : read_reg(c, off, false);
    value = (base & ~lane) | ((value << shift) & lane);
  }
  // Compared with the state after the write to catch the receiver being switched on. write_kscfg()
  // and write_ccr() rely on this, as they do not start listening themselves.
  const bool was_on = uart_.rx_on(c);
  write_reg(c, off, value);
  if (!was_on && uart_.rx_on(c)) uart_.rx_listen(c);
  uart_.show_receiver(c);
}

// With effects false, as peek() and the merge in write() call it, the read consumes no received
// data and reports nothing.
uint32_t Registers::read_reg(int c, uint32_t off, bool effects) {
  Channel& ch = m_.ch(c);
  uint32_t index = 0;
  const uint32_t base = array_base(off, index);
  switch (base) {
    case CCFG: return kChannelConfig;
    // On channel 1 this offset is a reserved word, so it leaves the switch and is reported below.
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
    case PSR:
      if (m_.mode(c) == kModeUart) return uart_.status(c, ch.psr);
      if (m_.mode(c) == kModeSpi) return spi_.status(c, ch.psr);
      return ch.psr;
    case PSCR: return 0;
    case RBUFSR: return buf_.rbufsr(c);
    case RBUF: return buf_.rbuf_read(c, -1, effects);
    // Takes the oldest buffer directly, so a guest read leaves the receive state alone whatever
    // effects says; OUTDR does the same by passing false.
    case RBUFD: return ch.rbuf[ch.rb_oldest];
    case RBUF0: return buf_.rbuf_read(c, 0, effects);
    case RBUF1: return buf_.rbuf_read(c, 1, effects);
    case RBUF01SR: return buf_.rbuf01sr(c);
    case FMR: return 0;
    // Hides the index that is kept above the data in bits 16-20.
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

void Registers::write_reg(int c, uint32_t off, uint32_t v) {
  Channel& ch = m_.ch(c);
  uint32_t index = 0;
  const uint32_t base = array_base(off, index);
  // The mask is looked up by base, so all words of an array share one.
  const uint32_t w = v & writable(base);
  switch (base) {
    // Gets v unmasked, since it needs the bits that permit a change as well as the fields they
    // guard. FMR below is passed on unmasked too.
    case KSCFG: write_kscfg(c, v); return;
    case FDR: ch.fdr = w; return;
    case BRG:
      ch.brg = w;
      configured(c);
      return;
    case INPR: ch.inpr = w; return;
    case DXCR: write_dxcr(c, index, w); return;
    case SCTR:
      ch.sctr = w;
      configured(c);
      return;
    case TCSR:
      // A set TDV survives the write, so reconfiguring TCSR does not drop a word already marked
      // for sending.
      ch.tcsr = (ch.tcsr & TCSR_TDV.mask()) | w;
      check_features(c);
      try_transmit(c);
      return;
    case PCR:
      ch.pcr = w;
      configured(c);
      return;
    case CCR: write_ccr(c, w); return;
    case CMTR: ch.cmtr = w; return;
    case PSR:
      // Replaces the latched flags with the writable bits of v, whereas PSCR below clears just the
      // flags written as 1.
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
      // The index of the TBUF word written is handed over with the data and kept beside it in
      // Channel::tbuf.
      buf_.load_tbuf(c, index, w);
      try_transmit(c);
      return;
    case BYP:
    case BYPCR:
      (base == BYP ? ch.byp : ch.bypcr) = w;
      m_.unmodelled(c, kBypass, "the bypass path (BYP, BYPCR) is");
      return;
    case TBCTR:
    case RBCTR:
      // The control word is stored first because check_features() tests the stored value. A
      // receive FIFO change cannot supply a word to send, so TBCTR alone leads to try_transmit().
      buf_.write_control(c, base == TBCTR, w);
      check_features(c);
      m_.ctx.state_changed();
      if (base == TBCTR) try_transmit(c);
      return;
    case TRBSCR: buf_.write_clear(c, w); return;
    case IN:
      // The index travels above the 16 data bits: 0x55 written to IN[3] is pushed as 0x00030055. A
      // push that returns false starts nothing.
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

void Registers::write_kscfg(int c, uint32_t v) {
  Channel& ch = m_.ch(c);
  const bool was = m_.enabled(c);
  uint32_t k = ch.kscfg;
  // Each field changes only when its permit bit is 1 in the same write. Writing 3 enables the
  // module, 2 disables it, and 1 leaves MODEN as it was.
  if (KSCFG_BPMODEN.on(v)) k = KSCFG_MODEN.put(k, KSCFG_MODEN.get(v));
  if (KSCFG_BPNOM.on(v)) k = KSCFG_NOMCFG.put(k, KSCFG_NOMCFG.get(v));
  if (KSCFG_BPSUM.on(v)) k = KSCFG_SUMCFG.put(k, KSCFG_SUMCFG.get(v));
  ch.kscfg = k;
  if (was && !m_.enabled(c)) abort(c);
  // A word may have been waiting since before the module was enabled. Writing 3 to an already
  // enabled module does not get here and disturbs no frame.
  if (!was && m_.enabled(c)) {
    m_.ctx.state_changed();
    try_transmit(c);
  }
}

void Registers::write_dxcr(int c, uint32_t index, uint32_t w) {
  Channel& ch = m_.ch(c);
  ch.dxcr[index] = w;
  // The other stages are stored with no further action; stage 0 feeds the receiver.
  if (index != 0) return;
  // Selection or polarity may have changed, so the waveform is fetched anew before the receiver
  // listens to it.
  ch.rx_in = m_.dx_wave(c);
  uart_.rx_listen(c);
  check_features(c);
}

void Registers::write_ccr(int c, uint32_t w) {
  // Taken before CCR is overwritten, to tell a mode change from other edits: a new parity setting
  // in the same mode does not abort the frame under way.
  const uint32_t old_mode = m_.mode(c);
  m_.ch(c).ccr = w;
  if (m_.mode(c) != old_mode) abort(c);
  configured(c);
  try_transmit(c);
}

void Registers::configured(int c) {
  check_features(c);
  m_.update();
}

void Registers::try_transmit(int c) {
  if (m_.mode(c) == kModeSpi) {
    spi_.transmit(c);
    return;
  }
  // Every mode other than SPI arrives here, idle included.
  uart_.transmit(c);
}

void Registers::abort(int c) {
  Channel& ch = m_.ch(c);
  // Cancel before the structs are overwritten, since they hold the handles. Registers, latched
  // flags and FIFOs are left as they are.
  m_.ctx.events.cancel(ch.utx.ev);
  m_.ctx.events.cancel(ch.urx.ev);
  m_.ctx.events.cancel(ch.spi.ev);
  ch.utx = UartTx{};
  ch.urx = UartRx{};
  ch.spi = SpiFrame{};
  // Returns DOUT to its passive level, which must happen before m_.update() shows the outputs.
  ch.dout_shift = false;
  ch.rx_in = m_.dx_wave(c);
  m_.update();
  m_.ctx.state_changed();
}

// Reports the features a register write has just turned on that this model
// does not have.
void Registers::check_features(int c) {
  // Tests the stored registers rather than the value being written, so a bad combination spread
  // over two registers, such as SP and DCTQ, is found whichever is written last.
  const Channel& ch = m_.ch(c);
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
    // SP counts quanta from 0 and DCTQ is the last one's number: with DCTQ 7 a bit has quanta 0 to
    // 7, so SP 7 passes and SP 8 is reported.
    if (PCR_SP.get(ch.pcr) > BRG_DCTQ.get(ch.brg))
      m_.unmodelled(c, kSamplePoint, "a sample point beyond the bit's last quantum is");
  }
  // PCR's enable bits depend on the protocol view, so each view is tested in its own mode only.
  const bool ien = CCR_IEN.on(ch.ccr) || TBCTR_IEN.on(ch.tbctr) || RBCTR_IEN.on(ch.rbctr) ||
                   (m == kModeUart && PCR_ASC_IEN.on(ch.pcr)) || (m == kModeSpi && PCR_SSC_IEN.on(ch.pcr));
  if (ien) m_.unmodelled(c, kInterrupts, "interrupt (service request) output is");
  // While the channel is disabled or in another mode, the DX0 selection is not judged.
  if (m_.enabled(c) && (m == kModeUart || m == kModeSpi)) {
    int port = 0, pin = 0;
    if (!dx0_pin(c, DXCR_DSEL.get(ch.dxcr[0]), port, pin))
      m_.unmodelled(c, kDx0Unconnected, "a DX0 input other than the board's receive line is");
  }
}

void Registers::report_word(int c, uint32_t off, const char* what) {
  // One bit per word over both channels: channel 1 at 0x00C is (0x200 + 0x00C) / 4 = 131. reset()
  // clears the bits with the rest of the state, so a word can be reported again afterwards.
  const size_t w = (static_cast<uint32_t>(c) * kChannelStride + off) / 4;
  if (m_.s.words_reported.test(w)) return;
  m_.s.words_reported.set(w);
  m_.ctx.guest_error("USIC0 %s: %s", reg_name(c, off).c_str(), what);
}

std::string Registers::reg_name(int c, uint32_t off) {
  unsigned index = 0;
  char buf[48];
  // The identification belongs to the module's table, not the channel's, so it is named here
  // before the lookup.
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

}  // namespace sim::usic
