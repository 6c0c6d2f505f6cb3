// The board's register blocks, gathered from the models' tables.
#include "board/board_map.h"

#include <algorithm>
#include <array>

#include "arch/system_control_regs.h"
#include "chip/ccu4_regs.h"
#include "chip/ports_regs.h"
#include "chip/scu_regs.h"
#include "chip/usic/usic_regs.h"

namespace sim {

namespace {

// Joins tables of different lengths into one array: tables of 3 and 2 entries fill slots 0-2 and
// 3-4 of five.
template <size_t... N>
constexpr auto gather(const regs::BlockInfo (&... tables)[N]) {
  std::array<regs::BlockInfo, (N + ...)> all{};
  size_t i = 0;
  ((std::copy(std::begin(tables), std::end(tables), all.begin() + static_cast<std::ptrdiff_t>(i)), i += N), ...);
  // Callers are promised address order, so the order of gather()'s arguments doesn't matter.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
  return all;
}

// Built while compiling; a block table not listed here is missing from both functions below.
constexpr auto kAll = gather(scu::kBlocks, ports::kBlocks, usic::kBlocks, ccu4::kBlocks, scs::kBlocks);

}  // namespace

// The span views static storage, so it stays valid after the call.
std::span<const regs::BlockInfo> board_blocks() { return kAll; }

std::string board_register_name(uint32_t address) { return regs::name_at(kAll, address); }

}  // namespace sim
