/*
 * Collects the run's figures from the board and the loop and prints them as one text block on
 * stderr. finish() fills a RunFigures, and format_stats() turns it into text without touching the
 * board, first choosing the wording of the stack, heap and ratio fields and then placing them in
 * the full layout.
 */
#include "output/stats.h"

#include <cstdio>

namespace app {

uint32_t image_stack_size(const sim::Board& board) {
  // Only values from 1 to 0x3FFF are believed; a missing symbol, 0 or 0x4000 and above gives 1024.
  if (const auto s = board.symbol("stack_size"); s && *s > 0 && *s < 0x4000) return *s;
  return 1024;
}

std::string format_stats(const RunFigures& f) {
  const double sim_s = sim::to_seconds(f.board.sim_time);
  // "unknown" where the image lacks what a figure is read from, or holds
  // no break there (its start-up never ran).
  char stack[80];
  if (f.board.stack_known)
    std::snprintf(stack, sizeof stack, "%u of %u bytes", f.board.stack_peak_bytes, f.stack_size);
  else
    std::snprintf(stack, sizeof stack, "unknown (no __initial_sp or VeneerEnd in the image)");
  char heap[80];
  // Order matters: an unknown heap with a nonzero break shows the odd value, and one with zero is
  // put down to a missing _sbrk. Past these two the heap is known, so zero means it never grew.
  if (!f.board.heap_known && f.board.heap_break != 0)
    std::snprintf(heap, sizeof heap, "unknown (0x%08X is no break in the heap)", f.board.heap_break);
  else if (!f.board.heap_known)
    std::snprintf(heap, sizeof heap, "unknown (no _sbrk in the image)");
  else if (f.board.heap_break == 0)
    std::snprintf(heap, sizeof heap, "none (never grown)");
  else
    std::snprintf(heap, sizeof heap, "0x%08X", f.board.heap_break);
  char ratio[40];
  // Avoids dividing by zero: 2 s simulated in 0.5 s of wall time prints 4.00, and no measured time
  // prints "-".
  if (f.wall_seconds > 0)
    std::snprintf(ratio, sizeof ratio, "%.2f", sim_s / f.wall_seconds);
  else
    std::snprintf(ratio, sizeof ratio, "-");
  char out[800];
  std::snprintf(out, sizeof out,
                "bridgeterm-sim statistics:\n"
                "  simulated time   %.6f s\n"
                "  core cycles      %llu\n"
                "  instructions     %llu\n"
                "  wall time        %.3f s\n"
                "  simulated/wall   %s\n"
                "  stack peak       %s\n"
                "  heap break       %s\n"
                "  faults           %u\n",
                sim_s, static_cast<unsigned long long>(f.board.cycles),
                static_cast<unsigned long long>(f.board.instructions), f.wall_seconds, ratio, stack, heap,
                f.board.faults);
  return out;
}

void StatsReport::finish(Ending& ending) {
  // A loop that never started has no figures to print, and its status is left as it was.
  if (!loop_.started()) return;
  RunFigures f;
  f.board = loop_.board().stats();
  f.wall_seconds = loop_.wall_seconds();
  f.stack_size = image_stack_size(loop_.board());
  // Nowhere to say it when stderr itself cannot be written: the status says it.
  if (std::fputs(format_stats(f).c_str(), stderr) == EOF && ending.status == kExitOk) ending.status = kExitOutput;
}

}  // namespace app
