/*
 * Connects the browser's board view to the simulation loop. Page requests arrive through the
 * control methods and either set flags that hold the board or act on the loop, the board or the
 * history. In the other direction, the loop's callbacks measure speed, report faults and tell the
 * view about resets and restores. The view exists only after a successful open(), so the callbacks
 * test for it first.
 */
#include "web/web_attachment.h"

#include <concepts>
#include <cstdio>

#include "base/text_format.h"
#include "cli/escapes.h"
#include "output/fault_watch.h"
#include "web/web_files.h"

namespace app {

namespace {

// How long the ratio is averaged over.
constexpr std::chrono::milliseconds kRatioWindow{500};

}  // namespace

// Keeps references to the loop and the trace writer, so both must outlive this attachment.
WebAttachment::WebAttachment(Loop& loop, const TraceWriter& trace, Config config)
    : loop_(loop), trace_(trace), config_(std::move(config)) {}

WebAttachment::~WebAttachment() = default;

bool WebAttachment::open(std::string* error) {
  const std::optional<std::filesystem::path> assets = web::default_asset_dir();
  if (!assets) {
    *error = "--web: the board view's page is not built (./bridgeterm build makes build/web)";
    return false;
  }
  web::WebViewConfig vc;
  vc.port = config_.port;
  vc.assets = *assets;
  vc.program = std::string("bridgeterm-sim ") + BRIDGETERM_SIM_VERSION;
  view_ = std::make_unique<web::WebView>(loop_.io(), loop_.board(), *this, vc);
  if (!view_->start(error)) {
    *error = "--web: " + *error;
    // Dropping the view after a failed start makes where() return an empty string and turns the
    // later callbacks' view calls into no-ops.
    view_.reset();
    return false;
  }
  return true;
}

std::string WebAttachment::where() const { return view_ ? "board view on " + view_->url() : ""; }

void WebAttachment::after_slice(const Slice& slice) {
  const Clock::time_point now = Clock::now();
  // A default time point means that no measuring window is open; resets, restores, pauses and
  // speed changes put it back to that.
  if (ratio_wall_ == Clock::time_point{}) {
    ratio_wall_ = now;
    ratio_sim_ = slice.start;
  }
  const auto wall = now - ratio_wall_;
  if (wall >= kRatioWindow) {
    // Simulated seconds per wall second: 5 s simulated in 0.5 s of wall time gives 10. The next
    // window then starts where this one ended.
    ratio_ = sim::to_seconds(slice.end - ratio_sim_) / std::chrono::duration<double>(wall).count();
    ratio_wall_ = now;
    ratio_sim_ = slice.end;
  }
  // The latch reports a fault once and, through holds_board(), keeps the board held until a reset
  // or a restore clears it.
  if (slice.reason == sim::StopReason::Fault && !faulted_) {
    faulted_ = true;
    std::string report;
    for (const std::string& l : fault_lines(loop_.board())) {
      // Skips stderr when the trace has already put a fault line there; the page's report is built
      // either way.
      if (!trace_.fault_on_stderr()) std::fprintf(stderr, "%s\n", l.c_str());
      report += (report.empty() ? "" : "\n") + l;
    }
    std::fflush(stderr);
    if (view_) view_->board_faulted(report);
  }
}

void WebAttachment::board_reset() {
  faulted_ = false;
  ratio_wall_ = Clock::time_point{};
  if (view_) view_->board_reset();
}

void WebAttachment::board_restored() {
  faulted_ = false;
  // A restore can move simulated time backwards, so a window spanning the jump would give a
  // meaningless ratio.
  ratio_wall_ = Clock::time_point{};
  if (view_) view_->board_restored();
}

void WebAttachment::set_time_machine(TimeMachine* machine) {
  machine_ = machine;
  // The callback holds `this` and reads view_ when it runs, so the machine may be set before or
  // after open().
  if (machine_)
    machine_->history().on_change([this](const sim::History::Change&) {
      if (view_) view_->inputs_changed();
    });
}

namespace {

// An input in a few words, for its marker.
std::string input_text(const sim::History::Entry& e) {
  using K = sim::BoardInput::Kind;
  const sim::BoardInput& in = e.input;
  // Tested before the kind, since a restored snapshot is named by its file and not by its input.
  if (e.restored) return "snapshot " + e.file + " restored";
  switch (in.kind) {
    case K::Console: return "keys \"" + escape(in.bytes) + "\"";
    case K::Break: return "a break on the console line";
    case K::FramingError: return "a framing error on the console line";
    // The mask keeps the low byte, so 0x1A5 shows as A5.
    case K::Diag: return sim::format("diag ch%d %02X", in.channel, in.value & 0xFF);
    case K::Revision: return sim::format("revision ch%d %02X", in.channel, in.value & 0xFF);
    case K::Bridges: return in.value ? "devices on the bus" : "devices off the bus";
    case K::Memory: return sim::format("memory written at 0x%08X", in.address);
    case K::BusWrite: return sim::format("register written at 0x%08X", in.address);
    case K::BusRead: return sim::format("register read at 0x%08X", in.address);
    case K::Register: return "a core register written";
    case K::Reset: return "reset";
    case K::HaltOnFault: return in.value ? "a debugger attached" : "the debugger went";
    case K::DiscardFault: return "a held fault dropped";
    case K::Call: return sim::format("a call of 0x%08X", in.address);
  }
  return "an input";
}

// The markers a page gets: the most recent inputs.
constexpr size_t kMarks = 2000;

}  // namespace

std::optional<web::InputList> WebAttachment::inputs() const {
  if (!machine_) return std::nullopt;
  const sim::History& h = machine_->history();
  web::InputList list;
  const auto& entries = h.entries();
  // With 2500 entries, first is 500 and the marks cover 500 to 2499. Sending first lets a mark's
  // place be turned back into the index in the whole history that go_back() expects.
  list.first = entries.size() > kMarks ? entries.size() - kMarks : 0;
  list.made = h.made();
  for (size_t i = list.first; i < entries.size(); ++i) list.marks.push_back({entries[i].at.at, input_text(entries[i])});
  return list;
}

bool WebAttachment::go_back(uint64_t input, std::string* error) {
  if (!machine_) return web::BoardControl::go_back(input, error);
  const auto& entries = machine_->history().entries();
  if (input >= entries.size()) {
    *error = "no input " + std::to_string(input) + " in the history (it has " + std::to_string(entries.size()) + ")";
    return false;
  }
  // faulted_ is cleared only once the move has succeeded; after a failed one a faulted board stays
  // held.
  if (!machine_->go_to(entries[input].at, error)) return false;
  faulted_ = false;  // (the board restored calls board_restored() on every attachment)
  return true;
}

void WebAttachment::close() {
  if (view_) view_->stop();
}

void WebAttachment::finish(Ending& ending) {
  // A fault replaces only a successful status, so another failure keeps its own exit code.
  if (faulted_ && ending.status == kExitOk) ending.status = kExitFault;
}

web::RunStatus WebAttachment::status() const {
  web::RunStatus s;
  // The order sets the priority: a board both faulted and paused shows as faulted, and waiting for
  // a console client shows only when neither holds.
  if (faulted_)
    s.state = web::RunState::Faulted;
  else if (paused_)
    s.state = web::RunState::Paused;
  else if (config_.console_waits && config_.console_waits())
    s.state = web::RunState::Waiting;
  else
    s.state = web::RunState::Running;
  const LoopSpeed p = loop_.speed();
  // Three settings stand for any pace: a factor of 10 or more shows as X10, and a lower one, such
  // as 2, as Realtime.
  s.speed = !p.paced() ? web::Speed::Max : p.factor >= 10 ? web::Speed::X10 : web::Speed::Realtime;
  s.ratio = s.state == web::RunState::Running ? ratio_ : 0;
  return s;
}

void WebAttachment::set_paused(bool paused) {
  // Repeating the present state must not restart the ratio's window. The flag alone does the
  // pausing, since holds_board() reports it.
  if (paused_ == paused) return;
  paused_ = paused;
  ratio_wall_ = Clock::time_point{};  // the ratio counts afresh after a pause
}

void WebAttachment::set_speed(web::Speed speed) {
  switch (speed) {
    case web::Speed::Realtime: loop_.set_speed(LoopSpeed::realtime(1)); break;
    case web::Speed::X10: loop_.set_speed(LoopSpeed::realtime(10)); break;
    case web::Speed::Max: loop_.set_speed(LoopSpeed::flat_out()); break;
  }
  // Starts a new window so that one ratio does not mix two speeds; the last figure stands until
  // that window is full.
  ratio_wall_ = Clock::time_point{};
}

// Without a typist no key is taken, which the count of 0 tells the caller.
size_t WebAttachment::type(std::string_view bytes) { return config_.type ? config_.type(bytes) : 0; }

bool WebAttachment::set_devices_present(bool present) {
  loop_.board().set_bridges(present);
  return true;
}
bool WebAttachment::can_remove_devices() const { return true; }
bool WebAttachment::devices_present() const { return loop_.board().bridges_present(); }

}  // namespace app
