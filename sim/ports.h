// Ports 0-2: pin latches, modes and routing of alternate functions.
// (Stub header: full model follows.)
#pragma once

#include <cstdint>

#include "device.h"

namespace sim {

class Ports : public MmioDevice {
 public:
  explicit Ports(Context& ctx);
  const char* name() const override { return "PORTS"; }
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  void reset() override;

 private:
  Context& ctx_;
};

}  // namespace sim
