// Playing a scenario on a board; see scenario_run.h.
#include "scenario/scenario_run.h"

#include <algorithm>
#include <variant>

#include "cli/escapes.h"
#include "scenario/scenario_checks.h"

namespace app::scenario {

namespace {

std::string quoted(const std::string& text) { return "\"" + escape(text) + "\""; }

// "250 ms", "1.5 s", "20 us".
std::string duration_text(sim::Time t) {
  // The largest unit that gives at least 1 is used, so 1500 ms reads "1.5 s", 999 ms stays "999
  // ms", and zero reads "0 us". %g keeps six significant digits, so 1.2345678 s is shown as
  // "1.23457 s"; use this text for reports, not for comparing times.
  if (t >= sim::kPicosPerSecond) return format("%g s", sim::to_seconds(t));
  if (t >= sim::kPicosPerMilli) return format("%g ms", static_cast<double>(t) / sim::kPicosPerMilli);
  return format("%g us", static_cast<double>(t) / sim::kPicosPerMicro);
}

// How much of the console output a failure shows.
constexpr size_t kTailBytes = 200;

}  // namespace

// The board and the scenario are held by reference and must outlive the run. The hooks are moved
// in before the body runs, so the title line already reaches the caller's line hook from within
// the constructor.
ScenarioRun::ScenarioRun(sim::Board& board, const Scenario& scenario, RunHooks hooks)
    : board_(board), scenario_(scenario), hooks_(std::move(hooks)) {
  emit("scenario " + quoted(scenario_.name) + " (" + scenario_.file + ")");
}

void ScenarioRun::emit(const std::string& line) const {
  // Calling an empty std::function throws, so a run without a line hook reports nothing and still
  // fills in its outcome.
  if (hooks_.line) hooks_.line(line);
}

// --- events ------------------------------------------------------------------------

void ScenarioRun::on_output(uint8_t byte, sim::Time at) {
  // Kept up to date whatever the current step is, because a send-line that starts later must
  // recognise a prompt that was printed before it began.
  any_out_ = true;
  last_out_ = byte;
  last_out_at_ = at;
  if (finished()) return;
  wake_ = true;  // a wait may pass, a prompt's quiet time starts
  // The first forbidden text wins: its text and time stay as they are until step() reports them.
  if (fail_text_hit_) return;
  const std::string& out = board_.console_output();
  // Only the end of the output is compared, once per byte, so this relies on console_output()
  // already holding the byte. A text printed entirely before its fail-serial step is not caught,
  // but one that was half printed by then is caught on its last byte.
  for (const std::string& t : fail_texts_)
    if (out.size() >= t.size() && out.compare(out.size() - t.size(), t.size(), t) == 0) {
      fail_text_hit_ = true;
      fail_text_seen_ = t;
      fail_text_at_ = at;
      break;
    }
}

// Just a wait-bridge step can be satisfied by this event, so other steps are not woken. The index
// is checked first because current() has no element to return once the last step has passed.
void ScenarioRun::on_bridge_change() {
  if (!finished() && index_ < scenario_.steps.size() && std::holds_alternative<step::WaitBridge>(current().action))
    wake_ = true;
}

// --- time ----------------------------------------------------------------------------

sim::Time ScenarioRun::step_deadline() const { return step_start_ + current().timeout.value_or(kStepTimeout); }

bool ScenarioRun::prompt_seen(sim::Time now) const {
  // The prompt must be the last byte printed, so a '>' followed by more text does not count. It
  // must also be later than the last typed character, which stops the prompt that preceded a line
  // from being taken for its answer. The quiet time is 10 ms plus three 10-bit characters at
  // 115200 baud, about 10.26 ms.
  return any_out_ && last_out_ == '>' && last_out_at_ > typed_mark_ && now >= last_out_at_ + kQuiet &&
         board_.console_idle();
}

sim::Time ScenarioRun::next_time() const {
  if (finished()) return sim::kNever;
  const sim::Time now = board_.now();
  sim::Time t = scenario_.timeout;  // the whole scenario's, from power-on
  // With no step left the answer is the present, so that step() is called at once to report the
  // pass. The check also has to come before current().
  if (index_ >= scenario_.steps.size()) return now;
  const Step& s = current();
  // A step that has not started wakes at its `at` time or at the scenario's timeout, whichever is
  // earlier. At 1 s with `at` 3 s and a timeout of 60 s this gives 3 s; without `at` it gives the
  // present.
  if (phase_ == Phase::Start) return std::max(std::min(t, s.at.value_or(now)), now);
  // A delay ends by its own duration, so the 10 s default must not cut it short or cause a
  // needless wake-up. The scenario's timeout still bounds it.
  const bool waits = !std::holds_alternative<step::Delay>(s.action);
  if (waits) t = std::min(t, step_deadline());
  switch (phase_) {
    case Phase::Typing: t = std::min(t, std::max(next_char_at_, now)); break;
    case Phase::PromptBefore:
    case Phase::PromptAfter:
      // Until a fresh '>' is the last byte there is no quiet time to wait for, and the deadline
      // stands. If the quiet time is over but the line is still busy, it looks again after kPoll,
      // since returning the present would make the driver spin without advancing time.
      if (any_out_ && last_out_ == '>' && last_out_at_ > typed_mark_)
        t = std::min(t, std::max(last_out_at_ + kQuiet, board_.console_idle() ? now : now + kPoll));
      break;
    case Phase::Waiting:
      if (const auto* d = std::get_if<step::Delay>(&s.action)) t = std::min(t, step_start_ + d->duration);
      break;
    case Phase::Start: break;
  }
  // A moment already past is raised to the present, so the driver is never sent back in time.
  return std::max(t, now);
}

// --- steps -----------------------------------------------------------------------------

void ScenarioRun::step() {
  // Cleared before anything acts, so an event caused by a step's own action sets it again and is
  // not lost.
  wake_ = false;
  if (finished()) return;
  const sim::Time now = board_.now();
  // Steps that pass without waiting run one after another in this single call, all at the same
  // simulated time. The loop leaves when a step has to wait or the run ends.
  while (!finished() && index_ < scenario_.steps.size()) {
    // Looked at before the current step acts, so output that holds both the awaited text and a
    // forbidden one fails the run.
    if (fail_text_hit_) {
      fail_step(quoted(fail_text_seen_), "never " + quoted(fail_text_seen_) + " (fail-serial)",
                format("printed at %.6f s", sim::to_seconds(fail_text_at_)));
      return;
    }
    if (phase_ == Phase::Start) {
      // The clock is read afresh here because a reset step that passed earlier in this call starts
      // time again.
      if (current().at && board_.now() < *current().at) {  // the step's time has not come
        if (board_.now() >= scenario_.timeout)
          fail_step("", "the scenario done within its timeout of " + duration_text(scenario_.timeout),
                    "waiting for the step's time, " + duration_text(*current().at));
        return;
      }
      start_step();
    }
    // The step acts before the scenario's timeout is looked at, so one satisfied exactly at that
    // moment still passes. On false the step has either failed, which finishes the run, or is
    // still waiting.
    if (act()) continue;
    if (finished()) return;
    if (now >= scenario_.timeout) {
      fail_step("", "the scenario done within its timeout of " + duration_text(scenario_.timeout),
                "still at this step");
      return;
    }
    return;
  }
  if (!finished()) {
    emit(format("passed: %zu step%s in %.3f s", outcome_.steps_passed, outcome_.steps_passed == 1 ? "" : "s",
                sim::to_seconds(now)));
    finish(Status::Passed);
  }
}

void ScenarioRun::start_step() {
  const sim::Time now = board_.now();
  step_start_ = now;
  // A new step must search the window from the cursor again, including bytes that an earlier wait
  // looked at without matching them.
  looked_to_.reset();
  const Step& s = current();
  phase_ = Phase::Waiting;
  if (const auto* a = std::get_if<step::Type>(&s.action)) {
    typing_ = a->text;
  } else if (const auto* l = std::get_if<step::SendLine>(&s.action)) {
    typing_ = l->text + "\r";
    // The typing state and the cursor are left for typing() to set once the prompt is seen.
    // Setting the cursor here would leave output printed before that prompt inside the line's
    // window.
    phase_ = Phase::PromptBefore;
    return;
  } else {
    return;
  }
  typed_ = 0;
  next_char_at_ = now;
  // Moved before the first character goes out, so the echo of the typed text falls inside the
  // window.
  cursor_ = board_.console_output().size();
  phase_ = Phase::Typing;
}

std::optional<size_t> ScenarioRun::new_output(size_t reach) {
  const size_t end = board_.console_output().size();
  const size_t cursor = std::min(cursor_, end);
  // No byte came since the last look, so searching again could not give another result.
  if (looked_to_ && *looked_to_ == end) return std::nullopt;
  // Steps back far enough to find a match split between two looks, but not before the cursor. For
  // a 5-character text reach is 4: with the cursor at 100 and 120 bytes searched, the search
  // resumes at 116; with the cursor at 118 it resumes at 118.
  const size_t from = looked_to_ ? *looked_to_ - std::min(*looked_to_ - cursor, reach) : cursor;
  looked_to_ = end;
  return from;
}

bool ScenarioRun::type_more(sim::Time now) {
  while (typed_ < typing_.size() && now >= next_char_at_) {
    // A character is held back while the line is busy or the receiver is not set up. The retry
    // time is moved on by kPoll, which next_time() picks up, so the wait goes on in simulated time
    // until the step's deadline.
    if (!board_.console_idle() || !board_.console_receiver_ready()) {
      next_char_at_ = now + kPoll;
      return false;
    }
    // A zero delay hands over all the remaining text in one call. Otherwise one character goes out
    // and the loop ends, as next_char_at_ is now in the future.
    const size_t n = scenario_.char_delay == 0 ? typing_.size() - typed_ : 1;
    board_.console_send(std::string_view(typing_).substr(typed_, n));
    typed_ += n;
    // Each character moves the mark, so after the line only a '>' printed later than its carriage
    // return can end the send-line.
    typed_mark_ = now;
    next_char_at_ = now + scenario_.char_delay;
  }
  return typed_ == typing_.size();
}

// One handler per step type: each does or checks what its step is about and
// says whether the step passed.  std::visit takes one for every type of
// Action, so a step type without a handler here does not compile.
struct ScenarioRun::StepHandlers {
  ScenarioRun& run;
  const sim::Time now;
  const bool timed_out;      // the step's own time is up (a delay's is not looked at)
  const std::string within;  // " within 10 s", for a waiting step's failure

  bool operator()(const step::Type& t) { return typing(quoted(t.text), false); }
  bool operator()(const step::SendLine& l) { return typing(quoted(l.text), true); }

  bool operator()(const step::WaitSerial& w) {
    const std::string& out = run.board_.console_output();
    // Only a text that ends in what came since the last look is new.
    if (const auto from = run.new_output(w.text.size() - 1)) {
      if (const size_t at = out.find(w.text, *from); at != std::string::npos) {
        // The cursor goes just past the match and not to the end of the output, so the next wait
        // can still find text that arrived together with this one.
        run.cursor_ = at + w.text.size();
        run.pass(quoted(w.text));
        return true;
      }
    }
    // Checked after the search, so a text that arrives exactly at the deadline passes.
    if (timed_out) run.fail_step(quoted(w.text), quoted(w.text) + within, "not printed");
    return false;
  }

  bool operator()(const step::WaitSerialRegex& r) {
    const std::string& out = run.board_.console_output();
    const size_t cursor = std::min(run.cursor_, out.size());
    if (const auto from = run.new_output(ConsoleRegex::kSpan)) {
      const std::string_view window = std::string_view(out).substr(cursor);
      if (const auto m = r.re.find(window, *from - cursor)) {
        // The match position counts from the start of the window, so the cursor is added back:
        // with the cursor at 100, a match at 7 of length 3 moves it to 110.
        run.cursor_ = cursor + m->at + m->length;
        run.pass("/" + r.pattern + "/ " + quoted(std::string(window.substr(m->at, m->length))));
        return true;
      }
    }
    if (timed_out) run.fail_step("/" + r.pattern + "/", "a match of /" + r.pattern + "/" + within, "none printed");
    return false;
  }

  bool operator()(const step::ExpectSerialNow& e) {
    if (run.board_.console_output().find(e.text, run.cursor_) != std::string::npos) {
      run.pass(quoted(e.text));
      return true;
    }
    run.fail_step(quoted(e.text), quoted(e.text) + " since the last wait or typing", "not printed");
    return false;
  }

  bool operator()(const step::FailSerial& f) {
    run.fail_texts_.push_back(f.text);
    run.pass(quoted(f.text) + " from now on");
    return true;
  }

  bool operator()(const step::Delay& d) {
    // Returning false without failing keeps the step waiting; next_time() names the same moment,
    // so the driver comes back when it is due.
    if (now < run.step_start_ + d.duration) return false;
    run.pass(duration_text(d.duration));
    return true;
  }

  bool operator()(const step::SetDiag& d) {
    return to_device(d.channel, d.value, "failure", [&] { run.board_.bridge_inject_diag(d.channel, d.value); });
  }
  bool operator()(const step::SetRev& r) {
    return to_device(r.channel, r.value, "revision", [&] { run.board_.bridge_set_revision(r.channel, r.value); });
  }

  bool operator()(const step::Bridges& b) {
    run.board_.set_bridges(b.on);
    run.pass(b.on ? "on" : "off");
    return true;
  }

  bool operator()(const step::UartBreak& b) {
    run.board_.console_send_break(b.duration);
    // Passes as soon as the break is handed to the board; this handler does not wait for its
    // duration.
    run.pass(duration_text(b.duration));
    return true;
  }

  bool operator()(const step::UartFramingError& f) {
    run.board_.console_send_framing_error(f.byte);
    run.pass(format("0x%02X", f.byte));
    return true;
  }

  bool operator()(const step::Vcd& v) {
    std::string error;
    // A missing hook and a hook that reports failure both fail the step; the fallback text is used
    // when there is no message to show.
    if (!run.hooks_.open_vcd || !run.hooks_.open_vcd(v.file, &error)) {
      run.fail_step(v.file, "a waveform written to " + v.file, error.empty() ? "no waveform writer here" : error);
      return false;
    }
    run.pass(v.file);
    return true;
  }

  bool operator()(const step::Paste& p) {
    // The window is moved before sending, so it holds whatever the paste brings out. Unlike
    // typing, the text goes out in one call without looking at the line or the receiver.
    run.cursor_ = run.board_.console_output().size();
    run.board_.console_send(p.text);
    // Makes a following send-line wait for a prompt printed after the paste.
    run.typed_mark_ = now;
    run.pass(quoted(p.text));
    return true;
  }

  bool operator()(const step::WriteMemory& w) {
    const std::string what = format("0x%08X, %zu byte%s", w.address, w.bytes.size(), w.bytes.size() == 1 ? "" : "s");
    if (!run.board_.debug_write(w.address,
                                std::span(reinterpret_cast<const uint8_t*>(w.bytes.data()), w.bytes.size()))) {
      run.fail_step(what, "memory or registers at " + what, "an address the debug port cannot write");
      return false;
    }
    run.pass(what);
    return true;
  }

  bool operator()(const step::Reset&) {
    run.board_.reset();
    // Everything starts again: the console's output, the frames, time.
    run.cursor_ = 0;
    run.spi_mark_ = 0;
    // last_out_ may still hold a '>' from before the reset, and clearing this flag keeps it from
    // counting as a prompt. The mark below has to go back too: left at 5 s, it would reject every
    // prompt of the restarted board up to that time.
    run.any_out_ = false;
    run.typed_mark_ = 0;
    run.pass("");
    return true;
  }

  bool operator()(const step::ExpectPin& p) { return settle(check_pin(run.board_, p.pin, p.level), false); }
  bool operator()(const step::ExpectBridge& e) { return settle(check_bridge(run.board_, e.expect), false); }
  bool operator()(const step::WaitBridge& w) { return settle(check_bridge(run.board_, w.expect), true); }
  bool operator()(const step::ExpectPwm& p) { return settle(check_pwm(run.board_, p.expect), false); }
  bool operator()(const step::ExpectStats& s) { return settle(check_stats(run.board_, s.expect), false); }
  bool operator()(const step::ExpectSpi& s) {
    const Verdict verdict = check_spi(run.board_, run.spi_mark_, s.expect);
    // Moved only on success, so that a failure report still lists the frames the check looked at.
    if (verdict.ok) run.spi_mark_ = run.board_.spi_frames().size();
    return settle(verdict, false);
  }

 private:
  // Typing, and the prompts around a line (`line`: send-line).
  bool typing(const std::string& what, bool line) {
    // The phases follow on from each other within one call: a prompt already seen lets the first
    // character go out at the same simulated time.
    if (run.phase_ == Phase::PromptBefore) {
      if (!run.prompt_seen(now)) {
        if (timed_out) run.fail_step(what, "the prompt '>' before typing" + within, "no prompt");
        return false;
      }
      run.typed_ = 0;
      run.next_char_at_ = now;
      run.cursor_ = run.board_.console_output().size();
      run.phase_ = Phase::Typing;
    }
    if (run.phase_ == Phase::Typing) {
      if (!run.type_more(now)) {
        if (timed_out)
          run.fail_step(what, format("every character typed%s", within.c_str()),
                        run.board_.console_receiver_ready() ? format("%zu of %zu typed", run.typed_, run.typing_.size())
                                                            : std::string("the console receiver not set up"));
        return false;
      }
      // A type step is done once its last character is handed over; a send-line goes on to wait
      // for the answer's prompt.
      if (!line) {
        run.pass(what);
        return true;
      }
      run.phase_ = Phase::PromptAfter;
    }
    if (!run.prompt_seen(now)) {
      if (timed_out) run.fail_step(what, "the prompt '>' after the line" + within, "no prompt");
      return false;
    }
    run.pass(what);
    return true;
  }

  // A byte for a device: it must be on the bus.
  template <class Apply>
  bool to_device(int channel, uint8_t value, const char* what, Apply apply) {
    const std::string line = format("ch%d 0x%02X", channel, value);
    // Checked before applying, so that a value meant for an absent device fails the step and does
    // not pass without effect.
    if (!run.board_.bridges_present()) {
      run.fail_step(line, std::string("a device to take the ") + what, "no bridge devices on the SPI bus");
      return false;
    }
    apply();
    run.pass(line);
    return true;
  }

  // A check's verdict: passed, or failed now (`waits`: only once its time is up).
  bool settle(const Verdict& verdict, bool waits) {
    if (verdict.ok) {
      run.pass(verdict.seen);
      return true;
    }
    // An expect step fails on its first look. A wait step returns false with nothing reported
    // until its time is up, and is then checked again on the next wake-up.
    if (!waits || timed_out) run.fail_step(verdict.expected, verdict.expected + (waits ? within : ""), verdict.seen);
    return false;
  }
};

bool ScenarioRun::act() {
  const Step& s = current();
  const sim::Time now = board_.now();
  // The handlers are built anew for each call with one reading of the clock, so every decision
  // within a call uses the same time and the same timed_out.
  return std::visit(
      StepHandlers{*this, now, now >= step_deadline(), " within " + duration_text(s.timeout.value_or(kStepTimeout))},
      s.action);
}

// --- reporting -----------------------------------------------------------------------------

void ScenarioRun::pass(const std::string& what) {
  const Step& s = current();
  std::string line = format("[%7.3f] ok   ", sim::to_seconds(board_.now())) + s.kind;
  if (!what.empty()) line += " " + what;
  if (!s.name.empty()) line += "  (" + s.name + ")";
  emit(line);
  ++outcome_.steps_passed;
  // From here current() is the next step, or no step at all after the last one. A handler must
  // therefore call pass() once and as its last use of the current step.
  ++index_;
  phase_ = Phase::Start;
}

std::string ScenarioRun::console_tail() const {
  const std::string& out = board_.console_output();
  // The limit counts raw bytes before escaping: of 250 bytes the first 50 are dropped and "..." is
  // put in front.
  const size_t from = out.size() > kTailBytes ? out.size() - kTailBytes : 0;
  return (from ? "..." : "") + quoted(out.substr(from));
}

// Needs a valid current step and ends the run. Callers return false or leave step() right after
// it, so that no further step starts.
void ScenarioRun::fail_step(const std::string& what, const std::string& expected, const std::string& seen) {
  const Step& s = current();
  const sim::Time now = board_.now();
  // A forbidden text is reported as fail-serial and not as the step that happened to be running;
  // that step's kind is given in brackets in the location line.
  const bool fail_text = fail_text_hit_;
  const std::string kind = fail_text ? std::string("fail-serial") : s.kind;
  std::string line = format("[%7.3f] FAIL ", sim::to_seconds(now)) + kind;
  if (!what.empty()) line += " " + what;
  if (!s.name.empty() && !fail_text) line += "  (" + s.name + ")";
  emit(line);
  std::vector<std::string> details;
  details.push_back(format("at %s:%d:%d, step %zu of %zu", scenario_.file.c_str(), s.where.line, s.where.column,
                           index_ + 1, scenario_.steps.size()) +
                    (fail_text ? " (" + s.kind + ")" : ""));
  details.push_back("expected: " + expected);
  details.push_back("seen:     " + seen);
  details.push_back("console:  " + console_tail());
  details.push_back("bridges:  " + describe_bridge(1, board_.bridge(1)) + ", " + describe_bridge(2, board_.bridge(2)) +
                    (board_.bridges_present() ? "" : " (no devices on the SPI bus)"));
  const auto& frames = board_.spi_frames();
  details.push_back(frames.size() > spi_mark_ ? "frames:   " + describe_frames(frames, spi_mark_, 8)
                                              : std::string("frames:   none since the last expect-spi"));
  for (const std::string& d : details) {
    emit("  " + d);
    outcome_.details += d + "\n";
  }
  outcome_.failed_kind = kind;
  outcome_.message = format("%s:%d:%d: ", scenario_.file.c_str(), s.where.line, s.where.column) + kind +
                     (what.empty() ? "" : " " + what) + ": expected " + expected + ", seen " + seen;
  emit(format("FAILED: step %zu of %zu (%s) at %.3f s", index_ + 1, scenario_.steps.size(), kind.c_str(),
              sim::to_seconds(now)));
  finish(Status::Failed);
}

void ScenarioRun::fault(const std::vector<std::string>& fault_lines) {
  if (finished()) return;
  const sim::Time now = board_.now();
  // A fault can also come when no step is current, and the outcome then names the scenario itself.
  const std::string kind = index_ < scenario_.steps.size() ? current().kind : std::string("scenario");
  emit(format("[%7.3f] FAULT %s", sim::to_seconds(now), kind.c_str()));
  for (const std::string& l : fault_lines) {
    emit("  " + l);
    outcome_.details += l + "\n";
  }
  outcome_.details += "console:  " + console_tail() + "\n";
  emit("  console:  " + console_tail());
  outcome_.failed_kind = kind;
  outcome_.message = "the firmware stopped: " + (fault_lines.empty() ? std::string("fault") : fault_lines.front());
  emit(format("FAULT: the firmware stopped during step %zu of %zu (%s) at %.3f s", index_ + 1, scenario_.steps.size(),
              kind.c_str(), sim::to_seconds(now)));
  finish(Status::Fault);
}

void ScenarioRun::finish(Status status) {
  // Setting the status is what makes finished() true: from then on step() and fault() do nothing,
  // so the first result stands.
  outcome_.status = status;
  outcome_.end = board_.now();
}

}  // namespace app::scenario
