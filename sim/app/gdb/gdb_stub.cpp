#include "gdb/gdb_stub.h"

#include <cstdio>

#include "gdb/gdb_packet.h"

namespace app::gdb {

namespace {

constexpr int kSigSegv = 11;
// The longest m answer: its hex fills the largest packet.
constexpr size_t kMaxRead = kMaxPayload / 2;
// Console output of the monitor goes out in O packets of this many bytes.
constexpr size_t kOutputChunk = 1024;

Reply answer(std::string payload) {
  Reply r;
  r.packets.push_back(std::move(payload));
  return r;
}
Reply error_target() { return answer("E01"); }
Reply error_malformed() { return answer("E02"); }

// "ADDR,LENGTH" and what follows it after `end` (':' or ';'), or nothing.
struct Range {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string_view rest;
};
std::optional<Range> parse_range(std::string_view args, char end) {
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const size_t stop = end ? args.find(end, comma) : std::string_view::npos;
  const auto a = parse_hex32(args.substr(0, comma));
  const auto n =
      parse_hex32(args.substr(comma + 1, stop == std::string_view::npos ? std::string_view::npos : stop - comma - 1));
  if (!a || !n) return std::nullopt;
  Range r{*a, *n, {}};
  if (stop != std::string_view::npos)
    r.rest = args.substr(stop + 1);
  else if (end == ':')
    return std::nullopt;  // M and X carry data after ':'
  return r;
}

// TEXT followed by the value in eight hex digits (TEXT ends in "0x").
std::string format_hex(const char* text, uint32_t value) {
  char s[120];
  std::snprintf(s, sizeof s, "%s%08X", text, value);
  return s;
}

std::optional<int> parse_signal(std::string_view s) {
  const auto v = parse_hex32(s);
  if (!v || *v > 0xFF) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

// Reads: any connection may send it.  Controls: only the one that controls
// the board (the others are refused with E.text).
const Stub::Handler Stub::kHandlers[] = {
    {"qSupported", Access::Reads, &Stub::supported},
    {"qXfer:features:read:", Access::Reads, &Stub::features},
    {"qXfer:memory-map:read:", Access::Reads, &Stub::memory_map},
    {"QStartNoAckMode", Access::Reads, &Stub::start_no_ack},
    {"?", Access::Reads, &Stub::status},
    {"g", Access::Reads, &Stub::read_registers},
    {"G", Access::Controls, &Stub::write_registers},
    {"p", Access::Reads, &Stub::read_register},
    {"P", Access::Controls, &Stub::write_register},
    {"m", Access::Reads, &Stub::read_memory},
    {"M", Access::Controls, &Stub::write_memory_hex},
    {"X", Access::Controls, &Stub::write_memory_binary},
    {"vFlashErase:", Access::Controls, &Stub::flash_erase},
    {"vFlashWrite:", Access::Controls, &Stub::flash_write},
    {"vFlashDone", Access::Controls, &Stub::flash_done},
    {"c", Access::Controls, &Stub::cont},
    {"C", Access::Controls, &Stub::cont_signal},
    {"s", Access::Controls, &Stub::step},
    {"S", Access::Controls, &Stub::step_signal},
    {"bs", Access::Controls, &Stub::step_back},
    {"bc", Access::Controls, &Stub::continue_back},
    {"vCont?", Access::Reads, &Stub::vcont_query},
    {"vCont;", Access::Controls, &Stub::vcont},
    {"Z", Access::Controls, &Stub::insert_point},
    {"z", Access::Controls, &Stub::remove_point},
    {"k", Access::Controls, &Stub::kill},
    {"vKill", Access::Controls, &Stub::vkill},
    {"vRun;", Access::Controls, &Stub::vrun},
    {"vAttach;", Access::Controls, &Stub::vattach},
    {"D", Access::Reads, &Stub::detach},
    {"!", Access::Reads, &Stub::extended},
    {"H", Access::Reads, &Stub::ok},
    {"T", Access::Reads, &Stub::thread_alive},
    {"qAttached", Access::Reads, &Stub::attached},
    {"qC", Access::Reads, &Stub::current_thread},
    {"qfThreadInfo", Access::Reads, &Stub::first_thread},
    {"qsThreadInfo", Access::Reads, &Stub::next_thread},
    {"qOffsets", Access::Reads, &Stub::offsets},
    {"qSymbol", Access::Reads, &Stub::ok},
    {"qRcmd,", Access::Reads, &Stub::monitor},  // each monitor command says what it may do
    {"vMustReplyEmpty", Access::Reads, &Stub::empty},
};

Reply Stub::handle(std::string_view packet) {
  for (const Handler& h : kHandlers) {
    const std::string_view name = h.name;
    if (packet.substr(0, name.size()) != name) continue;
    // A query's name ends at a separator (qC is not qCRC); one-letter
    // commands take their arguments right after the letter.
    const char last = name.back();
    const bool separated = name.size() == 1 || last == ':' || last == ',' || last == ';' || last == '?' ||
                           packet.size() == name.size() || packet[name.size()] == ':' || packet[name.size()] == ';' ||
                           packet[name.size()] == ',';
    if (!separated) continue;
    if (h.access == Access::Controls && !controls_) return refuse(packet);
    return (this->*h.run)(packet.substr(name.size()));
  }
  return answer("");
}

Reply Stub::refuse(std::string_view packet) {
  // The packet's name and first argument, printable: X carries binary data.
  std::string shown;
  for (const char c : packet.substr(0, std::min<size_t>(packet.find(':'), 24))) shown += c >= ' ' && c <= '~' ? c : '.';
  host_.note("refused " + shown + ": this connection only reads, another debugger controls the board");
  return answer("E.this connection only reads; another debugger controls the board");
}

// --- the connection's terms ---------------------------------------------------------------

Reply Stub::supported(std::string_view) {
  char s[160];
  std::snprintf(s, sizeof s,
                "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;swbreak+;hwbreak+;"
                "vContSupported+",
                kMaxPayload);
  // Going backwards where the session keeps the run's history.
  return answer(std::string(s) + (host_.time_machine() ? ";ReverseStep+;ReverseContinue+" : ""));
}

Reply Stub::xfer(std::string_view args, std::string_view annex, const std::string& document) {
  const size_t colon = args.find(':');
  if (colon == std::string_view::npos) return error_malformed();
  if (args.substr(0, colon) != annex) return answer("E00");
  const auto range = parse_range(args.substr(colon + 1), 0);
  if (!range) return error_malformed();
  if (range->address >= document.size()) return answer("l");
  const size_t n = std::min<size_t>({range->length, kMaxPayload - 1, document.size() - range->address});
  const bool last = range->address + n >= document.size();
  return answer((last ? "l" : "m") + document.substr(range->address, n));
}

Reply Stub::features(std::string_view args) { return xfer(args, "target.xml", Target::target_xml()); }
Reply Stub::memory_map(std::string_view args) { return xfer(args, "", Target::memory_map_xml()); }

Reply Stub::start_no_ack(std::string_view) {
  no_ack_ = true;
  return answer("OK");
}

Reply Stub::ok(std::string_view) { return answer("OK"); }
Reply Stub::empty(std::string_view) { return answer(""); }
Reply Stub::attached(std::string_view) { return answer("1"); }
Reply Stub::current_thread(std::string_view) { return answer("QC1"); }
// No program attached (killed, detached, exited): no thread either.
Reply Stub::first_thread(std::string_view) { return answer(controls_ && !target_.attached() ? "l" : "m1"); }
Reply Stub::next_thread(std::string_view) { return answer("l"); }
Reply Stub::offsets(std::string_view) { return answer("Text=0;Data=0;Bss=0"); }

Reply Stub::thread_alive(std::string_view args) {
  const auto id = parse_hex32(args);
  return id && *id == 1 ? answer("OK") : error_target();
}

// --- stops ---------------------------------------------------------------------------------

std::vector<std::string> Stub::stop_reply() const {
  if (controls_ && !target_.attached()) return {"W00"};
  const StopInfo s = target_.stop_info();
  std::vector<std::string> out;
  if (!s.message.empty()) out.push_back("O" + to_hex(s.message));
  char t[160];
  std::snprintf(t, sizeof t, "T%02xthread:1;", s.signal & 0xFF);
  std::string reply = t;
  if (!s.reason.empty()) {
    reply += s.reason + ":";
    if (s.reason.find("watch") != std::string::npos) {
      std::snprintf(t, sizeof t, "%x", s.data_address);
      reply += t;
    }
    reply += s.value;
    reply += ";";
  }
  // The registers gdb asks for first, so that it need not.
  for (const int r : {13, 14, 15}) {
    std::snprintf(t, sizeof t, "%02x:%s;", r, le_hex32(target_.read_register(r).value_or(0)).c_str());
    reply += t;
  }
  out.push_back(std::move(reply));
  return out;
}

std::vector<std::string> Stub::interrupt() {
  if (!controls_ || !target_.attached() || !target_.running()) return {};
  target_.halt(2);
  return stop_reply();
}

Reply Stub::status(std::string_view) {
  Reply r;
  r.packets = stop_reply();
  return r;
}

// --- registers -------------------------------------------------------------------------------

Reply Stub::read_registers(std::string_view) {
  std::string hex;
  for (int n = 0; n < Target::kRegisters; ++n) hex += le_hex32(target_.read_register(n).value_or(0));
  return answer(hex);
}

Reply Stub::write_registers(std::string_view args) {
  if (args.size() != static_cast<size_t>(Target::kRegisters) * 8) return error_malformed();
  for (int n = 0; n < Target::kRegisters; ++n)
    if (!from_le_hex32(args.substr(static_cast<size_t>(n) * 8, 8))) return error_malformed();
  for (int n = 0; n < Target::kRegisters; ++n)
    target_.write_register(n, *from_le_hex32(args.substr(static_cast<size_t>(n) * 8, 8)));
  return answer("OK");
}

Reply Stub::read_register(std::string_view args) {
  const auto n = parse_hex32(args);
  if (!n) return error_malformed();
  const auto v = *n < Target::kRegisters ? target_.read_register(static_cast<int>(*n)) : std::nullopt;
  return v ? answer(le_hex32(*v)) : error_target();
}

Reply Stub::write_register(std::string_view args) {
  const size_t eq = args.find('=');
  if (eq == std::string_view::npos) return error_malformed();
  const auto n = parse_hex32(args.substr(0, eq));
  const auto v = from_le_hex32(args.substr(eq + 1));
  if (!n || !v) return error_malformed();
  return *n < Target::kRegisters && target_.write_register(static_cast<int>(*n), *v) ? answer("OK") : error_target();
}

// --- memory ----------------------------------------------------------------------------------

Reply Stub::read_memory(std::string_view args) {
  const auto r = parse_range(args, 0);
  if (!r) return error_malformed();
  if (r->length == 0) return answer("");
  const std::vector<uint8_t> bytes = target_.read_memory(r->address, std::min<size_t>(r->length, kMaxRead));
  if (bytes.empty()) return error_target();
  return answer(to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

Reply Stub::write_memory_hex(std::string_view args) {
  const auto r = parse_range(args, ':');
  if (!r) return error_malformed();
  const auto bytes = from_hex(r->rest);
  if (!bytes || bytes->size() != r->length) return error_malformed();
  return target_.write_memory(r->address, *bytes) ? answer("OK") : error_target();
}

Reply Stub::write_memory_binary(std::string_view args) {
  const auto r = parse_range(args, ':');
  if (!r) return error_malformed();
  if (r->rest.size() != r->length) return error_malformed();
  return target_.write_memory(r->address, r->rest) ? answer("OK") : error_target();
}

// vFlashErase:ADDR,LENGTH; vFlashWrite:ADDR:BINARY; vFlashDone.  Programmed
// as it comes: the board's flash needs no closing step.
Reply Stub::flash_erase(std::string_view args) {
  const auto r = parse_range(args, 0);
  if (!r) return error_malformed();
  return target_.erase_flash(r->address, r->length) ? answer("OK") : error_target();
}

Reply Stub::flash_write(std::string_view args) {
  const size_t colon = args.find(':');
  const auto address = parse_hex32(args.substr(0, colon));
  if (colon == std::string_view::npos || !address) return error_malformed();
  return target_.program_flash(*address, args.substr(colon + 1)) ? answer("OK") : answer("E.memtype");
}

Reply Stub::flash_done(std::string_view) { return answer("OK"); }

// --- break- and watchpoints --------------------------------------------------------------------

Reply Stub::point(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND[;conditions...]: conditions are not evaluated here.
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return error_malformed();
  const auto type = parse_hex32(args.substr(0, comma));
  const size_t semi = args.find(';');
  const auto r = parse_range(
      args.substr(comma + 1, semi == std::string_view::npos ? std::string_view::npos : semi - comma - 1), 0);
  if (!type || !r) return error_malformed();
  if (*type > 4) return answer("");  // a kind of point this target does not have
  const auto t = static_cast<PointType>(*type);
  const bool done =
      insert ? target_.insert_point(t, r->address, r->length) : target_.remove_point(t, r->address, r->length);
  return done ? answer("OK") : error_target();
}

Reply Stub::insert_point(std::string_view args) { return point(args, true); }
Reply Stub::remove_point(std::string_view args) { return point(args, false); }

// --- running -----------------------------------------------------------------------------------

Reply Stub::resume(bool step, int signal, std::string_view addr) {
  if (!target_.attached()) return error_target();  // killed or detached: nothing to run
  if (!addr.empty()) {
    const auto pc = parse_hex32(addr);
    if (!pc) return error_malformed();
    target_.write_register(Target::kPc, *pc);
  }
  if (step) {
    if (TimeMachine* tm = host_.time_machine()) tm->make_due();  // in the past: what came here comes first
    host_.run_now([&](sim::Board&) { return target_.step(signal); });
    Reply r;
    r.packets = stop_reply();
    return r;
  }
  target_.resume(signal);
  Reply r;
  r.resumed = true;
  return r;
}

Reply Stub::cont(std::string_view args) { return resume(false, 0, args); }
Reply Stub::step(std::string_view args) { return resume(true, 0, args); }

// Csig[;addr], Ssig[;addr]
Reply Stub::cont_signal(std::string_view args) {
  const size_t semi = args.find(';');
  const auto sig = parse_signal(args.substr(0, semi));
  if (!sig) return error_malformed();
  return resume(false, *sig, semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1));
}

Reply Stub::step_signal(std::string_view args) {
  const size_t semi = args.find(';');
  const auto sig = parse_signal(args.substr(0, semi));
  if (!sig) return error_malformed();
  return resume(true, *sig, semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1));
}

// bs and bc, on the run's history: the board goes back to the step before
// now, or to the last stop its breakpoints and watchpoints made before
// now.  A watchpoint's stop is reported after the access, the instruction
// that made it just done, so that gdb, stepping back over it as it steps
// over one going forward, lands on that instruction with the registers and
// memory of its moment.  At the history's start: replaylog begin.
Reply Stub::back(bool step) {
  TimeMachine* tm = host_.time_machine();
  if (!tm) return answer("");
  if (!target_.attached()) return error_target();
  std::string error;
  sim::DebugStop hit;
  TimeMachine::Back went = TimeMachine::Back::Failed;
  host_.run_now([&](sim::Board&) {
    went = step ? tm->step_back(&error) : tm->continue_back(&hit, &error);
    if (went == TimeMachine::Back::Went && hit.kind == sim::DebugStop::Kind::Watchpoint) {
      // Over the access: the first step may stop at the watchpoint itself
      // (the board came here by its count, not by that stop).
      sim::Board& b = target_.board();
      const uint64_t at = b.instructions();
      for (int i = 0; i < 2 && b.instructions() == at; ++i) {
        tm->make_due();
        b.step();
      }
    }
    return sim::StopReason::Debug;
  });
  if (went == TimeMachine::Back::Failed) {
    host_.note("going back failed: " + error);
    return answer("E.going back failed: " + error);
  }
  StopInfo info;
  if (went == TimeMachine::Back::AtStart) {
    info.reason = "replaylog";
    info.value = "begin";
  } else if (!step) {
    info = target_.info_of(hit);
  }
  target_.stopped_back(std::move(info));
  Reply r;
  r.packets = stop_reply();
  return r;
}

Reply Stub::step_back(std::string_view) { return back(true); }
Reply Stub::continue_back(std::string_view) { return back(false); }

Reply Stub::vcont_query(std::string_view) { return answer("vCont;c;C;s;S;t"); }

// vCont;ACTION[:THREAD]...: the first action for thread 1 (or for all).
Reply Stub::vcont(std::string_view args) {
  while (!args.empty()) {
    const size_t semi = args.find(';');
    std::string_view action = args.substr(0, semi);
    args = semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1);
    const size_t colon = action.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view thread = action.substr(colon + 1);
      action = action.substr(0, colon);
      if (thread != "-1" && thread != "0" && thread != "1" && thread != "p1.1" && thread != "p1.-1") continue;
    }
    if (action.empty()) return error_malformed();
    int signal = 0;
    if (action[0] == 'C' || action[0] == 'S') {
      const auto sig = parse_signal(action.substr(1));
      if (!sig) return error_malformed();
      signal = *sig;
    } else if (action.size() != 1) {
      return error_malformed();
    }
    switch (action[0]) {
      case 'c':
      case 'C': return resume(false, signal, {});
      case 's':
      case 'S': return resume(true, signal, {});
      case 't': {
        target_.halt(0);
        Reply r;
        r.packets = stop_reply();
        return r;
      }
      default: return error_malformed();
    }
  }
  return error_malformed();
}

Reply Stub::kill(std::string_view) {
  target_.detach();
  host_.reset_board();
  Reply r;
  r.close = true;
  return r;
}

// Extended, the board is reset and held until the program is run or
// attached again (or the debugger goes); else as k.
Reply Stub::vkill(std::string_view args) {
  Reply r = extended_ ? Reply{} : kill(args);
  if (extended_) {
    host_.reset_board();
    target_.kill();
    host_.note("killed the program: the board is reset and held until run or attach");
  }
  r.packets.push_back("OK");
  return r;
}

// vRun;FILE;ARGS...: the board runs what its flash holds, whatever FILE
// names; a power-on reset, halted at the reset vector.
Reply Stub::vrun(std::string_view) {
  host_.reset_board();
  target_.attach();
  host_.note(format_hex("started the program: power-on reset, the core is halted at 0x", target_.board().reg(15)));
  Reply r;
  r.packets = stop_reply();
  return r;
}

Reply Stub::vattach(std::string_view args) {
  const auto pid = parse_hex32(args);
  if (!pid) return error_malformed();
  if (*pid != 1) return error_target();
  target_.attach();
  host_.note(format_hex("attached: the core is halted at 0x", target_.board().reg(15)));
  Reply r;
  r.packets = stop_reply();
  return r;
}

// A reading connection only leaves; the controlling one leaves the board
// running without its points, and stays when extended.
Reply Stub::detach(std::string_view) {
  if (controls_) target_.detach();
  Reply r = answer("OK");
  r.close = !controls_ || !extended_;
  if (!r.close) host_.note("detached: the board runs on; attach 1 or run takes it again");
  return r;
}

Reply Stub::extended(std::string_view) {
  extended_ = true;
  return answer("OK");
}

// --- the monitor -----------------------------------------------------------------------------------

Reply Stub::monitor(std::string_view args) {
  const auto line = from_hex(args);
  if (!line) return error_malformed();
  const std::string out = monitor_.run(*line);
  Reply r;
  for (size_t i = 0; i < out.size(); i += kOutputChunk) r.packets.push_back("O" + to_hex(out.substr(i, kOutputChunk)));
  r.packets.push_back("OK");
  return r;
}

}  // namespace app::gdb
