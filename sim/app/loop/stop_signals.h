// The stop signals as an attachment (SIGINT, SIGTERM, SIGHUP, SIGQUIT; see
// terminal.h): one ends the run, at once even while the board is held
// or the loop waits for the wall clock.  The usual end of a run at a
// console has status 0; a script cut short has not done its work, and says
// so the way shells do, with 128 + the signal's number.
#pragma once

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "loop/attachment.h"
#include "loop/loop.h"

namespace app {

class StopSignals : public Attachment {
 public:
  StopSignals(Loop& loop, bool scripted) : loop_(loop), scripted_(scripted), wake_(loop.io()) {}

  void start() override;
  sim::Time before_slice(sim::Time) override;
  void after_slice(const Slice&) override { check(); }
  void close() override;

 private:
  void wait();
  void check();

  Loop& loop_;
  bool scripted_;
  boost::asio::posix::stream_descriptor wake_;
  std::array<char, 16> buf_{};
};

}  // namespace app
