#include "gdb/gdb_target.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace app::gdb {

namespace {

using sim::DebugStop;

constexpr int kSigTrap = 5, kSigSegv = 11;
constexpr int kXpsr = 16, kMsp = 17, kPsp = 18, kPrimask = 19, kControl = 20;

// The stretch of the board's memory map that holds `address`, if any.
const sim::MemoryArea* area_at(const sim::Board& board, uint32_t address) {
  for (const sim::MemoryArea& a : board.memory_areas())
    if (address - a.base < a.size) return &a;
  return nullptr;
}

// How far from `address` its area goes on (at most `n` bytes).
size_t run_length(const sim::MemoryArea& a, uint32_t address, size_t n) {
  return std::min(static_cast<size_t>(a.base + a.size - address), n);
}

sim::WatchKind watch_kind(PointType t) {
  switch (t) {
    case PointType::Read: return sim::WatchKind::Read;
    case PointType::Access: return sim::WatchKind::Access;
    default: return sim::WatchKind::Write;
  }
}

const char* watch_reason(sim::WatchKind k) {
  switch (k) {
    case sim::WatchKind::Read: return "rwatch";
    case sim::WatchKind::Access: return "awatch";
    default: return "watch";
  }
}

std::string describe_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n"
      "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  char line[160];
  for (int r = 0; r <= 12; ++r) {
    std::snprintf(line, sizeof line, "    <reg name=\"r%d\" bitsize=\"32\" regnum=\"%d\" type=\"uint32\"/>\n", r, r);
    x += line;
  }
  x += "    <reg name=\"sp\" bitsize=\"32\" regnum=\"13\" type=\"data_ptr\"/>\n"
       "    <reg name=\"lr\" bitsize=\"32\" regnum=\"14\" type=\"uint32\"/>\n"
       "    <reg name=\"pc\" bitsize=\"32\" regnum=\"15\" type=\"code_ptr\"/>\n"
       "    <reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\" type=\"uint32\"/>\n"
       "  </feature>\n"
       "  <feature name=\"org.gnu.gdb.arm.m-system\">\n"
       "    <reg name=\"msp\" bitsize=\"32\" regnum=\"17\" type=\"data_ptr\" group=\"general\"/>\n"
       "    <reg name=\"psp\" bitsize=\"32\" regnum=\"18\" type=\"data_ptr\" group=\"general\"/>\n"
       "    <reg name=\"primask\" bitsize=\"32\" regnum=\"19\" type=\"uint32\" group=\"general\"/>\n"
       "    <reg name=\"control\" bitsize=\"32\" regnum=\"20\" type=\"uint32\" group=\"general\"/>\n"
       "  </feature>\n"
       "</target>\n";
  return x;
}

}  // namespace

const std::string& Target::target_xml() {
  static const std::string xml = describe_xml();
  return xml;
}

void Target::attach() {
  board_.set_halt_on_fault(true);
  halt(kSigTrap);
}

void Target::detach() {
  board_.clear_debug_points();
  breaks_.clear();
  watches_.clear();
  board_.set_halt_on_fault(false);
  // A fault held for the debugger is taken now, as it would have been.
  if (board_.debug_stopped() && board_.debug_stop().kind == DebugStop::Kind::Fault) release_fault(kSigSegv);
  running_ = true;
}

// --- registers ----------------------------------------------------------------------

std::optional<uint32_t> Target::read_register(int n) const {
  if (n >= 0 && n <= 15) return board_.reg(n);
  switch (n) {
    case kXpsr: return board_.xpsr();
    case kMsp: return board_.msp();
    case kPsp: return board_.psp();
    case kPrimask: return board_.primask();
    case kControl: return board_.control();
    default: return std::nullopt;
  }
}

bool Target::write_register(int n, uint32_t value) {
  if (n >= 0 && n <= 15) {
    board_.set_reg(n, value);
    return true;
  }
  switch (n) {
    case kXpsr: board_.set_xpsr_flags(value); return true;
    case kMsp: board_.set_msp(value); return true;
    case kPsp: board_.set_psp(value); return true;
    case kControl: board_.set_control(value); return true;
    case kPrimask: board_.set_primask(value); return true;
    default: return false;
  }
}

// --- memory --------------------------------------------------------------------------

// Register blocks, read without side effects (a FIFO's head without popping
// it, a flag that a read clears left set): up to the first byte that no
// register block holds.
std::optional<std::vector<uint8_t>> Target::read_device(uint32_t address, size_t n) const {
  if (auto all = board_.debug_read(address, n)) return all;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    const auto b = board_.debug_read(address + static_cast<uint32_t>(i), 1);
    if (!b) break;
    out.push_back((*b)[0]);
  }
  return out;
}

std::vector<uint8_t> Target::read_memory(uint32_t address, size_t n) const {
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const uint32_t a = address + static_cast<uint32_t>(out.size());
    const sim::MemoryArea* area = area_at(board_, a);
    if (!area) break;
    const size_t len = run_length(*area, a, n - out.size());
    if (area->memory) {
      const std::vector<uint8_t> bytes = board_.read_bytes(a, len);
      out.insert(out.end(), bytes.begin(), bytes.end());
      continue;
    }
    const auto bytes = read_device(a, len);
    if (!bytes || bytes->empty()) break;
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return out;
}

bool Target::write_memory(uint32_t address, std::string_view bytes) {
  if (bytes.empty()) return true;
  const sim::MemoryArea* area = area_at(board_, address);
  if (!area || run_length(*area, address, bytes.size()) < bytes.size()) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (area->memory) return board_.write_bytes(address, p, bytes.size());
  // Registers: words and halfwords where they are aligned, bytes elsewhere.
  for (size_t i = 0; i < bytes.size();) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    const size_t left = bytes.size() - i;
    unsigned size = 1;
    if ((a & 3) == 0 && left >= 4)
      size = 4;
    else if ((a & 1) == 0 && left >= 2)
      size = 2;
    uint32_t v = 0;
    for (unsigned k = 0; k < size; ++k) v |= static_cast<uint32_t>(p[i + k]) << (8 * k);
    board_.mmio_write(a, v, size);
    i += size;
  }
  return true;
}

// --- break- and watchpoints ---------------------------------------------------------------

bool Target::insert_point(PointType type, uint32_t address, uint32_t length) {
  if (type == PointType::Software || type == PointType::Hardware) {
    address &= ~1u;
    const uint8_t bit = type == PointType::Software ? 1 : 2;
    auto it = breaks_.find(address);
    if (it == breaks_.end()) {
      if (!board_.add_breakpoint(address)) return false;
      it = breaks_.emplace(address, 0).first;
    }
    it->second = static_cast<uint8_t>(it->second | bit);
    return true;
  }
  const auto key = std::make_tuple(address, length, static_cast<uint8_t>(type));
  if (watches_.count(key)) return true;
  if (!board_.add_watchpoint(address, length, watch_kind(type))) return false;
  watches_.insert(key);
  return true;
}

bool Target::remove_point(PointType type, uint32_t address, uint32_t length) {
  if (type == PointType::Software || type == PointType::Hardware) {
    address &= ~1u;
    const uint8_t bit = type == PointType::Software ? 1 : 2;
    const auto it = breaks_.find(address);
    if (it == breaks_.end() || !(it->second & bit)) return false;
    it->second = static_cast<uint8_t>(it->second & ~bit);
    if (it->second == 0) {
      board_.remove_breakpoint(address);
      breaks_.erase(it);
    }
    return true;
  }
  const auto key = std::make_tuple(address, length, static_cast<uint8_t>(type));
  if (!watches_.erase(key)) return false;
  return board_.remove_watchpoint(address, length, watch_kind(type));
}

// --- running --------------------------------------------------------------------------------

void Target::release_fault(int deliver) {
  if (deliver != kSigSegv) board_.discard_held_fault();
}

void Target::resume(int deliver) {
  release_fault(deliver);
  running_ = true;
}

sim::StopReason Target::step(int deliver) {
  release_fault(deliver);
  running_ = false;
  return board_.step();
}

void Target::halt(int signal) {
  halt_signal_ = signal;
  board_.request_halt();
  running_ = false;
}

bool Target::check_stopped() {
  if (!running_) return true;
  const sim::FaultInfo& f = board_.fault();
  if (board_.debug_stopped() || f.locked_up || f.stuck) running_ = false;
  return !running_;
}

StopInfo Target::stop_info() const {
  StopInfo s;
  const sim::FaultInfo& f = board_.fault();
  char msg[200];
  if (f.locked_up || f.stuck) {
    // The core can never leave: said so, and stopped there.
    s.signal = f.locked_up ? kSigSegv : kSigTrap;
    if (f.locked_up)
      std::snprintf(msg, sizeof msg, "bridgeterm-sim: the core is locked up at 0x%08X\n", f.pc);
    else
      std::snprintf(msg, sizeof msg,
                    "bridgeterm-sim: the core is stuck in an exception handler's endless loop at 0x%08X\n",
                    board_.reg(15));
    s.message = msg;
    return s;
  }
  if (!board_.debug_stopped()) return s;
  const DebugStop& d = board_.debug_stop();
  switch (d.kind) {
    case DebugStop::Kind::Breakpoint: {
      const auto it = breaks_.find(d.pc);
      s.reason = it != breaks_.end() && !(it->second & 1) ? "hwbreak" : "swbreak";
      break;
    }
    case DebugStop::Kind::Watchpoint:
      s.reason = watch_reason(d.watch);
      s.data_address = d.data_address;
      break;
    case DebugStop::Kind::Fault:
      s.signal = kSigSegv;
      std::snprintf(msg, sizeof msg, "bridgeterm-sim: HardFault at 0x%08X (%s), taken when the core goes on\n", d.pc,
                    d.cause.c_str());
      s.message = msg;
      break;
    case DebugStop::Kind::Halt: s.signal = halt_signal_; break;
    default: break;
  }
  return s;
}

}  // namespace app::gdb
