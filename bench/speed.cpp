// Simulation speed: the board busy (the firmware printing the help table,
// its core waiting on the transmitter), the ceiling (bare Unicorn running a
// tight Thumb loop the way the board runs code), and the board idling,
// without and with both PWM outputs running.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>

#include "bench.h"

namespace bench {
namespace {

constexpr double kCoreHz = 32e6;
constexpr int kHelpRuns = 20;

// --- busy: help printed 20 times ------------------------------------------
struct BusyRun {
  double cycles = 0, instructions = 0, wall = 0, sim_s = 0;
};

BusyRun busy_once(const Options& o) {
  Shell sh(o.elf);
  sim::Board& b = sh.board();
  sh.boot();
  const bool have_entry = b.symbol("show_help").has_value();
  BusyRun run;
  for (int i = 0; i < kHelpRuns; ++i) {
    sh.type("help");
    b.run_for(sim::millis(20));
    b.console_send("\r");
    // From the entry of the help printer (when the image names it) to the
    // prompt's stop bit: only the time the core spends printing.
    if (have_entry) b.run_to("show_help", sim::millis(50));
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

// --- the ceiling: bare Unicorn ---------------------------------------------
// A Cortex-M0 core in Thumb mode running
//     loop: adds r0, #1
//           subs r1, #1
//           b    loop
// from flash, entered in chunks of `chunk` instructions as the board enters
// the firmware's code (uc_emu_start with a count), with a basic-block hook
// installed as the board installs one for its time keeping.
struct RawResult {
  double instr_per_s = 0;
  double instructions = 0;
  double wall = 0;
};

constexpr uint32_t kFlash = 0x10001000;

uint64_t g_blocks = 0;
void count_block(uc_engine*, uint64_t, uint32_t, void*) { ++g_blocks; }

RawResult raw_unicorn_once(uint64_t chunk, bool block_hook, double seconds_wanted) {
  RawResult res;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) return res;
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0);
  uc_mem_map(uc, kFlash & ~0xFFFu, 0x10000, UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_map(uc, 0x20000000, 0x4000, UC_PROT_READ | UC_PROT_WRITE);
  const uint16_t code[] = {0x3001 /* adds r0,#1 */, 0x3901 /* subs r1,#1 */, 0xE7FC /* b loop */};
  uc_mem_write(uc, kFlash, code, sizeof code);
  uint32_t sp = 0x20004000;
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_hook hook{};
  if (block_hook) uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(count_block), nullptr, 1, 0);

  uint32_t pc = kFlash;
  const auto t0 = Clock::now();
  double executed = 0;
  do {
    for (int i = 0; i < 64; ++i) {
      uc_emu_start(uc, pc | 1u, 0xFFFFFFFFu, 0, chunk);
      executed += static_cast<double>(chunk);
      uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    }
  } while (seconds_since(t0) < seconds_wanted);
  res.wall = seconds_since(t0);
  res.instructions = executed;
  res.instr_per_s = executed / res.wall;
  uc_close(uc);
  return res;
}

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

}  // namespace

// Entry chunk of the board's run loop, mirrored by the ceiling.
constexpr uint64_t kBoardChunk = 1000;
constexpr bool kBoardBlockHook = true;

void measure_speed(const Options& o, Report& r) {
  // Busy and raw, interleaved run by run so that both see the same machine.
  std::vector<double> busy_rates, busy_instr_rates, raw_rates, raw_free_rates;
  BusyRun last{};
  for (int k = 0; k < o.repeats; ++k) {
    last = busy_once(o);
    if (last.wall > 0) {
      busy_rates.push_back(last.cycles / last.wall);
      busy_instr_rates.push_back(last.instructions / last.wall);
    }
    raw_rates.push_back(raw_unicorn_once(kBoardChunk, kBoardBlockHook, 0.5).instr_per_s);
    raw_free_rates.push_back(raw_unicorn_once(1'000'000, false, 0.5).instr_per_s);
  }
  const double busy = median(busy_rates);
  const double raw = median(raw_rates);
  char how[300];
  snprintf(how, sizeof how,
           "help x%d, show_help entry to prompt: core cycles / wall s, median of %d runs", kHelpRuns,
           o.repeats);
  r.add_target("busy_cycles_per_s", busy, "cyc/s", 10 * kCoreHz, true, how);
  snprintf(how, sizeof how,
           "bare Unicorn, 3-instruction Thumb loop in flash, chunks of %llu instructions%s, median of %d",
           static_cast<unsigned long long>(kBoardChunk), kBoardBlockHook ? " with a block hook" : "",
           o.repeats);
  r.add("raw_unicorn_instr_per_s", raw, "ins/s", how);
  r.add("busy_vs_raw", raw > 0 ? busy / raw : 0, "", "busy_cycles_per_s / raw_unicorn_instr_per_s");
  r.detail("busy_instr_per_s", median(busy_instr_rates));
  r.detail("busy_sim_s", last.sim_s);
  r.detail("busy_cycles", last.cycles);
  r.detail("busy_instructions", last.instructions);
  r.detail("busy_wall_s", last.wall);
  r.detail("raw_unicorn_unchunked_instr_per_s", median(raw_free_rates));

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
  snprintf(how, sizeof how, "after pwm 1 50 30000 and pwm 2 50 30000: simulated s / wall s, median of %d",
           o.repeats);
  r.add_target("idle_ratio_pwm", median(idle_pwm), "x", 100, true, how);
}

}  // namespace bench
