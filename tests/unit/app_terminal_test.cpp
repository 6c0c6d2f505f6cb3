// A fatal signal in bridgeterm-sim: the terminal is restored, then the
// signal goes on to what it did before the program's handlers came, so that
// a crash is reported where it happened (a core dump, a sanitizer's report)
// and not in the handler.  Each case runs in a child (a death test), on a
// pseudo-terminal put into raw mode.
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "loop/terminal.h"

namespace {

int g_terminal = -1;

// The handler that was there first, as a sanitizer's runtime has: says
// whether the terminal was back in its own mode when the signal came.
constexpr int kTerminalRestored = 42;
constexpr int kTerminalStillRaw = 43;
void first_handler(int) {
  struct termios t {};
  const bool restored = tcgetattr(g_terminal, &t) == 0 && (t.c_lflag & ICANON) != 0;
  _exit(restored ? kTerminalRestored : kTerminalStillRaw);
}

// A write to a page the process may not touch: a fault of the processor,
// which comes back when the instruction runs again.
void bad_access() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}
void sent_segv() { raise(SIGSEGV); }
void sent_bus() { kill(getpid(), SIGBUS); }
void aborted() { std::abort(); }

struct FatalCase {
  const char* name;
  int signal;
  void (*cause)();
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalSignal : public ::testing::TestWithParam<FatalCase> {
 protected:
  // In the child: the disposition before the program's handlers, the
  // handlers (twice, as a program playing two scenarios installs them),
  // the terminal raw, then the signal.  No core file; a child that loops
  // on its fault ends on SIGALRM.
  static void crash_on_raw_terminal(const FatalCase& c, void (*before)(int)) {
    const struct rlimit no_core {};
    setrlimit(RLIMIT_CORE, &no_core);
    alarm(10);
    int master = -1;
    if (openpty(&master, &g_terminal, nullptr, nullptr, nullptr) != 0) _exit(2);
    struct sigaction sa {};
    sa.sa_handler = before;
    sigemptyset(&sa.sa_mask);
    sigaction(c.signal, &sa, nullptr);
    app::install_signal_handlers();
    app::install_signal_handlers();
    std::string error;
    if (!app::enter_raw_mode(g_terminal, &error)) _exit(3);
    c.cause();
    _exit(4);  // the signal did nothing
  }
};

TEST_P(FatalSignal, GoesOnToTheHandlerThatWasThereFirstWithTheTerminalRestored) {
  const FatalCase& c = GetParam();
  EXPECT_EXIT(crash_on_raw_terminal(c, first_handler), ::testing::ExitedWithCode(kTerminalRestored), "");
}

TEST_P(FatalSignal, TakesItsDefaultActionWhenNothingWasThere) {
  const FatalCase& c = GetParam();
  EXPECT_EXIT(crash_on_raw_terminal(c, SIG_DFL), ::testing::KilledBySignal(c.signal), "");
}

INSTANTIATE_TEST_SUITE_P(Causes, FatalSignal,
                         ::testing::Values(FatalCase{"bad_access", SIGSEGV, bad_access},
                                           FatalCase{"sent_segv", SIGSEGV, sent_segv},
                                           FatalCase{"sent_bus", SIGBUS, sent_bus},
                                           FatalCase{"abort", SIGABRT, aborted}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
