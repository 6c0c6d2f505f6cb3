#include "to_scenario.h"

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "board/history.h"
#include "cli/duration.h"
#include "cli/escapes.h"
#include "loop/loop.h"
#include "output/output_files.h"
#include "record/player.h"
#include "record/recording.h"
#include "record/time_machine.h"
#include "session.h"

namespace app {

namespace {

using sim::BoardInput;
using sim::format;
using K = BoardInput::Kind;

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

std::string seconds(sim::Time t) { return format_duration(t, sim::kPicosPerSecond) + "s"; }

// A text in single quotes with the C escapes of --input, which a scenario
// reads back byte for byte.
std::string quoted(std::string_view bytes) {
  std::string e = escape(bytes), q = "'";
  for (const char c : e) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

std::string hex_bytes(std::string_view bytes) {
  std::string s;
  for (const char c : bytes) s += (s.empty() ? "" : " ") + format("%02x", static_cast<uint8_t>(c));
  return s;
}

// What a record has no step for; empty when it has one (or is left out).
std::string no_step(const BoardInput& in) {
  switch (in.kind) {
    case K::Register: return std::string("a debugger's write to register ") + record::register_name(in.reg);
    case K::BusWrite: return "a register block written as the core writes it";
    case K::BusRead: return "a register block read as the core reads it";
    case K::Call: return "a function called";
    case K::DiscardFault: return "a fault a debugger dropped";
    default: return {};
  }
}

// The inputs of the history that stands at the end, in order, each with
// its record's line: what a return to an earlier moment dropped is gone.
// False with "FILE:LINE: what" for a record that has no step.
bool standing_inputs(const record::Recording& rec, const std::string& file, std::vector<record::Record>* out,
                     std::string* error) {
  for (const record::Record& r : rec.records) {
    if (const auto* b = std::get_if<record::Back>(&r.what)) {
      out->resize(b->to.inputs);
      continue;
    }
    if (std::holds_alternative<record::Restore>(r.what)) {
      *error = format("%s:%d: a snapshot file restored: a scenario starts from power-on", file.c_str(), r.line);
      return false;
    }
    if (const auto* in = std::get_if<BoardInput>(&r.what)) {
      if (const std::string why = no_step(*in); !why.empty()) {
        *error = format("%s:%d: ", file.c_str(), r.line) + why + " has no scenario step";
        return false;
      }
    }
    if (!std::holds_alternative<record::End>(r.what)) out->push_back(r);
  }
  return true;
}

// One input as the replay made it: where the console's output stood then
// and whether the devices were on the bus to take it.
struct Made {
  BoardInput input;
  size_t output = 0;
  bool devices = true;
};

struct Replayed {
  std::vector<Made> made;
  std::string output;
  sim::Time end = 0;
  sim::BridgeState bridges[2];
  int status = kExitOk;
};

// The standing history replayed, as --replay does, watching each input go in.
bool replay(const Options& o, const record::Recording& rec, const std::vector<record::Record>& inputs, Replayed* out,
            std::string* error) {
  sim::Board board(board_options(o, &rec));
  const std::string image = replay_image(o, rec);
  if (!board.load_elf(image, error)) {
    if (error->find(image) == std::string::npos) *error = "cannot load " + image + ": " + *error;
    return false;
  }
  if (const std::string d = replay_differs(rec.header, board, image); !d.empty()) {
    if (!o.force) {
      *error = "--replay " + o.replay_file + ": " + d + " (--force converts it anyway)";
      return false;
    }
    say("--replay --force: " + d);
  }
  board.set_pin_history(false);
  board.on_input([&](const BoardInput& in) {
    out->made.push_back(Made{in, board.console_output().size(), board.bridges_present()});
  });
  record::Recording linear;
  linear.header = rec.header;
  linear.records = inputs;
  linear.ended = rec.ended;
  if (rec.ended) linear.records.push_back(rec.records.back());
  linear.lines = rec.lines;
  boost::asio::io_context io(1);
  Loop loop(io, board, LoopSpeed::flat_out());
  sim::History history(board);
  TimeMachine machine(loop, history);
  Player player(loop, machine, std::move(linear), o.replay_file, o.force, false);
  loop.add(machine);
  loop.add(player);
  out->status = loop.run().status;
  out->output = board.console_output();
  out->end = board.now();
  out->bridges[0] = board.bridge(1);
  out->bridges[1] = board.bridge(2);
  return true;
}

class Steps {
 public:
  void add(const std::string& step, sim::Time at) {
    text_ += "  - " + step + "\n    at: " + seconds(at) + "\n";
    ++count_;
  }
  void add(const std::string& step) {
    text_ += "  - " + step + "\n";
    ++count_;
  }
  const std::string& text() const { return text_; }
  size_t count() const { return count_; }

 private:
  std::string text_;
  size_t count_ = 0;
};

// The step of one input; empty for one a scenario leaves out.
std::string step_of(const Made& m) {
  const BoardInput& in = m.input;
  switch (in.kind) {
    case K::Console: return "paste: " + quoted(in.bytes);
    case K::Break: return "uart-break: " + seconds(in.duration);
    case K::FramingError: return format("uart-framing-error: 0x%02X", in.value);
    case K::Diag:
    case K::Revision:
      if (!m.devices) return {};  // no device took it
      return format("%s: {channel: %d, value: %02X}", in.kind == K::Diag ? "set-diag" : "set-rev", in.channel,
                    in.value);
    case K::Bridges: return std::string("bridges: ") + (in.value ? "on" : "off");
    case K::Memory:
      return format("write-memory: {address: 0x%08X, bytes: \"", in.address) + hex_bytes(in.bytes) + "\"}";
    case K::Reset: return "reset:";
    default: return {};  // a debugger's fault handling: a scenario takes each fault
  }
}

std::string scenario_text(const Options& o, const record::Recording& rec, const Replayed& r, size_t* steps) {
  Steps s;
  size_t window = 0;  // where the console window starts: the last paste's output
  for (const Made& m : r.made) {
    const std::string step = step_of(m);
    if (step.empty()) continue;
    // What the console printed since the window started, there by now.
    if (m.output > window)
      s.add("expect-serial-now: " + quoted(std::string_view(r.output).substr(window, m.output - window)), m.input.at);
    s.add(step, m.input.at);
    if (m.input.kind == K::Console) window = m.output;
    if (m.input.kind == K::Reset) window = 0;
  }
  if (r.output.size() > window)
    s.add("expect-serial-now: " + quoted(std::string_view(r.output).substr(window)), r.end);
  else
    s.add("delay: 0s", r.end);
  for (int ch = 0; ch < 2; ++ch) {
    const sim::BridgeState& b = r.bridges[ch];
    s.add(format("expect-bridge: {channel: %d, drive: %s, duty: %.17g, frequency: %.17g}", ch + 1,
                 sim::drive_name(b.drive), b.duty_percent, b.frequency_hz));
  }
  *steps = s.count();
  const sim::BoardOptions& bo = rec.header.board;
  std::string head = "# The session recorded in " + o.replay_file +
                     ", as a scenario: every input at its moment, each after\n"
                     "# a check of what the console printed since the one before (bridgeterm-sim --replay " +
                     o.replay_file + " --to-scenario).\n";
  head += "name: " + quoted("the session of " + o.replay_file) + "\n";
  head += bo.bridges ? format("board: {bridge1-rev: %02X, bridge2-rev: %02X}\n", bo.bridge_rev[0], bo.bridge_rev[1])
                     : std::string("board: {bridges: off}\n");
  head += "timeout: " + seconds(r.end + sim::kPicosPerSecond) + "\n";
  return head + "steps:\n" + s.text();
}

}  // namespace

int write_scenario_of_replay(const Options& o) {
  std::string error;
  record::Recording rec;
  if (!record::load_recording(o.replay_file, &rec, &error, o.force)) {
    say(error);
    return kExitUsage;
  }
  const std::vector<NamedFile> inputs{{"--replay", o.replay_file}, {"the image", replay_image(o, rec)}};
  const std::vector<NamedFile> outputs{{"--to-scenario", o.to_scenario}};
  if (error = clashing_outputs(inputs, outputs); !error.empty()) {
    say(error);
    return kExitUsage;
  }
  std::vector<record::Record> standing;
  if (!standing_inputs(rec, o.replay_file, &standing, &error)) {
    say(error);
    return kExitUsage;
  }
  Replayed r;
  if (!replay(o, rec, standing, &r, &error)) {
    say(error);
    return kExitUsage;
  }
  if (r.status != kExitOk) return r.status;  // the replay said where it differs
  size_t steps = 0;
  const std::string text = scenario_text(o, rec, r, &steps);
  std::vector<Output> files;
  if (!open_outputs(outputs, &files, &error)) {
    say(error);
    return kExitUsage;
  }
  if (!files.front().write(text) || !files.front().close()) {
    say(files.front().error());
    return kExitOutput;
  }
  say(format("wrote %s: %zu steps, %s of the session", o.to_scenario.c_str(), steps,
             (format_duration(r.end, sim::kPicosPerSecond) + " s").c_str()));
  return kExitOk;
}

}  // namespace app
