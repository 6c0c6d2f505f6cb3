/*
 * Turns a caught signal into the end of the run by two paths to one check: a read on the wake
 * pipe, which rouses a blocked loop, and a look before and after each slice, which needs no pipe.
 */
#include "loop/stop_signals.h"

#include <cstring>

#include "loop/terminal.h"

namespace app {

void StopSignals::start() {
  if (stop_signal_fd() < 0) return;
  boost::system::error_code ec;
  wake_.assign(stop_signal_fd(), ec);
  if (!ec) wait();
}

void StopSignals::wait() {
  wake_.async_read_some(boost::asio::buffer(buf_), [this](const boost::system::error_code& ec, size_t) {
    // The cancellation in close() arrives as an error and ends the chain of reads.
    if (ec) return;
    check();
    wait();
  });
}

sim::Time StopSignals::before_slice(sim::Time) {
  check();
  return sim::kNever;
}

void StopSignals::check() {
  const int sig = stop_signal();
  if (sig == 0 || loop_.ending()) return;
  const std::string name = std::to_string(sig) + " (" + strsignal(sig) + ")";
  if (!loop_.started())
    loop_.end(kExitOk, message("ended by signal " + name + " before the board started"));
  else
    loop_.end(scripted_ ? 128 + sig : kExitOk, message("ended by signal " + name));
}

void StopSignals::close() {
  if (!wake_.is_open()) return;
  boost::system::error_code ec;
  wake_.cancel(ec);
  wake_.release();  // the handlers go on writing to it
}

}  // namespace app
