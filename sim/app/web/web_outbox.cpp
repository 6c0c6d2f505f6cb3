/*
 * Holds one page's outgoing messages in order and decides on each push what the new message
 * displaces. The writer alternates next() and written(), and the front item stays in the queue
 * between the two. Byte and reply counts include that item, so each removal path has to subtract
 * what push() added.
 */
#include "web/web_outbox.h"

#include <algorithm>

namespace app::web {

template <typename Drop>
void Outbox::drop_waiting(Drop drop) {
  // Skips the front item while it is being written, as written() will still read and remove it.
  const auto first = items_.begin() + (writing_ ? 1 : 0);
  // A partition keeps the dropped items intact at the end, so their sizes can still be subtracted;
  // the kept ones stay in order.
  const auto gone = std::stable_partition(first, items_.end(), [&](const Item& it) { return !drop(it); });
  for (auto it = gone; it != items_.end(); ++it) {
    bytes_ -= it->msg->size();
    if (it->kind == MessageKind::Batch) batch_bytes_ -= it->msg->size();
    if (it->kind == MessageKind::Reply) --replies_;
  }
  items_.erase(gone, items_.end());
}

bool Outbox::push(Message m, MessageKind kind) {
  switch (kind) {
    case MessageKind::Batch:
      if (resync_) return false;  // a state is owed: it says what this would
      // With a maximum of 100 and 90 bytes of batches queued, a 20-byte batch makes 110: the
      // waiting batches go, and so does the new one.
      if (batch_bytes_ + m->size() > max_bytes_) {
        drop_waiting([](const Item& it) { return it.kind == MessageKind::Batch; });
        resync_ = true;
        return false;
      }
      batch_bytes_ += m->size();
      break;
    case MessageKind::State:
      drop_waiting([](const Item& it) { return it.kind == MessageKind::Batch || it.kind == MessageKind::State; });
      resync_ = false;
      break;
    case MessageKind::Role:
    case MessageKind::Devices:
    case MessageKind::Inputs:
    case MessageKind::Fault: drop_waiting([kind](const Item& it) { return it.kind == kind; }); break;
    case MessageKind::Reply:
      if (replies_ >= kMaxRepliesWaiting) return false;
      ++replies_;
      break;
    case MessageKind::Hello: break;
  }
  bytes_ += m->size();
  items_.push_back(Item{std::move(m), kind});
  return true;
}

std::optional<Message> Outbox::next() {
  if (writing_ || items_.empty()) return std::nullopt;
  writing_ = true;
  return items_.front().msg;
}

void Outbox::written() {
  if (!writing_) return;
  writing_ = false;
  // The counts are settled before pop_front(), which ends the life of this reference.
  const Item& it = items_.front();
  bytes_ -= it.msg->size();
  if (it.kind == MessageKind::Batch) batch_bytes_ -= it.msg->size();
  if (it.kind == MessageKind::Reply) --replies_;
  items_.pop_front();
}

size_t Outbox::waiting(MessageKind kind) const {
  return static_cast<size_t>(
      std::count_if(items_.begin(), items_.end(), [kind](const Item& it) { return it.kind == kind; }));
}

}  // namespace app::web
