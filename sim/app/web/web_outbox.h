// A page's messages waiting to be sent, bounded whatever the page does: a
// page that never reads, one that floods the view with refused messages or
// resets, or watches another page take the keyboard a thousand times a
// second.
//
// Each message is of a kind that says what a newer one does to it:
//
//   Batch    dropped, with every batch waiting, when the batches would pass
//            `max_bytes`; the page then wants a fresh state (needs_resync())
//            and no batch is taken until a state is.
//   State    the whole board: takes the place of every batch and state
//            waiting, as it says all they said.
//   Role, Devices, Fault
//            the latest of its kind says all: it takes the place of the one
//            of its kind waiting.
//   Reply    the answer to a message of the page's own (a refusal): at most
//            kMaxRepliesWaiting wait; more are dropped.
//   Hello    once, first.
//
// So at most `max_bytes` of batches, one message of each other kind and
// kMaxRepliesWaiting replies wait, besides the one being written, which is
// never replaced or dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "web/web_page.h"

namespace app::web {

constexpr size_t kMaxRepliesWaiting = 16;

class Outbox {
 public:
  explicit Outbox(size_t max_bytes) : max_bytes_(max_bytes) {}

  // Queues `m`; false when it was dropped.
  bool push(Message m, MessageKind kind);
  // The next message to write, which is being written from now until
  // written(); nothing while one is, or when none waits.
  std::optional<Message> next();
  void written();

  bool needs_resync() const { return resync_; }
  void resynced() { resync_ = false; }
  // What waits, the message being written included.
  size_t bytes() const { return bytes_; }
  size_t size() const { return items_.size(); }
  size_t waiting(MessageKind kind) const;

 private:
  struct Item {
    Message msg;
    MessageKind kind;
  };
  // Drops the waiting messages (not the one being written) that `drop`
  // says yes to.
  template <typename Drop>
  void drop_waiting(Drop drop);

  size_t max_bytes_;
  std::deque<Item> items_;
  bool writing_ = false;  // items_.front() is being written
  size_t bytes_ = 0;
  size_t batch_bytes_ = 0;
  size_t replies_ = 0;
  bool resync_ = false;
};

}  // namespace app::web
