// CCU40 model; see ccu4.h for what is modelled and the choices made.
#include "chip/ccu4.h"

namespace sim {

namespace {

using regs::lane_mask;

// Bits of the slice registers that a write stores.
consteval uint32_t writable(std::string_view name) { return regs::reg(ccu4::kSliceRegs, name).writable(); }

// Timer control (TC) functions that the model does not implement, each with
// the text of its report.  Any other TC bit is reported as a whole.
struct TcFeature {
  // Also the key under which report() remembers that the feature was reported, so the masks must
  // not overlap each other or the kRep bits.
  uint32_t mask;
  const char* what;
};
constexpr TcFeature kTcFeatures[] = {
    {1u << 0, "centre-aligned counting (TC bit 0)"},        {1u << 1, "single-shot mode (TC bit 1)"},
    {1u << 2, "timer clear on shadow transfer (TC bit 2)"}, {3u << 13, "dithering (TC bits 14:13)"},
    {1u << 16, "floating prescaler (TC bit 16)"},           {1u << 25, "multi-channel mode (TC bit 25)"},
};
constexpr uint32_t kTcNamed = regs::fields_mask(ccu4::kSliceRegs, "TC");
// Bits of SliceState::reported.
constexpr uint32_t kRepTcOther = 1u << 8;
constexpr uint32_t kRepCmc = 1u << 9;
constexpr uint32_t kRepInte = 1u << 10;

constexpr uint32_t kGctrlBits = regs::writable(ccu4::kModuleRegs, "GCTRL");               // the multi-channel action
constexpr uint32_t kGcssStatusBits = regs::row_mask(ccu4::kModuleRegs, "GCSS", "STS%u");  // slice status set

const char* slice_name(int k) {
  static const char* const kNames[Ccu4::kSlices] = {"PWM1", "CC41", "PWM2", "CC43"};
  return kNames[k];
}

}  // namespace

// On a clock change, each counting slice whose rate differs is taken up to now at its old rate and
// goes on at the new one. hold() works with the stored base_pclk and resume() replaces it, so the
// order matters. A slice already based on the new rate is skipped, as re-basing would drop its
// part-elapsed tick.
Ccu4::Ccu4(Context& ctx) : ctx_(ctx) {
  ctx_.on_clock_change([this] {
    for (int k = 0; k < kSlices; ++k) {
      if (!s_.slice[k].counting || s_.slice[k].base_pclk == ctx_.pclk_hz()) continue;
      hold(k);
      resume(k);
    }
  });
  for (int k = 0; k < kSlices; ++k) update(k);
}

// --- timing ---------------------------------------------------------------

Time Ccu4::ticks_to_time(const SliceState& s, uint64_t ticks) const {
  // A tick lasts 2^prescaler clocks: 3 ticks at prescaler 2 are 12 clocks.
  return cycles_to_time(ticks << s.prescaler, s.base_pclk);
}

// Timer ticks from the count base to `t`: the number of whole prescaled
// clock periods, consistent with ticks_to_time().
uint64_t Ccu4::ticks_until(const SliceState& s, Time t) const {
  if (t <= s.base_time || s.base_pclk == 0) return 0;
  const Time d = t - s.base_time;
  // The product needs 128 bits: one second is 10^12 ps, and times 64 MHz that is 6.4e19, more than
  // 64 bits hold.
  uint64_t c = static_cast<uint64_t>(static_cast<unsigned __int128>(d) * s.base_pclk / kPicosPerSecond);
  // The division and cycles_to_time() may round differently. Moving c by one where needed brings
  // the two into line, so an event scheduled for a tick finds that tick counted.
  if (cycles_to_time(c + 1, s.base_pclk) <= d) ++c;
  if (c > 0 && cycles_to_time(c, s.base_pclk) > d) --c;
  return c >> s.prescaler;
}

// Derives the count from the base instead of stepping it. With pr 99 and a base of 90, 25 ticks
// later the count is 115 % 100 = 15.
uint32_t Ccu4::count_at(const SliceState& s, Time t) const {
  if (!s.counting) return s.base_count;
  const uint64_t n = ticks_until(s, t);
  const uint64_t period = s.pr + 1;
  if (s.base_count <= s.pr) return static_cast<uint32_t>((s.base_count + n) % period);
  // A base above pr has missed the period match and runs on to kCount before wrapping; only then
  // does the period apply. From kCount - 4 with pr 99, 3 ticks give kCount - 1 and 12 ticks give
  // 7.
  const uint64_t to_overflow = kCount + 1 - s.base_count;
  if (n < to_overflow) return static_cast<uint32_t>(s.base_count + n);
  return static_cast<uint32_t>((n - to_overflow) % period);
}

uint32_t Ccu4::count(int k) const { return count_at(s_.slice[k], ctx_.now()); }

// First half of a change to a slice's timing: fixes the count reached under the old settings as
// the new base. The caller then changes fields and calls resume(). Changing the run bit,
// prescaler, period or clock without it would reinterpret the time already elapsed. A tick in
// progress starts over.
void Ccu4::hold(int k) {
  SliceState& s = s_.slice[k];
  if (s.counting) {
    s.base_count = count_at(s, ctx_.now());
    // Remembers the compare result at the stop; update() keeps the output there while the slice
    // stands still, whatever cr becomes.
    s.active = s.base_count >= s.cr;
  }
  s.base_time = ctx_.now();
}

void Ccu4::resume(int k) {
  SliceState& s = s_.slice[k];
  // Counting needs the slice's run bit, the common prescaler, no idle bit for the slice and a live
  // clock; run alone may be set while the count stands.
  s.counting = s.run && s_.prescaler_run && !((s_.idle >> k) & 1u) && ctx_.pclk_hz() != 0;
  s.base_time = ctx_.now();
  s.base_pclk = ctx_.pclk_hz();
  trace_pwm(k);  // the pwm line first, then what the new output causes
  update(k);
}

// Carries out the shadow transfers `bits` (slice-local: period/compare,
// dither, prescaler) with the count base at now.
void Ccu4::transfer(int k, uint32_t bits) {
  SliceState& s = s_.slice[k];
  if (bits & kShadowPeriod) {
    s.pr = s.prs;
    s.cr = s.crs;
  }
  if (bits & kShadowDither) s.dit = s.dits;
  if (bits & kShadowPrescaler) s.prescaler = s.psc;
  // Marks the requests as done. Each slice has four bits in gcst, so bits 0x1 of slice 2 are 0x100
  // there.
  s_.gcst &= ~(bits << (4 * k));
  ctx_.state_changed();
}

// The count wraps to 0: the end of a period, where pending shadow transfers
// take effect.
void Ccu4::on_wrap(int k) {
  // The event has fired, so its id is dropped first; update() would otherwise cancel it.
  s_.wrap_event[k] = 0;
  SliceState& s = s_.slice[k];
  // The new period is based exactly at the wrap, before the transfer, so values loaded there hold
  // from count 0.
  s.base_time = ctx_.now();
  s.base_count = 0;
  const uint32_t pending = (s_.gcst >> (4 * k)) & 0x7;
  if (pending) transfer(k, pending);
  trace_pwm(k);
  update(k);
}

// Derives the output waveform and the next wrap event from the base, so it has to run after a
// change of base, period, compare, prescaler, passive level or pending request.
void Ccu4::update(int k) {
  SliceState& s = s_.slice[k];
  const bool psl = s.psl & 1u;
  Waveform w;
  if (!s.counting) {
    w = Waveform::constant(s.active != psl);
  } else if (s.base_count > s.pr) {
    w = Waveform::constant((s.base_count >= s.cr) != psl);  // running on to the overflow
  } else if (s.cr == 0) {
    w = Waveform::constant(!psl);  // active throughout
  } else if (s.cr > s.pr) {
    w = Waveform::constant(psl);  // compare never reached
  } else {
    // Passive level low: high from the compare match to the period end.
    // Passive level high: high from the period start to the compare match.
    const uint32_t period = s.pr + 1;
    // With pr 99 and cr 30, passive low rises at 30 for 70 ticks, passive high at 0 for 30. From a
    // base of 40 the next rise is 90 ticks away (100 - 40 + 30) or 60.
    const uint32_t edge = psl ? 0 : s.cr;
    const uint32_t high = psl ? s.cr : period - s.cr;
    const uint32_t to_edge = s.base_count <= edge ? edge - s.base_count : period - s.base_count + edge;
    w = Waveform::pulses(s.base_time + ticks_to_time(s, to_edge), ticks_to_time(s, period), ticks_to_time(s, high));
  }
  ctx_.wiring.set_signal(static_cast<Signal>(static_cast<int>(Signal::CCU40_OUT0) + k), w, ctx_.now());

  // At most one wrap event per slice: the old one was computed from settings that may no longer
  // hold.
  if (s_.wrap_event[k]) ctx_.events.cancel(s_.wrap_event[k]);
  s_.wrap_event[k] = 0;
  const bool pending = (s_.gcst >> (4 * k)) & 0x7;
  // A wrap matters only if a transfer waits for it or the count runs on above pr. Otherwise the
  // waveform repeats by itself and no event is needed.
  if (s.counting && (pending || s.base_count > s.pr)) {
    // The next wrap after now: the first from the base, or a later one.
    const uint64_t first = s.base_count <= s.pr ? s.pr + 1 - s.base_count : kCount + 1 - s.base_count;
    const uint64_t period = s.pr + 1;
    const uint64_t elapsed = ticks_until(s, ctx_.now());
    // The base can lie several periods back, for instance when GCSS requests a transfer without
    // re-basing. With pr 99, base 90 and 25 ticks elapsed, first is 10 and the wrap is at 10 + (15
    // / 100 + 1) * 100 = 110.
    const uint64_t to_wrap = elapsed < first ? first : first + ((elapsed - first) / period + 1) * period;
    s_.wrap_event[k] = ctx_.events.schedule(
        s.base_time + ticks_to_time(s, to_wrap), [this, k] { on_wrap(k); }, event_tag(0, k));
  }
}

void Ccu4::trace_pwm(int k) {
  SliceState& s = s_.slice[k];
  if (!s.counting) {
    // Forgets the last line, so a restart with the same settings is traced again.
    s.traced = ~0ull;
    return;
  }
  // Packs what the line depends on, so a resume() that changed none of it writes nothing. pr
  // starts at bit 48, cr at 32, the prescaler at 28; the passive level is bit 27 and the clock
  // takes bits 26:0.
  const uint64_t key = (static_cast<uint64_t>(s.pr) << 48) | (static_cast<uint64_t>(s.cr) << 32) |
                       (static_cast<uint64_t>(s.prescaler) << 28) | (static_cast<uint64_t>(s.psl & 1u) << 27) |
                       (s.base_pclk & 0x07FFFFFFu);
  if (key == s.traced) return;
  s.traced = key;
  const double period = static_cast<double>(s.pr) + 1.0;
  // 64 MHz with prescaler 0 and pr 63999 gives 1000 Hz; cr 16000 then gives 75 % with passive low,
  // 25 % with passive high.
  const double hz = static_cast<double>(s.base_pclk) / static_cast<double>(1u << s.prescaler) / period;
  double duty;
  const bool psl = s.psl & 1u;
  if (s.cr == 0)
    duty = psl ? 0.0 : 100.0;
  else if (s.cr > s.pr)
    duty = psl ? 100.0 : 0.0;
  else
    duty = 100.0 * (psl ? s.cr : period - s.cr) / period;
  ctx_.trace.emit(TraceCat::Pwm, ctx_.now(), "%s %.2f Hz %.2f %%", slice_name(k), hz, duty);
}

// One message per slice and feature, until reset() clears the record.
void Ccu4::report(int k, uint32_t feature, const char* what) {
  SliceState& s = s_.slice[k];
  if (s.reported & feature) return;
  s.reported |= feature;
  ctx_.guest_error("CCU40: CC4%d %s not modelled", k, what);
}

// --- bus --------------------------------------------------------------------

uint32_t Ccu4::stored_word(uint32_t offset) const {
  // Supplies the bytes a narrow write leaves alone. Set and clear registers have to give 0 here,
  // or a byte write would also trigger the bits of the other bytes.
  if (offset < Reg::kSliceStride) return offset == Reg::GCTRL ? s_.gctrl : 0;
  const SliceState& s = s_.slice[offset / Reg::kSliceStride - 1];
  switch (offset % Reg::kSliceStride) {
    case Reg::INS: return s.ins;
    case Reg::CMC: return s.cmc;
    case Reg::TC: return s.tc;
    case Reg::PSL: return s.psl;
    case Reg::DITS: return s.dits;
    case Reg::PSC: return s.psc;
    case Reg::FPC: return s.fpc;
    case Reg::FPCS: return s.fpcs;
    case Reg::PRS: return s.prs;
    case Reg::CRS: return s.crs;
    case Reg::TIMER: return count_at(s, ctx_.now());
    case Reg::INTE: return s.inte;
    case Reg::SRS: return s.srs;
    default: return 0;  // set/clear registers and read-only words: lanes not written are 0
  }
}

uint32_t Ccu4::read(uint32_t offset, unsigned size) {
  const uint32_t word = read_word(offset & ~3u, true);
  return (word & lane_mask(offset, size)) >> (8 * (offset & 3));
}

uint32_t Ccu4::peek(uint32_t offset, unsigned size) {
  const uint32_t word = read_word(offset & ~3u, false);
  return (word & lane_mask(offset, size)) >> (8 * (offset & 3));
}

void Ccu4::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t base = offset & ~3u;
  const uint32_t mask = lane_mask(offset, size);
  // A write of byte 0x12 at offset +2 over the stored 0x0000FFFF is carried out as the word
  // 0x0012FFFF.
  const uint32_t word = (stored_word(base) & ~mask) | ((value << (8 * (offset & 3))) & mask);
  if (ctx_.gated(Gate::CCU40)) {
    ctx_.guest_error("CCU40: write of 0x%08X to +0x%03X ignored, module clock gated", word, base);
    return;
  }
  write_word(base, word);
}

// A running slice's count moves with no event.
bool Ccu4::read_changes_alone(uint32_t offset) const {
  const uint32_t word = offset & ~3u;
  if (word < Reg::kSliceStride || word >= Reg::kBlockSize || word % Reg::kSliceStride != Reg::TIMER) return false;
  return s_.slice[word / Reg::kSliceStride - 1].counting;
}

uint32_t Ccu4::read_word(uint32_t offset, bool effects) {
  if (offset < Reg::kSliceStride) return read_module(offset, effects);
  return read_slice(static_cast<int>(offset / Reg::kSliceStride) - 1, offset % Reg::kSliceStride, effects);
}

void Ccu4::write_word(uint32_t offset, uint32_t value) {
  if (offset < Reg::kSliceStride) return write_module(offset, value);
  write_slice(static_cast<int>(offset / Reg::kSliceStride) - 1, offset % Reg::kSliceStride, value);
}

uint32_t Ccu4::read_module(uint32_t offset, bool effects) {
  switch (offset) {
    case Reg::GCTRL: return s_.gctrl;
    case Reg::GSTAT: return s_.idle | (s_.prescaler_run ? kPrescalerRun : 0);
    case Reg::GIDLS: return 0;
    case Reg::GIDLC: return 0;
    case Reg::GCSS: return 0;
    case Reg::GCSC: return 0;
    case Reg::GCST: return s_.gcst;
    case Reg::MIDR: return kMidr;
    default:
      if (effects && !s_.reported[offset / 4]) {
        s_.reported.set(offset / 4);
        ctx_.guest_error("CCU40: read of unimplemented word +0x%03X", offset);
      }
      return 0;
  }
}

void Ccu4::write_module(uint32_t offset, uint32_t value) {
  switch (offset) {
    case Reg::GCTRL:
      s_.gctrl = value & kGctrlBits;
      if ((value & ~kGctrlBits) && !s_.reported[Reg::GCTRL / 4]) {
        s_.reported.set(Reg::GCTRL / 4);
        ctx_.guest_error("CCU40: GCTRL bits 0x%08X not modelled, ignored", value & ~kGctrlBits);
      }
      return;
    case Reg::GIDLS:
    case Reg::GIDLC: {
      // The prescaler bit affects every slice at once, so all are held before the flags change and
      // resumed after.
      for (int k = 0; k < kSlices; ++k) hold(k);
      const uint32_t slices = value & kGstatIdle;
      const bool run = (value & kPrescalerRun) != 0;
      if (offset == Reg::GIDLS) {  // GIDLS
        s_.idle |= slices;
        if (run) s_.prescaler_run = false;
      } else {  // GIDLC
        s_.idle &= ~slices;
        if (run) s_.prescaler_run = true;
      }
      for (int k = 0; k < kSlices; ++k) resume(k);
      ctx_.state_changed();
      return;
    }
    case Reg::GCSS: {
      if (value & kGcssStatusBits) {
        if (!s_.reported[Reg::GCSS / 4]) {
          s_.reported.set(Reg::GCSS / 4);
          ctx_.guest_error("CCU40: slice status bits of GCSS not modelled");
        }
      }
      for (int k = 0; k < kSlices; ++k) {
        const uint32_t bits = (value >> (4 * k)) & 0x7;
        if (!bits) continue;
        s_.gcst |= bits << (4 * k);
        // The test is on the run bit, not on counting: a slice that has run set but is idle keeps
        // its request pending.
        if (!s_.slice[k].run) {  // stopped: at once
          hold(k);
          transfer(k, (s_.gcst >> (4 * k)) & 0x7);
          resume(k);
        } else {
          update(k);  // pending until the period end
        }
      }
      ctx_.state_changed();
      return;
    }
    case Reg::GCSC:
      s_.gcst &= ~(value & kShadowAll);
      for (int k = 0; k < kSlices; ++k) update(k);
      ctx_.state_changed();
      return;
    case Reg::GSTAT:  // read-only
    case Reg::GCST:   // read-only
    case Reg::MIDR:   // read-only
      ctx_.guest_error("CCU40: write of 0x%08X to read-only register +0x%03X ignored", value, offset);
      return;
    default:
      if (!s_.reported[offset / 4]) {
        s_.reported.set(offset / 4);
        ctx_.guest_error("CCU40: write of 0x%08X to unimplemented word +0x%03X ignored", value, offset);
      }
      return;
  }
}

uint32_t Ccu4::read_slice(int k, uint32_t offset, bool effects) {
  SliceState& s = s_.slice[k];
  switch (offset) {
    case Reg::INS: return s.ins;
    case Reg::CMC: return s.cmc;
    case Reg::TCST: return s.run ? kTimerRun : 0;  // bit 1 (counting down) stays 0
    case Reg::TCSET: return 0;
    case Reg::TCCLR: return 0;
    case Reg::TC: return s.tc;
    case Reg::PSL: return s.psl;
    case Reg::DIT: return s.dit;
    case Reg::DITS: return s.dits;
    case Reg::PSC: return s.psc;
    case Reg::FPC: return s.fpc;
    case Reg::FPCS: return s.fpcs;
    case Reg::PR: return s.pr;
    case Reg::PRS: return s.prs;
    case Reg::CR: return s.cr;
    case Reg::CRS: return s.crs;
    case Reg::TIMER:
      if (effects && s.counting) ctx_.state_changed();  // moves without an event: a poll of it is never idle
      return count_at(s, ctx_.now());
    case Reg::CV0:
    case Reg::CV0 + 4:
    case Reg::CV0 + 8:
    case Reg::CV3: return 0;  // CV0..CV3: no capture
    case Reg::INTS: return s.ints;
    case Reg::INTE: return s.inte;
    case Reg::SRS: return s.srs;
    case Reg::SWS: return 0;
    case Reg::SWR: return 0;
    case Reg::ECRD0: return 0;
    case Reg::ECRD1: return 0;
    default: {
      const uint32_t abs = static_cast<uint32_t>(k + 1) * Reg::kSliceStride + offset;
      if (effects && !s_.reported[abs / 4]) {
        s_.reported.set(abs / 4);
        ctx_.guest_error("CCU40: read of unimplemented word +0x%03X", abs);
      }
      return 0;
    }
  }
}

void Ccu4::write_slice(int k, uint32_t offset, uint32_t value) {
  SliceState& s = s_.slice[k];
  switch (offset) {
    case Reg::INS: s.ins = value; return;
    case Reg::CMC:
      s.cmc = value & writable("CMC");
      if (value) report(k, kRepCmc, "external events and capture (CMC)");
      return;
    case Reg::TCSET:
      // Setting a run bit that is already set must not re-base the slice, which would restart the
      // tick in progress.
      if ((value & kTimerRun) && !s.run) {
        hold(k);
        s.run = true;
        resume(k);
        ctx_.state_changed();
      }
      return;
    case Reg::TCCLR:
      // Held before run goes off, so that the count and output level are those of the stop.
      hold(k);
      if (value & kTimerRun) {
        s.run = false;
        const uint32_t pending = (s_.gcst >> (4 * k)) & 0x7;
        // A stopped slice reaches no wrap, so what is pending is transferred now.
        if (pending) transfer(k, pending);
      }
      if (value & kTimerClear) s.base_count = 0;
      if (value & kDitherClear) s.dit = 0;
      resume(k);
      ctx_.state_changed();
      return;
    case Reg::TC:
      s.tc = value;
      for (const TcFeature& f : kTcFeatures)
        if (value & f.mask) report(k, f.mask, f.what);
      if (value & ~kTcNamed) report(k, kRepTcOther, "timer control functions (TC)");
      return;
    case Reg::PSL:
      hold(k);
      s.psl = value & writable("PSL");
      resume(k);
      return;
    case Reg::DITS: s.dits = value & writable("DITS"); return;
    case Reg::PSC:
      s.psc = value & writable("PSC");
      // A stopped slice takes the new prescaler at once; a running one needs a shadow transfer.
      if (!s.run) {
        hold(k);
        s.prescaler = s.psc;
        resume(k);
      }
      return;
    case Reg::FPC: s.fpc = value & writable("FPC"); return;
    case Reg::FPCS: s.fpcs = value & writable("FPCS"); return;
    // Held back until a transfer copies prs and crs to pr and cr, so the running period is not
    // disturbed.
    case Reg::PRS: s.prs = value & writable("PRS"); return;
    case Reg::CRS: s.crs = value & writable("CRS"); return;
    case Reg::TIMER:
      hold(k);
      s.base_count = value & kCount;
      resume(k);
      return;
    case Reg::INTE:
      s.inte = value & writable("INTE");
      if (s.inte) report(k, kRepInte, "interrupts (INTE)");
      return;
    case Reg::SRS: s.srs = value & writable("SRS"); return;
    case Reg::SWS: s.ints |= value & writable("SWS"); return;
    case Reg::SWR: s.ints &= ~(value & writable("SWR")); return;
    case Reg::TCST:  // read-only
    case Reg::DIT:   // read-only
    case Reg::PR:    // read-only
    case Reg::CR:    // read-only
    case Reg::CV0:   // read-only
    case Reg::CV0 + 4:
    case Reg::CV0 + 8:
    case Reg::CV3:
    case Reg::INTS:   // read-only
    case Reg::ECRD0:  // read-only
    case Reg::ECRD1:  // read-only
      ctx_.guest_error("CCU40: write of 0x%08X to read-only register CC4%d +0x%02X ignored", value, k, offset);
      return;
    default: {
      const uint32_t abs = static_cast<uint32_t>(k + 1) * Reg::kSliceStride + offset;
      if (!s_.reported[abs / 4]) {
        s_.reported.set(abs / 4);
        ctx_.guest_error("CCU40: write of 0x%08X to unimplemented word +0x%03X ignored", value, abs);
      }
      return;
    }
  }
}

void Ccu4::reset() {
  // Cancelled before s_ is replaced, which loses the ids; a leftover event would call on_wrap() on
  // a reset slice.
  for (auto id : s_.wrap_event)
    if (id) ctx_.events.cancel(id);
  s_ = State{};
  for (int k = 0; k < kSlices; ++k) update(k);
}

}  // namespace sim
