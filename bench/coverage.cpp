// What counting the core's blocks costs (arch/block_counts.h): the busy
// figure (the help table printed 20 times) and the idle ratio (after the
// banner) measured with block counts attached, run by run beside the
// plain ones so that both see the same machine:
//   coverage   counts, as --coverage keeps them
//   profile    counts by call stack, as --profile keeps them
//   edges      only a fuzzer's edge map
#include <cstdio>
#include <memory>
#include <vector>

#include "arch/block_counts.h"
#include "arch/edge_map.h"
#include "bench.h"

namespace bench {
namespace {

using Keep = sim::BlockCounts::Keep;

struct Variant {
  const char* name;
  Keep keep;
  double keep_of_plain;  // the target: at least this share of the plain figure (0: none)
};

const Variant kVariants[] = {
    {"coverage", Keep::Counts, 0.8},
    {"profile", Keep::Stacks, 0},
    {"edges", Keep::Edges, 0},
};

// Attaches the variant's counting to a booted board, into `counts` or
// `edges`, which the caller keeps.
void count(sim::Board& b, const Variant& v, std::unique_ptr<sim::BlockCounts>& counts,
           std::unique_ptr<sim::EdgeMap>& edges) {
  if (v.keep == Keep::Edges) {
    edges = std::make_unique<sim::EdgeMap>();
    b.set_edge_map(edges.get());
    return;
  }
  counts = std::make_unique<sim::BlockCounts>(v.keep);
  b.set_block_counts(counts.get());
}

}  // namespace

void measure_coverage(const Options& o, Report& r) {
  std::vector<double> busy_plain, idle_plain;
  std::vector<std::vector<double>> busy(std::size(kVariants)), idle(std::size(kVariants));
  for (int k = 0; k < o.repeats; ++k) {
    if (const BusyRun p = busy_once(o); p.wall > 0) busy_plain.push_back(p.cycles / p.wall);
    {
      Shell sh(o.elf);
      sh.boot();
      sh.board().run_for(sim::millis(50));
      idle_plain.push_back(idle_ratio_once(sh));
    }
    for (size_t v = 0; v < std::size(kVariants); ++v) {
      std::unique_ptr<sim::BlockCounts> counts;
      std::unique_ptr<sim::EdgeMap> edges;
      const BusyRun run = busy_once(o, [&](sim::Board& b) { count(b, kVariants[v], counts, edges); });
      if (run.wall > 0) busy[v].push_back(run.cycles / run.wall);
      Shell sh(o.elf);
      sh.boot();
      sh.board().run_for(sim::millis(50));
      count(sh.board(), kVariants[v], counts, edges);
      idle[v].push_back(idle_ratio_once(sh));
      sh.board().set_block_counts(nullptr);
      sh.board().set_edge_map(nullptr);
    }
  }
  const double busy_base = median(busy_plain), idle_base = median(idle_plain);
  r.detail("coverage_busy_cycles_per_s_plain", busy_base);
  r.detail("coverage_idle_ratio_plain", idle_base);
  char how[300];
  for (size_t v = 0; v < std::size(kVariants); ++v) {
    const Variant& var = kVariants[v];
    const double b = busy_base > 0 ? median(busy[v]) / busy_base : 0;
    const double i = idle_base > 0 ? median(idle[v]) / idle_base : 0;
    const std::string busy_key = std::string(var.name) + "_busy_cost", idle_key = std::string(var.name) + "_idle_cost";
    snprintf(how, sizeof how,
             "busy_cycles_per_s with the blocks counted for %s / without, measured beside it, medians of %d runs",
             var.name, o.repeats);
    if (var.keep_of_plain > 0)
      r.add_target(busy_key, b, "", var.keep_of_plain, true, how);
    else
      r.add(busy_key, b, "", how);
    snprintf(how, sizeof how, "idle_ratio with the blocks counted for %s / without, medians of %d runs", var.name,
             o.repeats);
    if (var.keep_of_plain > 0)
      r.add_target(idle_key, i, "", var.keep_of_plain, true, how);
    else
      r.add(idle_key, i, "", how);
  }
}

}  // namespace bench
