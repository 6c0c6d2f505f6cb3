// The board view's cost: the board run by the program's own loop flat out,
// with no page and with one page attached — a WebSocket client on a thread
// of its own that reads and parses every message, as the page does.  The
// figures are the idle ratio and the busy speed of each, and their quotient.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "bench.h"
#include "console/typist.h"
#include "loop/loop.h"
#include "output/trace_writer.h"
#include "web/web_attachment.h"

namespace bench {
namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

// One page: connects, then reads every message until the program closes it.
class PageClient {
 public:
  void start(int port) {
    thread_ = std::thread([this, port] {
      try {
        boost::asio::io_context io;
        beast::websocket::stream<tcp::socket> ws(io);
        ws.next_layer().connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
        beast::flat_buffer buf;
        for (;;) {
          ws.read(buf);
          const std::string text = beast::buffers_to_string(buf.data());
          buf.consume(buf.size());
          // What the page does with it first.
          const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
          if (j.is_discarded()) ++bad_;
          bytes_ += text.size();
          ++messages_;
        }
      } catch (const std::exception&) {
        // The program closed the page: the run is over.
      }
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  uint64_t messages() const { return messages_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t bad() const { return bad_; }

 private:
  std::thread thread_;
  std::atomic<uint64_t> messages_{0}, bytes_{0}, bad_{0};
};

// CPU time of the calling thread (the loop's), in seconds.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Holds the board until the page has its first state, lets it boot for
// `boot`, then measures until `span` more has passed (or the script ends).
class Measure : public app::Attachment {
 public:
  Measure(app::Loop& loop, const PageClient* page, sim::Time boot, sim::Time span)
      : loop_(loop), page_(page), boot_(boot), span_(span) {}

  bool holds_board() const override { return page_ && page_->messages() < 2; }
  sim::Time before_slice(sim::Time now) override {
    if (!started_ && now >= boot_) {
      started_ = true;
      t0_ = now;
      cycles0_ = loop_.board().stats().cycles;
      w0_ = Clock::now();
      cpu0_ = thread_cpu_seconds();
      msgs0_ = page_ ? page_->messages() : 0;
      bytes0_ = page_ ? page_->bytes() : 0;
    }
    if (!started_) return boot_;
    if (span_ == sim::kNever) return sim::kNever;  // the script's end ends the run
    if (now >= t0_ + span_) end();
    return t0_ + span_;
  }
  void finish(app::Ending&) override {
    if (!wall_) end();
  }

  void end() {
    if (wall_) return;
    wall_ = seconds_since(w0_);
    cpu_ = thread_cpu_seconds() - cpu0_;
    sim_s_ = sim::to_seconds(loop_.board().now() - t0_);
    cycles_ = static_cast<double>(loop_.board().stats().cycles - cycles0_);
    if (page_) {
      msgs_ = static_cast<double>(page_->messages() - msgs0_);
      bytes_ = static_cast<double>(page_->bytes() - bytes0_);
    }
    loop_.end(app::kExitOk);
  }

  double wall_ = 0, cpu_ = 0, sim_s_ = 0, cycles_ = 0, msgs_ = 0, bytes_ = 0;

 private:
  app::Loop& loop_;
  const PageClient* page_;
  sim::Time boot_, span_;
  bool started_ = false;
  sim::Time t0_ = 0;
  uint64_t cycles0_ = 0, msgs0_ = 0, bytes0_ = 0;
  Clock::time_point w0_{};
  double cpu0_ = 0;
};

// The busy run: help typed, each line once the previous answer has ended,
// as many times as take about a second of wall time flat out (as many as
// kProbeLines take, scaled), and at least kProbeLines times.
constexpr int kProbeLines = 60;

std::string help_lines(int n) {
  std::string help;
  for (int i = 0; i < n; ++i) help += "help\r";
  return help;
}

struct Result {
  double wall = 0, cpu = 0, sim_s = 0, cycles = 0, msgs = 0, bytes = 0;
};

// Without the view, with the view and no page, with a page.
enum class View { None, NoPage, Page };

// One run through the program's loop, flat out: idle for `span` after the
// banner, or typing `script` (span kNever: until its last answer).
Result run_once(const Options& o, View view, sim::Time span, const std::string& script) {
  const bool with_page = view == View::Page;
  Shell sh(o.elf);
  boost::asio::io_context io(1);
  app::Loop loop(io, sh.board(), app::LoopSpeed::flat_out());
  app::TraceWriter trace;
  app::TypistConfig pc;
  pc.char_delay = 0;
  pc.linger = 0;
  app::Typist typist(loop, pc);
  app::TextLines lines(script);
  if (!script.empty()) typist.set_script(&lines);

  PageClient page;
  std::unique_ptr<app::WebAttachment> web;
  if (view != View::None) {
    app::WebAttachment::Config wc;
    wc.port = 0;
    wc.type = [&typist](std::string_view k) { return typist.type(k); };
    web = std::make_unique<app::WebAttachment>(loop, trace, wc);
    std::string error;
    if (!web->open(&error)) {
      fprintf(stderr, "bridgeterm-bench: %s\n", error.c_str());
      exit(1);
    }
    const std::string where = web->where();
    if (with_page) page.start(std::stoi(where.substr(where.rfind(':') + 1)));
  }
  Measure m(loop, with_page ? &page : nullptr, script.empty() ? sim::millis(300) : 0, span);
  loop.add(typist);
  if (web) loop.add(*web);
  loop.add(m);
  loop.run();
  page.join();
  if (page.bad())
    fprintf(stderr, "bridgeterm-bench: the page got %llu messages that are not JSON\n",
            static_cast<unsigned long long>(page.bad()));
  return Result{m.wall_, m.cpu_, m.sim_s_, m.cycles_, m.msgs_, m.bytes_};
}

}  // namespace

void measure_view(const Options& o, Report& r) {
  // Long enough for about a second of wall time idle: a flush every 50 ms
  // of wall time is then twenty of them.
  const Result probe = run_once(o, View::None, sim::seconds(5), "");
  const double idle_span_s = std::clamp(5.0 / probe.wall, 5.0, 5000.0);
  const Result busy_probe = run_once(o, View::None, sim::kNever, help_lines(kProbeLines));
  const int lines = static_cast<int>(std::clamp(kProbeLines / busy_probe.wall, 1.0 * kProbeLines, 5000.0));
  const std::string help = help_lines(lines);

  // Without and with a page back to back, so that each pair sees the same
  // machine (other work on it moves single runs by a fifth); the cost is
  // the median of the pairs' quotients.
  std::vector<double> idle_none, idle_page, busy_none, busy_page, idle_q, busy_q, idle_cpu_q, busy_cpu_q, msgs, bytes;
  for (int k = 0; k < std::max(o.repeats, 5); ++k) {
    const bool page_first = k % 2 == 1;
    Result in, ip, bn, bp;
    if (page_first) ip = run_once(o, View::Page, sim::seconds(idle_span_s), "");
    in = run_once(o, View::None, sim::seconds(idle_span_s), "");
    if (!page_first) ip = run_once(o, View::Page, sim::seconds(idle_span_s), "");
    if (page_first) bp = run_once(o, View::Page, sim::kNever, help);
    bn = run_once(o, View::None, sim::kNever, help);
    if (!page_first) bp = run_once(o, View::Page, sim::kNever, help);
    idle_none.push_back(in.sim_s / in.wall);
    idle_page.push_back(ip.sim_s / ip.wall);
    idle_q.push_back(idle_page.back() / idle_none.back());
    busy_none.push_back(bn.cycles / bn.wall);
    busy_page.push_back(bp.cycles / bp.wall);
    busy_q.push_back(busy_page.back() / busy_none.back());
    // The same by the loop thread's CPU time: what the view itself costs,
    // without the other work on the machine.
    idle_cpu_q.push_back((ip.sim_s / ip.cpu) / (in.sim_s / in.cpu));
    busy_cpu_q.push_back((bp.cycles / bp.cpu) / (bn.cycles / bn.cpu));
    msgs.push_back(bp.msgs / bp.wall);
    bytes.push_back(bp.bytes / bp.wall);
  }
  const int pairs = static_cast<int>(idle_q.size());
  char how[300];
  snprintf(
      how, sizeof how,
      "bridgeterm-sim's loop flat out, %.0f simulated s after the banner, no page: simulated s / wall s, median of %d",
      idle_span_s, pairs);
  r.add("view_idle_ratio_none", median(idle_none), "x", how);
  r.add("view_idle_ratio_page", median(idle_page), "x",
        "the same with one page attached (a WebSocket client reading "
        "and parsing every message)");
  r.add_target("view_idle_cost", median(idle_q), "", 0.8, true,
               "view_idle_ratio_page / view_idle_ratio_none, median of the pairs' quotients");
  snprintf(how, sizeof how, "the loop flat out typing help x%d with no page: core cycles / wall s, median of %d", lines,
           pairs);
  r.add("view_busy_cycles_per_s_none", median(busy_none), "cyc/s", how);
  r.add("view_busy_cycles_per_s_page", median(busy_page), "cyc/s", "the same with one page attached");
  r.add_target("view_busy_cost", median(busy_q), "", 0.8, true,
               "view_busy_cycles_per_s_page / view_busy_cycles_per_s_none, median of the pairs' quotients");
  r.add("view_page_msgs_per_s", median(msgs), "msg/s", "messages the page received per wall second, busy, flat out");

  // The view listening and no page there: what --web costs a session that
  // nobody watches (yet).
  std::vector<double> busy_view, busy_plain, nopage_q, nopage_cpu_q;
  for (int k = 0; k < std::max(o.repeats, 5); ++k) {
    Result v, n;
    if (k % 2) v = run_once(o, View::NoPage, sim::kNever, help);
    n = run_once(o, View::None, sim::kNever, help);
    if (!(k % 2)) v = run_once(o, View::NoPage, sim::kNever, help);
    busy_view.push_back(v.cycles / v.wall);
    busy_plain.push_back(n.cycles / n.wall);
    nopage_q.push_back(busy_view.back() / busy_plain.back());
    nopage_cpu_q.push_back((v.cycles / v.cpu) / (n.cycles / n.cpu));
  }
  r.add_target("view_busy_cost_no_page", median(nopage_q), "", 0.95, true,
               "the loop flat out typing help with the view listening and no page / without the view: core cycles per "
               "wall s, median of the pairs' quotients");
  r.detail("view_busy_cycles_per_s_no_page", median(busy_view));
  r.detail("view_busy_cost_no_page_cpu", median(nopage_cpu_q));
  r.detail("view_page_bytes_per_s", median(bytes));
  r.detail("view_idle_cost_cpu", median(idle_cpu_q));
  r.detail("view_busy_cost_cpu", median(busy_cpu_q));
}

}  // namespace bench
