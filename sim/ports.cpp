/*
 * Accepts accesses to the block: reads give 0, writes change nothing.
 */
#include "ports.h"

namespace sim {

Ports::Ports(Context& ctx) : ctx_(ctx) {}
uint32_t Ports::read(uint32_t, unsigned) { return 0; }
void Ports::write(uint32_t, uint32_t, unsigned) {}
void Ports::reset() {}

}  // namespace sim
