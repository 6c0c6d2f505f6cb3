#include "session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "board.h"
#include "checks.h"
#include "console.h"
#include "pacer.h"
#include "stats.h"
#include "vcd.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;

// Simulated time between looks at the user's typing in real time; the most
// the board runs ahead of the wall clock.
constexpr sim::Time kRealtimeSlice = sim::millis(2);
// Flat out: the longest stretch between looks at the host.
constexpr sim::Time kFastSlice = sim::millis(50);
// Real-time runs that fell this far behind (a stopped process, a slow host)
// start counting afresh instead of racing to catch up.
constexpr double kMaxLagSeconds = 0.25;

enum class End : uint8_t { RunFor, ScriptDone, CtrlBracket, OutputClosed, Signal, Fault, FailText, PromptTimeout };

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "bridgeterm-sim: %s\n", msg);
}

const char* exception_name(int n) {
  switch (n) {
    case 2: return "NMI";
    case 3: return "HardFault";
    case 11: return "SVCall";
    case 14: return "PendSV";
    case 15: return "SysTick";
    default: return nullptr;
  }
}

// The fault line as the core traces it: the fault (or lock-up), or, when
// that is the first sign of trouble, the handler's endless loop the core
// sits in.
std::vector<std::string> fault_lines(const sim::Board& board) {
  const sim::FaultInfo& f = board.fault();
  std::vector<std::string> lines;
  char line[600];
  auto add = [&](sim::Time at, const std::string& what) {
    std::snprintf(line, sizeof line, "[%12.6f] fault: %s", sim::to_seconds(at), what.c_str());
    lines.push_back(line);
  };
  char what[400];
  if (f.locked_up) {
    std::snprintf(what, sizeof what, "lock-up at 0x%08X", f.pc);
    add(f.at, what + (f.cause.empty() || f.cause == "lock-up" ? std::string() : " (" + f.cause + ")"));
  } else if (f.faulted) {
    std::snprintf(what, sizeof what, "HardFault at 0x%08X", f.pc);
    add(f.at, what + (f.cause.empty() ? std::string() : " (" + f.cause + ")"));
  }
  if (f.stuck && !f.faulted) {
    char name[32];
    if (const char* n = exception_name(f.exception))
      std::snprintf(name, sizeof name, "%s", n);
    else if (f.exception >= 16)
      std::snprintf(name, sizeof name, "interrupt %d", f.exception - 16);
    else
      std::snprintf(name, sizeof name, "exception %d", f.exception);
    std::snprintf(what, sizeof what, "stuck in the %s handler's endless loop at 0x%08X", name, f.pc);
    add(f.at, what);
  }
  if (lines.empty()) {
    std::snprintf(what, sizeof what, "stopped at 0x%08X", board.reg(15));
    add(board.now(), what);
  }
  return lines;
}

void attach_vcd(sim::Board& board, VcdWriter& vcd) {
  auto& wiring = board.context().wiring;
  for (int port = 0; port < sim::kPorts; ++port) {
    for (int pin = 0; pin < sim::kPinsPerPort; ++pin) {
      const char* name = sim::board_pin_name(port, pin);
      if (!name) continue;
      const int id = vcd.add("board", name, board.net(port, pin));
      wiring.on_net(port, pin, [&vcd, id](const sim::Waveform& w, sim::Time at) { vcd.change(id, w, at); });
    }
  }
  // Bridge outputs, CHn_OUT1 and CHn_OUT2.
  auto ids = std::make_shared<std::array<int, 4>>();
  for (int ch = 1; ch <= 2; ++ch)
    for (int out = 1; out <= 2; ++out)
      (*ids)[static_cast<size_t>((ch - 1) * 2 + out - 1)] =
          vcd.add("bridges", "CH" + std::to_string(ch) + "_OUT" + std::to_string(out), board.bridge_output(ch, out));
  auto update = [&board, &vcd, ids](int ch, sim::Time at) {
    for (int out = 1; out <= 2; ++out)
      vcd.change((*ids)[static_cast<size_t>((ch - 1) * 2 + out - 1)], board.bridge_output(ch, out), at);
  };
  board.on_bridge_change([update](int ch, const sim::BridgeState&, sim::Time at) { update(ch, at); });
  wiring.on_net(0, 0, [update](const sim::Waveform&, sim::Time at) { update(1, at); });
  wiring.on_net(0, 8, [update](const sim::Waveform&, sim::Time at) { update(2, at); });
}

}  // namespace

std::string default_image_path() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = 0;
  const std::filesystem::path bin = std::filesystem::path(exe).parent_path();
  return (bin.parent_path() / "firmware" / "bridgeterm.elf").string();
}

int run_session(const Options& o) {
  install_signal_handlers();

  std::string image = o.image;
  if (image.empty()) {
    image = default_image_path();
    if (image.empty() || access(image.c_str(), R_OK) != 0) {
      say("no image given and none at %s (./bridgeterm build makes it)", image.c_str());
      return kExitUsage;
    }
  }

  // Outputs first: a mistake there is a usage error, reported before anything runs.
  std::FILE* trace_out = stderr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file(nullptr, std::fclose);
  if (!o.trace_file.empty()) {
    trace_file.reset(std::fopen(o.trace_file.c_str(), "w"));
    if (!trace_file) {
      say("cannot write %s: %s", o.trace_file.c_str(), std::strerror(errno));
      return kExitUsage;
    }
    trace_out = trace_file.get();
  }
  VcdWriter vcd;
  std::string error;
  if (!o.vcd_file.empty() && !vcd.open(o.vcd_file, &error)) {
    say("%s", error.c_str());
    return kExitUsage;
  }

  // Who types: a script, a pipe, or a person at a console.
  const bool stdin_tty = isatty(STDIN_FILENO) != 0;
  const bool piped = o.console == ConsoleKind::Stdio && !o.have_script && !stdin_tty;
  const bool scripted = o.have_script || piped;
  const bool keyboard = o.console == ConsoleKind::Stdio && !scripted;
  const bool realtime = o.realtime.value_or(!scripted);

  std::unique_ptr<Console> console;
  switch (o.console) {
    case ConsoleKind::Stdio: console = open_stdio_console(keyboard, &error); break;
    case ConsoleKind::Pty: console = open_pty_console(o.pty_link, &error); break;
    case ConsoleKind::Tcp: console = open_tcp_console(o.tcp_port, &error); break;
  }
  if (!console) {
    say("%s", error.c_str());
    return kExitUsage;
  }
  sim::BoardOptions bo;
  bo.bridges = o.bridges;
  for (int i = 0; i < 2; ++i)
    if (o.bridge_rev[i]) bo.bridge_rev[i] = *o.bridge_rev[i];
  sim::Board board(bo);
  board.set_pin_history(false);  // hours of edges; the session reads none of them
  if (!board.load_elf(image, &error)) {
    console.reset();
    // The loader's message names the file itself when it could not open it.
    if (error.find(image) != std::string::npos)
      say("%s", error.c_str());
    else
      say("cannot load %s: %s", image.c_str(), error.c_str());
    return kExitUsage;
  }
  for (int i = 0; i < 2; ++i)
    if (o.bridge_diag[i]) board.bridge_inject_diag(i + 1, *o.bridge_diag[i]);

  if (const std::string w = console->where(); !w.empty()) {
    say("%s", w.c_str());
    std::fflush(stderr);
  }

  // Trace lines from the models.
  bool fault_traced_on_stderr = false;
  auto& trace = board.context().trace;
  for (int c = 0; c < static_cast<int>(sim::TraceCat::Count); ++c)
    if (o.trace_mask & (1u << c)) trace.enable(static_cast<sim::TraceCat>(c));
  trace.set_sink([&](sim::TraceCat c, sim::Time, const std::string& line) {
    std::fputs(line.c_str(), trace_out);
    std::fputc('\n', trace_out);
    if (c == sim::TraceCat::Fault && trace_out == stderr) fault_traced_on_stderr = true;
  });

  if (vcd.is_open()) {
    attach_vcd(board, vcd);
    vcd.begin(board.now());
  }

  PacerConfig pc;
  pc.char_delay = sim::seconds(o.char_delay_ms / 1000.0);
  pc.wait_prompt = o.wait_prompt;
  pc.linger = sim::seconds(o.linger_ms / 1000.0);
  pc.prompt_timeout = sim::seconds(o.prompt_timeout_s);
  // One tick of the firmware, and a few character times for the output that
  // a tick starts to reach the terminal.
  pc.quiet = sim::millis(10) + 3 * sim::cycles_to_time(10, bo.console_baud);
  Pacer pacer(board, pc);
  std::unique_ptr<LineSource> lines;
  if (o.have_script)
    lines = std::make_unique<TextLines>(o.script);
  else if (piped)
    lines = std::make_unique<FdLines>(STDIN_FILENO);
  if (lines) pacer.set_script(lines.get());

  TextChecks checks(o.expect, o.fail_text);
  std::string out_pending;
  bool wake = false;
  int fail_index = -1;
  sim::Time fail_at = 0;
  board.on_console_byte([&](uint8_t b, sim::Time at) {
    out_pending += static_cast<char>(b);
    if (pacer.on_output(b, at)) wake = true;
    if (const int f = checks.feed(b); f >= 0 && fail_index < 0) {
      fail_index = f;
      fail_at = at;
      wake = true;
    }
  });

  if (!console->wait_for_user()) {
    say("ended by signal %d (%s) before the board started", stop_signal(), strsignal(stop_signal()));
    return kExitOk;
  }

  const sim::Time end_time = o.run_for_s ? sim::seconds(*o.run_for_s) : sim::kNever;
  const sim::Time slice = realtime ? kRealtimeSlice : kFastSlice;
  const auto wall_start = Clock::now();
  auto wall_base = wall_start;
  sim::Time sim_base = board.now();
  std::vector<pollfd> fds;
  End end = End::RunFor;

  for (;;) {
    if (!scripted) {
      std::string typed;
      if (console->service(&typed) == ConsoleEvent::EndRequested) {
        end = End::CtrlBracket;
        break;
      }
      pacer.type(typed);
    }
    pacer.step();
    if (pacer.timed_out()) { end = End::PromptTimeout; break; }
    if (pacer.finished()) { end = End::ScriptDone; break; }
    if (fail_index >= 0) { end = End::FailText; break; }
    if (stop_signal() != 0) { end = End::Signal; break; }
    const sim::Time now = board.now();
    if (now >= end_time) { end = End::RunFor; break; }

    const sim::Time target = std::max(std::min({pacer.next_time(), end_time, now + slice}), now + 1);
    wake = false;
    const sim::StopReason r = board.run_until([&] { return wake || stop_signal() != 0; }, target - now);
    if (!out_pending.empty()) {
      const ConsoleEvent e = console->write(out_pending);
      out_pending.clear();
      if (e == ConsoleEvent::OutputClosed) { end = End::OutputClosed; break; }
    }
    if (r == sim::StopReason::Fault) { end = End::Fault; break; }

    // Host side: wait for the wall clock in real time, look at the typing otherwise.
    fds.clear();
    console->poll_fds(&fds);
    if (realtime) {
      for (;;) {
        const double ahead = sim::to_seconds(board.now() - sim_base) -
                             std::chrono::duration<double>(Clock::now() - wall_base).count();
        if (ahead < -kMaxLagSeconds) {
          wall_base = Clock::now();
          sim_base = board.now();
          break;
        }
        if (ahead <= 0) break;
        const int ms = static_cast<int>(ahead * 1000.0) + 1;
        const int n = poll(fds.data(), fds.size(), ms);
        if (n != 0 || stop_signal() != 0) break;  // typing (or a signal): look at it now
      }
    }
  }

  // Output still waiting (the run may have stopped inside a slice).
  if (!out_pending.empty()) console->write(out_pending);
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  vcd.finish(board.now());
  if (trace_file) std::fflush(trace_file.get());
  const bool was_keyboard = keyboard && in_raw_mode();
  console.reset();  // the terminal back in its own mode before anything more is said
  std::fflush(stdout);
  if (was_keyboard) std::fputc('\n', stderr);

  int status = kExitOk;
  switch (end) {
    case End::Fault: {
      // The fault line goes to stderr whether or not it was traced there.
      if (!fault_traced_on_stderr)
        for (const std::string& l : fault_lines(board)) std::fprintf(stderr, "%s\n", l.c_str());
      status = kExitFault;
      break;
    }
    case End::FailText:
      say("the console printed the fail text \"%s\" at %.6f s", escape(checks.fail_text(fail_index)).c_str(),
          sim::to_seconds(fail_at));
      status = kExitCheckFailed;
      break;
    case End::PromptTimeout: {
      const std::string& line = pacer.last_line();
      say("no prompt '>' within %g s of simulated time %s%s%s", o.prompt_timeout_s,
          line.empty() ? "after power-on" : "after the line \"", escape(line).c_str(), line.empty() ? "" : "\"");
      status = kExitCheckFailed;
      break;
    }
    case End::Signal:
      // The usual end of a session at a console; a script cut short has not
      // done its work, and says so the way shells do.
      say("ended by signal %d (%s)", stop_signal(), strsignal(stop_signal()));
      if (scripted) status = 128 + stop_signal();
      break;
    default:
      break;
  }
  for (const std::string& m : checks.missing()) {
    say("the console never printed \"%s\" (--expect)", escape(m).c_str());
    if (status == kExitOk) status = kExitCheckFailed;
  }
  if (o.stats) {
    RunFigures f;
    f.board = board.stats();
    f.wall_seconds = wall;
    f.stack_size = image_stack_size(board);
    std::fputs(format_stats(f).c_str(), stderr);
  }
  return status;
}

}  // namespace app
