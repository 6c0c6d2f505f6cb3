// System control unit model; see scu.h for what is modelled and the choices made.
#include "chip/scu.h"

namespace sim {

using regs::lane_mask;

// Publishes the reset clocks and gate mask. No settling is started, so the settle flag reads 0
// from power-on.
Scu::Scu(Context& ctx) : ctx_(ctx) { update(); }

uint32_t Scu::mclk_for(uint32_t clkcr) {
  const uint32_t idiv = (clkcr & kClkcrIdiv) >> 8;
  const uint32_t fdiv = clkcr & kClkcrFdiv;
  // Besides giving the undivided clock, this keeps the division below from dividing by zero when
  // FDIV is 0 too.
  if (idiv == 0) return 32'000'000;
  // The constant just fits 32 bits. The reset value has IDIV 4 and FDIV 0: 4,096,000,000 / 1024 is
  // 4,000,000, doubled to 8 MHz. Dividing before doubling matters: IDIV 1 with FDIV 128 gives
  // 21,333,332, not 21,333,333.
  return (4'096'000'000u / (idiv * 256 + fdiv)) * 2;
}

void Scu::update() {
  const uint32_t mclk = mclk_for(s_.clkcr);
  const uint32_t pclk = (s_.clkcr & kClkcrPclkSel) ? 2 * mclk : mclk;
  ctx_.set_clocks(mclk, pclk);
  ctx_.set_gated_mask(s_.cgatstat0);
  ctx_.state_changed();
}

void Scu::start_settling() {
  // Counted in cycles of the clock now in effect (update() has run).
  s_.settle_until = ctx_.now() + cycles_to_time(kSettleCycles, ctx_.mclk_hz());
  // Only one settling event may be pending; an older one would announce the end too early. Id 0
  // means none.
  if (s_.settle_event) ctx_.events.cancel(s_.settle_event);
  // Tag 0 is the kind event_action() recognises, which lets it supply the same action for this
  // event again.
  s_.settle_event = ctx_.events.schedule(
      s_.settle_until, [this] { settled(); }, event_tag(0));
}

// The flag itself is computed from the time in read_word(). This event only announces the change,
// for code waiting on it.
void Scu::settled() {
  s_.settle_event = 0;
  ctx_.state_changed();  // CLKCR bit 30 now reads 0
}

bool Scu::check_unlocked(const char* reg, uint32_t value) {
  if (!s_.locked) return true;
  ctx_.guest_error("SCU: write of 0x%08X to %s ignored, protected registers locked", value, reg);
  return false;
}

uint32_t Scu::stored_word(uint32_t offset) const {
  switch (offset) {
    case Reg::CLKCR: return s_.clkcr;
    case Reg::PWRSVCR: return s_.pwrsvcr;
    case Reg::OSCCSR: return s_.osccsr;
    default: return 0;  // PASSWD and the set/clear registers act on the bits written
  }
}

uint32_t Scu::read(uint32_t offset, unsigned size) {
  const uint32_t word = read_word(offset & ~3u, true);
  return (word & lane_mask(offset, size)) >> (8 * (offset & 3));
}

uint32_t Scu::peek(uint32_t offset, unsigned size) {
  const uint32_t word = read_word(offset & ~3u, false);
  return (word & lane_mask(offset, size)) >> (8 * (offset & 3));
}

void Scu::write(uint32_t offset, uint32_t value, unsigned size) {
  const uint32_t base = offset & ~3u;
  const uint32_t mask = lane_mask(offset, size);
  // A byte write of 2 at +0x301 changes IDIV alone: 0x3FF00400 becomes 0x3FF00200, which is 16
  // MHz.
  const uint32_t word = (stored_word(base) & ~mask) | ((value << (8 * (offset & 3))) & mask);
  write_word(base, word);
}

uint32_t Scu::read_word(uint32_t offset, bool effects) {
  switch (offset) {
    case Reg::PASSWD: return s_.locked ? kPasswdProtected : 0;
    // The settle flag is added on reading and never stored, and the strict comparison makes it 0
    // exactly at settle_until.
    case Reg::CLKCR: return s_.clkcr | (ctx_.now() < s_.settle_until ? kClkcrSettle : 0);
    case Reg::PWRSVCR: return s_.pwrsvcr;
    case Reg::CGATSTAT0: return s_.cgatstat0;
    case Reg::CGATSET0: return 0;
    case Reg::CGATCLR0: return 0;
    case Reg::OSCCSR: return s_.osccsr;
    default:
      if (effects && !s_.reported[offset / 4]) {
        s_.reported.set(offset / 4);
        ctx_.guest_error("SCU: read of unimplemented word +0x%03X", offset);
      }
      return 0;
  }
}

void Scu::write_word(uint32_t offset, uint32_t value) {
  switch (offset) {
    case Reg::PASSWD:
      // The mask drops the status bit, so 0xC4 unlocks just as 0xC0 does.
      switch (value & kPasswdCode) {
        case kUnlockCode: s_.locked = false; break;
        case kLockCode: s_.locked = true; break;
        default: ctx_.guest_error("SCU: unknown PASSWD code 0x%02X ignored", value); break;
      }
      ctx_.state_changed();
      return;
    case Reg::CLKCR:
      if (!check_unlocked("CLKCR", value)) return;
      s_.clkcr = value & ~kClkcrSettle;
      // The order matters: start_settling() counts cycles of the clock that update() has just
      // published.
      update();
      start_settling();
      return;
    case Reg::PWRSVCR: s_.pwrsvcr = value; return;
    case Reg::CGATSTAT0: ctx_.guest_error("SCU: write of 0x%08X to read-only CGATSTAT0 ignored", value); return;
    case Reg::CGATSET0:
      if (!check_unlocked("CGATSET0", value)) return;
      s_.cgatstat0 |= value & kGateBits;
      update();
      return;
    case Reg::CGATCLR0:
      if (!check_unlocked("CGATCLR0", value)) return;
      s_.cgatstat0 &= ~(value & kGateBits);
      update();
      // This tests the raw value, so a write with only unimplemented gate bits also starts
      // settling. Gating a clock through CGATSET0 does not.
      if (value != 0) start_settling();
      return;
    case Reg::OSCCSR: s_.osccsr = value; return;
    default:
      if (!s_.reported[offset / 4]) {
        s_.reported.set(offset / 4);
        ctx_.guest_error("SCU: write of 0x%08X to unimplemented word +0x%03X ignored", value, offset);
      }
      return;
  }
}

void Scu::reset() {
  // The event must be cancelled before the state is replaced, since its id is lost with it. The
  // new state is locked, with all modelled clocks gated.
  if (s_.settle_event) ctx_.events.cancel(s_.settle_event);
  s_ = State{};
  update();
}

}  // namespace sim
