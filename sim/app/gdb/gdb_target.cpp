/*
 * Carries out a debugger's requests on the simulated board and turns the board's stops into signal
 * and reason. Points go to the board and are mirrored in breaks_ and watches_, which serve for
 * counting units and for naming the kind of breakpoint hit. Control passes from resume(), which
 * only marks the core as running, through check_stopped(), which notices that it has stopped, to
 * stop_info(), which explains why. reported_ overrides the board's own stop and is dropped
 * whenever the core is resumed, stepped, halted or detached.
 */
#include "gdb/gdb_target.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "board/memory_map.h"

namespace app::gdb {

namespace {

using sim::DebugStop;

constexpr int kSigTrap = 5, kSigSegv = 11;
// These must equal the regnum values written out in describe_xml(): the debugger asks by those
// numbers, so changing one side alone would show one register under another's name.
constexpr int kXpsr = 16, kMsp = 17, kPsp = 18, kPrimask = 19, kControl = 20;

// The stretch of the board's memory map that holds `address`, if any.
const sim::MemoryArea* area_at(const sim::Board& board, uint32_t address) {
  // The subtraction is unsigned, so one comparison checks both ends: an address below the base
  // wraps to a huge offset and fails. With base 0x20000000, 0x1FFFFFFF gives 0xFFFFFFFF.
  for (const sim::MemoryArea& a : board.memory_areas())
    if (address - a.base < a.size) return &a;
  return nullptr;
}

// How far from `address` its area goes on (at most `n` bytes).
size_t run_length(const sim::MemoryArea& a, uint32_t address, size_t n) {
  // The address must already lie in the area, as area_at() ensures; otherwise the difference is
  // meaningless.
  return std::min(static_cast<size_t>(a.base + a.size - address), n);
}

// Software and Hardware would fall into the default and become Write, so callers deal with
// breakpoints before they get here.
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

constexpr sim::MemoryArea kFlash = sim::memory_map::area("FLASH");
constexpr sim::MemoryArea kRam = sim::memory_map::area("RAM");

// The first test keeps the second's subtraction from wrapping, and comparing the length with the
// room left avoids computing address + length, which could overflow. At 0x10 bytes before the end
// of flash, a length of 0x10 passes and 0x11 fails.
bool in_flash(uint32_t address, uint32_t length) {
  return address - kFlash.base < kFlash.size && length <= kFlash.base + kFlash.size - address;
}

// Flash, RAM, and the register blocks of the board's map, blocks that
// overlap or touch merged into one region.
std::string describe_memory_map() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\"\n"
      "    \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  char line[200];
  std::snprintf(line, sizeof line,
                "  <memory type=\"flash\" start=\"0x%08x\" length=\"0x%x\">\n"
                "    <property name=\"blocksize\">0x%x</property>\n"
                "  </memory>\n",
                kFlash.base, kFlash.size, Target::kFlashBlock);
  x += line;
  auto ram = [&](uint32_t start, uint32_t length) {
    std::snprintf(line, sizeof line, "  <memory type=\"ram\" start=\"0x%08x\" length=\"0x%x\"/>\n", start, length);
    x += line;
  };
  ram(kRam.base, kRam.size);
  // Each block is compared only with the region being gathered, so kBlocks has to be in ascending
  // order of base. For example, blocks at 0x1000 and 0x1400, each 0x400 long, touch (0x1400 <=
  // 0x1400) and come out as one region of 0x800; a block at 0x1900 would start another.
  uint32_t start = 0, end = 0;  // the region being gathered (end 0: none yet)
  for (const sim::regs::BlockInfo& b : sim::memory_map::kBlocks) {
    if (end != 0 && b.base <= end) {
      end = std::max(end, b.base + b.size);
      continue;
    }
    if (end != 0) ram(start, end - start);
    start = b.base;
    end = b.base + b.size;
  }
  // The loop writes a region only when a later block starts a new one, so the last one is still
  // pending here.
  if (end != 0) ram(start, end - start);
  return x + "</memory-map>\n";
}

}  // namespace

// The text is built on the first call and kept for the life of the program, so the reference stays
// valid for callers that send it piece by piece.
const std::string& Target::target_xml() {
  static const std::string xml = describe_xml();
  return xml;
}

const std::string& Target::memory_map_xml() {
  static const std::string xml = describe_memory_map();
  return xml;
}

void Target::attach() {
  board_.set_halt_on_fault(true);
  attached_ = true;
  halt(kSigTrap);
}

// The board's points and their mirrors are cleared together; entries left in breaks_ or watches_
// would go on using up units and make a later insert return true without setting anything on the
// board.
void Target::clear_points() {
  board_.clear_debug_points();
  breaks_.clear();
  watches_.clear();
  board_.set_halt_on_fault(false);
  attached_ = false;
}

void Target::detach() {
  const bool held_fault = board_.debug_stopped() && board_.debug_stop().kind == DebugStop::Kind::Fault;
  clear_points();
  // A fault held for the debugger is taken now, as it would have been.
  if (held_fault) release_fault(kSigSegv);
  reported_.reset();
  running_ = true;
}

void Target::kill() {
  clear_points();
  halt(kSigTrap);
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
  // The whole range is tried in one read first. Only if that fails does the loop go byte by byte,
  // to find how much of the start is readable; a first byte that fails gives an empty vector, not
  // nullopt.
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
  // Each pass handles the part of the range inside one area, so a read may cross from one area
  // into an adjoining one. A short device read does not end the loop itself: the next pass starts
  // at the byte that failed, gets nothing and breaks.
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
  return board_.debug_write(address, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool Target::erase_flash(uint32_t address, uint32_t length) {
  // Alignment is measured from the flash base. With blocks of 0x100, offset 0x200 and length 0x300
  // pass, while offset 0x180 or length 0x80 is refused. Checking the range first also bounds the
  // buffer allocated below by the size of flash.
  if (!in_flash(address, length) || (address - kFlash.base) % kFlashBlock || length % kFlashBlock) return false;
  return board_.debug_write(address, std::vector<uint8_t>(length, 0xFF));
}

bool Target::program_flash(uint32_t address, std::string_view bytes) {
  return in_flash(address, static_cast<uint32_t>(bytes.size())) && write_memory(address, bytes);
}

// --- break- and watchpoints ---------------------------------------------------------------

bool Target::takes_unit(uint32_t address, uint8_t kinds) const { return (kinds & 2) || in_flash(address, 2); }

// Counted afresh from breaks_ each time, so there is no separate counter to keep in step with
// inserts and removals.
unsigned Target::break_units() const {
  unsigned n = 0;
  for (const auto& [address, kinds] : breaks_) n += takes_unit(address, kinds) ? 1 : 0;
  return n;
}

bool Target::insert_point(PointType type, uint32_t address, uint32_t length) {
  if (type == PointType::Software || type == PointType::Hardware) {
    // Bit 0 is cleared here and in remove_point(), so an address given with the Thumb bit finds
    // the same entry as one without it.
    address &= ~1u;
    const uint8_t bit = type == PointType::Software ? 1 : 2;
    auto it = breaks_.find(address);
    const uint8_t was = it == breaks_.end() ? 0 : it->second;
    // A unit is needed only if the address takes one with the new kind and took none before. A
    // software breakpoint in RAM (kinds 1) that also becomes hardware (kinds 3) needs a new unit;
    // the same change in flash does not, since kinds 1 already held one there.
    const bool new_unit = takes_unit(address, static_cast<uint8_t>(was | bit)) && !(was && takes_unit(address, was));
    if (new_unit && break_units() >= limits_.breakpoints) return false;
    // The board gets one breakpoint per address, whatever the kinds. It is asked before the map is
    // changed, so a refusal leaves no entry behind.
    if (it == breaks_.end()) {
      if (!board_.add_breakpoint(address)) return false;
      it = breaks_.emplace(address, 0).first;
    }
    it->second = static_cast<uint8_t>(it->second | bit);
    return true;
  }
  const auto key = std::make_tuple(address, length, static_cast<uint8_t>(type));
  // Tested before the limit, so that repeating an insert succeeds even with all units taken; the
  // remote protocol expects Z and z packets to be repeatable.
  if (watches_.count(key)) return true;
  if (watches_.size() >= limits_.watchpoints) return false;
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
    // The board's breakpoint goes only with the last kind: removing software from kinds 3 leaves
    // 2, and the core still stops there.
    if (it->second == 0) {
      board_.remove_breakpoint(address);
      breaks_.erase(it);
    }
    return true;
  }
  const auto key = std::make_tuple(address, length, static_cast<uint8_t>(type));
  // Address, length and type must all match the insert; a watchpoint of another length at the same
  // address is a separate entry.
  if (!watches_.erase(key)) return false;
  return board_.remove_watchpoint(address, length, watch_kind(type));
}

// --- running --------------------------------------------------------------------------------

void Target::release_fault(int deliver) {
  // With SIGSEGV nothing is done here: the fault stays held on the board and is taken when the
  // core goes on.
  if (deliver != kSigSegv) board_.discard_held_fault();
}

void Target::resume(int deliver) {
  release_fault(deliver);
  reported_.reset();
  // Remembered so that halt() can tell whether any instruction has run since this resume.
  resumed_at_ = board_.stats().instructions;
  running_ = true;
}

sim::StopReason Target::step(int deliver) {
  release_fault(deliver);
  reported_.reset();
  running_ = false;
  return board_.step();
}

void Target::halt(int signal) {
  reported_.reset();
  halt_signal_ = signal;
  // This has to be tested before request_halt() and before running_ is cleared, as it depends on
  // both states. Say the core resumes from a breakpoint at count 1000 and an interrupt arrives
  // with the count still 1000: the board still holds the breakpoint stop, so a plain stop with
  // signal 2 is stored to be reported instead of "swbreak".
  if (running_ && board_.debug_stopped() && board_.stats().instructions == resumed_at_) {
    reported_.emplace();
    reported_->signal = signal;
  }
  board_.request_halt();
  running_ = false;
}

// Once stopped, this keeps answering true without looking at the board again, until resume() or
// detach() sets running_.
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
  // A core that can never go on comes before everything else, even a stored reported_, so the user
  // is told why resuming does not help. Without a stored stop or one held by the board, the
  // default goes out: signal 5 and no reason.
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
  if (reported_) return *reported_;
  return board_.debug_stopped() ? info_of(board_.debug_stop()) : s;
}

StopInfo Target::info_of(const DebugStop& d) const {
  StopInfo s;
  char msg[200];
  switch (d.kind) {
    case DebugStop::Kind::Breakpoint: {
      const auto it = breaks_.find(d.pc);
      // Software wins when both kinds are set: kinds 2 gives "hwbreak", kinds 1 or 3 "swbreak". An
      // address not in breaks_ is also reported as "swbreak".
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
    // The board knows only that it was halted; the signal is the one given to the latest halt(),
    // such as 2 for an interrupt or 5 for an attach.
    case DebugStop::Kind::Halt: s.signal = halt_signal_; break;
    default: break;
  }
  return s;
}

}  // namespace app::gdb
