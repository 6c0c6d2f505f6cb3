// SPI master service of the real image on the simulated board: the status
// order of a transfer, and what one transfer does on the channel and on the
// bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace {

using fwtest::FirmwareBoard;

// Drives SPI_MASTER_Transfer of the firmware image on a booted board and checks it from three
// sides: the returned status, the accesses to the channel registers and the frames seen on the
// simulated bus. The fixture finds the run-time record and the handle by symbol and places both
// data buffers in heap RAM. Refusal cases write mode and busy flags straight into the record and
// expect the channel to stay untouched. The remaining tests send one or two words, let simulated
// time pass and compare the frames with the buffers.
constexpr uint32_t kChannel = 0x48000000;  // USIC0 channel 0
constexpr uint32_t kTrbscr = kChannel + 0x118, kOutr = kChannel + 0x11C, kIn0 = kChannel + 0x180;

// SPI_MASTER_RUNTIME_t
constexpr uint32_t kWordLength = 0, kTxCount = 4, kRxCount = 12, kRxIndex = 16, kRxData = 20, kTxData = 24, kMode = 28,
                   kRxBusy = 31, kTxBusy = 32, kTxDummy = 33, kRxDummy = 34;

class SpiMaster : public FirmwareBoard {
 protected:
  void SetUp() override {
    FirmwareBoard::SetUp();
    ASSERT_TRUE(boot());
    // A missing symbol becomes 0 and is caught by the ASSERT_NE checks, which stop the test before
    // anything is read or written through it.
    runtime_ = fw().address_of("SPI_runtime").value_or(0);
    spi_ = fw().address_of("SPI").value_or(0);
    ASSERT_NE(runtime_, 0u);
    ASSERT_NE(spi_, 0u);
    buffers_ = *fw().address_of("Heap_Bank1_Start") + 0x200;
    // Discards the frames recorded during boot, so that a test counts only its own.
    take_spi_frames();
  }
  uint32_t tx() const { return buffers_; }
  // The transmit buffer has 0x20 bytes before the receive buffer begins, far more than the two
  // words sent here.
  uint32_t rx() const { return buffers_ + 0x20; }
  uint8_t rt8(uint32_t offset) { return board().read8(runtime_ + offset); }
  uint32_t rt32(uint32_t offset) { return board().read32(runtime_ + offset); }
  // The count is in words, not bytes. An empty result compares unequal to 0u, so the ASSERT_EQ
  // checks on the return value also catch a call without a result.
  std::optional<uint32_t> transfer(uint32_t tx_ptr, uint32_t rx_ptr, uint32_t count) {
    return fw().call("SPI_MASTER_Transfer", {spi_, tx_ptr, rx_ptr, count});
  }
  uint32_t runtime_ = 0, spi_ = 0, buffers_ = 0;
};

// --- statuses -------------------------------------------------------------------

struct StatusCase {
  const char* name;
  uint8_t mode;  // run-time bus mode: 0 standard, 4 half duplex
  bool tx_null, rx_null;
  uint32_t count;
  bool rx_busy, tx_busy;
  // 1 is the refused mode, 2 busy, 3 a missing buffer or a zero count. Cases with several causes
  // at once fix which one wins.
  uint32_t status;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// The mode check comes first, then the buffers, then the busy flags.
const StatusCase kStatuses[] = {
    {"CountZero", 0, false, false, 0, false, false, 3},
    {"NoTransmitBuffer", 0, true, false, 1, false, false, 3},
    {"NoReceiveBuffer", 0, false, true, 1, false, false, 3},
    {"HalfDuplexMode", 4, false, false, 1, false, false, 1},
    {"HalfDuplexBeforeBuffers", 4, true, true, 0, false, false, 1},
    {"ReceiveBusy", 0, false, false, 1, true, false, 2},
    {"TransmitBusy", 0, false, false, 1, false, true, 2},
    {"InvalidBuffersBeforeBusy", 0, false, false, 0, true, true, 3},
};

class TransferStatus : public SpiMaster, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(TransferStatus, RefusesTouchingNothing) {
  const StatusCase& c = GetParam();
  // Planted in the record directly, since a finished transfer leaves both flags clear and boot
  // leaves another mode than half duplex.
  board().write8(runtime_ + kMode, c.mode);
  board().write8(runtime_ + kRxBusy, c.rx_busy);
  board().write8(runtime_ + kTxBusy, c.tx_busy);

  board().set_mmio_log(true);
  board().clear_mmio_log();
  const auto status = transfer(c.tx_null ? 0 : tx(), c.rx_null ? 0 : rx(), c.count);
  board().set_mmio_log(false);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, c.status);
  // Only the channel's own 0x200 bytes are forbidden; accesses to other peripherals are ignored.
  for (const auto& a : board().mmio_log())
    EXPECT_FALSE(a.address >= kChannel && a.address < kChannel + 0x200) << std::hex << "access to 0x" << a.address;
  // A refusal must neither set a flag nor clear one that belongs to a transfer under way.
  EXPECT_EQ(rt8(kRxBusy), c.rx_busy);
  EXPECT_EQ(rt8(kTxBusy), c.tx_busy);
  // Gives a frame that was started by mistake the time to appear on the bus.
  board().run_for(sim::millis(1));
  EXPECT_TRUE(take_spi_frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, TransferStatus, ::testing::ValuesIn(kStatuses),
                         [](const auto& p) { return std::string(p.param.name); });

// --- one word on the bus ----------------------------------------------------------

TEST_F(SpiMaster, OneWordIsOneSixteenBitFrameAndItsAnswerLandsInTheReceiveWord) {
  board().write32(tx(), 0x1234);  // low byte first in the buffer
  // The pattern makes visible how many bytes the answer overwrites.
  board().write32(rx(), 0xA5A5A5A5);

  board().set_mmio_log(true);
  board().clear_mmio_log();
  // Logging ends as soon as the call returns, yet the answer's OUTR read is expected in the log.
  // The call therefore has to wait for the answer itself.
  const auto status = transfer(tx(), rx(), 1);
  board().set_mmio_log(false);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0u);

  int in_writes = 0, outr_reads = 0, outr_reads_before_write = 0;
  uint32_t last_outr = 0;
  std::vector<uint32_t> trbscr;
  for (const auto& a : board().mmio_log()) {
    if (a.write && a.address == kIn0) {
      ++in_writes;
      EXPECT_EQ(a.value, 0x1234u);
    }
    if (!a.write && a.address == kOutr) {
      ++outr_reads;
      // Reads before the first IN0 write discard stale data; the one after it fetches the answer,
      // which makes three in all.
      if (in_writes == 0) ++outr_reads_before_write;
      last_outr = a.value;
    }
    if (a.write && a.address == kTrbscr) trbscr.push_back(a.value);
  }
  EXPECT_EQ(in_writes, 1);
  EXPECT_EQ(outr_reads_before_write, 2) << "two discarded reads after the flush";
  EXPECT_EQ(outr_reads, 3);
  ASSERT_EQ(trbscr.size(), 2u);
  EXPECT_NE(trbscr[0] & 0x4000u, 0u) << "receive FIFO flushed first";
  EXPECT_EQ(trbscr[1] & 0x7u, 0x5u) << "standard and alternate receive events cleared";

  board().run_for(sim::millis(1));
  const auto frames = take_spi_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bits, 16);
  EXPECT_EQ(frames[0].tx, 0x1234u);
  EXPECT_EQ(board().read16(rx()), frames[0].rx & 0xFFFF);
  // The same answer is compared in two places, on the bus and in the last OUTR read, and both must
  // match the buffer.
  EXPECT_EQ(board().read16(rx()), last_outr & 0xFFFF);
  EXPECT_EQ(board().read16(rx() + 2), 0xA5A5u) << "one word: two bytes stored";

  // Between transfers: not busy, counters 0, the last buffers kept.
  EXPECT_EQ(rt8(kRxBusy), 0u);
  EXPECT_EQ(rt32(kRxCount), 0u);
  EXPECT_EQ(rt32(kRxIndex), 0u);
  // The transmit count keeps the 1 of this transfer, unlike the receive count and index, which
  // return to 0.
  EXPECT_EQ(rt32(kTxCount), 1u);
  EXPECT_EQ(rt32(kTxData), tx());
  EXPECT_EQ(rt32(kRxData), rx());
  EXPECT_EQ(rt8(kTxDummy), 0u);
  EXPECT_EQ(rt8(kRxDummy), 0u);
}

TEST_F(SpiMaster, TwoCallsAreTwoSeparateFrames) {
  board().write32(tx(), 0x8000);
  // The second call follows at once, with no simulated time granted in between, and must still
  // open a frame of its own.
  ASSERT_EQ(transfer(tx(), rx(), 1), 0u);
  ASSERT_EQ(transfer(tx(), rx(), 1), 0u);
  board().run_for(sim::millis(1));
  const auto frames = take_spi_frames();
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& f : frames) EXPECT_EQ(f.bits, 16);
}

// Word k + 1 is queued before the answer to word k is stored, so a buffer
// used both ways sends what it held.
TEST_F(SpiMaster, SameBufferBothWaysSendsEachWordBeforeItsAnswerOverwritesIt) {
  board().write32(tx(), 0xC3D4A1B2);  // words 0xA1B2, 0xC3D4
  ASSERT_EQ(transfer(tx(), tx(), 2), 0u);
  board().run_for(sim::millis(1));
  const auto frames = take_spi_frames();
  // Both words of one call share a single frame of 32 bits. The first word sent is in the upper
  // half, and so is its answer.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bits, 32);
  EXPECT_EQ(frames[0].tx, 0xA1B2C3D4u);
  EXPECT_EQ(board().read16(tx()), frames[0].rx >> 16);
  EXPECT_EQ(board().read16(tx() + 2), frames[0].rx & 0xFFFF);
}

TEST_F(SpiMaster, WordLengthEightTakesOneBytePerWord) {
  board().write8(runtime_ + kWordLength, 8);
  // The bytes in memory are 5A, C3, EE, EE. With a count of 2 the EE bytes must not reach the bus,
  // as they would if words were still taken as two bytes.
  board().write32(tx(), 0xEEEEC35A);
  board().write32(rx(), 0xA5A5A5A5);
  ASSERT_EQ(transfer(tx(), rx(), 2), 0u);
  board().run_for(sim::millis(1));
  const auto frames = take_spi_frames();
  ASSERT_EQ(frames.size(), 1u);
  // The channel still shifts 16-bit words; each carries one buffer byte.
  EXPECT_EQ(frames[0].tx, 0x005A00C3u);
  // Of each 16-bit answer only the low byte is stored, in consecutive bytes, so the two bytes
  // after them keep the pattern.
  EXPECT_EQ(board().read8(rx()), (frames[0].rx >> 16) & 0xFF);
  EXPECT_EQ(board().read8(rx() + 1), frames[0].rx & 0xFF);
  EXPECT_EQ(board().read16(rx() + 2), 0xA5A5u);
}

}  // namespace
