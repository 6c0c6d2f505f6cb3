// Fuzz cases on one board; see case_runner.h.
//
// Keys go in as bridgeterm-sim's typist (console/typist.h) types them, step
// for step, so that a case and its reproducer run the same: a line starts
// one slice after the typist took it; characters go out `char_delay`
// apart, each at the first stop of the board at or after its time; with
// `wait_prompt` the next line is taken at the first stop at or after the
// last '>' plus the quiet time, provided nothing else came meanwhile and
// the line is idle; otherwise once the last character's delay is over and
// the terminal has sent it, looked at every 20 us.
#include "case_runner.h"

#include "board/memory_map.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fuzz {

namespace {

// Times of bridgeterm-sim's typist.
constexpr sim::Time kReceiverPoll = sim::micros(100);
constexpr sim::Time kIdlePoll = sim::micros(20);
constexpr sim::Time kTick = sim::millis(10);
// How long the shell may take to come to a line end typed last: the eight
// characters the receive FIFO holds ahead of it, one a tick, and a tick.
constexpr sim::Time kTakeLimit = 12 * kTick;
// After the case: the longest the receive FIFO's eight characters take,
// one a tick (and the answer of a line among them), and longer while an
// answer is still under way (answers typed ahead queue up: two help tables
// take half a second), up to its deadline; then a tick or two for a late
// fault.
constexpr int kDrainTicks = 40;
constexpr sim::Time kLinger = 2 * kTick;
// How far the replay after the receiver's set-up is recorded at most.
constexpr sim::Time kReplayLimit = sim::millis(50);
constexpr uint32_t kPaint = 0xA5A5A5A5;                           // the board's power-on RAM
constexpr uint32_t kRamBase = sim::memory_map::area("RAM").base;  // the vector words, then the veneer block

// The console channel's FIFO status, read as a debugger reads it, and its
// receive FIFO's filling level.
constexpr uint32_t kConsoleTrbsr = sim::memory_map::address("USIC0_CH1", "TRBSR");
constexpr sim::regs::Field kRxLevel = sim::regs::field(sim::memory_map::block("USIC0_CH1").regs, "TRBSR", "RBFLVL");

bool ends_line(const std::string& line) { return !line.empty() && (line.back() == '\r' || line.back() == '\n'); }

uint32_t need_symbol(sim::Board& b, const char* name) {
  const auto a = b.symbol(name);
  if (!a) throw std::runtime_error(std::string("the image has no symbol ") + name);
  return *a;
}

}  // namespace

CaseRunner::CaseRunner(const std::string& image, const std::function<void(sim::Board&)>& prepare)
    : CaseRunner(image, RunnerOptions{prepare}) {}

CaseRunner::CaseRunner(const std::string& image, RunnerOptions options) : options_(std::move(options)) {
  std::string error;
  if (!board_.load_elf(image, &error)) throw std::runtime_error(error);
  board_.set_pin_history(options_.record);
  board_.keep_alignment_hook(true);  // cases are short and spend their time in events
  if (options_.prepare) options_.prepare(board_);
  if (options_.oracles || (board_.symbol("VeneerEnd") && board_.symbol("__initial_sp"))) {
    stack_bottom_ = need_symbol(board_, "VeneerEnd");
    stack_top_ = need_symbol(board_, "__initial_sp");
  }
  vectors_begin_ = kRamBase;
  vectors_end_ = std::max(stack_bottom_, kRamBase);
  if (options_.record)
    board_.on_bridge_change([this](int ch, const sim::BridgeState& s, sim::Time) { recorder_.bridge(ch, s); });
  const sim::BoardOptions& o = board_.options();
  char_time_ = sim::cycles_to_time(10, o.console_baud);
  quiet_ = kTick + 3 * char_time_;  // as bridgeterm-sim waits after a prompt
  if (options_.edges) {
    edges_ = std::make_unique<sim::EdgeMap>();
    board_.set_edge_map(edges_.get());
  }
  if (options_.counts) board_.set_block_counts(options_.counts);
  board_.on_console_byte([this](uint8_t b, sim::Time at) { on_output(b, at); });
  board_.context().trace.enable(sim::TraceCat::Uart);
  board_.context().trace.set_sink([this](sim::TraceCat cat, sim::Time, const std::string& line) {
    unsigned n = 0;
    if (cat == sim::TraceCat::Uart && check_ && line.find("lost, receive FIFO full") != std::string::npos) {
      const size_t colon = line.find("uart: ");
      if (colon != std::string::npos && std::sscanf(line.c_str() + colon + 6, "%u", &n) == 1) check_->lost(n);
    }
  });
  boot();
  if (edges_) boot_edges_ = edges_->touched();
}

CaseRunner::~CaseRunner() {
  board_.context().trace.set_sink(nullptr);
  board_.set_edge_map(nullptr);
  board_.set_block_counts(nullptr);
}

void CaseRunner::on_output(uint8_t byte, sim::Time at) {
  last_out_ = byte;
  last_out_at_ = at;
  any_out_ = true;
  if (byte == '>') prompt_byte_ = true;
  if (check_) check_->output(byte, at);
}

// From power-on as bridgeterm-sim starts: typing ahead, the first line goes
// out at the first look (every 100 us) that finds the receiver set up;
// otherwise at the first stop after the banner's prompt and the quiet time.
void CaseRunner::boot() {
  while (!board_.console_receiver_ready()) {
    board_.run_until(board_.now() + kReceiverPoll);
    if (board_.fault().faulted || board_.now() > sim::seconds(1))
      throw std::runtime_error("the firmware never set up its console receiver");
  }
  at_receiver_.emplace(board_.snapshot());
  prompt_byte_ = false;
  board_.run_until([this] { return prompt_byte_; }, sim::seconds(1));
  if (!prompt_byte_) throw std::runtime_error("the firmware never printed its prompt");
  board_.run_until(last_out_at_ + quiet_);
  if (last_out_ != '>' || board_.fault().faulted) throw std::runtime_error("the firmware did not rest at its prompt");
  at_prompt_.emplace(board_.snapshot());
  vectors_ = board_.read_bytes(vectors_begin_, vectors_end_ - vectors_begin_);
  after_receiver_ = board_.record_replay(*at_receiver_, at_receiver_->time() + kReplayLimit);
}

bool CaseRunner::receive_fifo_empty() {
  const auto b = board_.debug_read(kConsoleTrbsr, 4);
  if (!b) return true;
  const uint32_t w = static_cast<uint32_t>((*b)[0]) | static_cast<uint32_t>((*b)[1]) << 8 |
                     static_cast<uint32_t>((*b)[2]) << 16 | static_cast<uint32_t>((*b)[3]) << 24;
  return kRxLevel.get(w) == 0;
}

bool CaseRunner::note_fault() {
  const sim::FaultInfo& f = board_.fault();
  if (!f.faulted && !f.stuck) return false;
  if (finding_) return true;
  Finding x;
  x.kind = "fault";
  std::string where = board_.code_symbol(f.pc);
  if (const size_t plus = where.find('+'); plus != std::string::npos) where.resize(plus);
  char pc[16];
  std::snprintf(pc, sizeof pc, "0x%08X", f.pc);
  const std::string cause = f.locked_up ? "lock-up (" + f.detail + ")"
                            : f.faulted ? "HardFault (" + f.cause + ")"
                                        : "stuck in a handler's endless loop";
  x.what = cause + " at " + pc + (where.empty() ? "" : " <" + where + ">");
  x.signature = "fault: " + cause + " in " + (where.empty() ? std::string(pc) : where);
  x.at = f.at;
  if (!board_.fault_reports().empty()) x.fault_lines = board_.fault_reports().front().lines;
  finding_ = std::move(x);
  return true;
}

bool CaseRunner::advance(sim::Time target, bool until_prompt) {
  while (board_.now() < target) {
    sim::Time t = std::min(target, check_->deadline());
    if (t <= board_.now()) t = board_.now() + 1;
    prompt_byte_ = false;
    if (until_prompt)
      board_.run_until_event([this] { return prompt_byte_; }, t - board_.now());  // set by the terminal's events
    else
      board_.run_until(t);
    if (note_fault()) return false;
    check_->check_time(board_.now());
    if (check_->failed()) return false;
    if (until_prompt && prompt_byte_) return true;
  }
  return true;
}

void CaseRunner::check_memory() {
  if (finding_ || stack_top_ == 0) return;
  const std::vector<uint8_t> now = board_.read_bytes(vectors_begin_, vectors_end_ - vectors_begin_);
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i] == vectors_[i]) continue;
    const uint32_t a = vectors_begin_ + static_cast<uint32_t>(i);
    const bool veneer = a >= vectors_begin_ + 4 * 3;
    char what[160];
    std::snprintf(what, sizeof what, "0x%08X in the %s changed from 0x%02X to 0x%02X", a,
                  veneer ? "veneer block" : "vector words below the veneers", vectors_[i], now[i]);
    finding_ =
        Finding{"write", what, std::string("write: ") + (veneer ? "veneer block" : "vector words"), board_.now(), {}};
    return;
  }
  // The deepest word written below the stack top, from the power-on paint.
  uint32_t deepest = stack_top_;
  for (uint32_t a = stack_bottom_; a + 4 <= stack_top_; a += 4)
    if (board_.read32(a) != kPaint) {
      deepest = a;
      break;
    }
  if (deepest == stack_bottom_) {
    char what[160];
    std::snprintf(what, sizeof what, "the stack reached the bottom of its %u bytes (0x%08X)",
                  stack_top_ - stack_bottom_, stack_bottom_);
    finding_ = Finding{"stack", what, "stack: the bottom reached", board_.now(), {}};
  }
}

// Sends a line `delay` apart (all at once for 0), each character at the
// first stop at or after its time.
bool CaseRunner::type_line(const std::string& line, sim::Time delay, sim::Time& next_char_at) {
  for (size_t k = 0; k < line.size();) {
    const size_t n = delay == 0 ? line.size() - k : 1;
    board_.console_send(std::string_view(line).substr(k, n));
    for (size_t j = k; j < k + n; ++j) check_->typed(static_cast<uint8_t>(line[j]));
    k += n;
    next_char_at = board_.now() + delay;
    if (k < line.size() && !advance(next_char_at)) return false;
  }
  return true;
}

// After a line end typed at `mark`: the first stop at or after the last
// '>' plus the quiet time, with nothing come since and the line idle.  A
// line end the shell never takes (lost at the board) ends the typing.
bool CaseRunner::await_prompt(sim::Time mark, Outcome& out) {
  for (;;) {
    sim::Time target;
    if (any_out_ && last_out_ == '>' && last_out_at_ > mark) {
      const sim::Time quiet_end = last_out_at_ + quiet_;
      if (board_.now() >= quiet_end && board_.console_idle()) return true;
      target = std::max(quiet_end, board_.now() + kIdlePoll);
    } else if (check_->at_rest()) {
      if (board_.now() >= mark + kTakeLimit) {
        out.truncated = true;
        return false;
      }
      target = mark + kTakeLimit;
    } else {
      target = check_->deadline();
    }
    if (!advance(target, true)) return false;
  }
}

// Without a prompt to wait for: once the last character's delay is over
// and the terminal has sent it, looked at every 20 us.
bool CaseRunner::await_idle(sim::Time next_char_at) {
  while (!(board_.now() >= next_char_at && board_.console_idle()))
    if (!advance(next_char_at > board_.now() ? next_char_at : board_.now() + kIdlePoll)) return false;
  return true;
}

// The failures injected as the typist takes lines `from` to `to`.
void CaseRunner::inject(const Case& c, size_t from, size_t to) {
  for (const Injection& j : c.later) {
    if (j.line < from || j.line > to) continue;
    switch (j.what) {
      case Injection::What::Diagnosis: board_.bridge_inject_diag(j.channel, j.value); break;
      case Injection::What::BridgesOff: board_.set_bridges(false); break;
      case Injection::What::BridgesOn: board_.set_bridges(true); break;
    }
  }
}

Outcome CaseRunner::run(const Case& c) {
  board_.restore(c.wait_prompt ? *at_prompt_ : *at_receiver_);
  for (int i = 0; i < 2; ++i) {
    if (c.rev[i]) board_.bridge_set_revision(i + 1, *c.rev[i]);
    if (c.diag[i]) board_.bridge_inject_diag(i + 1, *c.diag[i]);
  }
  if (!c.bridges) board_.set_bridges(false);
  if (!c.wait_prompt) board_.start_replay(after_receiver_);
  if (edges_) edges_->clear();
  if (options_.oracles)
    check_ = std::make_unique<ConsoleCheck>(!c.wait_prompt, char_time_);
  else
    check_ = std::make_unique<ConsoleObserver>();
  if (options_.record) recorder_.start(board_, !c.wait_prompt);
  finding_.reset();
  any_out_ = false;
  last_out_ = 0;
  last_out_at_ = 0;
  const sim::Time start = board_.now();
  const size_t output_start = board_.console_output().size();
  Outcome out;

  bool going = true;
  sim::Time next_char_at = 0;
  const std::vector<std::string> lines = input_lines(c.input);
  for (size_t i = 0; i < lines.size() && going; ++i) {
    if (recorder_.active()) recorder_.line(board_, lines[i]);
    inject(c, i, i);
    // The typist takes the line, and sends in its next step: at once for
    // the first line typed ahead (the step that found the receiver),
    // after a slice of a picosecond otherwise.
    next_char_at = std::max(next_char_at, board_.now());
    going = ((i == 0 && !c.wait_prompt) || advance(board_.now() + 1)) &&
            type_line(lines[i], sim::millis(c.char_delay_ms), next_char_at) &&
            (c.wait_prompt && ends_line(lines[i]) ? await_prompt(board_.now(), out) : await_idle(next_char_at));
  }
  if (going) inject(c, lines.size(), SIZE_MAX);
  // The shell takes what the receive FIFO still holds, one a tick, until
  // it is empty (at most its eight characters' ticks); then a tick or two
  // more for a late fault; then the oracles on what the case left.
  for (int ticks = 0; going && !finding_ && !check_->failed() && (ticks <= kDrainTicks || !check_->at_rest());
       ++ticks) {
    if (board_.console_idle() && receive_fifo_empty() && check_->at_rest()) break;
    going = advance(board_.now() + kTick);
  }
  if (!finding_ && !check_->failed()) advance(board_.now() + kLinger);
  if (!finding_ && !check_->failed()) check_->finish(board_.now());
  if (!finding_ && check_->failed()) {
    const Violation& v = *check_->violation();
    // An answer or a late prompt: the same command word, the same finding.
    const std::string sig = v.word.empty() ? v.kind : v.kind + ": " + v.word;
    finding_ = Finding{v.kind, v.what, sig, v.at, {}};
  }
  check_memory();
  if (recorder_.active()) {
    if (finding_)
      recorder_.end(finding_->signature);
    else if (out.truncated)
      recorder_.end("typing cut short: no prompt after a line end");
    out.record = recorder_.finish(board_);
  }
  out.finding = finding_;
  if (edges_) out.edges = edges_->touched();
  out.lost_input = check_->lost_total() > 0;
  out.simulated = board_.now() - start;
  out.console = board_.console_output().substr(output_start);
  check_.reset();
  return out;
}

}  // namespace fuzz
