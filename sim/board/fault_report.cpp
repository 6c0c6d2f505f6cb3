// Fault reports; see fault_report.h for what a report holds.
#include "board/fault_report.h"

#include <array>

#include "base/text_format.h"
#include "base/trace.h"

namespace sim {

namespace {

constexpr uint32_t kXpsrAlign = 1u << 9;        // the entry skipped a word to align the frame
constexpr uint32_t kXpsrReserved = 0x00FFFDC0;  // bits 23:10 and 8:6 read 0 on this core
constexpr int kHardFault = 3;
constexpr size_t kMaxChain = 16;
constexpr uint32_t kMaxStackWords = 1024;

bool is_exc_return(uint32_t v) { return v == 0xFFFFFFF1 || v == 0xFFFFFFF9 || v == 0xFFFFFFFD; }

class Reporter {
 public:
  Reporter(const FaultInfo& f, const FaultTarget& t) : f_(f), t_(t) {}

  FaultReport run() {
    r_.at = f_.at;
    headline();
    active();
    registers();
    frame();
    chain();
    return std::move(r_);
  }

 private:
  void add(std::string line) { r_.lines.push_back(std::move(line)); }

  // "0x10001D3E <uart_print+14>", or the address alone.
  std::string code(uint32_t address) const {
    std::string s = format("0x%08X", address);
    if (t_.symbol)
      if (const auto sym = t_.symbol(address))
        s += sym->offset ? format(" <%s+%u>", sym->name.c_str(), sym->offset) : " <" + sym->name + ">";
    return s;
  }

  std::optional<uint16_t> half(uint32_t a) const {
    const auto w = t_.read32(a & ~3u);
    if (!w) return std::nullopt;
    return static_cast<uint16_t>(*w >> (8 * (a & 2)));
  }

  // A return address: odd, into code, right after a BL or a BLX register.
  bool is_return_address(uint32_t v) const {
    if (!(v & 1)) return false;
    const uint32_t a = v & ~1u;
    if (a < t_.code_begin + 4 || a > t_.code_end) return false;
    const auto before = half(a - 2), first = half(a - 4);
    if (before && (*before & 0xFF87) == 0x4780) return true;                                // blx rm
    return first && before && (*first & 0xF800) == 0xF000 && (*before & 0xD000) == 0xD000;  // bl
  }

  // The eight words of an exception frame at `at`; with `check`, only when
  // they look like one (the return address even and in code, xPSR's
  // reserved bits clear).
  std::optional<std::array<uint32_t, 8>> frame_at(uint32_t at, bool check = true) const {
    if (at % 8 != 0) return std::nullopt;
    std::array<uint32_t, 8> w{};
    for (int i = 0; i < 8; ++i) {
      const auto v = t_.read32(at + 4u * static_cast<uint32_t>(i));
      if (!v) return std::nullopt;
      w[static_cast<size_t>(i)] = *v;
    }
    if (check && ((w[7] & kXpsrReserved) || (w[6] & 1) || w[6] < t_.code_begin || w[6] >= t_.code_end))
      return std::nullopt;
    return w;
  }

  static uint32_t frame_end(uint32_t at, const std::array<uint32_t, 8>& w) {
    return at + 32 + ((w[7] & kXpsrAlign) ? 4 : 0);
  }

  void headline() {
    const std::string pc = code(f_.pc);
    if (f_.locked_up) {
      add("lock-up at " + pc + (f_.detail.empty() ? "" : " (" + f_.detail + ")"));
    } else if (f_.faulted) {
      std::string cause = f_.cause;
      if (f_.address && cause.find(" at 0x") == std::string::npos) cause += format(" at 0x%08X", *f_.address);
      add("HardFault at " + pc + (cause.empty() ? "" : " (" + cause + ")"));
    } else {
      add("stuck in the " + exception_name(f_.exception) + " handler's endless loop at " + pc);
    }
  }

  void active() {
    std::string list;
    if (f_.active) list = format("%s (%d)", exception_name(f_.active).c_str(), f_.active);
    for (int n = 1; n < 64; ++n) {
      if (n == f_.active || !((f_.active_mask >> n) & 1)) continue;
      list += (list.empty() ? "" : ", ") + format("%s (%d)", exception_name(n).c_str(), n);
    }
    const bool several = list.find(',') != std::string::npos;
    add(list.empty() ? "  active exception: none (thread mode)"
                     : std::string(several ? "  active exceptions: " : "  active exception: ") + list);
  }

  void registers() {
    static const char* const kNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                           "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    for (int row = 0; row < 4; ++row) {
      std::string line = " ";
      for (int i = 4 * row; i < 4 * row + 4; ++i) line += format(" %-3s 0x%08X ", kNames[i], f_.regs[i]);
      line.pop_back();
      add(line);
    }
    add(format("  xpsr 0x%08X  primask %d", f_.xpsr, f_.primask ? 1 : 0));
  }

  // The frame of the exception the core is in now: the one the HardFault
  // entry stacked, or, for a handler stuck before anything was pushed, the
  // one at SP while LR still holds the exception return value.
  void frame() {
    int of = kHardFault;
    uint32_t at = f_.frame;
    if (!at && !f_.faulted && f_.active && is_exc_return(f_.regs[14]) && frame_at(f_.regs[13])) {
      of = f_.active;
      at = f_.regs[13];
    }
    const auto w = at ? frame_at(at, at != f_.frame) : std::nullopt;
    if (!w) return;
    add(format("  frame stacked by the %s entry at 0x%08X:", exception_name(of).c_str(), at));
    add(format("    r0  0x%08X  r1  0x%08X  r2  0x%08X  r3  0x%08X", (*w)[0], (*w)[1], (*w)[2], (*w)[3]));
    add(format("    r12 0x%08X  lr  0x%08X  pc  0x%08X  xpsr 0x%08X", (*w)[4], (*w)[5], (*w)[6], (*w)[7]));
  }

  void chain() {
    std::vector<std::string> out;
    uint32_t last = f_.pc;
    auto push = [&](uint32_t address, const char* note) {
      out.push_back(format("    #%zu ", out.size()) + code(address) + note);
      last = address;
    };
    const auto same_function = [&](uint32_t a, uint32_t b) {
      if (!t_.symbol) return false;
      const auto x = t_.symbol(a), y = t_.symbol(b);
      return x && y && x->name == y->name && a - x->offset == b - y->offset;
    };
    // What an exception frame says: the instruction the exception came at,
    // and that code's own return address when it had one in LR.
    auto push_frame = [&](const std::array<uint32_t, 8>& w) {
      push(w[6], " (exception taken)");
      if (is_return_address(w[5]) && !same_function(w[5] & ~1u, w[6])) push(w[5] & ~1u, "");
    };
    push(f_.pc, "");
    uint32_t sp = f_.regs[13];
    const uint32_t lr = f_.regs[14];
    if (is_exc_return(lr)) {
      // Code in a handler that has called nothing: the exception's frame is
      // the HardFault's (a lock-up in its handler) or at SP.
      const bool known = f_.locked_up && f_.frame;
      const uint32_t at = known ? f_.frame : sp;
      if (const auto w = frame_at(at, !known)) {
        push_frame(*w);
        sp = frame_end(at, *w);
      }
    } else if (is_return_address(lr) && !same_function(lr & ~1u, f_.pc)) {
      push(lr & ~1u, "");
    }
    const uint32_t top = t_.stack_top > sp && t_.stack_top - sp <= 4 * kMaxStackWords ? t_.stack_top : sp;
    for (uint32_t a = (sp + 3) & ~3u; a + 4 <= top && out.size() < kMaxChain;) {
      const auto v = t_.read32(a);
      if (!v) break;
      if (is_exc_return(*v)) {  // a handler's saved exception return: its frame lies right above
        const uint32_t at = (a + 4) % 8 ? a + 8 : a + 4;
        if (const auto w = frame_at(at)) {
          push_frame(*w);
          a = frame_end(at, *w);
          continue;
        }
      }
      if (is_return_address(*v) && (*v & ~1u) != last) push(*v & ~1u, "");
      a += 4;
    }
    add("  call chain (return addresses found on the stack):");
    for (auto& l : out) add(std::move(l));
  }

  const FaultInfo& f_;
  const FaultTarget& t_;
  FaultReport r_;
};

}  // namespace

std::string exception_name(int n) {
  switch (n) {
    case 0: return "thread";
    case 2: return "NMI";
    case 3: return "HardFault";
    case 11: return "SVCall";
    case 14: return "PendSV";
    case 15: return "SysTick";
    default: break;
  }
  return n >= 16 ? format("interrupt %d", n - 16) : format("exception %d", n);
}

FaultReport make_fault_report(const FaultInfo& fault, const FaultTarget& target) {
  return Reporter(fault, target).run();
}

std::vector<std::string> fault_report_lines(const std::vector<FaultReport>& reports) {
  // Formatted by a trace of its own, so that the lines are the trace's.
  std::vector<std::string> out;
  Trace trace;
  trace.enable(TraceCat::Fault);
  trace.set_sink([&](TraceCat, Time, const std::string& line) { out.push_back(line); });
  for (const FaultReport& r : reports)
    for (const std::string& l : r.lines) trace.emit(TraceCat::Fault, r.at, "%s", l.c_str());
  return out;
}

}  // namespace sim
