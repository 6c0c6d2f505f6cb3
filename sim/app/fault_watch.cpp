/*
 * Ends the session when a slice stops on a fault, with a report built from the board's fault
 * state. after_slice() joins the lines of fault_lines(), which also falls back to a plain stop
 * line, so its result is never empty.
 */
#include "fault_watch.h"

#include <cstdio>

namespace app {

namespace {

const char* exception_name(int n) {
  switch (n) {
    case 2: return "NMI";
    case 3: return "HardFault";
    case 11: return "SVCall";
    case 14: return "PendSV";
    case 15: return "SysTick";
    default: return nullptr;
  }
}

}  // namespace

std::vector<std::string> fault_lines(const sim::Board& board) {
  const sim::FaultInfo& f = board.fault();
  std::vector<std::string> lines;
  char line[600];
  auto add = [&](sim::Time at, const std::string& what) {
    std::snprintf(line, sizeof line, "[%12.6f] fault: %s", sim::to_seconds(at), what.c_str());
    lines.push_back(line);
  };
  char what[400];
  if (f.locked_up) {
    std::snprintf(what, sizeof what, "lock-up at 0x%08X", f.pc);
    // A cause that only says "lock-up" would repeat the line's own words, so it is left out.
    add(f.at, what + (f.cause.empty() || f.cause == "lock-up" ? std::string() : " (" + f.cause + ")"));
  } else if (f.faulted) {
    std::snprintf(what, sizeof what, "HardFault at 0x%08X", f.pc);
    add(f.at, what + (f.cause.empty() ? std::string() : " (" + f.cause + ")"));
  }
  // A handler's loop is reported only when no fault came first.
  if (f.stuck && !f.faulted) {
    char name[32];
    if (const char* n = exception_name(f.exception))
      std::snprintf(name, sizeof name, "%s", n);
    else if (f.exception >= 16)
      std::snprintf(name, sizeof name, "interrupt %d", f.exception - 16);
    else
      std::snprintf(name, sizeof name, "exception %d", f.exception);
    std::snprintf(what, sizeof what, "stuck in the %s handler's endless loop at 0x%08X", name, f.pc);
    add(f.at, what);
  }
  if (lines.empty()) {
    std::snprintf(what, sizeof what, "stopped at 0x%08X", board.reg(15));
    add(board.now(), what);
  }
  return lines;
}

void FaultWatch::after_slice(const Slice& slice) {
  if (slice.reason != sim::StopReason::Fault) return;
  std::string report;
  // When the trace already puts faults on stderr the report stays empty, so the lines do not
  // appear twice.
  if (!trace_.fault_on_stderr())
    for (const std::string& l : fault_lines(loop_.board())) report += l + "\n";
  loop_.end(kExitFault, report);
}

}  // namespace app
