#include "session.h"

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/text_format.h"
#include "board/board.h"
#include "console/checks.h"
#include "console/console_attachment.h"
#include "console/console_backend.h"
#include "console/typist.h"
#include "gdb/gdb_server.h"
#include "loop/loop.h"
#include "loop/stop_signals.h"
#include "loop/terminal.h"
#include "loop/time_limit.h"
#include "output/code_reports.h"
#include "output/fault_watch.h"
#include "output/output_files.h"
#include "output/stats.h"
#include "output/trace_writer.h"
#include "output/vcd_attachment.h"
#include "record/player.h"
#include "record/recorder.h"
#include "record/recording.h"
#include "record/snapshot_file.h"
#include "record/time_machine.h"
#include "web/web_attachment.h"

namespace app {

namespace {

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

// The console's output a session keeps, beyond what its attachments take
// as it passes: more than the checks show of it.
constexpr size_t kConsoleOutputKept = 64 * 1024;

// Who types: a script, a pipe, or a person at a console.
struct WhoTypes {
  bool scripted = false;  // --input, --input-file or piped stdin
  bool piped = false;
  bool keyboard = false;  // a person at this terminal
};

// With --web alone the page holds the console: no console here, stdin unread.
bool page_console(const Options& o) { return o.web_port && !o.console_given && !o.have_script; }

WhoTypes who_types(const Options& o) {
  WhoTypes t;
  if (!o.replay_file.empty()) {
    // The recording types; a replay without a debugger or a page runs to its end as a script does.
    t.scripted = !o.web_port && !o.gdb_port;
    return t;
  }
  if (page_console(o)) return t;
  t.piped = o.console == ConsoleKind::Stdio && !o.have_script && isatty(STDIN_FILENO) == 0;
  t.scripted = o.have_script || t.piped;
  t.keyboard = o.console == ConsoleKind::Stdio && !t.scripted;
  return t;
}

std::unique_ptr<ConsoleBackend> open_backend(const Options& o, bool keyboard, boost::asio::io_context& io,
                                             std::string* error) {
  switch (o.console) {
    case ConsoleKind::Pty: return open_pty_backend(io, o.pty_link, error);
    case ConsoleKind::Tcp: return open_tcp_backend(io, o.tcp_port, error);
    case ConsoleKind::Stdio: break;
  }
  return open_stdio_backend(io, keyboard, error);
}

TypistConfig typist_config(const Options& o, const sim::BoardOptions& bo) {
  TypistConfig pc;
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

// One session's parts around its board, opened by open() in the order the
// user hears of them; whatever cannot open makes the session a usage error
// before the board runs.
class Session {
 public:
  Session(const Options& o, const record::Recording* replay);
  // The image, the console's back end, the debugger's and the page's
  // listeners, the output files: false with the message of the first that
  // cannot open.
  bool open(std::string* error);
  // Gives back what open() took and only the end of a run would: the
  // console's back end (the terminal's mode, a link to a pseudo-terminal).
  void close() {
    if (backend_) backend_->close();
    if (end_keys_) end_keys_->close();
  }
  // Wires the attachments to the loop and runs it; the exit status.
  int run();
  std::string why_ended(const Ending& ending) const;

 private:
  bool load_image(std::string* error);
  bool open_console(std::string* error);
  bool open_gdb(std::string* error);
  bool open_web(std::string* error);
  bool open_files(std::string* error);
  void start_history(const std::string& image);
  bool start_from(const std::string& file, std::string* error);

  const Options& o_;
  const record::Recording* replay_;
  const WhoTypes who_;
  std::string image_;       // the image's path, as given or found
  std::string start_hash_;  // the SHA-256 of the snapshot file the board started from
  std::vector<NamedFile> outputs_;
  sim::Board board_;
  boost::asio::io_context io_{1};
  std::unique_ptr<ConsoleBackend> backend_;
  // This terminal's keys while the page holds the console: Ctrl-] still
  // ends the session, as it does on a console here.
  std::unique_ptr<ConsoleBackend> end_keys_;
  TraceWriter trace_;
  VcdAttachment vcd_;
  Loop loop_;
  Typist typist_;
  std::unique_ptr<LineSource> lines_;
  std::unique_ptr<ConsoleAttachment> console_;
  Checks checks_;
  StopSignals signals_;
  TimeLimit limit_;
  FaultWatch faults_;
  StatsReport stats_;
  CodeReports reports_;
  Output profile_;
  std::unique_ptr<GdbServer> gdb_;
  std::unique_ptr<WebAttachment> web_;
  // Time travel: the history of the run (to go back in it, to record it,
  // to replay one), its snapshots on the loop, the recording, the replay.
  std::unique_ptr<sim::History> history_;
  std::unique_ptr<TimeMachine> machine_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<Player> player_;
};

Session::Session(const Options& o, const record::Recording* replay)
    : o_(o),
      replay_(replay),
      who_(who_types(o)),
      board_(board_options(o, replay)),
      loop_(io_, board_,
            o.realtime.value_or(replay ? o.web_port.has_value() : !who_.scripted) ? LoopSpeed::realtime()
                                                                                  : LoopSpeed::flat_out()),
      typist_(loop_, typist_config(o, board_options(o, replay))),
      checks_(
          loop_, o.expect, o.fail_text, [this] { return typist_.script_done(); }, o.expect_wait),
      signals_(loop_, who_.scripted),
      limit_(loop_, o.run_for.value_or(sim::kNever)),
      faults_(loop_, trace_),
      stats_(loop_) {
  // Hours of edges, frames and output: the session reads none of them but
  // the console's last bytes (what a missing --expect shows).
  board_.set_pin_history(false);
  board_.set_spi_history(false);
  board_.limit_console_output(kConsoleOutputKept);
  if (o.have_script)
    lines_ = std::make_unique<TextLines>(o.script);
  else if (who_.piped)
    lines_ = std::make_unique<FdLines>(STDIN_FILENO);
  if (lines_) typist_.set_script(lines_.get());
}

bool Session::open(std::string* error) {
  return load_image(error) && open_console(error) && open_gdb(error) && open_web(error) && open_files(error);
}

// The image found, the outputs checked against it and each other, the
// image loaded and the failures given on the command line latched.
bool Session::load_image(std::string* error) {
  std::string& image = image_;
  image = replay_ ? replay_image(o_, *replay_) : o_.image;
  if (image.empty()) {
    image = default_image_path();
    if (image.empty() || access(image.c_str(), R_OK) != 0) {
      *error = "no image given and none at " + image + " (./bridgeterm build makes it)";
      return false;
    }
  }
  // Before anything is opened: writing an input would destroy it.
  std::vector<NamedFile> inputs{{"the image", image}};
  for (const std::string& f : o_.input_files) inputs.push_back({"--input-file", f});
  if (replay_) inputs.push_back({"--replay", o_.replay_file});
  const std::string start_file = replay_ ? replay_->header.start.snapshot : o_.snapshot_file;
  if (!start_file.empty()) inputs.push_back({"the snapshot file", start_file});
  if (!o_.trace_file.empty()) outputs_.push_back({"--trace-file", o_.trace_file});
  if (!o_.vcd_file.empty()) outputs_.push_back({"--vcd", o_.vcd_file});
  if (!o_.record_file.empty()) outputs_.push_back({"--record", o_.record_file});
  if (!o_.profile_file.empty()) outputs_.push_back({"--profile", o_.profile_file});
  // The coverage file is read and written again: an output all the same.
  std::vector<NamedFile> written = outputs_;
  if (!o_.coverage_file.empty()) written.push_back({"--coverage", o_.coverage_file});
  if (*error = clashing_outputs(inputs, written); !error->empty()) return false;
  if (!board_.load_elf(image, error)) {
    // The loader's message names the file itself when it could not open it.
    if (error->find(image) == std::string::npos) *error = "cannot load " + image + ": " + *error;
    return false;
  }
  if (!reports_.open(code_report_files(o_), image, error)) return false;
  if (replay_) {
    if (const std::string differs = replay_differs(replay_->header, board_, image); !differs.empty()) {
      if (!o_.force) {
        *error = "--replay " + o_.replay_file + ": " + differs + " (--force replays it anyway)";
        return false;
      }
      say("--replay --force: " + differs + "; the first divergence is named at the end");
    }
  }
  if (!start_file.empty() && !start_from(start_file, error)) return false;
  start_history(image);
  for (int i = 0; i < 2; ++i)
    if (o_.bridge_diag[i]) board_.bridge_inject_diag(i + 1, *o_.bridge_diag[i]);
  return true;
}

// The board from a snapshot file instead of power-on: --snapshot, or the
// file a recorded session started from (which must be the very file).
bool Session::start_from(const std::string& file, std::string* error) {
  const std::string hash = file_hash(file);
  if (replay_ && !hash.empty() && hash != replay_->header.start.hash) {
    *error = "--replay " + o_.replay_file + ": " + file +
             " is not the snapshot file the session started from (SHA-256 " + hash.substr(0, 16) +
             "..., the recording's " + replay_->header.start.hash.substr(0, 16) + "...)";
    return false;
  }
  sim::Board::Snapshot snapshot = board_.snapshot();  // (overwritten)
  if (!load_snapshot_file(board_, file, &snapshot, error)) return false;
  board_.restore(snapshot);
  typist_.board_restored();
  start_hash_ = hash;
  return true;
}

// The run's history starts with the loaded image: kept for a recording,
// a replay, and the debugger's and the page's going back in time (which
// take snapshots every so often).
void Session::start_history(const std::string& image) {
  const bool rewinds = o_.gdb_port || o_.web_port;
  if (!rewinds && !replay_ && o_.record_file.empty()) return;
  sim::History::Options ho;
  ho.budget_bytes = o_.history_budget;
  history_ = std::make_unique<sim::History>(board_, ho);
  if (rewinds || replay_) machine_ = std::make_unique<TimeMachine>(loop_, *history_);
  if (!o_.record_file.empty()) {
    record::Header h;
    h.program = std::string("bridgeterm-sim ") + BRIDGETERM_SIM_VERSION;
    h.image_path = image;
    h.image_hash = board_.image_hash();
    h.board = board_.options();
    if (!o_.snapshot_file.empty()) h.start = record::Start{o_.snapshot_file, start_hash_};
    recorder_ = std::make_unique<Recorder>(loop_, *history_, std::move(h));
  }
  if (replay_) player_ = std::make_unique<Player>(loop_, *machine_, *replay_, o_.replay_file, o_.force, !who_.scripted);
}

bool Session::open_console(std::string* error) {
  if (page_console(o_)) {
    // Without them (no terminal, or its mode cannot be set) Ctrl-C still ends
    // the session.
    std::string unused;
    if (isatty(STDIN_FILENO)) end_keys_ = open_stdio_keys(io_, &unused);
    return true;
  }
  backend_ = open_backend(o_, who_.keyboard, io_, error);
  if (!backend_) return false;
  if (const std::string w = backend_->where(); !w.empty()) {
    say(w);
    std::fflush(stderr);
  }
  console_ = std::make_unique<ConsoleAttachment>(loop_, *backend_, typist_, o_.linger);
  return true;
}

bool Session::open_gdb(std::string* error) {
  if (!o_.gdb_port) return true;
  gdb_ = std::make_unique<GdbServer>(
      loop_, o_.gdb_wait,
      [this](std::string_view keys) -> std::optional<size_t> {
        if (who_.scripted) return std::nullopt;
        return typist_.type(keys);
      },
      gdb::PointLimits{o_.gdb_breakpoints, o_.gdb_watchpoints});
  gdb_->set_time_machine(machine_.get());
  if (!gdb_->open(*o_.gdb_port, error)) return false;
  std::fputs(gdb_->where(image_).c_str(), stderr);
  std::fflush(stderr);
  faults_.defer_to([this] { return gdb_->attached(); });
  return true;
}

// The board view reports a fault on its page and keeps the session for a reset.
bool Session::open_web(std::string* error) {
  if (!o_.web_port) return true;
  WebAttachment::Config wc;
  wc.port = *o_.web_port;
  wc.console_elsewhere = !page_console(o_);
  wc.type = [this](std::string_view keys) { return typist_.type(keys); };
  if (backend_) wc.console_waits = [b = backend_.get()] { return b->waits_for_user(); };
  web_ = std::make_unique<WebAttachment>(loop_, trace_, wc);
  web_->set_time_machine(machine_.get());
  if (!web_->open(error)) return false;
  say(web_->where());
  if (end_keys_)
    say("the page holds the console; Ctrl-] or Ctrl-C ends the session");
  else if (page_console(o_) && isatty(STDERR_FILENO))
    say("the page holds the console; Ctrl-C ends the session");
  std::fflush(stderr);
  return true;
}

// The outputs last, all or none: a run that cannot start leaves no file
// behind.
bool Session::open_files(std::string* error) {
  std::vector<Output> files;
  if (!open_outputs(outputs_, &files, error)) return false;
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const std::string& role = outputs_[i].role;
    if (role == "--trace-file") trace_.use(std::move(files[i]));
    if (role == "--vcd") vcd_.use(std::move(files[i]));
    if (role == "--profile") profile_ = std::move(files[i]);
    if (role == "--record") recorder_->use(std::move(files[i]));
  }
  return true;
}

int Session::run() {
  trace_.attach(loop_, o_.trace_mask);
  if (!o_.vcd_file.empty()) vcd_.attach(loop_);
  // The history first: its inputs due at a moment are made before anything
  // else acts there.  The debugger before the fault watch: it hears of a
  // fault first.
  if (machine_) loop_.add(*machine_);
  if (player_) loop_.add(*player_);
  if (recorder_) loop_.add(*recorder_);
  if (console_) loop_.add(*console_);
  loop_.add(typist_);
  if (gdb_) loop_.add(*gdb_);
  Attachment& on_fault = web_ ? static_cast<Attachment&>(*web_) : faults_;
  for (Attachment* a : std::initializer_list<Attachment*>{&checks_, &signals_, &limit_, &on_fault, &trace_})
    loop_.add(*a);
  if (!o_.vcd_file.empty()) loop_.add(vcd_);
  if (o_.stats) loop_.add(stats_);
  if (end_keys_) {
    ConsoleEvents events;
    events.typed = [](std::string_view) {};  // the page types
    events.ended = [this] { loop_.end(kExitOk); };
    end_keys_->start(std::move(events));
  }
  reports_.count(board_);
  Ending ending = loop_.run();
  reports_.stop(board_);
  if (std::string error; !reports_.write("bridgeterm-sim " + image_, &profile_, &error)) {
    say(error);
    if (ending.status == kExitOk) ending.status = kExitOutput;
  }
  if (gdb_) gdb_->report_exit(ending.status, why_ended(ending));
  return ending.status;
}

// Why the run ended, in a few words for the debugger's last line.
std::string Session::why_ended(const Ending& ending) const {
  if (!ending.report.empty()) return "as said above";
  if (o_.run_for && board_.now() >= *o_.run_for) return "--run-for is over";
  if (typist_.script_done()) return who_.piped ? "the piped input is done" : "the scripted input is done";
  return "the session was ended";
}

}  // namespace

// The board of the command line, or of the recording a replay makes again.
sim::BoardOptions board_options(const Options& o, const record::Recording* replay) {
  sim::BoardOptions bo;
  if (replay) bo = replay->header.board;
  if (!o.bridges) bo.bridges = false;
  for (int i = 0; i < 2; ++i)
    if (o.bridge_rev[i]) bo.bridge_rev[i] = *o.bridge_rev[i];
  return bo;
}

std::string replay_image(const Options& o, const record::Recording& r) {
  if (!o.image.empty()) return o.image;
  if (access(r.header.image_path.c_str(), R_OK) == 0) return r.header.image_path;
  return default_image_path();
}

std::string replay_differs(const record::Header& h, const sim::Board& board, const std::string& image) {
  if (board.image_hash() != h.image_hash)
    return image + " is not the recorded image (" + h.image_path + "): its loadable contents have SHA-256 " +
           board.image_hash().substr(0, 16) + "..., the recording's " + h.image_hash.substr(0, 16) + "...";
  const sim::BoardOptions& now = board.options();
  if (h.board.bridges != now.bridges)
    return h.board.bridges ? "--no-bridges: the recorded board had both bridge devices"
                           : "the recorded board had no bridge devices (--no-bridges)";
  for (int i = 0; i < 2; ++i)
    if (h.board.bridge_rev[i] != now.bridge_rev[i])
      return sim::format("--bridge%d-rev %02X: the recorded board's device had revision %02X", i + 1, now.bridge_rev[i],
                         h.board.bridge_rev[i]);
  return {};
}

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
  record::Recording replay;
  if (!o.replay_file.empty()) {
    if (std::string error; !record::load_recording(o.replay_file, &replay, &error, o.force)) {
      say(error);
      return kExitUsage;
    }
  }
  Session session(o, o.replay_file.empty() ? nullptr : &replay);
  // The one way out of a session that cannot start: what it opened given
  // back, then the reason.
  if (std::string error; !session.open(&error)) {
    session.close();
    say(error);
    return kExitUsage;
  }
  return session.run();
}

}  // namespace app
