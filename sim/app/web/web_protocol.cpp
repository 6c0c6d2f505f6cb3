/*
 * Turns the view's snapshots, batches and notices into JSON text for a page, and a page's text
 * into a typed command. Small helpers give a waveform, a run status or a bridge the same shape in
 * whichever message carries it, and each encoder ends in dump(). Decoding goes the other way:
 * parse, read the type, then check the fields that type needs, ending in a command or in nothing
 * with the reason in *error. No state is kept between calls.
 */
#include "web/web_protocol.h"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace app::web {

using nlohmann::json;

namespace {

double secs(sim::Time t) { return sim::to_seconds(t); }

json wave_json(const sim::Waveform& w) {
  if (!w.periodic) return json{{"level", w.level ? 1 : 0}};
  // The phase is reduced to its place within one period: a phase of 2500 units with a period of
  // 1000 is sent as 500 units, in seconds. The period must not be zero here, as the remainder is
  // taken by it.
  return json{{"period", secs(w.period)}, {"high", secs(w.high)}, {"phase", secs(w.phase % w.period)}};
}

json run_json(const RunStatus& r) {
  return json{{"state", to_string(r.state)}, {"speed", to_string(r.speed)}, {"ratio", r.ratio}};
}

json bridge_json(int channel, const sim::BridgeState& s) {
  return json{{"ch", channel},        {"drive", to_string(s.drive)}, {"duty", s.duty_percent}, {"freq", s.frequency_hz},
              {"spi", s.spi_control}, {"control", s.control},        {"diag", s.diagnosis}};
}

json devices_json(const DeviceInfo& d) {
  return json{{"present", d.present}, {"revision", {d.revision[0], d.revision[1]}}, {"canRemove", d.can_remove}};
}

// One compact line. Text that is not valid UTF-8, say in a fault report, gets replacement
// characters; with the library's default handler dump() would throw instead.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

const char* holder_name(Holder h) {
  switch (h) {
    case Holder::ThisPage: return "this page";
    case Holder::OtherPage: return "another page";
    case Holder::Terminal: return "terminal";
    case Holder::Nobody: return "nobody";
  }
  // Reached only by a value outside the enum.
  return "nobody";
}

}  // namespace

const char* to_string(RunState s) {
  switch (s) {
    case RunState::Running: return "running";
    case RunState::Paused: return "paused";
    case RunState::Faulted: return "faulted";
    case RunState::Waiting: return "waiting";
  }
  return "running";
}

const char* to_string(Speed s) {
  switch (s) {
    case Speed::Realtime: return "realtime";
    case Speed::X10: return "x10";
    case Speed::Max: return "max";
  }
  return "realtime";
}

// Compares with the names to_string() gives, so a name is written in one place only. The match is
// exact: "x10" is found, "X10" is not.
std::optional<Speed> parse_speed(std::string_view name) {
  for (Speed s : {Speed::Realtime, Speed::X10, Speed::Max})
    if (name == to_string(s)) return s;
  return std::nullopt;
}

const char* to_string(sim::BridgeDrive d) {
  switch (d) {
    case sim::BridgeDrive::Disabled: return "disabled";
    case sim::BridgeDrive::Forward: return "forward";
    case sim::BridgeDrive::Reverse: return "reverse";
  }
  return "disabled";
}

std::string encode_hello(const std::vector<std::string>& signal_names, std::string_view program) {
  return dump(json{{"type", "hello"}, {"protocol", kProtocolVersion}, {"program", program}, {"signals", signal_names}});
}

std::string encode_state(const Snapshot& s) {
  // The waveforms carry no signal number: the place in the array is the number, so the snapshot
  // must keep the order of the hello's list.
  json sigs = json::array();
  for (const sim::Waveform& w : s.signals) sigs.push_back(wave_json(w));
  json j{{"type", "state"},
         {"time", secs(s.time)},
         {"run", run_json(s.run)},
         {"signals", std::move(sigs)},
         {"bridges", {bridge_json(1, s.bridges[0]), bridge_json(2, s.bridges[1])}},
         {"devices", devices_json(s.devices)},
         {"console", bytes_to_utf8(s.console)}};
  // Present in every state, as null when there is no fault, so a state after a reset also says
  // that the earlier fault is over.
  j["fault"] = s.fault.empty() ? json(nullptr) : json(s.fault);
  return dump(j);
}

std::string encode_batch(const Batch& b) {
  json events = json::array();
  for (const Event& e : b.events) {
    if (const auto* p = std::get_if<PinEvent>(&e))
      events.push_back(json{{"e", "pin"}, {"at", secs(p->at)}, {"sig", p->signal}, {"w", wave_json(p->wave)}});
    else if (const auto* g = std::get_if<GapEvent>(&e))
      events.push_back(
          json{{"e", "gap"}, {"sig", g->signal}, {"from", secs(g->from)}, {"to", secs(g->to)}, {"edges", g->edges}});
    else if (const auto* br = std::get_if<BridgeEvent>(&e)) {
      // Starts from the same object a state holds for the channel, then adds the event's kind and
      // time to it.
      json j = bridge_json(br->channel, br->state);
      j["e"] = "bridge";
      j["at"] = secs(br->at);
      events.push_back(std::move(j));
    }
  }
  json j{{"type", "batch"}, {"time", secs(b.time)}, {"run", run_json(b.run)}, {"events", std::move(events)}};
  // The console fields are left out when there is nothing to tell, so a page must take a missing
  // "console" as no output and a missing "consoleDropped" as zero.
  if (!b.console.empty()) j["console"] = bytes_to_utf8(b.console);
  if (b.console_dropped) j["consoleDropped"] = b.console_dropped;
  return dump(j);
}

std::string encode_role(Role role, Holder holder) {
  return dump(json{{"type", "console-role"},
                   {"role", role == Role::Keyboard ? "keyboard" : "watch"},
                   {"holder", holder_name(holder)}});
}

std::string encode_devices(const DeviceInfo& d, const sim::BridgeState (&bridges)[2]) {
  json j = devices_json(d);
  // The message is flat: the type and the bridges sit beside the device fields, not around them.
  j["type"] = "devices";
  j["bridges"] = {bridge_json(1, bridges[0]), bridge_json(2, bridges[1])};
  return dump(j);
}

std::string encode_fault(std::string_view text, sim::Time at) {
  return dump(json{{"type", "fault"}, {"text", text}, {"at", secs(at)}});
}

std::string encode_error(std::string_view message) { return dump(json{{"type", "error"}, {"message", message}}); }

std::string encode_inputs(const InputList& list) {
  // A mark does not carry its number: the one at index i is input first + i, so with `first` 5 the
  // third mark is input 7.
  json marks = json::array();
  for (const InputMark& m : list.marks) marks.push_back(json{{"at", secs(m.at)}, {"what", m.what}});
  return dump(json{{"type", "inputs"}, {"first", list.first}, {"made", list.made}, {"inputs", std::move(marks)}});
}

// --- commands ----------------------------------------------------------------------

namespace {

// Reads one required field into *out. On failure *out keeps its value and *error names the field,
// so callers can chain calls with || and report the first that failed.
template <typename T>
bool field(const json& j, const char* name, T* out, std::string* error) {
  const auto it = j.find(name);
  if (it == j.end()) {
    *error = std::string("missing field \"") + name + "\"";
    return false;
  }
  // A number with a fraction is no channel or byte (get<> would truncate it).
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // The test is on how the number was written: 2 passes, while 1.5 and also 2.0 are refused,
    // since the parser holds both as floating point.
    if (!it->is_number_integer()) {
      *error = std::string("field \"") + name + "\" has the wrong type";
      return false;
    }
  }
  try {
    *out = it->get<T>();
  } catch (const json::exception&) {
    *error = std::string("field \"") + name + "\" has the wrong type";
    return false;
  }
  return true;
}

}  // namespace

std::optional<Command> decode_command(std::string_view text, std::string* error) {
  // With exceptions turned off the parser returns a discarded value for bad text, which the next
  // test catches together with valid JSON that is no object, such as an array.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    *error = "not a JSON object";
    return std::nullopt;
  }
  std::string type;
  if (!field(j, "type", &type, error)) return std::nullopt;
  if (type == "keys") {
    std::string data, bytes;
    if (!field(j, "data", &data, error)) return std::nullopt;
    if (!utf8_to_bytes(data, &bytes)) {
      *error = "keys: characters above U+00FF are no console bytes";
      return std::nullopt;
    }
    return KeysCommand{std::move(bytes)};
  }
  if (type == "take-console") return TakeConsoleCommand{};
  if (type == "run") return RunCommand{};
  if (type == "pause") return PauseCommand{};
  if (type == "reset") return ResetCommand{};
  if (type == "speed") {
    std::string name;
    if (!field(j, "speed", &name, error)) return std::nullopt;
    const std::optional<Speed> s = parse_speed(name);
    if (!s) {
      *error = "speed: none of realtime, x10, max";
      return std::nullopt;
    }
    return SpeedCommand{*s};
  }
  if (type == "inject") {
    // Read as 64-bit numbers so that the range checks see what the page sent: a diagnosis of 300
    // read straight into a byte would become 44 and pass.
    int64_t ch = 0, diag = 0;
    if (!field(j, "ch", &ch, error) || !field(j, "diag", &diag, error)) return std::nullopt;
    if (ch < 1 || ch > 2) {
      *error = "inject: channel " + std::to_string(ch) + " is not 1 or 2";
      return std::nullopt;
    }
    if (diag < 0 || diag > 0xFF) {
      *error = "inject: diagnosis " + std::to_string(diag) + " is not a byte";
      return std::nullopt;
    }
    return InjectCommand{static_cast<int>(ch), static_cast<uint8_t>(diag)};
  }
  if (type == "devices") {
    bool present = true;
    if (!field(j, "present", &present, error)) return std::nullopt;
    return DevicesCommand{present};
  }
  if (type == "back") {
    const auto it = j.find("input");
    // Accepts only an integer written without a minus sign, so get<uint64_t>() below cannot change
    // the value. Whether the history has that input is left to whoever carries out the command.
    if (it == j.end() || !it->is_number_unsigned()) {
      *error = "back needs \"input\": the number of an input of the history";
      return std::nullopt;
    }
    return BackCommand{it->get<uint64_t>()};
  }
  *error = "unknown message type";
  return std::nullopt;
}

}  // namespace app::web
