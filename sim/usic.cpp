/*
 * Reads give 0; writes and resets have no effect.
 */
#include "usic.h"

namespace sim {

Usic0::Usic0(Context& ctx) : ctx_(ctx) {}
uint32_t Usic0::read(uint32_t, unsigned) { return 0; }
void Usic0::write(uint32_t, uint32_t, unsigned) {}
void Usic0::reset() {}

}  // namespace sim
