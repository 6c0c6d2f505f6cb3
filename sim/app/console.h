// The host end of the board's console line: this terminal, a
// pseudo-terminal for a terminal program, or a TCP socket.
#pragma once

#include <poll.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace app {

enum class ConsoleEvent : uint8_t {
  None,
  EndRequested,  // Ctrl-] on this terminal
  OutputClosed,  // stdout went away (a closed pipe)
};

class Console {
 public:
  virtual ~Console() = default;
  // One line for stderr saying where the console is; empty for none.
  virtual std::string where() const = 0;
  // Descriptors to poll for the user's typing (and for pending output).
  virtual void poll_fds(std::vector<pollfd>* fds) = 0;
  // Takes whatever the user typed, without blocking, into *typed.
  virtual ConsoleEvent service(std::string* typed) = 0;
  // The firmware's output, to the user.
  virtual ConsoleEvent write(std::string_view bytes) = 0;
  // Output that could not be delivered so far (no client, full buffer).
  virtual uint64_t dropped() const { return 0; }
  // Blocks until someone is there to see the banner (a TCP client); false
  // when a stop signal came first.
  virtual bool wait_for_user() { return true; }
};

// stdio.  With `keyboard` the terminal on stdin goes into raw mode and is
// read; otherwise stdin is left alone (scripted or piped input).
std::unique_ptr<Console> open_stdio_console(bool keyboard, std::string* error);
std::unique_ptr<Console> open_pty_console(const std::string& link, std::string* error);
std::unique_ptr<Console> open_tcp_console(int port, std::string* error);

// --- the terminal's modes, restored on every way out ----------------------------

// Signals that end the session normally (SIGINT, SIGTERM, SIGHUP, SIGQUIT):
// the number of the last one, 0 while none came.  A second one while the
// session is still ending leaves at once, with the terminal restored.
int stop_signal();

// Installs the handlers: the stop signals above, fatal signals (the terminal
// is restored, then the signal takes its course), job control (the terminal
// is restored while stopped and raw again after SIGCONT), SIGPIPE ignored.
void install_signal_handlers();

// Puts the terminal on `fd` into raw mode; it is restored by
// leave_raw_mode(), at exit, and on signals.
bool enter_raw_mode(int fd, std::string* error);
void leave_raw_mode();  // idempotent, async-signal-safe
bool in_raw_mode();

}  // namespace app
