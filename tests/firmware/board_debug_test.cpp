// A debugger's access to the board: debug reads that leave the devices as
// they were (a receive FIFO is not popped, a flag a read clears stays set),
// what is mapped and what is not, debug writes (RAM, a patched flash image,
// registers through the bus), and the names the board gives registers and
// code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/memory_map.h"
#include "firmware_board.h"

namespace {

using sim::Board;

// Register addresses as the firmware's device header places them.
constexpr uint32_t kCh1 = 0x48000200;  // USIC0 channel 1, the console UART
constexpr uint32_t kRbufsr = 0x050, kRbuf = 0x054, kRbctr = 0x10C, kTrbsr = 0x114, kOutr = 0x11C, kOutdr = 0x120;
constexpr uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014;
constexpr uint32_t kCountflag = 1u << 16, kTickint = 1u << 1;
constexpr uint32_t kPort0Omr = 0x40040004;
// In the peripheral window, where no register block is.
constexpr uint32_t kUnassigned = 0x40030000;
static_assert(!sim::memory_map::unit_at(kUnassigned), "pick an address no unit of the memory map holds");

uint32_t word(const std::vector<uint8_t>& b, size_t at = 0) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
std::vector<uint8_t> bytes_of(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

class DebugAccess : public fwtest::FirmwareBoard {
 protected:
  uint32_t peek32(uint32_t address) {
    const auto b = board().debug_read(address, 4);
    EXPECT_TRUE(b.has_value()) << std::hex << address;
    return b ? word(*b) : 0xDEADBEEF;
  }
  // After boot: the core timer keeps counting but no longer interrupts, so
  // the firmware leaves the console's receive path alone.
  void mask_tick() { ASSERT_TRUE(board().debug_write(kSystCsr, bytes_of(peek32(kSystCsr) & ~kTickint))); }
  void TearDown() override {  // the suite's board goes on to the next test
    board().context().trace.set_sink(nullptr);
    board().context().trace.disable_all();
    board().set_mmio_log(false);
    board().clear_mmio_log();
  }
  std::vector<std::string> lines_;
  void record_trace() {
    board().context().trace.set_sink([this](sim::TraceCat, sim::Time, const std::string& l) { lines_.push_back(l); });
    board().context().trace.enable_all();
  }
};

// --- reads without side effects ----------------------------------------------------------

struct ReceiveCase {
  const char* name;
  bool fifo;        // the firmware's receive FIFO, or the plain double buffer
  uint32_t data;    // the register a read takes the word from
  uint32_t status;  // the register that shows what is waiting
  uint32_t status_mask;
  uint32_t waiting;     // its bits with "ab" received
  uint32_t after_take;  // ... after one bus read of `data`
};
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

// The FIFO level (TRBSR bits 22:16) 2 then 1; the buffers' valid flags
// (RBUFSR bits 13, 14) both, then only buffer 1's.
const ReceiveCase kReceiveCases[] = {
    {"fifo_outr", true, kOutr, kTrbsr, 0x007F0000, 0x00020000, 0x00010000},
    {"rbuf", false, kRbuf, kRbufsr, 0x00006000, 0x00006000, 0x00004000},
};

class DebugReadOfTheReceiveBuffer : public DebugAccess, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(DebugReadOfTheReceiveBuffer, GivesTheOldestTakesNothing) {
  const ReceiveCase& c = GetParam();
  ASSERT_TRUE(boot());
  mask_tick();
  if (!c.fifo) {  // the receive FIFO off (RBCTR size 0): words go to RBUF0/RBUF1
    ASSERT_TRUE(board().debug_write(kCh1 + kRbctr, bytes_of(peek32(kCh1 + kRbctr) & ~0x07000000u)));
  }
  board().console_send("ab");
  board().run_for(sim::millis(2));  // two frames of 87 us

  board().set_mmio_log(true);
  record_trace();
  const sim::Time t0 = board().now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(peek32(kCh1 + c.data) & 0xFF, uint32_t{'a'}) << "read " << i;
    EXPECT_EQ(peek32(kCh1 + c.status) & c.status_mask, c.waiting) << "read " << i;
  }
  if (c.fifo) {
    EXPECT_EQ(peek32(kCh1 + kOutdr) & 0xFF, uint32_t{'a'});
  }
  EXPECT_EQ(board().now(), t0);
  EXPECT_TRUE(board().mmio_log().empty());
  EXPECT_TRUE(lines_.empty()) << lines_.front();

  // The core's read takes the word: the debug reads had left it there.
  EXPECT_EQ(board().mmio_read(kCh1 + c.data) & 0xFF, uint32_t{'a'});
  EXPECT_EQ(peek32(kCh1 + c.status) & c.status_mask, c.after_take);
  EXPECT_EQ(board().mmio_read(kCh1 + c.data) & 0xFF, uint32_t{'b'});
}

INSTANTIATE_TEST_SUITE_P(Paths, DebugReadOfTheReceiveBuffer, ::testing::ValuesIn(kReceiveCases),
                         [](const auto& p) { return std::string(p.param.name); });

// SysTick's COUNTFLAG clears when the core reads CTRL; a debug read leaves it.
TEST_F(DebugAccess, DebugReadLeavesAFlagThatAReadClears) {
  ASSERT_TRUE(boot());
  mask_tick();
  board().run_for(sim::millis(11));  // past the next 10 ms tick
  EXPECT_NE(peek32(kSystCsr) & kCountflag, 0u);
  EXPECT_NE(peek32(kSystCsr) & kCountflag, 0u);
  EXPECT_NE(board().mmio_read(kSystCsr) & kCountflag, 0u);
  EXPECT_EQ(board().mmio_read(kSystCsr) & kCountflag, 0u);
  EXPECT_EQ(peek32(kSystCsr) & kCountflag, 0u);
}

// A reserved word reads 0 either way; only the core's read is reported.
TEST_F(DebugAccess, DebugReadOfAReservedWordIsNotReported) {
  record_trace();
  board().context().trace.disable_all();
  board().context().trace.enable(sim::TraceCat::Guest);
  EXPECT_EQ(peek32(0x40010000), 0u);  // SCU, below PASSWD
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(board().mmio_read(0x40010000), 0u);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("guest: SCU: read of unimplemented word +0x000"), std::string::npos) << lines_[0];
}

// --- what is mapped -------------------------------------------------------------------------

struct MapCase {
  const char* name;
  uint32_t address;
  size_t n;
  bool mapped;
};
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

const MapCase kMapCases[] = {
    {"ram_start", 0x20000000, 16, true},
    {"ram_last_word", 0x20003FFC, 4, true},
    {"ram_past_the_end", 0x20003FFE, 4, false},
    {"flash_below_the_image", 0x10000000, 8, true},
    {"flash_last_byte", 0x1000FFFF, 1, true},
    {"flash_past_the_end", 0x1000FFFF, 2, false},
    {"nothing_between", 0x30000000, 4, false},
    {"scu_reserved_word", 0x40010000, 4, true},
    {"unassigned_peripheral_space", kUnassigned, 4, false},
    {"ports_end", 0x400402FC, 8, false},  // port 2's last word, then nothing
    {"usic_both_channels", 0x480001F0, 32, true},
    {"ppb_outside_the_scs", 0xE0001000, 4, false},
    {"scs_cpuid", 0xE000ED00, 4, true},
    {"wraps_past_the_top", 0xFFFFFFFE, 4, false},
    {"more_than_all_memory", 0x20000000, 0xFFFFFFFFu, false},
    {"nothing_asked", 0x30000000, 0, true},
};

class DebugReadMap : public DebugAccess, public ::testing::WithParamInterface<MapCase> {};

TEST_P(DebugReadMap, MappedBytesOrNothing) {
  const MapCase& c = GetParam();
  const auto got = board().debug_read(c.address, c.n);
  ASSERT_EQ(got.has_value(), c.mapped);
  if (got) {
    EXPECT_EQ(got->size(), c.n);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, DebugReadMap, ::testing::ValuesIn(kMapCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DebugAccess, DebugReadGivesMemoryAndRegisterContents) {
  ASSERT_TRUE(boot());
  const uint32_t sp = board().reg(13);
  const auto stack = board().debug_read(sp, 64);
  ASSERT_TRUE(stack);
  EXPECT_EQ(*stack, board().read_bytes(sp, 64));
  const auto vectors = board().debug_read(0x10001000, 8);
  ASSERT_TRUE(vectors);
  EXPECT_EQ(word(*vectors, 0), board().read32(0x10001000));  // initial stack pointer
  EXPECT_EQ(word(*vectors, 4), board().read32(0x10001004));  // reset entry
  EXPECT_EQ(peek32(0x1000F000), 0xFFFFFFFFu);                // erased flash
  EXPECT_EQ(peek32(0xE000ED00), 0x410CC200u);                // CPUID
  // A register word read a byte at a time: the same bytes, little endian.
  const auto idiv = board().debug_read(0x40010301, 1);  // CLKCR bits 15:8
  ASSERT_TRUE(idiv);
  EXPECT_EQ((*idiv)[0], (board().mmio_read(0x40010300) >> 8) & 0xFF);
}

// --- writes ---------------------------------------------------------------------------------

TEST_F(DebugAccess, DebugWriteReachesRamAndRegistersThroughTheBus) {
  ASSERT_TRUE(boot());
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(board().debug_write(0x20002001, data));
  EXPECT_EQ(board().read_bytes(0x20002001, 7), data);

  // DIS1 (P0.1) through PORT0 OMR: a word, then a byte store.
  board().set_mmio_log(true);
  ASSERT_TRUE(board().debug_write(kPort0Omr, bytes_of(1u << 1)));
  EXPECT_TRUE(pin(fwtest::kDis1));
  ASSERT_TRUE(board().debug_write(kPort0Omr + 2, std::vector<uint8_t>{1u << 1}));  // OMR bit 17: reset P0.1
  EXPECT_FALSE(pin(fwtest::kDis1));
  const auto& log = board().mmio_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].write && log[0].address == kPort0Omr && log[0].size == 4 && log[0].value == 2u);
  EXPECT_TRUE(log[1].write && log[1].address == kPort0Omr + 2 && log[1].size == 1 && log[1].value == 2u);

  // The system control space takes whole words only.
  ASSERT_TRUE(board().debug_write(kSystRvr, bytes_of(12345)));
  EXPECT_EQ(peek32(kSystRvr), 12345u);
  EXPECT_FALSE(board().debug_write(kSystRvr, std::vector<uint8_t>{7}));
  EXPECT_FALSE(board().debug_write(kSystRvr + 2, std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(peek32(kSystRvr), 12345u);
}

// A write that reaches past mapped memory writes nothing at all.
TEST_F(DebugAccess, DebugWriteWithAnUnmappedByteWritesNothing) {
  const std::vector<uint8_t> before = board().read_bytes(0x20003FFC, 4);
  EXPECT_FALSE(board().debug_write(0x20003FFC, std::vector<uint8_t>(8, 0x5A)));
  EXPECT_EQ(board().read_bytes(0x20003FFC, 4), before);
  EXPECT_FALSE(board().debug_write(kUnassigned, bytes_of(1)));  // no register block
  EXPECT_TRUE(board().debug_write(0x30000000, {}));             // nothing to write
}

// Flash is patched as a debugger's load would: the core runs the new code,
// though it had decoded the old.
TEST(DebugWriteFlash, PatchedCodeRunsAtOnce) {
  Board b;
  std::string error;
  ASSERT_TRUE(b.load_elf(std::string(TEST_IMAGE_DIR) + "/core_call.elf", &error)) << error;
  ASSERT_EQ(b.run_to("ready", sim::millis(1)), sim::StopReason::Breakpoint);
  ASSERT_EQ(b.call("mix4", {1, 2, 3, 4}), 1234u);
  // mix4's "movs r4, #100" (0x2464) becomes "movs r4, #50" (0x2432).
  const uint32_t f = *b.symbol("mix4");
  const auto code = b.debug_read(f, 32);
  ASSERT_TRUE(code);
  uint32_t at = 0;
  for (uint32_t i = 0; i + 1 < code->size(); i += 2)
    if ((*code)[i] == 0x64 && (*code)[i + 1] == 0x24) at = f + i;
  ASSERT_NE(at, 0u);
  ASSERT_TRUE(b.debug_write(at, std::vector<uint8_t>{0x32, 0x24}));
  EXPECT_EQ(b.call("mix4", {1, 2, 3, 4}), 1134u);
}

// --- names ----------------------------------------------------------------------------------

struct NameCase {
  uint32_t address;
  const char* name;  // "" for none
};
void PrintTo(const NameCase& c, std::ostream* os) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", c.address);
  *os << buf << " " << c.name;
}

const NameCase kNameCases[] = {
    {0x40010024, "SCU_GENERAL.PASSWD"},
    {0x40010010, ""},  // reserved
    {0x40010300, "SCU_CLK.CLKCR"},
    {0x40010308, "SCU_CLK.CGATSTAT0"},
    {0x40040114, "PORT1.IOCR[1]"},
    {0x40040116, "PORT1.IOCR[1]+2"},
    {0x40040224, "PORT2.IN"},
    {0x48000008, "USIC0.ID"},       // the module's word inside channel 0's block
    {0x48000208, ""},               // channel 1's word there is reserved
    {0x4800023C, "USIC0_CH1.PCR"},  // the word, not one of its protocol views
    {0x48000280, "USIC0_CH1.TBUF[0]"},
    {0x480002FC, "USIC0_CH1.TBUF[31]"},
    {0x4800031C, "USIC0_CH1.OUTR"},
    {0x480003BC, "USIC0_CH1.IN[15]"},
    {0x48040010, "CCU40.GCSS"},
    {0x48040370, "CCU40_CC42.TIMER"},
    {0x4804017C, "CCU40_CC40.CV[2]"},
    {0xE000E010, "SysTick.CTRL"},
    {0xE000E41C, "NVIC.IP[7]"},
    {0xE000ED08, ""},  // no VTOR on this core
    {0xE000ED20, "SCB.SHP[1]"},
    {0x20000000, ""},
};

class RegisterName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RegisterName, OfTheWordAtTheAddress) {
  Board b;
  EXPECT_EQ(b.register_name(GetParam().address), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Addresses, RegisterName, ::testing::ValuesIn(kNameCases));

// Code by symbol: functions by their plain C++ name, an offset when inside;
// a label in hand-written code; the assembler's mapping symbols never.
TEST_F(DebugAccess, CodeSymbolsNameFunctionAndOffset) {
  const uint32_t f = sym("uart_print");
  EXPECT_EQ(board().code_symbol(f), "uart_print");
  EXPECT_EQ(board().code_symbol(f + 14), "uart_print+14");
  EXPECT_EQ(board().code_symbol(sym("execute_command") + 2), "execute_command+2");
  EXPECT_EQ(board().code_symbol(0x1000F000), "");  // erased flash past the image
  EXPECT_EQ(board().code_symbol(0x10000000), "");  // below the image

  Board b;
  ASSERT_TRUE(b.load_elf(std::string(TEST_IMAGE_DIR) + "/core_faults.elf"));
  EXPECT_EQ(b.code_symbol(*b.symbol("reset")), "reset");  // not "$t"
  EXPECT_EQ(b.code_symbol(*b.symbol("insn_unaligned_load")), "insn_unaligned_load");
  EXPECT_EQ(b.code_symbol(*b.symbol("insn_unaligned_load") + 2), "insn_unaligned_load+2");
}

// --- the mmio trace -----------------------------------------------------------------------------

// Each line names the register and the code that made the access; an
// address without a register keeps its hex form, and code without a symbol
// its address alone.
TEST_F(DebugAccess, MmioTraceNamesRegisterAndCode) {
  record_trace();
  board().context().trace.disable_all();
  board().context().trace.enable(sim::TraceCat::Mmio);
  board().set_mmio_log(true);
  ASSERT_TRUE(boot());
  // The first character of the banner, into the console's transmit FIFO.
  const auto& log = board().mmio_log();
  const auto in0 = std::find_if(log.begin(), log.end(),
                                [](const sim::MmioAccess& a) { return a.write && a.address == kCh1 + 0x180; });
  ASSERT_NE(in0, log.end());
  const uint32_t transmit = sym("VEK_UART_CH_Transmit");
  ASSERT_GT(in0->pc, transmit);
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "[%12.6f] mmio: wr4 USIC0_CH1.IN[0] = 0x0000000D (pc 0x%08X <VEK_UART_CH_Transmit+%u>)",
                sim::to_seconds(in0->at), in0->pc, in0->pc - transmit);
  EXPECT_NE(std::find(lines_.begin(), lines_.end(), expected), lines_.end()) << expected;
  // Status polls read with the value read.
  const auto poll = std::find_if(log.begin(), log.end(),
                                 [](const sim::MmioAccess& a) { return !a.write && a.address == kCh1 + kTrbsr; });
  ASSERT_NE(poll, log.end());
  std::snprintf(expected, sizeof expected, "mmio: rd4 USIC0_CH1.TRBSR -> 0x%08X (pc 0x%08X <", poll->value, poll->pc);
  EXPECT_TRUE(std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) {
    return l.find(expected) != std::string::npos;
  })) << expected;

  lines_.clear();
  board().set_reg(15, 0x20001000);  // the host's access names the core's PC: here RAM, no symbol
  board().mmio_read(kUnassigned);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("] mmio: rd4 0x40030000 -> 0x00000000 (pc 0x20001000)"), std::string::npos) << lines_[0];
}

}  // namespace
