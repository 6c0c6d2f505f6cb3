#include "web/web_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "web/web_signals.h"

namespace app::web {

namespace fs = std::filesystem;

namespace {

Message make_message(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

}  // namespace

WebView::WebView(boost::asio::io_context& io, sim::Board& board, BoardControl& control, WebViewConfig config)
    : io_(io),
      board_(board),
      control_(control),
      config_(std::move(config)),
      hub_(std::make_shared<PageHub*>(this)),
      timer_(io),
      batcher_(board_signals().size(), config_.batch),
      recording_(config_.recording_changes) {
  recording_.start(board_.now(), read_signals(board_));
  resync_signals_ = watch_signals(board_, [this](int i, const sim::Waveform& w, sim::Time at) {
    recording_.change(i, w, at);
    if (!pages_.empty())
      for_each_shown(w, at, [this, i](const sim::Waveform& l, sim::Time t) { batcher_.pin(i, l, t); });
  });
  board_.on_bridge_change([this](int ch, const sim::BridgeState& s, sim::Time at) {
    if (!pages_.empty()) batcher_.bridge(ch, s, at);
  });
  // The recent output a joining page gets is what the board keeps of it (a
  // session keeps its tail): with no page there a byte costs one test here.
  board_.on_console_byte([this](uint8_t b, sim::Time) {
    if (!pages_.empty()) batcher_.console(b);
  });
}

WebView::~WebView() { stop(); }

bool WebView::start(std::string* error) {
  listener_ = std::make_shared<Listener>(io_, config_.assets, hub_, config_.connections);
  if (!listener_->open(config_.port, error)) {
    listener_.reset();
    return false;
  }
  listener_->start();
  return true;
}

void WebView::stop() {
  *hub_ = nullptr;  // connections still closing no longer reach this view
  for (Writer& w : writers_) w.thread.join();
  writers_.clear();
  if (listener_) listener_->stop();
  listener_.reset();
  timer_.cancel();
  for (auto& p : pages_) p->close();
  pages_.clear();
  keyboard_ = nullptr;
}

int WebView::port() const { return listener_ ? listener_->port() : 0; }

std::string WebView::url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

// --- the board's side ---------------------------------------------------------------

DeviceInfo WebView::devices() const {
  DeviceInfo d;
  d.present = control_.devices_present();
  d.can_remove = control_.can_remove_devices();
  for (int i = 0; i < 2; ++i) d.revision[i] = board_.options().bridge_rev[i];
  return d;
}

Snapshot WebView::snapshot() const {
  Snapshot s;
  s.time = board_.now();
  s.run = control_.status();
  s.signals = read_signals(board_);
  for (int ch = 1; ch <= 2; ++ch) s.bridges[ch - 1] = board_.bridge(ch);
  s.devices = devices();
  const std::string& out = board_.console_output();
  s.console = out.size() > config_.console_history ? out.substr(out.size() - config_.console_history) : out;
  s.fault = fault_;
  return s;
}

// The console the state carries is the board's own: after going back, as
// it was then.
void WebView::board_restored() {
  board_reset();
  send_inputs(nullptr);
}

void WebView::board_reset() {
  resync_signals_();
  batcher_.clear();
  fault_.clear();
  recording_.start(board_.now(), read_signals(board_));
  const Snapshot s = snapshot();
  last_time_ = s.time;
  last_run_ = s.run;
  broadcast(encode_state(s), MessageKind::State);
}

void WebView::send_inputs(Page* page) {
  inputs_dirty_ = false;
  const std::optional<InputList> list = control_.inputs();
  if (!list) return;
  const Message m = make_message(encode_inputs(*list));
  if (page)
    page->send(m, MessageKind::Inputs);
  else
    for (auto& p : pages_) p->send(m, MessageKind::Inputs);
}

void WebView::board_faulted(const std::string& report) {
  fault_ = report;
  fault_at_ = board_.now();
  flush();
  broadcast(encode_fault(report, fault_at_), MessageKind::Fault);
}

void WebView::flush() {
  if (pages_.empty()) return;
  if (inputs_dirty_) send_inputs(nullptr);
  const sim::Time now = board_.now();
  const RunStatus run = control_.status();
  if (!batcher_.pending() && now == last_time_ && run == last_run_) return;
  last_time_ = now;
  last_run_ = run;
  const Message batch = make_message(encode_batch(batcher_.take(now, run)));
  std::optional<Message> state;
  for (auto& p : pages_) {
    if (p->needs_resync()) {
      if (!state) state = make_message(encode_state(snapshot()));
      p->resynced();
      p->send(*state, MessageKind::State);
      send_role(*p);
    } else {
      p->send(batch, MessageKind::Batch);
    }
  }
}

void WebView::arm_timer() {
  if (timer_armed_ || pages_.empty()) return;
  timer_armed_ = true;
  timer_.expires_after(config_.flush_interval);
  timer_.async_wait([this, hub = hub_](boost::system::error_code ec) {
    if (ec || !*hub) return;
    timer_armed_ = false;
    flush();
    arm_timer();
  });
}

void WebView::broadcast(const std::string& text, MessageKind kind) {
  if (pages_.empty()) return;
  const Message m = make_message(text);
  for (auto& p : pages_) p->send(m, kind);
}

// --- pages ---------------------------------------------------------------------------

void WebView::greet(Page& page) {
  page.send(make_message(encode_hello(board_signal_names(), config_.program)), MessageKind::Hello);
  page.send(make_message(encode_state(snapshot())), MessageKind::State);
  send_inputs(&page);
}

void WebView::send_role(Page& page) {
  Holder h;
  if (control_.console_elsewhere())
    h = Holder::Terminal;
  else if (!keyboard_)
    h = Holder::Nobody;
  else
    h = keyboard_ == &page ? Holder::ThisPage : Holder::OtherPage;
  page.send(make_message(encode_role(h == Holder::ThisPage ? Role::Keyboard : Role::Watch, h)), MessageKind::Role);
}

void WebView::send_roles() {
  for (auto& p : pages_) send_role(*p);
}

void WebView::page_opened(const std::shared_ptr<Page>& page) {
  if (pages_.empty()) {
    // Nothing was collected for nobody; the state below is all there is.
    batcher_.clear();
    last_time_ = board_.now();
    last_run_ = control_.status();
  }
  pages_.push_back(page);
  if (!keyboard_ && !control_.console_elsewhere()) keyboard_ = page.get();
  greet(*page);
  send_roles();
  arm_timer();
}

void WebView::page_closed(Page& page) {
  const auto it = std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.get() == &page; });
  if (it == pages_.end()) return;
  const std::shared_ptr<Page> keep = *it;  // alive until we are done with it
  pages_.erase(it);
  if (keyboard_ == &page) {
    // The keyboard goes to the page that has waited longest.
    keyboard_ = pages_.empty() || control_.console_elsewhere() ? nullptr : pages_.front().get();
    send_roles();
  }
}

void WebView::page_message(Page& page, std::string_view text) {
  std::string error;
  const std::optional<Command> c = decode_command(text, &error);
  if (!c) {
    page.send(make_message(encode_error(error)), MessageKind::Reply);
    return;
  }
  run_command(page, *c);
}

void WebView::run_command(Page& page, const Command& c) {
  auto refuse = [&](const std::string& why) { page.send(make_message(encode_error(why)), MessageKind::Reply); };
  if (const auto* k = std::get_if<KeysCommand>(&c)) {
    if (keyboard_ != &page)
      return refuse(control_.console_elsewhere() ? "the console is on the program's terminal; this page only watches"
                                                 : "another page holds the console keyboard; this page only watches");
    // Past the console's typing queue the keys are lost: the sender hears of it.
    if (const size_t took = control_.type(k->bytes); took < k->bytes.size())
      return refuse(std::to_string(k->bytes.size() - took) + " keys dropped: the console's typing queue is full");
    return;
  }
  if (std::holds_alternative<TakeConsoleCommand>(c)) {
    if (control_.console_elsewhere()) return refuse("the console is on the program's terminal");
    keyboard_ = &page;
    send_roles();
    return;
  }
  if (std::holds_alternative<RunCommand>(c)) {
    if (!fault_.empty()) return refuse("the firmware stopped in a fault; reset the board to run again");
    control_.set_paused(false);
  } else if (std::holds_alternative<PauseCommand>(c)) {
    control_.set_paused(true);
  } else if (std::holds_alternative<ResetCommand>(c)) {
    control_.reset_board();
    return;  // the program calls board_reset(), which sends the new state
  } else if (const auto* s = std::get_if<SpeedCommand>(&c)) {
    control_.set_speed(s->speed);
  } else if (const auto* inj = std::get_if<InjectCommand>(&c)) {
    if (!control_.devices_present()) return refuse("the bridge devices are off the bus");
    board_.bridge_inject_diag(inj->channel, inj->diagnosis);
  } else if (const auto* back = std::get_if<BackCommand>(&c)) {
    std::string error;
    if (!control_.go_back(back->input, &error)) return refuse(error);
    return;  // the program calls board_restored(), which sends the state of that moment
  } else if (const auto* d = std::get_if<DevicesCommand>(&c)) {
    if (!control_.set_devices_present(d->present))
      return refuse("this board cannot take its devices off the bus while it runs");
    const sim::BridgeState bridges[2] = {board_.bridge(1), board_.bridge(2)};
    broadcast(encode_devices(devices(), bridges), MessageKind::Devices);
  }
  flush();
}

Download::~Download() {
  ::close(fd_);
  if (release_) release_();
}

namespace {

// A file for reading and writing with no name on disk, in `dir`: nothing
// there (a link planted under a name, another user) can be opened or
// overwritten in its place, and it is gone once closed.  Where the file
// system makes no unnamed files, a fresh name made exclusively (mkstemp)
// and removed at once.  -1 with a message when neither can be made.
int unnamed_file(const fs::path& dir, std::string* error) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = (dir / "bridgeterm-view-XXXXXX").string();
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) {
    ::unlink(name.c_str());
    return fd;
  }
  *error = "cannot make the waveform file in " + dir.string() + ": " + std::strerror(errno);
  return -1;
}

// Writes the recording into the download's file, at most `limit` bytes,
// and leaves the file for reading from its start.
bool write_download(const Recording& rec, sim::Time end, const Download& file, uint64_t limit, std::string* error) {
  const int fd = ::dup(file.fd());
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    if (fd >= 0) ::close(fd);
    *error = std::string("cannot write the waveform file: ") + std::strerror(errno);
    return false;
  }
  Output out(f, "the waveform download", true);
  out.set_limit(limit, "the signals since the last reset make more than " + std::to_string(limit >> 20) +
                           " MiB of VCD; --vcd FILE writes a session of any length");
  if (!rec.write_vcd(std::move(out), end, error)) return false;
  ::lseek(file.fd(), 0, SEEK_SET);
  return true;
}

}  // namespace

void WebView::make_vcd(VcdDone done) {
  // Threads of earlier downloads that are done.
  std::erase_if(writers_, [](Writer& w) {
    if (!*w.written) return false;
    w.thread.join();
    return true;
  });
  if (*downloads_ >= config_.downloads)
    return done(nullptr,
                "as many waveform downloads as the view makes at once (" + std::to_string(config_.downloads) +
                    ") are being made or sent; try again once one is done",
                true);
  std::string error;
  const int fd = unnamed_file(fs::temp_directory_path(), &error);
  if (fd < 0) return done(nullptr, error, false);
  ++*downloads_;
  auto file = std::make_shared<Download>(fd, [n = downloads_] { --*n; });
  Writer w;
  w.written = std::make_shared<std::atomic<bool>>(false);
  // The recording and the time are taken here, on the board's thread; what
  // the page's connection holds goes back to it whole, so that nothing of
  // it is let go of on this thread.
  w.thread = std::thread([&io = io_, hub = hub_, rec = recording_, end = board_.now(), limit = config_.download_bytes,
                          file = std::move(file), written = w.written, done = std::move(done)]() mutable {
    std::string why;
    const bool ok = write_download(rec, end, *file, limit, &why);
    boost::asio::post(io, [hub, ok, file = std::move(file), why, done = std::move(done)] {
      if (*hub) done(ok ? file : nullptr, why, false);  // else the view stopped meanwhile
    });
    *written = true;
  });
  writers_.push_back(std::move(w));
}

}  // namespace app::web
