// A page's queue of messages on its own: what a page that fell behind
// loses and gets instead, and that the message on the wire is never taken
// back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "web/web_outbox.h"

namespace {

using namespace app::web;

Message msg(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Once the one being written is out: the rest, in the order they go out.
std::vector<std::string> drain(Outbox& box) {
  std::vector<std::string> out;
  box.written();
  while (const auto m = box.next()) {
    out.push_back(**m);
    box.written();
  }
  return out;
}

TEST(WebOutbox, BatchesPastTheBoundAreDroppedUntilAStateComes) {
  Outbox box(30);  // three batches of ten bytes
  ASSERT_TRUE(box.push(msg("batch-0001"), MessageKind::Batch));
  ASSERT_TRUE(box.next());  // on the wire from now on, and still counted
  EXPECT_TRUE(box.push(msg("batch-0002"), MessageKind::Batch));
  EXPECT_TRUE(box.push(msg("role-a"), MessageKind::Role));
  EXPECT_TRUE(box.push(msg("batch-0003"), MessageKind::Batch));
  EXPECT_FALSE(box.needs_resync());
  // The fourth would pass 30 bytes: the waiting ones go with it.
  EXPECT_FALSE(box.push(msg("batch-0004"), MessageKind::Batch));
  EXPECT_TRUE(box.needs_resync());
  // A smaller one would fit now, but says less than the state owed.
  EXPECT_FALSE(box.push(msg("b5"), MessageKind::Batch));
  EXPECT_TRUE(box.push(msg("state"), MessageKind::State));
  EXPECT_FALSE(box.needs_resync());
  EXPECT_TRUE(box.push(msg("batch-0006"), MessageKind::Batch));
  EXPECT_EQ(drain(box), (std::vector<std::string>{"role-a", "state", "batch-0006"}));
  EXPECT_EQ(box.bytes(), 0u);
}

// A newer state, role, device or fault message takes the place of the one
// waiting (and goes last); the one being written stays.  Replies stop at
// kMaxRepliesWaiting.
TEST(WebOutbox, TheLatestOfAKindSaysAllAndRepliesAreFew) {
  Outbox box(1 << 20);
  ASSERT_TRUE(box.push(msg("state-1"), MessageKind::State));
  ASSERT_TRUE(box.next());
  for (const char* m : {"state-2", "state-3"}) EXPECT_TRUE(box.push(msg(m), MessageKind::State));
  for (const char* m : {"role-1", "role-2"}) EXPECT_TRUE(box.push(msg(m), MessageKind::Role));
  for (const char* m : {"devices-1", "devices-2"}) EXPECT_TRUE(box.push(msg(m), MessageKind::Devices));
  EXPECT_TRUE(box.push(msg("batch"), MessageKind::Batch));
  EXPECT_TRUE(box.push(msg("fault-1"), MessageKind::Fault));
  EXPECT_TRUE(box.push(msg("state-4"), MessageKind::State));  // and the batch before it goes
  EXPECT_TRUE(box.push(msg("fault-2"), MessageKind::Fault));
  for (size_t i = 0; i < kMaxRepliesWaiting; ++i) EXPECT_TRUE(box.push(msg("error"), MessageKind::Reply));
  EXPECT_FALSE(box.push(msg("error"), MessageKind::Reply));
  std::vector<std::string> want{"role-2", "devices-2", "state-4", "fault-2"};
  want.insert(want.end(), kMaxRepliesWaiting, "error");
  EXPECT_EQ(drain(box), want);
  // Sent, they make room for more.
  EXPECT_TRUE(box.push(msg("error"), MessageKind::Reply));
}

}  // namespace
