// The register blocks of the board, in address order: the microcontroller's
// peripherals and the core's system control space, each with its register
// table.  The board names peripheral accesses from it, and the SVD
// description of the chip is written from it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/regs.h"

namespace sim {

std::span<const regs::BlockInfo> board_blocks();

// "USIC0_CH1.TBUF[0]" for an address; empty when no register is there.
std::string board_register_name(uint32_t address);

}  // namespace sim
