// Simulation speed with a debugger attached: the busy figure (the help table
// printed 20 times) measured again with the debugger's state in place, run
// by run beside the plain one so that all see the same machine:
//   attached     halting on faults, no breakpoint or watchpoint
//   2 breaks     two breakpoints in code the help table does not run
//                (set_pwm, show_diagnosis)
//   watch        a write watchpoint on a variable it does not touch (PWM1)
#include <cstdio>
#include <vector>

#include "bench.h"

namespace bench {
namespace {

struct Variant {
  const char* key;
  const char* what;
  void (*prepare)(sim::Board&);
};

void attach(sim::Board& b) { b.set_halt_on_fault(true); }

void two_breaks(sim::Board& b) {
  attach(b);
  for (const char* f : {"set_pwm", "show_diagnosis"})
    if (const auto a = b.symbol(f)) b.add_breakpoint(*a);
}

void watch(sim::Board& b) {
  attach(b);
  if (const auto a = b.symbol("PWM1")) b.add_watchpoint(*a, 4, sim::WatchKind::Write);
}

const Variant kVariants[] = {
    {"busy_cycles_per_s_gdb", "a debugger attached, no breakpoint or watchpoint", attach},
    {"busy_cycles_per_s_gdb_2bp", "two breakpoints in code not run (set_pwm, show_diagnosis)", two_breaks},
    {"busy_cycles_per_s_watch", "a write watchpoint on a word not written (PWM1)", watch},
};

}  // namespace

void measure_gdb(const Options& o, Report& r) {
  std::vector<double> plain;
  std::vector<std::vector<double>> rates(std::size(kVariants));
  for (int k = 0; k < o.repeats; ++k) {
    const BusyRun p = busy_once(o);
    if (p.wall > 0) plain.push_back(p.cycles / p.wall);
    for (size_t v = 0; v < std::size(kVariants); ++v) {
      const BusyRun run = busy_once(o, kVariants[v].prepare);
      if (run.wall > 0) rates[v].push_back(run.cycles / run.wall);
    }
  }
  const double base = median(plain);
  r.detail("busy_cycles_per_s_plain", base);
  // What each variant must keep of the plain speed.
  const double keep[] = {0.9, 0.5, 0.0};
  char how[300];
  for (size_t v = 0; v < std::size(kVariants); ++v) {
    const double rate = median(rates[v]);
    snprintf(how, sizeof how, "busy figure with %s: core cycles / wall s, median of %d runs", kVariants[v].what,
             o.repeats);
    r.add(kVariants[v].key, rate, "cyc/s", how);
    const std::string ratio_key = std::string(kVariants[v].key) + "_ratio";
    snprintf(how, sizeof how, "%s / the plain busy figure measured beside it", kVariants[v].key);
    if (keep[v] > 0)
      r.add_target(ratio_key, base > 0 ? rate / base : 0, "", keep[v], true, how);
    else
      r.add(ratio_key, base > 0 ? rate / base : 0, "", how);
  }
}

}  // namespace bench
