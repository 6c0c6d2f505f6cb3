// The console attachment: the board's console line joined to a back end
// (console_backend.h).  What the firmware sends goes to the back end after
// every slice; what the user types goes to `typed` (the pacer, which types
// it like a person).  The board waits while the back end waits for its
// user; the session ends, with status 0, when the user ends it or the
// output went away.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "attachment.h"
#include "console_backend.h"
#include "loop.h"

namespace app {

class Console : public Attachment {
 public:
  Console(Loop& loop, ConsoleBackend& backend, std::function<void(std::string_view)> typed);

  void start() override;
  bool holds_board() const override { return backend_.waits_for_user(); }
  void after_slice(const Slice&) override { flush(); }
  void close() override;

 private:
  void flush();

  Loop& loop_;
  ConsoleBackend& backend_;
  std::function<void(std::string_view)> typed_;
  std::string pending_;  // sent by the firmware during the slice
};

}  // namespace app
