// The CMSIS-SVD description of the chip's peripherals, written from the
// register tables of the models, placed by the board's memory map
// (board/memory_map.h): every block the board maps,
// every register the models implement, with its reset value, access and
// fields, and every device interrupt with the block of its source, so that a debugger's peripheral view shows the simulated board
// as the models see it.  bridgeterm-svd (sim/svd/) writes it to a file.
#pragma once

#include <span>
#include <string>

#include "base/regs.h"

namespace sim {

std::string svd_description(std::span<const regs::BlockInfo> blocks,
                            std::span<const regs::InterruptInfo> interrupts = {});
std::string svd_description();  // of the board's blocks and interrupts

}  // namespace sim
