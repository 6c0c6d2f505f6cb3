// The terminal's modes, restored on every way out, and the signals that end
// a run.
#pragma once

#include <string>

namespace app {

// Signals that end the run normally (SIGINT, SIGTERM, SIGHUP, SIGQUIT):
// the number of the last one, 0 while none came.  A second one while the
// run is still ending leaves at once, with the terminal restored.
int stop_signal();
// A descriptor that becomes readable when a stop signal came, for an event
// loop that waits on descriptors; -1 before install_signal_handlers().
int stop_signal_fd();

// Installs the handlers: the stop signals above, fatal signals (the terminal
// is restored, then the signal goes on to what it did before: the default
// action, or the handler that was there, a sanitizer's report), job control
// (the terminal is restored while stopped and raw again after SIGCONT),
// SIGPIPE ignored.
void install_signal_handlers();

// Puts the terminal on `fd` into raw mode; it is restored by
// leave_raw_mode(), at exit, and on signals.  With `keep_signals`, Ctrl-C,
// Ctrl-Z and Ctrl-\ keep sending their signals (a terminal whose keys are
// read one by one but which is no console).
bool enter_raw_mode(int fd, std::string* error, bool keep_signals = false);
void leave_raw_mode();  // idempotent, async-signal-safe
bool in_raw_mode();

// Makes stderr give each line end a carriage return while a terminal is in
// raw mode (which has no output processing, so that the console's bytes
// reach it as sent) and stderr is a terminal: the program's own messages
// and trace lines keep their line starts.  Call first thing in main(),
// before anything keeps the stderr stream.
void install_stderr_line_ends();

}  // namespace app
