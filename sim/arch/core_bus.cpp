// The core's bus and memory map; see core_bus.h.
#include "arch/core_bus.h"

#include <cstring>

namespace sim {

// Routes the core's memory-mapped accesses to the system control space or to a mapped register
// block, and keeps the flash and RAM arrays. dispatch() performs an access with its effects, while
// peek() and the two read queries pick their target the same way without performing it. Blocks
// have to be mapped before accesses can reach them.
CoreBus::CoreBus(Context& ctx, SystemControl& sc)
    : ctx_(ctx), sc_(sc), flash_(kFlashSize, 0xFF), ram_(kRamSize, 0xA5) {}

uint32_t CoreBus::flash_word(uint32_t address) const {
  uint32_t v = 0;
  // All four bytes must lie in flash, else the result is 0: at 0x1000FFFE the offset 0xFFFE plus 4
  // passes 0x10000, so host_ptr() gives nullptr.
  if (const uint8_t* p = host_ptr(address, 4); p && in_flash(address)) std::memcpy(&v, p, 4);
  return v;
}

void CoreBus::map_device(uint32_t base, uint32_t size, MmioDevice* device) {
  regions_.push_back(Region{base, size, device});
  last_region_ = nullptr;  // the list may have moved
}

// The register block (not the system control space) that holds `address`.
const CoreBus::Region* CoreBus::region_at(uint32_t address) const {
  // The subtraction is unsigned, so an address below the base wraps to a huge offset and one
  // comparison checks both ends.
  if (last_region_ && address - last_region_->base < last_region_->size) return last_region_;  // the same block again
  for (const Region& r : regions_)
    if (address - r.base < r.size) return last_region_ = &r;
  return nullptr;
}

CoreBus::Result CoreBus::dispatch(uint32_t address, unsigned size, bool write, uint32_t value) {
  Result r;
  // (With the memory hook, unaligned accesses of the core never get here:
  // Unicorn would split them into aligned pieces.  Host accesses can.)
  if (address & (size - 1)) {
    // Tested before the address is routed, so a misaligned halfword in the system control space is
    // refused as Unaligned, not ScsWidth.
    r.refused = Refusal::Unaligned;
    r.cause = "unaligned access";
    return r;
  }
  if (in_scs(address)) {
    const uint32_t off = address - kScsBase;
    if (size != 4) {
      r.refused = Refusal::ScsWidth;
      r.cause = scs::is_priority_register(off & ~3u) ? "priority register byte access" : "system register byte access";
      return r;
    }
    if (write) {
      sc_.write(off, value, 4);
      r.scs_written = true;
    } else {
      r.value = sc_.read(off, 4);
    }
    return r;
  }
  if (const Region* reg = region_at(address)) {
    if (write)
      reg->device->write(address - reg->base, value, size);
    else
      r.value = reg->device->read(address - reg->base, size);
    return r;
  }
  // Reads and writes share one entry per word: after a read of 0x40000001, a write to 0x40000002
  // is silent.
  if (history_.reported_words.insert(address & ~3u).second)
    ctx_.guest_error("bus: %s of unassigned address 0x%08X (reads 0, writes ignored; reported once)",
                     write ? "write" : "read", address);
  return r;
}

uint32_t CoreBus::peek(uint32_t address, unsigned size) {
  if (in_scs(address)) return sc_.peek(address - kScsBase, size);
  const Region* r = region_at(address);
  return r ? r->device->peek(address - r->base, size) : 0;
}

bool CoreBus::read_is_pure(uint32_t address) const {
  if (in_scs(address)) return false;
  const Region* r = region_at(address);
  // An unassigned address counts as impure, since dispatch() may report it.
  return r && r->device->read_is_pure(address - r->base);
}

bool CoreBus::read_changes_alone(uint32_t address) const {
  if (in_scs(address)) return false;
  const Region* r = region_at(address);
  return r && r->device->read_changes_alone(address - r->base);
}

void CoreBus::record_on(Time at, uint32_t pc, uint32_t address, uint32_t shown, unsigned size, bool write) {
  if (log_on_) history_.log.push_back(MmioAccess{at, pc, address, shown, static_cast<uint8_t>(size), write});
  if (ctx_.trace.enabled(TraceCat::Mmio))
    ctx_.trace.emit(TraceCat::Mmio, at, "%s%u %s %s 0x%08X (pc %s)", write ? "wr" : "rd", size,
                    ctx_.trace.register_name(address).c_str(), write ? "=" : "->", shown,
                    ctx_.trace.code_address(pc).c_str());
}

void CoreBus::restore(const Snapshot& x, bool flash) {
  // Copies in place, so pointers from ram() stay valid.
  std::memcpy(ram_.data(), x.ram.data(), kRamSize);
  if (flash) std::memcpy(flash_.data(), x.flash.data(), kFlashSize);
  history_ = x.history;
}

// Mapped blocks and the log switch stay as they are.
void CoreBus::reset() { history_ = History{}; }

}  // namespace sim
