// Simulation speed with a debugger attached: the busy figure (the help table
// printed 20 times) measured again with the GDB server's own target, handlers
// and connection on the board, as a debugger leaves them after `continue`,
// run by run beside the plain one so that all see the same machine:
//   attached     no breakpoint or watchpoint (faults would stop the core)
//   2 breaks     two breakpoints in code the help table does not run
//                (set_pwm, show_diagnosis)
//   watch        a write watchpoint on a word it does not write (PWM1)
#include <cstdio>
#include <memory>
#include <vector>

#include "bench.h"
#include "gdb/gdb_connection.h"
#include "gdb/gdb_packet.h"

namespace bench {
namespace {

// What the handlers need of a session; the bench has none of it.
struct NoSession : app::gdb::Host {
  explicit NoSession(sim::Board& b) : board(b) {}
  std::optional<size_t> type(std::string_view) override { return std::nullopt; }
  std::string stats() override { return {}; }
  void note(const std::string&) override {}
  void reset_board() override { board.reset(); }
  sim::StopReason run_now(const std::function<sim::StopReason(sim::Board&)>& run) override { return run(board); }
  sim::Board& board;
};

// A debugger as the server keeps one, fed the packets gdb sends.
struct Debugger {
  explicit Debugger(sim::Board& b) : host(b), target(b), stub(target, host), connection(stub, target) {
    target.attach();
  }
  // A packet that must be answered OK; the figure would measure nothing else.
  void send(const std::string& payload) {
    if (connection.receive(app::gdb::frame(payload)).find(app::gdb::frame("OK")) == std::string::npos &&
        payload != "c") {
      fprintf(stderr, "bridgeterm-bench: the GDB server refused %s\n", payload.c_str());
      exit(1);
    }
  }
  void break_at(const char* function) {
    if (const auto a = host.board.symbol(function)) {
      char z[48];
      std::snprintf(z, sizeof z, "Z0,%x,2", *a);
      send(z);
    }
  }
  NoSession host;
  app::gdb::Target target;
  app::gdb::Stub stub;
  app::gdb::Connection connection;
};

struct Variant {
  const char* key;
  const char* what;
  double keep;  // of the plain figure, at least (0: no target)
  void (*points)(Debugger&);
};

const Variant kVariants[] = {
    {"busy_cycles_per_s_gdb", "a debugger attached, no breakpoint or watchpoint", 0.9, [](Debugger&) {}},
    {"busy_cycles_per_s_gdb_2bp", "two breakpoints in code not run (set_pwm, show_diagnosis)", 0.5,
     [](Debugger& d) {
       d.break_at("set_pwm");
       d.break_at("show_diagnosis");
     }},
    {"busy_cycles_per_s_watch", "a write watchpoint on a word not written (PWM1)", 0,
     [](Debugger& d) {
       if (const auto a = d.host.board.symbol("PWM1")) {
         char z[48];
         std::snprintf(z, sizeof z, "Z2,%x,4", *a);
         d.send(z);
       }
     }},
};

}  // namespace

void measure_gdb(const Options& o, Report& r) {
  std::vector<double> plain;
  std::vector<std::vector<double>> rates(std::size(kVariants));
  for (int k = 0; k < o.repeats; ++k) {
    const BusyRun p = busy_once(o);
    if (p.wall > 0) plain.push_back(p.cycles / p.wall);
    for (size_t v = 0; v < std::size(kVariants); ++v) {
      std::unique_ptr<Debugger> debugger;
      const BusyRun run = busy_once(o, [&](sim::Board& b) {
        debugger = std::make_unique<Debugger>(b);
        kVariants[v].points(*debugger);
        debugger->send("c");
      });
      if (run.wall > 0) rates[v].push_back(run.cycles / run.wall);
    }
  }
  const double base = median(plain);
  r.detail("busy_cycles_per_s_plain", base);
  char how[300];
  for (size_t v = 0; v < std::size(kVariants); ++v) {
    const Variant& var = kVariants[v];
    const double rate = median(rates[v]);
    snprintf(how, sizeof how, "busy figure with %s: core cycles / wall s, median of %d runs", var.what, o.repeats);
    r.add(var.key, rate, "cyc/s", how);
    const std::string ratio_key = std::string(var.key) + "_ratio";
    snprintf(how, sizeof how, "%s / the plain busy figure measured beside it", var.key);
    const double ratio = base > 0 ? rate / base : 0;
    if (var.keep > 0)
      r.add_target(ratio_key, ratio, "", var.keep, true, how);
    else
      r.add(ratio_key, ratio, "", how);
  }
}

}  // namespace bench
