// Simulation speed: the board busy (the firmware printing the help table,
// its core waiting on the transmitter), the ceiling (bare Unicorn running a
// tight Thumb loop the way the board runs code), and the board idling,
// without and with both PWM outputs running.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench.h"
#include "board/memory_map.h"

namespace bench {
namespace {

constexpr double kCoreHz = 32e6;
constexpr int kHelpRuns = 20;

}  // namespace

// --- busy: help printed 20 times ------------------------------------------
BusyRun busy_once(const Options& o, const std::function<void(sim::Board&)>& prepare) {
  Shell sh(o.elf);
  sim::Board& b = sh.board();
  sh.boot();
  if (prepare) prepare(b);
  BusyRun run;
  for (int i = 0; i < kHelpRuns; ++i) {
    sh.type("help");
    b.run_for(sim::millis(20));
    const size_t before = b.console_output().size();
    b.console_send("\r");
    // From the line editor's prompt (the tick has taken the CR and the
    // command starts) to the help table's prompt: only the time the core
    // spends printing.
    b.run_until([&] { return b.console_output().size() >= before + 3; }, sim::millis(50));
    const sim::BoardStats s0 = b.stats();
    const sim::Time t0 = b.now();
    const auto w0 = Clock::now();
    const bool done = sh.wait_output_tail(kHelpTail, sim::seconds(1));
    run.wall += seconds_since(w0);
    const sim::BoardStats s1 = b.stats();
    if (!done) {
      fprintf(stderr, "bridgeterm-bench: help run %d did not end with the prompt\n", i);
      break;
    }
    run.cycles += static_cast<double>(s1.cycles - s0.cycles);
    run.instructions += static_cast<double>(s1.instructions - s0.instructions);
    run.sim_s += sim::to_seconds(b.now() - t0);
  }
  return run;
}

namespace {

// --- the ceiling: bare Unicorn ---------------------------------------------
// A Cortex-M0 core in Thumb mode running
//     loop: adds r0, #1      1 cycle
//           subs r1, #1      1 cycle
//           b    loop        3 cycles
// from flash, set up and entered the way the board's core runs the firmware:
// flash and RAM mapped on host memory, the peripheral areas as MMIO, the
// same hooks (basic block, interrupt, bad access, and the memory hook that
// the alignment check needs), uc_emu_start without a count or end address,
// and the block hook adding each block's cycles and stopping the run when a
// cycle deadline falls due.  The deadline moves on by `chunk_cycles` each
// run: the spacing of the board's events.
struct RawResult {
  double instr_per_s = 0;
  double instructions = 0;
  double runs = 0;
  double wall = 0;
};

struct RawCore {
  uc_engine* uc = nullptr;
  uint64_t cycles = 0;
  uint64_t deadline = 0;
  uint64_t instructions = 0;
  uint64_t accesses = 0;
};

// The board's memory map: its memories, and its two bus windows of registers.
constexpr sim::MemoryArea kFlash = sim::memory_map::area("FLASH"), kRam = sim::memory_map::area("RAM");
constexpr sim::MemoryArea kPeripherals = sim::memory_map::area("PERIPHERALS"), kPpb = sim::memory_map::area("PPB");
constexpr uint32_t kImage = sim::memory_map::kImageBase;
constexpr uint32_t kLoopCycles = 5, kLoopInsns = 3;

void raw_block(uc_engine* uc, uint64_t, uint32_t size, void* user) {
  auto* c = static_cast<RawCore*>(user);
  if (c->cycles >= c->deadline) {
    uc_emu_stop(uc);
    return;
  }
  if (size == 0) return;
  c->cycles += kLoopCycles;
  c->instructions += kLoopInsns;
}
void raw_intr(uc_engine*, uint32_t, void*) {}
bool raw_bad(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void*) { return false; }
void raw_mem(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* user) { ++static_cast<RawCore*>(user)->accesses; }
uint64_t raw_mmio_read(uc_engine*, uint64_t, unsigned, void*) { return 0; }
void raw_mmio_write(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

RawResult raw_unicorn_once(uint64_t chunk_cycles, double seconds_wanted) {
  RawResult res;
  RawCore core;
  std::vector<uint8_t> flash(kFlash.size, 0xFF), ram(kRam.size, 0xA5);
  const uint16_t code[] = {0x3001 /* adds r0,#1 */, 0x3901 /* subs r1,#1 */, 0xE7FC /* b loop */};
  std::memcpy(flash.data() + (kImage - kFlash.base), code, sizeof code);
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &core.uc) != UC_ERR_OK) return res;
  uc_engine* uc = core.uc;
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
  uc_mem_map_ptr(uc, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC, flash.data());
  uc_mem_map_ptr(uc, kRam.base, kRam.size, UC_PROT_ALL, ram.data());
  uc_mmio_map(uc, kPeripherals.base, kPeripherals.size, raw_mmio_read, nullptr, raw_mmio_write, nullptr);
  uc_mmio_map(uc, kPpb.base, kPpb.size, raw_mmio_read, nullptr, raw_mmio_write, nullptr);
  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(raw_block), &core, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(raw_intr), &core, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(raw_bad), &core, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(raw_mem), &core, 1, 0);
  uint32_t sp = kRam.base + kRam.size, pc = kImage;
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);

  const auto t0 = Clock::now();
  uint64_t runs = 0;
  do {
    for (int i = 0; i < 256; ++i) {
      core.deadline = core.cycles + chunk_cycles;
      uc_emu_start(uc, pc | 1u, 0, 0, 0);
      uc_reg_read(uc, UC_ARM_REG_PC, &pc);
      ++runs;
    }
  } while (seconds_since(t0) < seconds_wanted);
  res.wall = seconds_since(t0);
  res.instructions = static_cast<double>(core.instructions);
  res.runs = static_cast<double>(runs);
  res.instr_per_s = res.instructions / res.wall;
  uc_close(uc);
  return res;
}

}  // namespace

// --- idle ----------------------------------------------------------------------
// Simulated seconds per wall second over a stretch long enough to take about
// half a second of wall time (at least 0.2 s simulated).
double idle_ratio_once(Shell& sh) {
  sim::Board& b = sh.board();
  auto measure = [&](sim::Time span) {
    const auto w0 = Clock::now();
    b.run_for(span);
    return sim::to_seconds(span) / seconds_since(w0);
  };
  const double probe = measure(sim::seconds(0.2));
  const double span_s = std::clamp(probe * 0.5, 0.2, 600.0);
  return measure(sim::seconds(span_s));
}

// The board's runs end at its next event.  While it prints the help table
// they are 514 cycles long on average (20 help tables: 147 million cycles in
// 286 thousand calls of uc_emu_start, counted with a probe on that call), the
// spacing of the console line's bit edges; idle, they end at each 10 ms tick.
constexpr uint64_t kBusyChunkCycles = 514;
constexpr uint64_t kIdleChunkCycles = 320'000;

void measure_speed(const Options& o, Report& r) {
  // Busy and raw, interleaved run by run so that both see the same machine.
  std::vector<double> busy_rates, busy_instr_rates, raw_rates, raw_long_rates;
  BusyRun last{};
  for (int k = 0; k < o.repeats; ++k) {
    last = busy_once(o);
    if (last.wall > 0) {
      busy_rates.push_back(last.cycles / last.wall);
      busy_instr_rates.push_back(last.instructions / last.wall);
    }
    raw_rates.push_back(raw_unicorn_once(kBusyChunkCycles, 0.5).instr_per_s);
    raw_long_rates.push_back(raw_unicorn_once(kIdleChunkCycles, 0.5).instr_per_s);
  }
  const double busy = median(busy_rates);
  const double raw = median(raw_rates);
  char how[300];
  snprintf(how, sizeof how,
           "help x%d, from the prompt after the CR to the last prompt: core cycles / wall s, median of %d runs",
           kHelpRuns, o.repeats);
  r.add_target("busy_cycles_per_s", busy, "cyc/s", 10 * kCoreHz, true, how);
  snprintf(how, sizeof how,
           "bare Unicorn, 3-instruction Thumb loop, the board's map and hooks, runs of %llu cycles "
           "(the board's mean while printing), median of %d",
           static_cast<unsigned long long>(kBusyChunkCycles), o.repeats);
  r.add("raw_unicorn_instr_per_s", raw, "ins/s", how);
  r.add("busy_vs_raw", raw > 0 ? busy / raw : 0, "", "busy_cycles_per_s / raw_unicorn_instr_per_s");
  r.detail("busy_instr_per_s", median(busy_instr_rates));
  r.detail("busy_sim_s", last.sim_s);
  r.detail("busy_cycles", last.cycles);
  r.detail("busy_instructions", last.instructions);
  r.detail("busy_wall_s", last.wall);
  r.detail("raw_unicorn_10ms_runs_instr_per_s", median(raw_long_rates));

  // Idle after the banner, then with both PWM outputs at 30 kHz, 50 %.
  std::vector<double> idle, idle_pwm;
  for (int k = 0; k < o.repeats; ++k) {
    Shell sh(o.elf);
    sh.boot();
    sh.board().run_for(sim::millis(50));
    idle.push_back(idle_ratio_once(sh));
    sh.command("pwm 1 50 30000");
    sh.command("pwm 2 50 30000");
    idle_pwm.push_back(idle_ratio_once(sh));
  }
  snprintf(how, sizeof how, "after the banner: simulated s / wall s, median of %d", o.repeats);
  r.add_target("idle_ratio", median(idle), "x", 1000, true, how);
  snprintf(how, sizeof how, "after pwm 1 50 30000 and pwm 2 50 30000: simulated s / wall s, median of %d", o.repeats);
  r.add_target("idle_ratio_pwm", median(idle_pwm), "x", 100, true, how);
}

}  // namespace bench
