// The console attachment: the board's console line joined to a back end
// (console_backend.h).  What the firmware sends goes to the back end after
// every slice; what the user types goes to the typist, which types it like a
// person.  The board waits while the back end waits for its user; the
// session ends, with status 0, when the user ends it, and with kExitOutput
// when the output could not be written.
//
// Typed keys wait in the typist, at most kTypeAhead of them: a back end that
// can hold its sender back reads no more until half of them are typed
// (stderr says when the queue is full); keys that came on regardless (a
// paste into this terminal) are dropped and counted on stderr.  Keys of a user who went away are dropped.  A user who stopped
// sending but still reads (a TCP client that shut down its sending side)
// is hung up on once every key is typed and the line has been quiet for
// `quiet` of simulated time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "console/console_backend.h"
#include "console/typist.h"
#include "loop/attachment.h"
#include "loop/loop.h"

namespace app {

class ConsoleAttachment : public Attachment {
 public:
  ConsoleAttachment(Loop& loop, ConsoleBackend& backend, Typist& typist, sim::Time quiet);
  // Keys to `typed` alone, neither bounded nor dropped here.
  ConsoleAttachment(Loop& loop, ConsoleBackend& backend, std::function<void(std::string_view)> typed);

  void start() override;
  bool holds_board() const override { return backend_.waits_for_user(); }
  sim::Time before_slice(sim::Time now) override;
  void after_slice(const Slice&) override;
  void close() override;
  void finish(Ending& ending) override;

 private:
  void flush();
  void typed(std::string_view keys);
  void left();
  void say_dropped();

  Loop& loop_;
  ConsoleBackend& backend_;
  Typist* typist_ = nullptr;
  std::function<void(std::string_view)> typed_;
  sim::Time quiet_ = 0;
  std::string pending_;  // sent by the firmware during the slice
  std::string write_error_;

  bool full_ = false;      // the typist took all it can: the back end waits for room_again()
  size_t dropped_ = 0;     // keys that came while it was full
  bool draining_ = false;  // the user sends no more: hang up once answered
  sim::Time typed_until_ = 0;
  sim::Time last_out_at_ = 0;
};

}  // namespace app
