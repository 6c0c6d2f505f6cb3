// Serial channels of the real image on the simulated board: the registers
// both channels hold after bring-up, the bit-rate search, the FIFO and
// interrupt pointer masks, and the UART and SPI protocol set-ups.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;

// The two channel bases lie 0x200 apart, and every register address in these tests is a base plus
// one of the offsets below. The firmware functions take the base as their first argument.
constexpr uint32_t kSpiChannel = 0x48000000;      // USIC0 channel 0
constexpr uint32_t kConsoleChannel = 0x48000200;  // USIC0 channel 1
// Offsets count from a channel base. kDxcr0 is the first of a row of word-sized input registers,
// so input n sits at kDxcr0 + 4 * n: DX3 at +12, DX5 at +20.
constexpr uint32_t kKscfg = 0x00C, kFdr = 0x010, kBrg = 0x014, kInpr = 0x018, kDxcr0 = 0x01C, kSctr = 0x034,
                   kTcsr = 0x038, kPcr = 0x03C, kCcr = 0x040, kPscr = 0x04C, kTbctr = 0x108, kRbctr = 0x10C,
                   kOutr = 0x11C, kIn0 = 0x180;

// Tests of the finished configuration start with boot(); tests that call one driver function with
// their own arguments start with to_main(). Either way start_log() comes after the preparation, so
// the log holds just the accesses of the call under test.
class Usic : public FirmwareBoard {
 protected:
  uint32_t reg(uint32_t channel, uint32_t offset) { return board().mmio_read(channel + offset); }
  // RAM for a configuration record that the init functions read through a pointer, 0x200 above the
  // start of the heap bank. The symbol has to exist in the image, since the lookup is dereferenced
  // directly.
  uint32_t scratch() { return *fw().address_of("Heap_Bank1_Start") + 0x200; }
  // Switches logging on and drops what was logged so far. Calling it again in one test starts a
  // new window.
  void start_log() {
    board().set_mmio_log(true);
    board().clear_mmio_log();
  }
  // Writes of the logged calls, each with the value last read from the same
  // address before it (0xDEADBEEF when it was not read first).
  using Write = fwtest::RegWrite;
  std::vector<Write> writes() { return register_writes(); }
  // Keeps the order of the log, so element 0 is the first store to that address and element 1 the
  // second; tests rely on this to check sequences.
  std::vector<Write> writes_to(uint32_t address) {
    std::vector<Write> out;
    for (const auto& w : writes())
      if (w.address == address) out.push_back(w);
    return out;
  }
};

// --- after bring-up -------------------------------------------------------------

struct RegCase {
  const char* name;
  uint32_t channel, offset, value;
};
// GoogleTest finds this overload by the argument's type and prints the case name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const RegCase& c, std::ostream* os) { *os << c.name; }

// Console: 32 MHz x 177 / 1024 / 3 / 16 = 115234 baud, 8N1, FIFOs 32..39 / 40..47.
// SPI: 32 MHz x 992 / 1024 / 155 / 2 = 100 kHz, 16-bit words MSB first, FIFOs 0..15 / 16..31.
const RegCase kBroughtUp[] = {
    {"ConsoleFdrStep177", kConsoleChannel, kFdr, 0x8000 | 177},
    {"ConsoleBrg16QuantaDivider3", kConsoleChannel, kBrg, (15u << 10) | (2u << 16)},
    {"ConsolePcrMajorityAt9OneStop", kConsoleChannel, kPcr, 0x901},
    {"ConsoleSctr8In8LsbFirst", kConsoleChannel, kSctr, 0x07070102},
    {"ConsoleTcsr", kConsoleChannel, kTcsr, 0x500},
    {"ConsoleCcrUartNoParity", kConsoleChannel, kCcr, 0x2},
    {"ConsoleDx0", kConsoleChannel, kDxcr0, 0},
    {"ConsoleDx3", kConsoleChannel, kDxcr0 + 12, 0},
    {"ConsoleDx5", kConsoleChannel, kDxcr0 + 20, 0},
    {"ConsoleTxFifo40Size8Limit1", kConsoleChannel, kTbctr, 0x03000128},
    {"ConsoleRxFifo32Size8Limit7", kConsoleChannel, kRbctr, 0x13000720},
    {"SpiFdrStep992", kSpiChannel, kFdr, 0x8000 | 992},
    {"SpiBrgDivider155SelectDelay2", kSpiChannel, kBrg, (154u << 16) | (1u << 10) | (1u << 8)},
    {"SpiPcrSelect0InterwordDelay1", kSpiChannel, kPcr, 0x01010027},
    {"SpiSctr16In64MsbFirst", kSpiChannel, kSctr, 0x0F3F0103},
    {"SpiTcsr", kSpiChannel, kTcsr, 0x510},
    {"SpiCcrSpiStandard", kSpiChannel, kCcr, 0x1},
    {"SpiDx0InputC", kSpiChannel, kDxcr0, 0x12},
    {"SpiTxFifo16Size16Limit1", kSpiChannel, kTbctr, 0x04000110},
    {"SpiRxFifo0Size16Limit15", kSpiChannel, kRbctr, 0x14000F00},
};

class BroughtUp : public Usic, public ::testing::WithParamInterface<RegCase> {};

// GoogleTest builds a fresh fixture for each case, so every register is checked after a bring-up
// of its own and no case sees another's changes.
TEST_P(BroughtUp, HoldsItsConfiguredValue) {
  const RegCase& c = GetParam();
  ASSERT_TRUE(boot());
  EXPECT_EQ(reg(c.channel, c.offset), c.value) << std::hex << "0x" << reg(c.channel, c.offset);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Registers, BroughtUp, ::testing::ValuesIn(kBroughtUp),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Usic, BothChannelsRouteTheProtocolEventToServiceRequest0AndRunEnabled) {
  ASSERT_TRUE(boot());
  for (uint32_t ch : {kSpiChannel, kConsoleChannel}) {
    // Bits 16..18 are the pointer for protocol events, the same field that the pointer test below
    // reaches with shift 16; zero selects service request 0.
    EXPECT_EQ(reg(ch, kInpr) & 0x70000u, 0u);
    EXPECT_EQ(reg(ch, kKscfg) & 1u, 1u);
  }
}

// --- bit-rate search ---------------------------------------------------------------

struct RateCase {
  const char* name;
  // Oversampling is the number of time quanta per bit: 16 in the UART cases, 2 for SPI.
  uint32_t rate, oversampling;
  uint32_t status;   // 0 ok, 1 error
  uint32_t step;     // FDR step (fractional mode)
  uint32_t divider;  // BRG bits 16..25: integer part - 1
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

// The rate is 32 MHz x step / 1024 / (divider + 1) / oversampling. For 9600: 32 MHz x 290 / 1024 =
// 9062500, / 59 / 16 = 9600.1 baud. For 100: step 32 gives 1 MHz, / 625 / 16 = 100 exactly.
// 2000000 would need step 1024, one more than the ten-bit field holds, so 1023 is expected. Rates
// below 100 and an oversampling of 0 are rejected.
const RateCase kRates[] = {
    // Remainder 0 at (177, 3), (118, 2) and (59, 1): the largest step wins.
    {"Console115200", 115200, 16, 0, 177, 2},
    // Every multiple of 32 from 992 down has remainder 0: 992 and 155.
    {"Spi100000", 100000, 2, 0, 992, 154},
    {"Lowest100", 100, 16, 0, 32, 624},
    {"Baud9600", 9600, 16, 0, 290, 58},
    {"Below100", 99, 16, 1, 0, 0},
    {"OversamplingZero", 115200, 0, 1, 0, 0},
    // Beyond what divider 1 reaches: the fastest setting, no spill-over.
    {"TooFastForTheClock", 2000000, 16, 0, 1023, 0},
};

class BitRate : public Usic, public ::testing::WithParamInterface<RateCase> {};

TEST_P(BitRate, SearchWritesFdrAndOnlyBrgDividerFields) {
  const RateCase& c = GetParam();
  to_main();
  ASSERT_TRUE(fw().call("VEK_USIC_CH_Enable", {kSpiChannel}));
  // Every BRG bit the search must keep is set: clock source, bits 5..7,
  // bit 15, shift-clock bits 26..31; and the bits it clears (4, 8, 9).
  board().mmio_write(kSpiChannel + kBrg, 0xFC0083FF);

  start_log();
  const auto status = fw().call("VEK_USIC_CH_SetBaudrate", {kSpiChannel, c.rate, c.oversampling});
  // An empty result means the call itself gave no value; the driver's own error code is compared
  // on the next line.
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, c.status);
  // Lists rather than last values, so that a second store to either register shows up in the size
  // checks.
  std::vector<Write> fdr, brg;
  for (const auto& w : writes()) {
    if (w.address == kSpiChannel + kFdr) fdr.push_back(w);
    if (w.address == kSpiChannel + kBrg) brg.push_back(w);
  }

  // Rejected arguments must leave both registers unwritten. Returning here also keeps the zero
  // oversampling case away from the field checks, where oversampling - 1 would wrap around.
  if (c.status != 0) {
    EXPECT_TRUE(fdr.empty());
    EXPECT_TRUE(brg.empty());
    return;
  }
  ASSERT_EQ(fdr.size(), 1u);
  // Bit 15 selects fractional mode; for 115200 baud the stored value is 0x8000 | 177 = 0x80B1.
  EXPECT_EQ(fdr[0].value, 0x8000u | c.step) << "a single store, fractional mode";
  ASSERT_EQ(brg.size(), 1u);
  const uint32_t v = brg[0].value;
  EXPECT_EQ((v >> 16) & 0x3FF, c.divider);
  EXPECT_EQ((v >> 10) & 0x1F, c.oversampling - 1);
  EXPECT_EQ(v & 0x310u, 0u) << "no pre-dividers";
  // The kept bits are compared with what the search read, not with the preset. Together with the
  // divider (16..25), the quanta (10..14) and the cleared bits (4, 8, 9), this mask accounts for
  // all 32 bits of the register.
  EXPECT_EQ(v & 0xFC0080EFu, brg[0].read_before & 0xFC0080EFu) << std::hex << v;
}

INSTANTIATE_TEST_SUITE_P(Rates, BitRate, ::testing::ValuesIn(kRates),
                         [](const auto& p) { return std::string(p.param.name); });

// --- FIFO windows and interrupt pointers --------------------------------------------

struct FifoCase {
  const char* name;
  bool transmit;
  // The size is a code, the power of two of the entry count: 3 stands for 8 entries, 4 for 16. The
  // data pointer is the first entry of the window.
  uint32_t preset, data_pointer, size, limit;
};
void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

// Presets of all ones and all zeros show both that old field bits are cleared and that bits
// outside the fields survive. ReceiveSetsBit28 works out as 32 | 7 << 8 | 3 << 24 | 1 << 28 =
// 0x13000720, the value the console's receive FIFO has after bring-up.
const FifoCase kFifos[] = {
    {"TransmitKeepsBit28Set", true, 0xFFFFFFFF, 40, 3, 1},
    {"TransmitKeepsBit28Clear", true, 0x00000000, 16, 4, 1},
    {"ReceiveSetsBit28", false, 0x00000000, 32, 3, 7},
    {"ReceiveFromAllOnes", false, 0xFFFFFFFF, 0, 4, 15},
};

class FifoConfigure : public Usic, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoConfigure, OffThenWritesTheWindow) {
  const FifoCase& c = GetParam();
  to_main();
  ASSERT_TRUE(fw().call("VEK_USIC_CH_Enable", {kSpiChannel}));
  const uint32_t address = kSpiChannel + (c.transmit ? kTbctr : kRbctr);
  board().mmio_write(address, c.preset);

  start_log();
  ASSERT_TRUE(fw().call(c.transmit ? "VEK_USIC_CH_TXFIFO_Configure" : "VEK_USIC_CH_RXFIFO_Configure",
                        {kSpiChannel, c.data_pointer, c.size, c.limit}));
  const auto w = writes_to(address);
  // Exactly two stores are allowed: the first only zeroes the size in bits 24..26, which turns the
  // FIFO off, and the second sets pointer, limit and size together.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, w[0].read_before & ~0x07000000u) << "size cleared first";
  // The transmit mask drops the old size bits, while the receive mask keeps bits 24..26 and so
  // depends on the first store having cleared them. Bit 28 is left as it was for transmit and
  // always set for receive.
  const uint32_t keep = c.transmit ? 0xF8FFC0C0u : 0xEFFFC0C0u;
  const uint32_t set = c.transmit ? 0u : 0x10000000u;
  EXPECT_EQ(w[1].value, (w[1].read_before & keep) | c.data_pointer | (c.limit << 8) | (c.size << 24) | set)
      << std::hex << w[1].value;
}

INSTANTIATE_TEST_SUITE_P(Masks, FifoConfigure, ::testing::ValuesIn(kFifos),
                         [](const auto& p) { return std::string(p.param.name); });

// The second argument is the bit position of a three-bit field, the third the service request to
// put there. The preset holds 5 in every field: the first call gives 0x00005555, the second
// 0x00005535. Going from 5 to 3 fails if the old bits are not cleared, because OR alone would give
// 7.
TEST_F(Usic, InterruptNodePointerReplacesOnlyItsThreeBits) {
  to_main();
  ASSERT_TRUE(fw().call("VEK_USIC_CH_Enable", {kSpiChannel}));
  board().mmio_write(kSpiChannel + kInpr, 0x00055555);
  start_log();
  ASSERT_TRUE(fw().call("VEK_USIC_CH_SetInterruptNodePointer", {kSpiChannel, 16, 0}));  // protocol, SR0
  ASSERT_TRUE(fw().call("VEK_USIC_CH_SetInterruptNodePointer", {kSpiChannel, 4, 3}));   // transmit buffer, SR3
  const auto w = writes_to(kSpiChannel + kInpr);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].value, w[0].read_before & ~0x70000u);
  EXPECT_EQ(w[1].value, (w[1].read_before & ~0x70u) | 0x30u);
}

// Both channels belong to one USIC module, so enabling one could disturb the other. The log shows
// direct writes into the console's 0x200-byte window; the comparison afterwards also catches a
// change that came about without such a write.
TEST_F(Usic, EnablingTheSecondChannelLeavesTheFirstAlone) {
  ASSERT_TRUE(boot());
  const uint32_t fdr = reg(kConsoleChannel, kFdr), brg = reg(kConsoleChannel, kBrg);
  const uint32_t ccr = reg(kConsoleChannel, kCcr), kscfg = reg(kConsoleChannel, kKscfg);
  start_log();
  ASSERT_TRUE(fw().call("VEK_USIC_CH_Enable", {kSpiChannel}));
  for (const auto& w : writes()) {
    EXPECT_FALSE(w.address >= kConsoleChannel && w.address < kConsoleChannel + 0x200)
        << std::hex << "console register 0x" << w.address << " written";
  }
  EXPECT_EQ(reg(kConsoleChannel, kFdr), fdr);
  EXPECT_EQ(reg(kConsoleChannel, kBrg), brg);
  EXPECT_EQ(reg(kConsoleChannel, kCcr), ccr);
  EXPECT_EQ(reg(kConsoleChannel, kKscfg), kscfg);
}

// --- UART protocol set-up -------------------------------------------------------------

struct UartCase {
  const char* name;
  // Zero has a meaning in two of these: oversampling 0 becomes 16, and frame length 0 takes the
  // number of data bits.
  uint8_t data_bits, frame_length, stop_bits, oversampling;
  uint16_t parity;
  // Register values expected after the call; quanta is the BRG field, which holds oversampling -
  // 1.
  uint32_t pcr, sctr, ccr, quanta;
};
void PrintTo(const UartCase& c, std::ostream* os) { *os << c.name; }

// SCTR holds data bits - 1 from bit 24 and frame length - 1 from bit 16, so 7 bits give 0x0606 in
// the upper half. PCR holds the sample point from bit 8, half the oversampling plus one (16 gives
// 9, 8 gives 5), and bit 1 is set for two stop bits.
const UartCase kUarts[] = {
    {"Console8N1", 8, 8, 1, 16, 0x000, 0x901, 0x07070102, 0x000, 15},
    {"OversamplingZeroMeans16", 8, 8, 1, 0, 0x000, 0x901, 0x07070102, 0x000, 15},
    {"FrameLengthZeroFollowsDataBits", 7, 0, 1, 16, 0x000, 0x901, 0x06060102, 0x000, 15},
    {"TwoStopBitsEvenParity", 8, 8, 2, 16, 0x200, 0x903, 0x07070102, 0x200, 15},
    {"Oversampling8SamplesAt5", 9, 9, 1, 8, 0x300, 0x501, 0x08080102, 0x300, 7},
};

class UartInit : public Usic, public ::testing::WithParamInterface<UartCase> {};

TEST_P(UartInit, FrameFormatChannelIdle) {
  const UartCase& c = GetParam();
  to_main();
  const uint32_t config = scratch();
  board().write32(config, 115200);
  // The record is the baud rate at +0, these four bytes at +4 and the parity at +8. Console8N1
  // packs to 0x10010808.
  board().write32(config + 4, uint32_t{c.data_bits} | (uint32_t{c.frame_length} << 8) | (uint32_t{c.stop_bits} << 16) |
                                  (uint32_t{c.oversampling} << 24));
  board().write32(config + 8, c.parity);

  start_log();
  ASSERT_TRUE(fw().call("VEK_UART_CH_Init", {kSpiChannel, config}));
  const auto w = writes();
  // Keeps the final value per address, so the init may write a register several times on the way
  // without failing the test.
  std::map<uint32_t, uint32_t> last;
  for (const auto& x : w) last[x.address] = x.value;
  EXPECT_EQ(last[kSpiChannel + kKscfg], 0x3u);
  EXPECT_EQ(last[kSpiChannel + kPcr], c.pcr) << std::hex << last[kSpiChannel + kPcr];
  EXPECT_EQ(last[kSpiChannel + kSctr], c.sctr) << std::hex << last[kSpiChannel + kSctr];
  EXPECT_EQ(last[kSpiChannel + kTcsr], 0x500u);
  // The status flags are cleared by writing ones, hence the all-ones value.
  EXPECT_EQ(last[kSpiChannel + kPscr], 0xFFFFFFFFu);
  // Only the parity bits are expected. The mode bits stay zero, so the channel is set up but idle;
  // the brought-up console has 0x2 here.
  EXPECT_EQ(last[kSpiChannel + kCcr], c.ccr);
  EXPECT_EQ((reg(kSpiChannel, kBrg) >> 10) & 0x1F, c.quanta);
}

INSTANTIATE_TEST_SUITE_P(Formats, UartInit, ::testing::ValuesIn(kUarts),
                         [](const auto& p) { return std::string(p.param.name); });

// --- SPI protocol set-up ---------------------------------------------------------------

TEST_F(Usic, SpiSlaveInitSetsNeitherBitRateNorProtocolControl) {
  to_main();
  const uint32_t config = scratch();
  board().write32(config, 100000);
  // Byte 4 of the record is the bus mode, 1 for slave and 0 for master; byte 5 is the select
  // inversion.
  board().write32(config + 4, 0x1u | (0x4u << 8));  // slave, inverted select, no parity

  start_log();
  ASSERT_TRUE(fw().call("VEK_SPI_CH_Init", {kSpiChannel, config}));
  std::map<uint32_t, uint32_t> last;
  for (const auto& x : writes()) last[x.address] = x.value;
  // count() is used because operator[] would insert a zero entry and could not tell an unwritten
  // register from one written with 0.
  EXPECT_EQ(last.count(kSpiChannel + kFdr), 0u);
  EXPECT_EQ(last.count(kSpiChannel + kBrg), 0u);
  EXPECT_EQ(last.count(kSpiChannel + kPcr), 0u);
  // The init alone leaves 8-bit words, LSB first, in a 64-bit frame. The 16-bit MSB-first value
  // 0x0F3F0103 is there only after the full bring-up.
  EXPECT_EQ(last[kSpiChannel + kSctr], 0x073F0102u);
  EXPECT_EQ(last[kSpiChannel + kTcsr], 0x510u);
  EXPECT_EQ(last[kSpiChannel + kPscr], 0xFFFFFFFFu);

  // As master the same record also sets the bit rate and PCR 0x0F.
  board().write32(config + 4, 0x0u | (0x4u << 8));
  start_log();
  ASSERT_TRUE(fw().call("VEK_SPI_CH_Init", {kSpiChannel, config}));
  // Without this the slave run's values would still be in the map and could stand in for stores
  // the master run did not make.
  last.clear();
  for (const auto& x : writes()) last[x.address] = x.value;
  EXPECT_EQ(last[kSpiChannel + kFdr], 0x8000u | 992);
  EXPECT_EQ(last[kSpiChannel + kPcr], 0x0Fu);
}

TEST_F(Usic, SpiDummyReceiveOfHalfDuplexSendsAllOnesThroughIn0) {
  ASSERT_TRUE(boot());
  start_log();
  ASSERT_TRUE(fw().call("VEK_SPI_CH_Receive", {kSpiChannel, 4}));  // half duplex
  const auto w = writes();
  // The order matters: the data-line mode has to be in place before the word enters the FIFO, as
  // that word starts the transfer. An SPI master receives only while it sends, hence the dummy
  // word.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].address, kSpiChannel + kCcr);
  EXPECT_EQ(w[0].value, w[0].read_before & ~0xC0u) << "standard data lines";
  EXPECT_EQ(w[1].address, kSpiChannel + kIn0);
  EXPECT_EQ(w[1].value, 0xFFFFu);
}

TEST_F(Usic, SpiSlaveSelectLeavesOnlyTheGivenOutputEnabled) {
  ASSERT_TRUE(boot());
  // Bring-up enables output 0 alone (bit 16); bits 17..23 are added so that the call has something
  // to switch off.
  board().mmio_write(kSpiChannel + kPcr, reg(kSpiChannel, kPcr) | 0x00FE0000);  // outputs 1..7 too
  ASSERT_TRUE(fw().call("VEK_SPI_CH_EnableSlaveSelect", {kSpiChannel, 0x10000}));
  // Equal to the bring-up value, so the other PCR fields must come through unchanged as well.
  EXPECT_EQ(reg(kSpiChannel, kPcr), 0x01010027u);
}

TEST_F(Usic, ReceivedDataIsTheLow16BitsOfTheFifoOutput) {
  ASSERT_TRUE(boot());
  // One word through the SPI channel: the answer waits in the receive FIFO.
  start_log();
  ASSERT_TRUE(fw().call("VEK_SPI_CH_Transmit", {kSpiChannel, 0x0000, 0}));
  // 16 bits at 100 kHz take 160 us, so 1 ms leaves ample time for the answer to arrive.
  board().run_for(sim::millis(1));
  const auto word = fw().call("VEK_SPI_CH_GetReceivedData", {kSpiChannel});
  ASSERT_TRUE(word);
  // The raw word is taken from the logged read, because reading OUTR removes the entry from the
  // FIFO and a second read here would not return the same word. The last logged read wins.
  uint32_t outr = 0;
  for (const auto& a : board().mmio_log())
    if (!a.write && a.address == kSpiChannel + kOutr) outr = a.value;
  EXPECT_EQ(*word, outr & 0xFFFFu);
}

}  // namespace
