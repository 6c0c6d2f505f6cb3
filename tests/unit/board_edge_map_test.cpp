// The core's edge map on its own: each edge of blocks one entry, taken
// once however often; the order of the two blocks counts; a handler's
// edges do not depend on where its exception came in.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "arch/edge_map.h"

namespace {

std::vector<uint32_t> edges_of(const std::vector<uint32_t>& blocks) {
  sim::EdgeMap m;
  for (uint32_t b : blocks) m.block(b);
  return m.touched();
}

TEST(EdgeMap, AnEdgeIsTakenOnceAndTheOrderOfItsBlocksCounts) {
  constexpr uint32_t A = 0x10001000, B = 0x10001010;
  // Into A (from no block), A to B, B to A: three edges, however often.
  const std::vector<uint32_t> once = edges_of({A, B, A});
  EXPECT_EQ(once.size(), 3u);
  EXPECT_EQ(edges_of({A, B, A, B, A, B, A}), once);
  EXPECT_NE(once[1], once[2]);             // A to B is not B to A
  EXPECT_EQ(edges_of({A, A}).size(), 2u);  // a loop on A is an edge of its own
  for (uint32_t e : once) EXPECT_LT(e, sim::EdgeMap::kSize);

  sim::EdgeMap m;
  for (uint32_t b : {A, B, A}) m.block(b);
  m.clear();
  EXPECT_TRUE(m.touched().empty());
  for (uint32_t b : {A, B, A}) m.block(b);
  EXPECT_EQ(m.touched(), once);  // from no block again
}

// An interrupt between A and B, or between B and C: the handler's edges
// are the same, and the code it interrupted takes the edges it would have
// taken without it.
TEST(EdgeMap, AnInterruptMakesNoEdgeOfWhereItCame) {
  constexpr uint32_t A = 0x10001000, B = 0x10001010, C = 0x10001020, H = 0x2000003C, H2 = 0x10002000;
  const auto run = [&](int after) {
    sim::EdgeMap m;
    int n = 0;
    for (uint32_t b : {A, B, C}) {
      m.block(b);
      if (++n == after) {
        m.enter_exception(15);
        m.block(H);
        m.block(H2);
        m.return_from_exception();
      }
    }
    std::vector<uint32_t> e = m.touched();
    std::sort(e.begin(), e.end());
    return e;
  };
  const std::vector<uint32_t> plain = [&] {
    std::vector<uint32_t> e = edges_of({A, B, C});
    std::sort(e.begin(), e.end());
    return e;
  }();
  EXPECT_EQ(run(1), run(2));
  EXPECT_EQ(run(1).size(), plain.size() + 2);  // the exception into H, H to H2
  EXPECT_TRUE(std::includes(run(1).begin(), run(1).end(), plain.begin(), plain.end()));
}

}  // namespace
