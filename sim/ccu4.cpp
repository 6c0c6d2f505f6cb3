/*
 * Placeholder device: reads answer 0, writes and resets do nothing.
 */
#include "ccu4.h"

namespace sim {

Ccu4::Ccu4(Context& ctx) : ctx_(ctx) {}
uint32_t Ccu4::read(uint32_t, unsigned) { return 0; }
void Ccu4::write(uint32_t, uint32_t, unsigned) {}
void Ccu4::reset() {}

}  // namespace sim
