#include "output/fault_watch.h"

#include <cstdio>

#include "board/fault_report.h"

namespace app {

// The board's fault report (the first and the latest fault since reset),
// or where the core stopped when there is none.
std::vector<std::string> fault_lines(const sim::Board& board) {
  std::vector<std::string> lines = sim::fault_report_lines(board.fault_reports());
  if (lines.empty()) {
    char line[64];
    std::snprintf(line, sizeof line, "[%12.6f] fault: stopped at 0x%08X", sim::to_seconds(board.now()), board.reg(15));
    lines.push_back(line);
  }
  return lines;
}

void FaultWatch::after_slice(const Slice& slice) {
  if (slice.reason != sim::StopReason::Fault || (debugging_ && debugging_())) return;
  std::string report;
  if (!trace_.fault_on_stderr())
    for (const std::string& l : fault_lines(loop_.board())) report += l + "\n";
  loop_.end(kExitFault, report);
}

}  // namespace app
