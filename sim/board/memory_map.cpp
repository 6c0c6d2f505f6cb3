// The board's memory map: the look-ups made at run time.
#include "board/memory_map.h"

namespace sim::memory_map {

const Unit* unit_at(uint32_t address) {
  for (const Unit& u : kUnits)
    if (address - u.base < u.size) return &u;
  return nullptr;
}

std::string register_name(uint32_t address) { return regs::name_at(kBlocks, address); }

}  // namespace sim::memory_map
