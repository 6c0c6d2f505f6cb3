// The core's debug state; see core_debug.h.
#include "arch/core_debug.h"

#include <algorithm>

namespace sim {

namespace {

constexpr const char* kBkptCause = "breakpoint instruction";

bool overlaps(uint32_t a, uint32_t n, uint32_t b, uint32_t m) {
  return static_cast<uint64_t>(a) < static_cast<uint64_t>(b) + m &&
         static_cast<uint64_t>(b) < static_cast<uint64_t>(a) + n;
}

bool watches_for(WatchKind kind, bool write) {
  return kind == WatchKind::Access || (kind == WatchKind::Write) == write;
}

DebugStop kind_only(DebugStop::Kind kind) {
  DebugStop s;
  s.kind = kind;
  return s;
}

}  // namespace

CoreDebug::CoreDebug(uc_engine* uc, const CoreBus& bus, AlignmentGate& gate, Hooks hooks)
    : uc_(uc), bus_(bus), gate_(gate), hooks_(hooks) {}

// --- break- and watchpoints ----------------------------------------------------------

bool CoreDebug::add_breakpoint(uint32_t address) {
  address &= ~1u;
  if (!bus_.host_ptr(address, 2) || breakpoints_.count(address)) return false;
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hooks_.breakpoint), hooks_.user, address, address) !=
      UC_ERR_OK)
    return false;
  // Code already translated there has no call to the hook: translate it again.
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + 2);
  breakpoints_.emplace(address, h);
  return true;
}

bool CoreDebug::remove_breakpoint(uint32_t address) {
  address &= ~1u;
  const auto it = breakpoints_.find(address);
  if (it == breakpoints_.end()) return false;
  uc_hook_del(uc_, it->second);
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + 2);
  breakpoints_.erase(it);
  return true;
}

bool CoreDebug::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (length == 0 || static_cast<uint64_t>(address) + length > 0x100000000ull) return false;
  for (const auto& w : watches_)
    if (w.address == address && w.length == length && w.kind == kind) return false;
  // Unicorn tests a hook's range against an access's first byte: start the
  // range early enough for a word access that ends inside it.
  const uint64_t begin = address >= 3 ? address - 3 : 0;
  const uint64_t end = static_cast<uint64_t>(address) + length - 1;
  // Code translated without the gate's hook would call no memory hook at
  // all: it stays, and counts, while any watchpoint is set.
  if (watches_.empty()) gate_.count_every_access(true);
  Watch w{address, length, kind, 0};
  if (uc_hook_add(uc_, &w.hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hooks_.watch),
                  hooks_.user, begin, end) != UC_ERR_OK) {
    if (watches_.empty()) gate_.count_every_access(false);
    return false;
  }
  watches_.push_back(w);
  return true;
}

bool CoreDebug::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->address == address && it->length == length && it->kind == kind) {
      uc_hook_del(uc_, it->hook);
      watches_.erase(it);
      if (watches_.empty()) gate_.count_every_access(false);
      return true;
    }
  }
  return false;
}

void CoreDebug::clear_points() {
  while (!breakpoints_.empty()) remove_breakpoint(breakpoints_.begin()->first);
  while (!watches_.empty()) {
    const Watch w = watches_.back();
    remove_watchpoint(w.address, w.length, w.kind);
  }
}

std::optional<DebugStop> CoreDebug::watch_hit(uint32_t address, uint32_t n, bool write) const {
  for (const auto& w : watches_)
    if (watches_for(w.kind, write) && overlaps(address, n, w.address, w.length)) {
      DebugStop s;
      s.kind = DebugStop::Kind::Watchpoint;
      s.data_address = std::max(address, w.address);
      s.watch = w.kind;
      return s;
    }
  return std::nullopt;
}

// (Instructions retired before it, counted as the block hook counts them,
// tell that it is the first; an exception entered on the way makes the
// handler's code come first instead.)
bool CoreDebug::skips(uint32_t address, uint64_t retired, bool watch) const {
  if (!skip_armed_ || address != skip_pc_) return false;
  if (watch && !skip_watch_) return false;
  return retired == skip_at_;
}

// --- stopping and resuming ---------------------------------------------------------------

bool CoreDebug::hold_fault(uint32_t pc, uint32_t return_address, const std::string& cause,
                           std::optional<uint32_t> address) {
  if (!halt_on_fault_) return false;
  DebugStop s;
  s.pc = pc;
  s.cause = cause;
  if (cause == kBkptCause) {
    // With a debugger attached BKPT halts the core; it stays at the BKPT.
    s.kind = DebugStop::Kind::Bkpt;
    held_.reset();
  } else {
    s.kind = DebugStop::Kind::Fault;
    held_ = HeldFault{pc, return_address, cause, address};
  }
  stop_at(std::move(s));
  return true;
}

std::optional<CoreDebug::HeldFault> CoreDebug::resume(uint64_t retired, uint32_t pc) {
  skip_watch_ = stop_.kind == DebugStop::Kind::Watchpoint;
  stopped_ = false;
  stop_ = DebugStop{};
  late_.reset();
  skip_armed_ = true;
  skip_at_ = retired;
  skip_pc_ = pc;
  return std::exchange(held_, std::nullopt);
}

bool CoreDebug::stop_due(uint32_t pc) {
  if (late_) {
    DebugStop s = std::move(*late_);
    late_.reset();
    s.pc = pc;
    stop_at(std::move(s));
  }
  if (halt_requested_) {
    halt_requested_ = false;
    if (!stopped_) {
      DebugStop s = kind_only(DebugStop::Kind::Halt);
      s.pc = pc;
      stop_at(std::move(s));
    }
  }
  return stopped_;
}

// --- snapshots -------------------------------------------------------------------------------

CoreDebug::Snapshot CoreDebug::snapshot() const {
  return Snapshot{stopped_, stop_, held_, late_, halt_requested_, skip_armed_, skip_watch_, skip_at_, skip_pc_};
}

void CoreDebug::restore(const Snapshot& x) {
  stopped_ = x.stopped;
  stop_ = x.stop;
  held_ = x.held;
  late_ = x.late;
  halt_requested_ = x.halt_requested;
  skip_armed_ = x.skip_armed;
  skip_watch_ = x.skip_watch;
  skip_at_ = x.skip_at;
  skip_pc_ = x.skip_pc;
}

void CoreDebug::reset() {
  stopped_ = false;
  stop_ = DebugStop{};
  held_.reset();
  late_.reset();
  halt_requested_ = false;
  skip_armed_ = false;
}

}  // namespace sim
