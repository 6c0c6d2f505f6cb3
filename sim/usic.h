// USIC0: the universal serial interface, channels 0 and 1.
// (Stub header: full model follows.)
#pragma once

#include <cstdint>

#include "device.h"

namespace sim {

class Usic0 : public MmioDevice {
 public:
  explicit Usic0(Context& ctx);
  const char* name() const override { return "USIC0"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

 private:
  Context& ctx_;
};

}  // namespace sim
