// What reading the firmware's debug information costs: the load (every
// table built), the look-ups coverage and profiles make by the million (a
// code address to its line, to its innermost function, an executed range
// to its lines), and one unwinding step with .debug_frame, from the stop
// in the shell that the fault report's call chain would start from.
#include <array>
#include <cstdio>
#include <vector>

#include "base/debug_info.h"
#include "bench.h"

namespace bench {
namespace {

// Every halfword of every function's code: the addresses coverage maps.
std::vector<uint32_t> code_addresses(const sim::DebugInfo& info) {
  std::vector<uint32_t> out;
  for (const sim::DebugFunction& f : info.functions())
    if (!f.inlined())
      for (const sim::CodeRange& r : f.ranges)
        for (uint32_t a = r.begin; a < r.end; a += 2) out.push_back(a);
  return out;
}

// Look-ups per wall second of `lookup` over `addresses`, `rounds` times
// over, the median of `repeats`; `sink` keeps the results used.
template <typename Lookup>
double rate(const std::vector<uint32_t>& addresses, int rounds, int repeats, Lookup lookup, uint64_t& sink) {
  std::vector<double> rates;
  for (int k = 0; k < repeats; ++k) {
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i)
      for (uint32_t a : addresses) sink += lookup(a);
    rates.push_back(static_cast<double>(addresses.size()) * rounds / seconds_since(t0));
  }
  return median(rates);
}

}  // namespace

void measure_debug_info(const Options& o, Report& r) {
  std::vector<double> loads;
  sim::DebugInfo info;
  for (int k = 0; k < o.repeats; ++k) {
    const auto t0 = Clock::now();
    if (info.load(o.elf) != sim::DebugInfo::Load::Ok) {
      r.note("debug info: the image has no readable debug information; nothing measured");
      return;
    }
    loads.push_back(seconds_since(t0) * 1e3);
  }
  char how[240];
  std::snprintf(how, sizeof how,
                "DebugInfo::load of the image (%zu line rows, %zu functions and inlined instances): wall ms, median "
                "of %d",
                info.lines().size(), info.functions().size(), o.repeats);
  r.add("debug_info_load_ms", median(loads), "ms", how);

  const std::vector<uint32_t> addresses = code_addresses(info);
  constexpr int kRounds = 200;
  uint64_t sink = 0;
  const double lines = rate(
      addresses, kRounds, o.repeats, [&](uint32_t a) { return info.line_at(a) != nullptr; }, sink);
  std::snprintf(how, sizeof how,
                "line_at() of every halfword of the functions' code (%zu addresses) %d times over: look-ups / wall s, "
                "median of %d",
                addresses.size(), kRounds, o.repeats);
  r.add_target("debug_info_line_lookups_per_s", lines, "1/s", 1e6, true, how);
  const double functions = rate(
      addresses, kRounds, o.repeats, [&](uint32_t a) { return info.inline_chain(a).size(); }, sink);
  r.detail("debug_info_inline_chains_per_s", functions);
  const double ranges = rate(
      addresses, kRounds, o.repeats, [&](uint32_t a) { return info.lines_in(a, a + 16).size(); }, sink);
  r.detail("debug_info_range_lookups_per_s", ranges);

  // One step from show_help's first instruction, `help` typed: its caller
  // is the command table's lambda, called from execute_command.
  Shell shell(o.elf);
  shell.boot();
  sim::Board& board = shell.board();
  board.console_send("help\r");
  const auto at = board.symbol("_Z9show_helpv");
  if (!at || board.run_to_address(*at, sim::seconds(1)) != sim::StopReason::Breakpoint) {
    r.note("debug info: the shell never reached show_help; no unwinding measured");
    return;
  }
  std::array<uint32_t, 16> regs;
  for (int i = 0; i < 16; ++i) regs[static_cast<size_t>(i)] = board.reg(i);
  const auto frame = sim::FrameRegisters::innermost(regs);
  auto read = [&](uint32_t a, size_t n) { return board.debug_read(a, n); };
  constexpr int kChains = 20000;
  std::vector<double> steps;
  size_t depth = 0;
  for (int k = 0; k < o.repeats; ++k) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kChains; ++i) depth = info.call_chain(frame, read).frames.size();
    steps.push_back(static_cast<double>(kChains * depth) / seconds_since(t0));
  }
  std::snprintf(how, sizeof how,
                "call_chain() from show_help up to the SysTick handler's exception frame (%zu frames), %d times, "
                "memory read through Board::debug_read: frames / wall s, median of %d",
                depth, kChains, o.repeats);
  r.add("debug_info_unwind_steps_per_s", median(steps), "1/s", how);
  r.detail("debug_info_sink", static_cast<double>(sink % 2));
}

}  // namespace bench
