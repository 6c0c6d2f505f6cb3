#include "session.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "board/board.h"
#include "console/checks.h"
#include "console/console.h"
#include "console/console_backend.h"
#include "console/typist.h"
#include "gdb/gdb_server.h"
#include "loop/loop.h"
#include "loop/stop_signals.h"
#include "loop/terminal.h"
#include "loop/time_limit.h"
#include "output/fault_watch.h"
#include "output/output_files.h"
#include "output/stats.h"
#include "output/trace_writer.h"
#include "output/vcd_attachment.h"
#include "scenario_session.h"
#include "web/web_attachment.h"

namespace app {

namespace {

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

// Who types: a script, a pipe, or a person at a console.
struct Typist {
  bool scripted = false;  // --input, --input-file or piped stdin
  bool piped = false;
  bool keyboard = false;  // a person at this terminal
};

// With --web alone the page holds the console: no console here, stdin unread.
bool page_console(const Options& o) { return o.web_port && !o.console_given && !o.have_script; }

Typist who_types(const Options& o) {
  Typist t;
  if (page_console(o)) {
    t.scripted = false;
    return t;
  }
  t.piped = o.console == ConsoleKind::Stdio && !o.have_script && isatty(STDIN_FILENO) == 0;
  t.scripted = o.have_script || t.piped;
  t.keyboard = o.console == ConsoleKind::Stdio && !t.scripted;
  return t;
}

std::unique_ptr<ConsoleBackend> open_console(const Options& o, bool keyboard, boost::asio::io_context& io,
                                             std::string* error) {
  switch (o.console) {
    case ConsoleKind::Pty: return open_pty_console(io, o.pty_link, error);
    case ConsoleKind::Tcp: return open_tcp_console(io, o.tcp_port, error);
    case ConsoleKind::Stdio: break;
  }
  return open_stdio_console(io, keyboard, error);
}

sim::BoardOptions board_options(const Options& o) {
  sim::BoardOptions bo;
  bo.bridges = o.bridges;
  for (int i = 0; i < 2; ++i)
    if (o.bridge_rev[i]) bo.bridge_rev[i] = *o.bridge_rev[i];
  return bo;
}

PacerConfig pacer_config(const Options& o, const sim::BoardOptions& bo) {
  PacerConfig pc;
  pc.char_delay = o.char_delay;
  pc.wait_prompt = o.wait_prompt;
  pc.linger = o.linger;
  pc.prompt_timeout = o.prompt_timeout;
  // One tick of the firmware, and a few character times for the output that
  // a tick starts to reach the terminal.
  pc.quiet = sim::millis(10) + 3 * sim::cycles_to_time(10, bo.console_baud);
  pc.wait_receiver = o.wait_receiver;
  pc.end_when_done = !o.run_for;  // --run-for runs its time whatever the input
  return pc;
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
  if (!o.scenarios.empty()) return run_scenarios(o);
  install_signal_handlers();
  std::string error;

  std::string image = o.image;
  if (image.empty()) {
    image = default_image_path();
    if (image.empty() || access(image.c_str(), R_OK) != 0) {
      say("no image given and none at " + image + " (./bridgeterm build makes it)");
      return kExitUsage;
    }
  }

  // Every output against the inputs and each other, before anything is
  // opened: writing one of them would destroy it.
  std::vector<NamedFile> inputs{{"the image", image}};
  for (const std::string& f : o.input_files) inputs.push_back({"--input-file", f});
  std::vector<NamedFile> outputs;
  if (!o.trace_file.empty()) outputs.push_back({"--trace-file", o.trace_file});
  if (!o.vcd_file.empty()) outputs.push_back({"--vcd", o.vcd_file});
  if (const std::string clash = clashing_outputs(inputs, outputs); !clash.empty()) {
    say(clash);
    return kExitUsage;
  }

  const sim::BoardOptions bo = board_options(o);
  sim::Board board(bo);
  board.set_pin_history(false);  // hours of edges; the session reads none of them
  if (!board.load_elf(image, &error)) {
    // The loader's message names the file itself when it could not open it.
    say(error.find(image) != std::string::npos ? error : "cannot load " + image + ": " + error);
    return kExitUsage;
  }
  for (int i = 0; i < 2; ++i)
    if (o.bridge_diag[i]) board.bridge_inject_diag(i + 1, *o.bridge_diag[i]);

  const Typist typist = who_types(o);
  boost::asio::io_context io(1);
  const std::unique_ptr<ConsoleBackend> backend =
      page_console(o) ? nullptr : open_console(o, typist.keyboard, io, &error);
  if (!backend && !page_console(o)) {
    say(error);
    return kExitUsage;
  }
  // While the page holds the console, Ctrl-] on this terminal still ends
  // the session, as it does on a console here.
  const std::unique_ptr<ConsoleBackend> end_keys =
      page_console(o) && isatty(STDIN_FILENO) ? open_stdio_keys(io, &error) : nullptr;
  TraceWriter trace;
  Waveform waveform;
  if (const std::string w = backend ? backend->where() : ""; !w.empty()) {
    say(w);
    std::fflush(stderr);
  }

  Loop loop(io, board, o.realtime.value_or(!typist.scripted) ? Pace::realtime() : Pace::flat_out());
  std::unique_ptr<GdbServer> gdb;

  Pacer pacer(loop, pacer_config(o, bo));
  std::unique_ptr<LineSource> lines;
  if (o.have_script)
    lines = std::make_unique<TextLines>(o.script);
  else if (typist.piped)
    lines = std::make_unique<FdLines>(STDIN_FILENO);
  if (lines) pacer.set_script(lines.get());

  std::unique_ptr<Console> console;
  if (backend) console = std::make_unique<Console>(loop, *backend, pacer, o.linger);
  Checks checks(
      loop, o.expect, o.fail_text, [&pacer] { return pacer.script_done(); }, o.expect_wait);
  StopSignals signals(loop, typist.scripted);
  TimeLimit limit(loop, o.run_for.value_or(sim::kNever));
  FaultWatch faults(loop, trace);
  StatsReport stats(loop);
  if (o.gdb_port) {
    gdb = std::make_unique<GdbServer>(loop, o.gdb_wait, [&pacer, &typist](std::string_view keys) {
      if (typist.scripted) return false;
      pacer.type(keys);
      return true;
    });
    if (!gdb->open(*o.gdb_port, &error)) {
      if (backend) backend->close();
      say(error);
      return kExitUsage;
    }
    std::fputs(gdb->where().c_str(), stderr);
    std::fflush(stderr);
    faults.defer_to([&gdb] { return gdb->attached(); });
  }

  // The board view reports a fault on its page and keeps the session for a reset.
  std::unique_ptr<WebAttachment> web;
  if (o.web_port) {
    WebAttachment::Config wc;
    wc.port = *o.web_port;
    wc.console_elsewhere = !page_console(o);
    wc.type = [&pacer](std::string_view keys) { pacer.type(keys); };
    if (backend) wc.console_waits = [b = backend.get()] { return b->waits_for_user(); };
    web = std::make_unique<WebAttachment>(loop, trace, wc);
    if (!web->open(&error)) {
      if (backend) backend->close();
      say(error);
      return kExitUsage;
    }
    say(web->where());
    if (end_keys)
      say("the page holds the console; Ctrl-] or Ctrl-C ends the session");
    else if (page_console(o) && isatty(STDERR_FILENO))
      say("the page holds the console; Ctrl-C ends the session");
    std::fflush(stderr);
  }

  // The outputs last, all or none: a run that cannot start leaves no file
  // behind.
  std::vector<Output> files;
  if (!open_outputs(outputs, &files, &error)) {
    if (backend) backend->close();
    say(error);
    return kExitUsage;
  }
  if (!o.trace_file.empty()) trace.use(std::move(files.front()));
  if (!o.vcd_file.empty()) waveform.use(std::move(files.back()));
  trace.attach(loop, o.trace_mask);
  if (!o.vcd_file.empty()) waveform.attach(loop);

  // The debugger before the fault watch: it hears of a fault first.
  if (console) loop.add(*console);
  loop.add(pacer);
  if (gdb) loop.add(*gdb);
  Attachment& on_fault = web ? static_cast<Attachment&>(*web) : faults;
  for (Attachment* a : std::initializer_list<Attachment*>{&checks, &signals, &limit, &on_fault, &trace}) loop.add(*a);
  if (!o.vcd_file.empty()) loop.add(waveform);
  if (o.stats) loop.add(stats);
  if (end_keys) {
    ConsoleEvents events;
    events.typed = [](std::string_view) {};  // the page types
    events.ended = [&loop] { loop.end(kExitOk); };
    end_keys->start(std::move(events));
  }
  return loop.run().status;
}

}  // namespace app
