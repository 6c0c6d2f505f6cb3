// The cost of bridgeterm-sim's event loop: the board idling after the banner
// (the case in which slices are shortest in wall time, so the loop's own
// work between them weighs most), run by the loop flat out with the
// attachments of a scripted session, against the same board run directly
// over the same stretch in one run (what the board does without the loop).
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <vector>

#include "bench.h"
#include "console/checks.h"
#include "console/console_attachment.h"
#include "console/console_backend.h"
#include "console/typist.h"
#include "loop/loop.h"
#include "loop/stop_signals.h"
#include "loop/time_limit.h"
#include "output/fault_watch.h"
#include "output/trace_writer.h"

namespace bench {
namespace {

// Simulated seconds per wall second over `span`, run by the loop.
double through_loop(sim::Board& b, sim::Time span) {
  boost::asio::io_context io(1);
  std::string error;
  const auto backend = app::open_stdio_backend(io, false, &error);
  app::Loop loop(io, b, app::LoopSpeed::flat_out());
  app::Typist typist(loop, {});
  app::ConsoleAttachment console(loop, *backend, [&typist](std::string_view keys) { typist.type(keys); });
  app::Checks checks(loop, {}, {"never printed"});
  app::StopSignals signals(loop, true);
  app::TimeLimit limit(loop, b.now() + span);
  app::TraceWriter trace;
  app::FaultWatch faults(loop, trace);
  for (app::Attachment* a :
       std::initializer_list<app::Attachment*>{&console, &typist, &checks, &signals, &limit, &faults, &trace})
    loop.add(*a);
  const auto w0 = Clock::now();
  loop.run();
  return sim::to_seconds(span) / seconds_since(w0);
}

// The same, run directly in the slices the loop runs flat out, each with a
// condition to end it (which the board checks every simulated millisecond).
double in_bare_slices(sim::Board& b, sim::Time span) {
  const sim::Time end = b.now() + span;
  const auto w0 = Clock::now();
  while (b.now() < end) b.run_until([] { return false; }, std::min(app::kLongestSlice, end - b.now()));
  return sim::to_seconds(span) / seconds_since(w0);
}

// The same stretch in one run, as idle_ratio measures it.
double directly(sim::Board& b, sim::Time span) {
  const auto w0 = Clock::now();
  b.run_for(span);
  return sim::to_seconds(span) / seconds_since(w0);
}

}  // namespace

void measure_loop(const Options& o, Report& r) {
  std::vector<double> looped, bare, direct;
  for (int k = 0; k < o.repeats; ++k) {
    Shell sh(o.elf);
    sh.boot();
    sim::Board& b = sh.board();
    b.run_for(sim::millis(50));
    // About half a second of wall time each, as for idle_ratio.
    const double probe = directly(b, sim::seconds(0.2));
    const sim::Time span = sim::seconds(std::clamp(probe * 0.5, 0.2, 600.0));
    direct.push_back(directly(b, span));
    looped.push_back(through_loop(b, span));
    bare.push_back(in_bare_slices(b, span));
  }
  char how[200];
  std::snprintf(how, sizeof how,
                "after the banner, run by the event loop flat out with a scripted session's attachments: "
                "simulated s / wall s, median of %d",
                o.repeats);
  const double l = median(looped), d = median(direct);
  r.add("loop_idle_ratio", l, "x", how);
  // The loop's slices and its own work between them: a twentieth at most.
  r.add_target("loop_vs_bare_slices", d > 0 ? l / d : 0, "", 0.95, true,
               "loop_idle_ratio / the same stretch run directly in one run_for() (no slices, no loop), "
               "measured alternately");
  r.detail("direct_idle_ratio", d);
  // In the slices the loop runs, each with a condition the board looks at
  // every simulated millisecond: what the loop once paid for its slices.
  r.detail("bare_slices_idle_ratio", median(bare));
}

}  // namespace bench
