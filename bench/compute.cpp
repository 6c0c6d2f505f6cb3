// Compute-bound speed: the two CRC-32 guests of the differential suite
// (tests/guests/images/diff/crc_bitwise.S, ALU work with a byte load per 50
// instructions; crc_table.S, two loads in ten instructions, one a word load
// with a register offset) run many passes between their labels
// kernel_start and kernel_end
//   - on the board (the alignment check on, as bridgeterm-sim runs),
//   - on qemu-system-arm -M microbit, the guest timing itself with the
//     host's clock (semihosting), in the same run,
//   - on bare Unicorn with only what cycle counting needs: flash and RAM on
//     host memory and a block hook that adds each block's decoded cost (the
//     block before kept at hand, as a loop meets it again); no memory hook,
//     no peripherals.  That is the ceiling of this engine.
// Instructions per second count the board's instructions of the passes
// (the same code runs on all three).  Each ratio is the median over
// interleaved runs of board / other.
//
// And what interrupts cost a busy thread: the differential suite's landing
// guest (tests/guests/images/diff/landing.S) takes 3000 SysTick entries,
// each falling due inside its loop of 33 instructions, where the core
// lands it: wall time per entry, the loop's own time included (some 330
// cycles between entries).
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arch/thumb.h"
#include "bench.h"
#include "board/memory_map.h"

#ifndef TEST_IMAGE_DIR
#define TEST_IMAGE_DIR "build/test-images"
#endif
#ifndef QEMU_SYSTEM_ARM
#define QEMU_SYSTEM_ARM "qemu-system-arm"
#endif

namespace bench {
namespace {

constexpr uint32_t kParamPasses = 0x20000300;  // crc.h's PARAM_PASSES
constexpr uint32_t kSlots = 0x20003000;
constexpr uint32_t kCrc = 0x4FF4980C;  // of crc.h's buffer
constexpr sim::MemoryArea kFlash = sim::memory_map::area("FLASH"), kRam = sim::memory_map::area("RAM");

struct Kernel {
  const char* key;  // compute_KEY_...
  const char* guest;
  uint32_t passes;  // some 0.2 s of the board's time on this machine
};
const Kernel kKernels[] = {{"alu", "crc_bitwise", 400}, {"load", "crc_table", 2000}};

std::string guest_elf(const char* target, const char* name) {
  return std::string(TEST_IMAGE_DIR) + "/diff/" + target + "/" + name + ".elf";
}

// One run of the passes on the board, and the state it started from (for
// the ceiling).
struct BoardRun {
  bool ok = false;
  double instructions = 0, wall = 0;
  uint32_t regs[16] = {};
  std::vector<uint8_t> flash, ram;
  uint32_t start = 0, end = 0;
};

BoardRun run_board(const Kernel& k, bool check_alignment = true) {
  BoardRun r;
  sim::BoardOptions options;
  options.check_alignment = check_alignment;
  sim::Board b(options);
  if (!b.load_elf(guest_elf("board", k.guest))) return r;
  b.write32(kParamPasses, k.passes);
  if (b.run_to("kernel_start", sim::seconds(1)) != sim::StopReason::Breakpoint) return r;
  r.start = *b.symbol("kernel_start");
  r.end = *b.symbol("kernel_end");
  for (int i = 0; i < 16; ++i) r.regs[i] = b.reg(i);
  r.flash = b.read_bytes(kFlash.base, kFlash.size);
  r.ram = b.read_bytes(kRam.base, kRam.size);
  const uint64_t i0 = b.stats().instructions;
  const double w0 = b.stats().wall_seconds;
  if (b.run_to("kernel_end", sim::seconds(100000)) != sim::StopReason::Breakpoint) return r;
  r.instructions = static_cast<double>(b.stats().instructions - i0);
  r.wall = b.stats().wall_seconds - w0;
  b.run_to("halt", sim::seconds(1));
  r.ok = b.read32(kSlots) == kCrc && b.read32(kSlots + 4) == k.passes;
  return r;
}

// The passes on QEMU: host nanoseconds as the guest measured them, 0 on failure.
double run_qemu(const Kernel& k) {
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "timeout 120 %s -M microbit -nographic -monitor none -serial none "
                "-semihosting-config enable=on,target=native "
                "-device loader,addr=0x%08X,data=%u,data-len=4 -kernel '%s' 2>/dev/null",
                QEMU_SYSTEM_ARM, kParamPasses, k.passes, guest_elf("qemu", k.guest).c_str());
  FILE* f = popen(cmd, "r");
  if (!f) return 0;
  std::vector<uint32_t> slots(256);
  const size_t n = fread(slots.data(), 4, slots.size(), f);
  if (pclose(f) != 0 || n != slots.size() || slots[0] != kCrc || slots[1] != k.passes) return 0;
  return static_cast<double>(slots[20] | (static_cast<uint64_t>(slots[21]) << 32)) * 1e-9;
}

// --- the ceiling: bare Unicorn, cycle counting only -----------------------------
struct Ceiling {
  std::vector<uint8_t> flash, ram;
  std::vector<uint32_t> block_cycles;  // by flash halfword, 0 = not decoded yet
  uint64_t cycles = 0, instructions = 0;
  uint32_t last = 0, last_size = 0;  // the block before, as a loop meets it again
  uint64_t last_cycles = 0, last_count = 0;
  uint32_t end = 0;  // where the passes end
};

void ceiling_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto* c = static_cast<Ceiling*>(user);
  const uint32_t a = static_cast<uint32_t>(address);
  if (a == c->last && size == c->last_size) {
    c->cycles += c->last_cycles;
    c->instructions += c->last_count;
    return;
  }
  if (a == c->end) {
    uc_emu_stop(uc);
    return;
  }
  if (a - kFlash.base >= kFlash.size) return;
  uint32_t& slot = c->block_cycles[(a - kFlash.base) >> 1];
  if (slot == 0) {  // decoded once, as the board does: cycles and count
    uint32_t cyc = 0, count = 0;
    for (uint32_t off = 0; off + 2 <= size;) {
      const uint8_t* p = c->flash.data() + (a - kFlash.base) + off;
      const uint16_t hw1 = static_cast<uint16_t>(p[0] | (p[1] << 8));
      const uint16_t hw2 = off + 4 <= size ? static_cast<uint16_t>(p[2] | (p[3] << 8)) : 0;
      const sim::thumb::Insn i = sim::thumb::decode(a + off, hw1, hw2);
      cyc += i.cycles;
      ++count;
      off += i.length;
    }
    slot = cyc | (count << 16);
  }
  c->cycles += slot & 0xFFFF;
  c->instructions += slot >> 16;
  c->last = a;
  c->last_size = size;
  c->last_cycles = slot & 0xFFFF;
  c->last_count = slot >> 16;
}

// Host seconds for the passes from the board's starting state, 0 on failure.
double run_ceiling(const BoardRun& start) {
  Ceiling c;
  c.flash = start.flash;
  c.ram = start.ram;
  c.block_cycles.assign(kFlash.size / 2, 0);
  c.end = start.end;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) return 0;
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
  uc_mem_map_ptr(uc, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC, c.flash.data());
  uc_mem_map_ptr(uc, kRam.base, kRam.size, UC_PROT_ALL, c.ram.data());
  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(ceiling_block), &c, 1, 0);
  const auto load_state = [&](uint32_t passes) {
    std::memcpy(c.ram.data(), start.ram.data(), c.ram.size());
    for (int i = 0; i < 15; ++i) {
      const int id = i <= 12 ? UC_ARM_REG_R0 + i : i == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
      const uint32_t v = i == 8 ? passes : start.regs[i];  // r8 counts the passes (crc.h)
      uc_reg_write(uc, id, &v);
    }
  };
  // One pass first, untimed, as the board has run its set-up before the
  // passes: code translated and memory touched.
  load_state(1);
  uc_emu_start(uc, start.start | 1u, 0, 0, 0);
  load_state(start.regs[8]);
  c.cycles = c.instructions = 0;
  const auto t0 = Clock::now();
  // Stopped by the hook at the end, as the board's runs stop (an end address
  // given to uc_emu_start makes Unicorn check for it on every block).
  const uc_err err = uc_emu_start(uc, start.start | 1u, 0, 0, 0);
  const double wall = seconds_since(t0);
  uint32_t crc = 0;
  uc_reg_read(uc, UC_ARM_REG_R1, &crc);
  uc_close(uc);
  if (err != UC_ERR_OK || crc != kCrc || static_cast<double>(c.instructions) == 0) return 0;
  return wall;
}

// Wall seconds per SysTick entry of the landing guest, 0 on failure.
double run_landing() {
  constexpr uint32_t kEntries = 3000;  // slot 34
  sim::Board b;
  if (!b.load_elf(guest_elf("board", "landing"))) return 0;
  const double w0 = b.stats().wall_seconds;
  if (b.run_to("halt", sim::seconds(2)) != sim::StopReason::Breakpoint || b.read32(kSlots + 4 * 34) != kEntries)
    return 0;
  return (b.stats().wall_seconds - w0) / kEntries;
}

void measure_landing(const Options& o, Report& r) {
  std::vector<double> us;
  for (int rep = 0; rep < o.repeats; ++rep) {
    const double s = run_landing();
    if (s <= 0) {
      r.note("compute: the landing guest did not take its 3000 entries on the board");
      return;
    }
    us.push_back(s * 1e6);
  }
  char how[200];
  std::snprintf(how, sizeof how,
                "landing, 3000 SysTick entries due inside a loop of 33 instructions: board wall us / entry, median "
                "of %d",
                o.repeats);
  r.add("compute_landing_us", median(us), "us", how);
}

}  // namespace

void measure_compute(const Options& o, Report& r) {
  for (const Kernel& k : kKernels) {
    std::vector<double> board_ips, qemu_ips, ceiling_ips, vs_qemu, vs_ceiling, check_cost;
    double instructions = 0;
    for (int rep = 0; rep < o.repeats; ++rep) {
      const BoardRun b = run_board(k);
      if (!b.ok || b.wall <= 0) {
        r.note(std::string("compute: ") + k.guest + " did not give its CRC on the board");
        return;
      }
      instructions = b.instructions;
      const double bips = b.instructions / b.wall;
      board_ips.push_back(bips);
      if (const double q = run_qemu(k); q > 0) {
        qemu_ips.push_back(b.instructions / q);
        vs_qemu.push_back(bips / qemu_ips.back());
      }
      if (const BoardRun u = run_board(k, false); u.ok && u.wall > 0)
        check_cost.push_back((u.instructions / u.wall) / bips);
      if (const double c = run_ceiling(b); c > 0) {
        ceiling_ips.push_back(b.instructions / c);
        vs_ceiling.push_back(bips / ceiling_ips.back());
      }
    }
    const std::string key = std::string("compute_") + k.key;
    char how[300];
    std::snprintf(how, sizeof how,
                  "%s, %u passes over 4 KB (%.3g instructions): board instructions / wall s, median of %d", k.guest,
                  k.passes, instructions, o.repeats);
    r.add(key + "_ips", median(board_ips), "ins/s", how);
    if (vs_qemu.empty()) {
      r.note(key + "_vs_qemu: QEMU did not run the guest (" QEMU_SYSTEM_ARM ")");
    } else {
      std::snprintf(
          how, sizeof how,
          "the same passes on qemu-system-arm -M microbit (guest-timed): median of %zu interleaved board/QEMU",
          vs_qemu.size());
      r.add(key + "_vs_qemu", median(vs_qemu), "", how);
      r.detail(key + "_qemu_ips", median(qemu_ips));
    }
    const double goal = k.key == std::string("alu") ? 0.9 : 0.66;
    std::snprintf(how, sizeof how,
                  "bare Unicorn, block hook adding decoded cycles only: median of %zu interleaved board/ceiling",
                  vs_ceiling.size());
    r.add_target(key + "_vs_ceiling", median(vs_ceiling), "", goal, true, how);
    r.detail(key + "_ceiling_ips", median(ceiling_ips));
    std::snprintf(how, sizeof how,
                  "board without / with the alignment check (BoardOptions.check_alignment): median of %zu",
                  check_cost.size());
    r.add(key + "_check_cost", median(check_cost), "x", how);
    r.detail(key + "_instructions", instructions);
  }
  measure_landing(o, r);
}

}  // namespace bench
