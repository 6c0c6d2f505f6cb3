// The core registers as Unicorn keeps them (r0-r15, xPSR, PRIMASK,
// CONTROL, MSP and PSP), as the core's parts read and write them: plainly,
// without bringing a replay up to date or forgetting a watched loop, which
// the core's own accessors do for the host.  Not a part: a view of the
// engine the core owns.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

namespace sim {

// Unicorn's id of core register r0-r15.
constexpr int uc_reg_id(int r) {
  return r >= 0 && r <= 12 ? UC_ARM_REG_R0 + r : r == 13 ? UC_ARM_REG_SP : r == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
}

constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrFlags = 0xF0000000;
constexpr uint32_t kControlSpsel = 1u << 1;

class Registers {
 public:
  explicit Registers(uc_engine* uc) : uc_(uc) {}

  uint32_t read(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void write(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }
  // `n` registers by id at once (cheaper than one by one).
  void read(const int* ids, uint32_t* values, int n) const {
    void* ptrs[16];
    for (int i = 0; i < n; ++i) ptrs[i] = &values[i];
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, n);
  }

  uint32_t reg(int r) const { return read(uc_reg_id(r)); }
  // A write of r15 keeps EPSR.T (Unicorn takes it from bit 0 of the value).
  void put(int r, uint32_t value) {
    if (r == 15) value = (value & ~1u) | (thumb() ? 1u : 0u);
    write(uc_reg_id(r), value);
  }
  uint32_t xpsr() const { return read(UC_ARM_REG_XPSR); }
  bool thumb() const { return (xpsr() & kXpsrThumb) != 0; }  // EPSR.T
  uint32_t primask() const { return read(UC_ARM_REG_PRIMASK) & 1u; }

 private:
  uc_engine* uc_;
};

}  // namespace sim
