// CCU40: capture/compare unit with four timer slices.
// (Stub header: full model follows.)
#pragma once

#include <cstdint>

#include "device.h"

namespace sim {

class Ccu4 : public MmioDevice {
 public:
  explicit Ccu4(Context& ctx);
  const char* name() const override { return "CCU40"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

 private:
  Context& ctx_;
};

}  // namespace sim
