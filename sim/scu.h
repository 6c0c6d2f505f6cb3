// System control unit: clock control, register write protection, peripheral clock gating.
// (Stub header: full model follows.)
#pragma once

#include <cstdint>

#include "device.h"

namespace sim {

class Scu : public MmioDevice {
 public:
  explicit Scu(Context& ctx);
  const char* name() const override { return "SCU"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

 private:
  Context& ctx_;
};

}  // namespace sim
