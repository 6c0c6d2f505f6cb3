/*
 * Answers reads of the block with 0 and ignores writes.
 */
#include "scu.h"

namespace sim {

Scu::Scu(Context& ctx) : ctx_(ctx) {}
uint32_t Scu::read(uint32_t, unsigned) { return 0; }
void Scu::write(uint32_t, uint32_t, unsigned) {}
void Scu::reset() {}

}  // namespace sim
