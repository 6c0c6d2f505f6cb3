// Reset, vectors and memory layout of the real image on the simulated board:
// the vector table, the RAM veneers, the reset sequence (data copied,
// zero-initialised data cleared, the clock word surviving), the word copy,
// the core clock computation and the heap hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;

constexpr uint32_t kFlashBase = 0x10001000;
constexpr uint32_t kVeneerStart = 0x2000000C;
constexpr uint32_t kVeneerTable = 0x200000C0;
constexpr uint32_t kVeneerEnd = 0x2000011C;
constexpr uint32_t kNoInitWord = 0x20003FFC;
constexpr uint32_t kRamFill = 0xA5A5A5A5;  // the board's RAM at power-on

constexpr uint32_t kPasswd = 0x40010024;
constexpr uint32_t kClkcr = 0x40010300;
constexpr uint32_t kIcsr = 0xE000ED04;

class Startup : public FirmwareBoard {
 protected:
  // Stops where the reset sequence hands over to main.
};

// --- vector table and veneers ---------------------------------------------------

TEST_F(Startup, VectorTableHoldsStackResetHardFaultAndTheTwoConfigurationWords) {
  const uint32_t reset = sym("Reset_Handler");
  const uint32_t hard_fault = sym("HardFault_Handler");
  EXPECT_EQ(sym("__Vectors"), kFlashBase);
  EXPECT_EQ(board().read32(kFlashBase + 0x00), 0x20000520u);  // __initial_sp
  EXPECT_EQ(board().read32(kFlashBase + 0x04), reset | 1u);
  EXPECT_EQ(board().read32(kFlashBase + 0x08), 0u);  // no NMI handler
  EXPECT_EQ(board().read32(kFlashBase + 0x0C), hard_fault | 1u);
  EXPECT_EQ(board().read32(kFlashBase + 0x10), 0x00010400u);
  EXPECT_EQ(board().read32(kFlashBase + 0x14), 0x80000000u);
  // Reset_Handler follows the six words directly; the hard fault resolves
  // to the default handler.
  EXPECT_EQ(reset, kFlashBase + 24);
  EXPECT_EQ(hard_fault, sym("Default_handler"));
}

// Exceptions with a handler, in slot order; every other slot from 3 to 47 is 0.
struct UsedSlot {
  int exception;
  const char* handler;
};
const UsedSlot kUsedSlots[] = {
    {3, "HardFault_Handler"},      {11, "SVC_Handler"},        {14, "PendSV_Handler"},
    {15, "SysTick_Handler"},       {16, "SCU_0_IRQHandler"},   {17, "SCU_1_IRQHandler"},
    {18, "SCU_2_IRQHandler"},      {19, "ERU0_0_IRQHandler"},  {20, "ERU0_1_IRQHandler"},
    {21, "ERU0_2_IRQHandler"},     {22, "ERU0_3_IRQHandler"},  {25, "USIC0_0_IRQHandler"},
    {26, "USIC0_1_IRQHandler"},    {27, "USIC0_2_IRQHandler"}, {28, "USIC0_3_IRQHandler"},
    {29, "USIC0_4_IRQHandler"},    {30, "USIC0_5_IRQHandler"}, {31, "VADC0_C0_0_IRQHandler"},
    {32, "VADC0_C0_1_IRQHandler"}, {37, "CCU40_0_IRQHandler"}, {38, "CCU40_1_IRQHandler"},
    {39, "CCU40_2_IRQHandler"},    {40, "CCU40_3_IRQHandler"},
};

// The block as it must be: a used slot for exception n at 0x20000000 + 4n is
// "ldr r0, [pc, #imm]" (0x4800 | imm/4, pc = slot + 4, word aligned) loading
// its table entry, then "mov pc, r0" (0x4687).
std::vector<uint32_t> expected_veneer_block(const std::vector<uint32_t>& handlers) {
  std::vector<uint32_t> words((kVeneerEnd - kVeneerStart) / 4, 0u);
  for (size_t i = 0; i < std::size(kUsedSlots); ++i) {
    const uint32_t slot = 0x20000000u + 4u * static_cast<uint32_t>(kUsedSlots[i].exception);
    const uint32_t entry = kVeneerTable + 4u * static_cast<uint32_t>(i);
    const uint32_t ldr = 0x4800u | ((entry - ((slot + 4u) & ~3u)) / 4u);
    words[(slot - kVeneerStart) / 4] = ldr | (0x4687u << 16);
    words[(entry - kVeneerStart) / 4] = handlers[i] | 1u;
  }
  return words;
}

TEST_F(Startup, VeneerBlockIsCopiedToRamByteForByte) {
  std::vector<uint32_t> handlers;
  for (const auto& s : kUsedSlots) handlers.push_back(sym(s.handler));
  const auto expected = expected_veneer_block(handlers);

  // Power-on RAM holds no veneers; the flash image at eROData does.
  const uint32_t image = sym("eROData");
  EXPECT_EQ(sym("VeneerStart"), kVeneerStart);
  EXPECT_EQ(sym("VeneerEnd"), kVeneerEnd);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(board().read32(kVeneerStart + 4 * i), kRamFill);
    EXPECT_EQ(board().read32(image + 4 * i), expected[i]) << "flash image word " << i;
  }

  to_main();
  for (size_t i = 0; i < expected.size(); ++i) {
    const uint32_t at = kVeneerStart + 4 * static_cast<uint32_t>(i);
    EXPECT_EQ(board().read32(at), expected[i]) << std::hex << "veneer word at 0x" << at;
  }
}

TEST_F(Startup, OnlyTheCoreTimerSlotLeadsAwayFromTheDefaultHandler) {
  to_main();
  const uint32_t fallback = sym("Default_handler") | 1u;
  const uint32_t tick = sym("SysTick_Handler") | 1u;
  ASSERT_NE(fallback, tick);
  for (size_t i = 0; i < std::size(kUsedSlots); ++i) {
    const uint32_t entry = board().read32(kVeneerTable + 4 * static_cast<uint32_t>(i));
    EXPECT_EQ(entry, kUsedSlots[i].exception == 15 ? tick : fallback) << kUsedSlots[i].handler;
  }
}

TEST_F(Startup, AnUnexpectedExceptionEndsInTheDefaultHandlerLoop) {
  to_main();
  board().mmio_write(kIcsr, 1u << 28);  // pend PendSV (exception 14)
  board().run_for(sim::millis(1));
  const auto& f = board().fault();
  EXPECT_TRUE(f.stuck);
  EXPECT_EQ(f.exception, 14);
  EXPECT_EQ(board().reg(15) & ~1u, sym("Default_handler"));
}

// --- reset sequence -------------------------------------------------------------

TEST_F(Startup, MemoryMapPlacesStackDataBssHeapAndTheNoInitWord) {
  EXPECT_EQ(sym("__initial_sp"), 0x20000520u);
  EXPECT_EQ(sym("__data_start"), 0x20000520u);
  EXPECT_EQ(sym("VeneerSize"), 0x110u);
  EXPECT_EQ(sym("DataLoadAddr"), sym("eROData") + 0x110u);
  EXPECT_EQ(sym("__ram_code_load"), sym("DataLoadAddr") + sym("__data_size"));
  EXPECT_EQ(sym("__ram_code_start"), sym("__data_end"));
  EXPECT_EQ(sym("__ram_code_end"), sym("__ram_code_start"));
  EXPECT_EQ(sym("__bss_start"), sym("__ram_code_end"));
  EXPECT_EQ(sym("Heap_Bank1_Start"), sym("__bss_end"));
  EXPECT_EQ(sym("Heap_Bank1_Start") % 8, 0u);
  EXPECT_EQ(sym("Heap_Bank1_End"), kNoInitWord);
  EXPECT_EQ(sym("Heap_Bank1_Size"), kNoInitWord - sym("Heap_Bank1_Start"));
  EXPECT_EQ(sym("SystemCoreClock"), kNoInitWord);
  // Nothing needs a constructor: the start-up arrays are empty.
  EXPECT_EQ(sym("__init_array_start"), sym("__init_array_end"));
  EXPECT_EQ(sym("__preinit_array_start"), sym("__preinit_array_end"));
  EXPECT_EQ(sym("__fini_array_start"), sym("__fini_array_end"));
}

TEST_F(Startup, ResetCopiesDataClearsBssAndKeepsTheClockWord) {
  const uint32_t data = sym("__data_start"), data_end = sym("__data_end");
  const uint32_t load = sym("DataLoadAddr");
  const uint32_t bss = sym("__bss_start"), bss_end = sym("__bss_end");
  ASSERT_GT(data_end, data);
  ASSERT_GT(bss_end, bss);
  EXPECT_EQ(board().read32(data), kRamFill);
  EXPECT_EQ(board().read32(kNoInitWord), kRamFill);

  to_main();
  for (uint32_t a = data; a < data_end; a += 4)
    ASSERT_EQ(board().read32(a), board().read32(load + (a - data))) << std::hex << "data word 0x" << a;
  for (uint32_t a = bss; a < bss_end; a += 4) ASSERT_EQ(board().read32(a), 0u) << std::hex << "bss word 0x" << a;
  // Written by the clock set-up before the clearing, outside the cleared region.
  EXPECT_EQ(board().read32(kNoInitWord), 32000000u);
  // The dividers SystemCoreClockUpdate noted during SystemInit lie in .bss:
  // cleared afterwards.
  EXPECT_EQ(board().read32(sym("SystemCoreClockUpdate::IDIV")), 0u);
  EXPECT_EQ(board().read32(sym("SystemCoreClockUpdate::FDIV")), 0u);
  // The heap is not touched.
  EXPECT_EQ(board().read32(sym("Heap_Bank1_Start")), kRamFill);
}

TEST_F(Startup, ClockIsSetUpBeforeMainWithTheProtectionClosedAgain) {
  board().set_mmio_log(true);
  board().reset();
  to_main();
  std::vector<uint32_t> passwd;
  for (const auto& a : board().mmio_log())
    if (a.write && a.address == kPasswd) passwd.push_back(a.value);
  ASSERT_FALSE(passwd.empty());
  EXPECT_EQ(passwd.front(), 0xC0u);
  EXPECT_EQ(passwd.back(), 0xC3u);
  // 32 MHz: IDIV 1, FDIV 0, PCLK doubled, adjust field all ones.
  EXPECT_EQ(board().mmio_read(kClkcr) & 0x3FFFFFFFu, 0x3FF10100u);
}

// The word copy runs from the highest word down: with the destination one
// word above an overlapping source, every word still arrives unchanged.
TEST_F(Startup, WordCopyRunsFromTheHighestWordDownAndSkipsEmptyRanges) {
  to_main();
  const uint32_t copy = sym("__copy_data");
  const uint32_t buf = sym("Heap_Bank1_Start") + 0x100;
  auto fill = [&] {
    for (uint32_t i = 0; i < 6; ++i) board().write32(buf + 4 * i, 0x11111111u * (i + 1));
  };
  auto words = [&] {
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < 6; ++i) w.push_back(board().read32(buf + 4 * i));
    return w;
  };

  fill();
  ASSERT_TRUE(board().call_address(copy, {buf, buf + 4, buf + 20}));
  EXPECT_EQ(words(), (std::vector<uint32_t>{0x11111111, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x66666666}));

  // Zero and negative lengths write nothing.
  fill();
  ASSERT_TRUE(board().call_address(copy, {buf + 12, buf, buf}));
  ASSERT_TRUE(board().call_address(copy, {buf + 12, buf + 8, buf}));
  EXPECT_EQ(words(), (std::vector<uint32_t>{0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666}));
}

// --- core clock ---------------------------------------------------------------

struct ClockCase {
  uint32_t idiv, fdiv, hz;
};
// MCLK = (4,096,000,000 / (IDIV * 256 + FDIV)) * 2, the quotient truncated first.
const ClockCase kClockCases[] = {
    {1, 0, 32000000},    // 32 MHz
    {2, 128, 12800000},  // 32 MHz / 2.5
    {3, 0, 10666666},    // 5,333,333 doubled: even, below 32 MHz / 3
    {4, 0, 8000000},     // the reset value
    {255, 255, 125000},  // 62,500 doubled
    {0, 0, 32000000},    // IDIV 0 runs undivided
    {0, 77, 32000000},   // whatever FDIV is
};

TEST_F(Startup, SystemCoreClockFollowsTheDividers) {
  to_main();
  const uint32_t clock = sym("SystemCoreClock");
  for (const auto& c : kClockCases) {
    board().mmio_write(kPasswd, 0xC0);
    board().mmio_write(kClkcr, (board().mmio_read(kClkcr) & ~0xFFFFu) | (c.idiv << 8) | c.fdiv);
    board().mmio_write(kPasswd, 0xC3);
    board().write32(clock, 0);
    ASSERT_TRUE(fw().call("SystemCoreClockUpdate"));
    EXPECT_EQ(board().read32(clock), c.hz) << "IDIV " << c.idiv << " FDIV " << c.fdiv;
  }
}

// --- heap hook -------------------------------------------------------------------

TEST_F(Startup, HeapGrowsInEightByteStepsUpToTheNoInitWord) {
  to_main();
  const uint32_t start = sym("Heap_Bank1_Start");
  const uint32_t bound_var = sym("_sbrk::HeapBound");
  const uint32_t heap_var = sym("_sbrk::heap");
  const uint32_t refused = 0xFFFFFFFFu;
  const uint32_t last = 0x20003FF8u;  // the highest 8-byte break below the bound

  struct Step {
    uint32_t request;
    uint32_t result;
    uint32_t break_after;
  };
  const Step steps[] = {
      {0, start, start},      // first call: where the heap starts
      {1, start, start + 8},  // rounded up to 8
      {7, start + 8, start + 16},
      {8, start + 16, start + 24},
      {last - (start + 24) + 1, refused, start + 24},  // would reach the bound
      {last - (start + 24), start + 24, last},         // exactly up to the last break
      {1, refused, last},
      {0, last, last},
  };
  for (const auto& s : steps) {
    const auto r = fw().call("_sbrk", {s.request});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s.result) << "request " << s.request;
    EXPECT_EQ(board().read32(heap_var), s.break_after) << "request " << s.request;
    EXPECT_EQ(board().read32(bound_var), kNoInitWord);
  }
}

}  // namespace
