// The board's memory map: the look-ups made at run time.
#include "board/memory_map.h"

namespace sim::memory_map {

std::string register_name(uint32_t address) { return regs::name_at(kBlocks, address); }

}  // namespace sim::memory_map
