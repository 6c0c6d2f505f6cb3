// The core's snapshot in bytes: the registers read out of Unicorn's saved
// context by name and written into a fresh one on the way back, every
// other part's share in its byte form (base/byte_form.h).
#include <atomic>

#include "arch/core_m0.h"

namespace sim {

namespace {

// CONTROL before MSP and PSP: writing it picks the stack SP is, and the
// two after it fill both whichever it picked.
constexpr int kContextRegs[] = {UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4,      UC_ARM_REG_R5,      UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12,     UC_ARM_REG_LR,      UC_ARM_REG_PC,  UC_ARM_REG_XPSR,
                                UC_ARM_REG_PRIMASK, UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP};

// Flash versions of snapshots read from bytes: never one the block cache
// has counted to, so that a restore decodes the flash afresh.
std::atomic<uint64_t> read_flash_versions{uint64_t{1} << 62};

}  // namespace

void CoreM0::write_snapshot(const Snapshot& x, ByteWriter& w) const {
  std::array<uint32_t, std::size(kContextRegs)> regs{};
  for (size_t i = 0; i < regs.size(); ++i) uc_context_reg_read(x.regs.get(), kContextRegs[i], &regs[i]);
  // (serial and flash_version name things of this process only: zeros.)
  w(x, uint64_t{0}, regs, x.bus, uint64_t{0}, x.clock, x.exceptions, x.idle, x.last_block, x.debug, x.mid_block,
    x.natural_block);
}

bool CoreM0::read_snapshot(ByteReader& r, Snapshot* x) const {
  std::array<uint32_t, std::size(kContextRegs)> regs{};
  Snapshot s;
  uint64_t unused = 0;
  r(s, unused, regs, s.bus, unused, s.clock, s.exceptions, s.idle, s.last_block, s.debug, s.mid_block, s.natural_block);
  if (r.failed()) return false;
  if (s.bus.ram.size() != kRamSize || s.bus.flash.size() != kFlashSize)
    return r.fail("memory of " + std::to_string(s.bus.ram.size()) + " bytes of RAM and " +
                  std::to_string(s.bus.flash.size()) + " of flash, not this board's");
  // The registers go into the engine and its context is saved with them
  // (Unicorn writes the special registers of a context only there); the
  // engine is put back as it was.
  uc_context* ctx = nullptr;
  uc_context* was = nullptr;
  const auto free_both = [&] {
    if (ctx) uc_context_free(ctx);
    if (was) uc_context_free(was);
  };
  if (uc_context_alloc(uc_, &ctx) != UC_ERR_OK || uc_context_alloc(uc_, &was) != UC_ERR_OK ||
      uc_context_save(uc_, was) != UC_ERR_OK) {
    free_both();
    return r.fail("unicorn cannot make a CPU context");
  }
  for (size_t i = 0; i < regs.size(); ++i) uc_reg_write(uc_, kContextRegs[i], &regs[i]);
  const bool saved = uc_context_save(uc_, ctx) == UC_ERR_OK;
  uc_context_restore(uc_, was);
  uc_context_free(was);
  was = nullptr;
  if (!saved) {
    free_both();
    return r.fail("unicorn cannot make a CPU context");
  }
  s.regs.reset(ctx);
  static std::atomic<uint64_t> serials{uint64_t{1} << 62};
  s.serial = ++serials;
  s.flash_version = ++read_flash_versions;
  *x = std::move(s);
  return true;
}

}  // namespace sim
