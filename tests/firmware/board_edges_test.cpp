// The core's edge map on the firmware: the same input from the same
// snapshot reaches the same edges whether the board runs in one go or in
// many short runs, counting them changes nothing the firmware does, and
// another command reaches edges of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arch/edge_map.h"
#include "firmware_board.h"

namespace {

struct Reached {
  std::vector<uint32_t> edges;  // sorted
  std::string console;
  uint64_t cycles = 0, instructions = 0;
};

class BoardEdges : public fwtest::FirmwareBoard {
 protected:
  // `line` sent at once from the snapshot, the board run 200 ms in runs of
  // `slice`, the edges counted into `map` (or not).
  Reached run(const sim::Board::Snapshot& from, const char* line, sim::Time slice, sim::EdgeMap* map) {
    board().restore(from);
    if (map) map->clear();
    board().set_edge_map(map);
    board().console_send(line);
    const sim::Time end = board().now() + sim::millis(200);
    while (board().now() < end) board().run_until(std::min(end, board().now() + slice));
    board().set_edge_map(nullptr);
    Reached r;
    if (map) r.edges = map->touched();
    std::sort(r.edges.begin(), r.edges.end());
    r.console =
        board().console_output().substr(board().console_output().rfind('>', board().console_output().size() - 2));
    const sim::BoardStats s = board().stats();
    r.cycles = s.cycles;
    r.instructions = s.instructions;
    return r;
  }
};

TEST_F(BoardEdges, TheSameInputReachesTheSameEdgesWhereverRunsStop) {
  ASSERT_TRUE(boot());
  const sim::Board::Snapshot snap = board().snapshot();
  sim::EdgeMap map;
  const Reached whole = run(snap, "rev\r", sim::millis(200), &map);
  ASSERT_NE(whole.console.find("0x2121, 0x21 , 0x21"), std::string::npos) << fwtest::printable(whole.console);
  EXPECT_GT(whole.edges.size(), 100u);
  // 37 us runs stop in the middle of characters, frames and handlers.
  const Reached sliced = run(snap, "rev\r", sim::micros(37), &map);
  EXPECT_EQ(sliced.edges, whole.edges);
  EXPECT_EQ(sliced.console, whole.console);
  const Reached uncounted = run(snap, "rev\r", sim::millis(200), nullptr);
  EXPECT_EQ(uncounted.cycles, whole.cycles);
  EXPECT_EQ(uncounted.instructions, whole.instructions);
  EXPECT_EQ(uncounted.console, whole.console);

  const Reached other = run(snap, "ctrl\r", sim::millis(200), &map);
  std::vector<uint32_t> only_ctrl;
  std::set_difference(other.edges.begin(), other.edges.end(), whole.edges.begin(), whole.edges.end(),
                      std::back_inserter(only_ctrl));
  EXPECT_GT(only_ctrl.size(), 5u);  // show_control and its texts
}

}  // namespace
