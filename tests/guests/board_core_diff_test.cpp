// The board's core side by side with QEMU's Cortex-M0 and with the Armv6-M
// architecture.  Each guest in tests/guests/images/diff records what the core did
// (exception frames, EXC_RETURN values, the two stacks, CONTROL,
// priorities and the order exceptions ran in, the Thumb bit, WFI, SysTick)
// in 256 RAM slots; it runs on the board and, built for that machine's
// memory map, on qemu-system-arm -M microbit, which hands the slots back
// through semihosting.  Every slot must be the same on both, and the slots
// listed for a guest must hold the architecture's answer.  Where QEMU
// departs from the architecture the table says how, and the board is held
// to the architecture alone.
//
// QEMU runs with -icount, so its virtual clock follows the instructions
// and a guest that waits for SysTick does the same every run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t kSlots = 0x20003000;
constexpr int kSlotCount = 256;
constexpr int kUnexpectedSlot = 254;  // exceptions without a handler
constexpr int kEndSlot = 255;
constexpr uint32_t kEndMark = 0x0D0E0D0E;

struct Slot {
  int index;
  uint32_t value;
};
struct Departure {
  int index;
  uint32_t qemu;  // what QEMU 7.2 gives instead of the architecture's value
  const char* why;
};
struct Guest {
  const char* name;
  std::vector<Slot> arch;            // the architecture's answers
  std::vector<Departure> qemu;       // where QEMU is known to differ
  std::vector<int> host_clock = {};  // slots QEMU fills from the host's clock: not compared
  std::vector<int> own_timing = {};  // counts of each machine's own timing (cycles, instructions): not compared
};
void PrintTo(const Guest& g, std::ostream* os) { *os << g.name; }

// RETTOBASE (ICSR bit 11) is an Armv7-M field; QEMU sets it on this core too.
constexpr const char* kRettobase = "QEMU sets ICSR bit 11 (RETTOBASE, reserved on Armv6-M)";

std::vector<Slot> seq(int from, std::initializer_list<uint32_t> values) {
  std::vector<Slot> v;
  for (uint32_t x : values) v.push_back(Slot{from++, x});
  return v;
}
std::vector<Slot> same(int from, int n, uint32_t value) {
  std::vector<Slot> v;
  for (int i = 0; i < n; ++i) v.push_back(Slot{from + i, value});
  return v;
}
std::vector<int> range(int from, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}
std::vector<Slot> join(std::initializer_list<std::vector<Slot>> parts) {
  std::vector<Slot> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Patterns frames.S gives the thread's registers before PendSV.
constexpr uint32_t kR0 = 0x00000A0A, kR1 = 0x01010101, kR2 = 0x02020202, kR3 = 0x03030303, kR12 = 0x0C0C0C0C,
                   kLr = 0x0E0E0E0F;
// The xPSR of a frame: flags, T, IPSR, bit 9 for a skipped word.
constexpr uint32_t kT = 1u << 24, kSkipped = 1u << 9;
constexpr uint32_t kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;

const Guest kGuests[] = {
    {"frames",
     join(
         {seq(0, {0, 0x20004000, 2, 0x20002800, 0x20004000, 0x20002800, kZ | kC | kV, 0x20002800, 2}),
          // PendSV from the process stack: EXC_RETURN 0xFFFFFFFD, CONTROL 0,
          // the frame 32 bytes below PSP, the handler on MSP.
          seq(10, {0xFFFFFFFD, 0, 0x200027E0, 0x20003FF8, 0x20003FF8, 14}),
          seq(16, {kR0, kR1, kR2, kR3, kR12, kLr, 0, kZ | kC | kV | kT}), seq(24, {0, 0x200027E0}),
          // SVC nested in PendSV: on MSP, 0xFFFFFFF1, PendSV's IPSR stacked.
          seq(30, {0xFFFFFFF1, 0, 0x20003FD8, 0x200027E0, 0x20003FD8, kC | kT | 14, 0, 11}),
          seq(40, {kR0, kR1, kR2, kR3, 0x04040404, 0x05050505, 0x06060606, 0x08080808, 0x09090909, 0x0A0A0A0A,
                   0x0B0B0B0B, kR12, kLr}),
          // SVC from PSP 0x20002804: one word skipped.
          seq(60, {0xFFFFFFFD, 0, 0x20004000, 0x200027E0, 0x200027E0, kZ | kC | kV | kT | kSkipped, 0, 11, 0x20002804}),
          // SVC from MSP 0x20003FDC: one word skipped; then from 0x20003FD8.
          seq(70, {0xFFFFFFF9, 0, 0x20003FB8, 0x20002400, 0x20003FB8, kZ | kC | kV | kT | kSkipped, 0, 11, 0x20003FDC}),
          seq(80, {0xFFFFFFF9, 0, 0x20003FB8, 0x20002400, 0x20003FB8, kZ | kC | kV | kT, 0, 11}),
          seq(90, {0, 0x20003FF0, 0x20003FF0, 0x20002804, 0x20002400})}),
     {}},
    {"prio",
     join({seq(0, {0xC0000000, 0xC0C00000, 0xC0C0C0C0}),
           // ICSR: PENDSVSET, ISRPENDING, VECTPENDING 14; in IRQ 20's
           // handler VECTACTIVE 36 and IRQ 22 (38) next.
           seq(3, {0x1040E000, 0x00700000, 0, 0x00426024, 0x410CC200, 0x00000208}),
           // The SVCs at a priority that cannot take them: HardFault, with
           // the SVC's frame and return address.
           seq(10, {0xFFFFFFF9, 0, 0x20003FE0}), seq(14, {0x20003FE0, kT, 0, 3}), seq(20, {0xFFFFFFF1, 0, 0x20003FB8}),
           seq(24, {0x20003FB8, kZ | kC | kT | kSkipped | 14, 0, 3}), seq(30, {2, 1, 0}),
           seq(99, {23,        14,        14 + 0x80,             // A: PendSV first (lower number at 0x40)
                    37,        37 + 0x80, 36,                    //    IRQ 21, then IRQ 20 (0x80)
                    0x66,      36 + 0x80, 39,        39 + 0x80,  // C: IRQ 23 waits for IRQ 20, then runs
                    38,        37,        37 + 0x80, 39,        39 + 0x80, 0x55,  // B: 21 and 23 preempt IRQ 22 at once
                    38 + 0x80, 0x11,      3,         0x22,                        //    the masked SVC: HardFault
                    14,        3,         14 + 0x80, 0x33})}),                    //    the SVC inside PendSV: HardFault
     {{1, 0xC0C000C0, "QEMU keeps SHPR3's low byte (reserved on Armv6-M)"},
      {3, 0x1040E800, kRettobase},
      {6, 0x00426824, kRettobase}}},
    {"thumb",
     // Each: HardFault from Thread mode on MSP, the target address stacked
     // with T clear, the LR as it was.
     join({seq(0, {0xFFFFFFF9, 3, 0x20003FE0, 0, kZ | kC, 1, 0}), seq(8, {0xFFFFFFF9, 3, 0x20003FE0, 0, kZ | kC, 2, 0}),
           seq(16, {0xFFFFFFF9, 3, 0x20003FE0, 0, kZ | kC, 3, 0}), seq(24, {0xFFFFFFF9, 3, 0x20003FE0, 0, kC, 4, 0}),
           seq(64, {4, 0, 0x20004000})}),
     {}},
    {"badret_reserved", seq(0, {1, 3, 1, 1}), {}},
    {"badret_handler_frame", seq(0, {1, 3, 1, 1}), {}},
    {"badret_thread_nested", seq(0, {1, 3, 1, 1}), {}},
    {"systick",
     seq(0, {4, 0x80000000, 5, 0x00FFFFFF, 0, 0x00010005, 5, 1, 1, 1, 0, 1, 5, 0, 1, 15, 0x04000000, 0, 0}),
     {}},
    {"wfi", seq(0, {0, 1, 0, 1, 0x16, 0}), {{4, 0, "QEMU has no SCR on Armv6-M (reads 0, ignores writes)"}}},
    {"rtos", seq(0, {300, 1, 1, 0, 0xFFFFFFF9, 2, 0, 0x20003FE0, 1, 0, 0, 0, 1, 0}), {}},
    // Every instruction of the loop is where some SysTick entry returns
    // to, none returns elsewhere; the counts per instruction follow each
    // machine's timing.
    {"landing", join({same(0, 33, 1), seq(33, {0, 3000})}), {}, {}, range(64, 33)},
    // The benchmarks' kernels, one pass: CRC-32 of crc.h's buffer.
    {"crc_bitwise", seq(0, {0x4FF4980C, 1}), {}, {20, 21}},
    {"crc_table", seq(0, {0x4FF4980C, 1}), {}, {20, 21}},
};

std::string guest_elf(const char* target, const char* name) {
  return std::string(TEST_IMAGE_DIR) + "/diff/" + target + "/" + name + ".elf";
}

// The slots as the guest left them on the board, once it reached `halt`.
std::vector<uint32_t> board_slots(const char* name, std::string* why) {
  sim::Board b;
  if (!b.load_elf(guest_elf("board", name), why)) return {};
  std::ostringstream faults;
  b.context().trace.enable(sim::TraceCat::Fault);
  b.context().trace.set_sink([&](sim::TraceCat, sim::Time, const std::string& l) { faults << l << "\n"; });
  if (b.run_to("halt", sim::seconds(2)) != sim::StopReason::Breakpoint) {
    *why = "the guest did not finish on the board:\n" + faults.str();
    return {};
  }
  std::vector<uint32_t> v(kSlotCount);
  for (int i = 0; i < kSlotCount; ++i) v[static_cast<size_t>(i)] = b.read32(kSlots + 4u * static_cast<uint32_t>(i));
  return v;
}

// The slots as QEMU's micro:bit machine wrote them to its semihosting console.
std::vector<uint32_t> qemu_slots(const char* name, std::string* why) {
  const fwtest::TempDir dir;
  const std::string err = dir.file("qemu.err");
  const std::string cmd = std::string("timeout 60 ") + QEMU_SYSTEM_ARM +
                          " -M microbit -nographic -monitor none -serial none"
                          " -semihosting-config enable=on,target=native -icount shift=4,align=off,sleep=off"
                          " -kernel '" +
                          guest_elf("qemu", name) + "' 2>'" + err + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) {
    *why = "cannot start " + cmd;
    return {};
  }
  std::vector<uint32_t> v(kSlotCount);
  const size_t n = fread(v.data(), sizeof v[0], v.size(), f);
  const int status = pclose(f);
  if (n != v.size() || status != 0) {
    std::ifstream e(err);
    std::stringstream s;
    s << e.rdbuf();
    *why = "QEMU gave " + std::to_string(n) + " of 256 slots (status " + std::to_string(status) + "): " + s.str();
    return {};
  }
  return v;
}

::testing::AssertionResult slot_is(size_t i, const char* who, uint32_t got, const char* whose, uint32_t want) {
  if (got == want) return ::testing::AssertionSuccess();
  char buf[160];
  std::snprintf(buf, sizeof buf, "slot %zu: %s 0x%08X, %s 0x%08X", i, who, got, whose, want);
  return ::testing::AssertionFailure() << buf;
}

class Differential : public ::testing::TestWithParam<Guest> {};

TEST_P(Differential, AgreesWithQemuAndTheArchitecture) {
  const Guest& g = GetParam();
  std::string why;
  const std::vector<uint32_t> board = board_slots(g.name, &why);
  ASSERT_FALSE(board.empty()) << why;
  const std::vector<uint32_t> qemu = qemu_slots(g.name, &why);
  ASSERT_FALSE(qemu.empty()) << why;
  for (const auto* v : {&board, &qemu}) {
    EXPECT_EQ((*v)[kEndSlot], kEndMark);
    EXPECT_EQ((*v)[kUnexpectedSlot], 0u) << "an exception without a handler was taken";
  }

  std::vector<std::optional<uint32_t>> arch(kSlotCount);
  for (const Slot& s : g.arch) arch[static_cast<size_t>(s.index)] = s.value;
  std::vector<bool> skip(kSlotCount, false);
  for (const auto* slots : {&g.host_clock, &g.own_timing})
    for (int i : *slots) skip[static_cast<size_t>(i)] = true;
  std::vector<const Departure*> departs(kSlotCount, nullptr);
  for (const Departure& d : g.qemu) {
    departs[static_cast<size_t>(d.index)] = &d;
    ASSERT_TRUE(arch[static_cast<size_t>(d.index)]) << "slot " << d.index << ": a departure needs the answer";
  }
  for (size_t i = 0; i < static_cast<size_t>(kSlotCount); ++i) {
    if (arch[i]) {
      EXPECT_TRUE(slot_is(i, "board", board[i], "the architecture", *arch[i]));
    }
    if (skip[i]) continue;
    if (const Departure* d = departs[i]) {
      EXPECT_TRUE(slot_is(i, "QEMU", qemu[i], "known departure", d->qemu)) << " (" << d->why << ")";
    } else {
      EXPECT_TRUE(slot_is(i, "board", board[i], "QEMU", qemu[i]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Guests, Differential, ::testing::ValuesIn(kGuests),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
