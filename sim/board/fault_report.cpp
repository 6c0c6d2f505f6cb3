// Fault reports; see fault_report.h for what a report holds.
#include "board/fault_report.h"

#include <array>

#include "arch/thumb.h"
#include "base/text_format.h"
#include "base/trace.h"

namespace sim {

namespace {

constexpr uint32_t kXpsrAlign = 1u << 9;        // the entry skipped a word to align the frame
constexpr uint32_t kXpsrReserved = 0x00FFFDC0;  // bits 23:10 and 8:6 read 0 on this core
constexpr int kHardFault = 3;
constexpr size_t kMaxChain = 16;
constexpr uint32_t kMaxStackWords = 1024;
constexpr size_t kMaxFrames = 512;  // frames unwound (a deep recursion reaches hundreds)
constexpr size_t kMinRun = 3;       // like frames in a row shown as the first and a count
constexpr uint32_t kProcessStack = 0xFFFFFFFD;
constexpr uint16_t kStackedRegs = 0x500F;  // r0-r3, r12, lr: what an exception frame holds besides pc

// One line of the unwound chain, before numbering.
struct ChainFrame {
  uint32_t pc = 0;
  std::string text;  // "<sym+off> in f (inlined) at file:line"
  std::string note;  // " (exception taken)"
};

class Reporter {
 public:
  Reporter(const FaultInfo& f, const FaultTarget& t) : f_(f), t_(t) {}

  FaultReport run() {
    r_.at = f_.at;
    headline();
    instruction();
    stack_overflow();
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
      if (t_.mapped && !t_.mapped(f_.pc)) cause = format("instruction fetch from unmapped memory at 0x%08X", f_.pc);
      if (f_.address && cause.find(" at 0x") == std::string::npos) cause += format(" at 0x%08X", *f_.address);
      add("HardFault at " + pc + (cause.empty() ? "" : " (" + cause + ")"));
    } else {
      add("stuck in the " + exception_name(f_.exception) + " handler's endless loop at " + pc);
    }
  }

  // The instruction at `pc`, decoded, where its halfwords can be read.
  std::optional<thumb::Insn> decoded(uint32_t pc, std::string* text = nullptr) const {
    const auto hw1 = half(pc);
    if (!hw1) return std::nullopt;
    const uint16_t hw2 = thumb::is_wide(*hw1) ? half(pc + 2).value_or(0) : 0;
    if (text) *text = thumb::disassemble(pc, *hw1, hw2);
    return thumb::decode(pc, *hw1, hw2);
  }

  // " (a 4-byte load)" for a load or store.
  static std::string access_of(const thumb::Insn& i) {
    const bool load = i.kind == thumb::Kind::Load || i.kind == thumb::Kind::LoadMulti;
    const bool store = i.kind == thumb::Kind::Store || i.kind == thumb::Kind::StoreMulti;
    if (!load && !store) return "";
    return format(" (a %u-byte %s)", i.size, load ? "load" : "store");
  }

  // The faulting instruction; for an unaligned access, which access it was.
  void instruction() {
    std::string text;
    const auto insn = decoded(f_.pc, &text);
    if (!insn) return;
    const bool unaligned = f_.faulted && f_.cause.rfind("unaligned access", 0) == 0;
    add("  instruction: " + text + (unaligned ? access_of(*insn) : ""));
  }

  // SP below the image's stack: the stack ran into what lies under it.
  void stack_overflow() {
    const uint32_t sp = f_.regs[13];
    if (!t_.stack_bottom || sp >= t_.stack_bottom) return;
    add(format("  stack overflow: sp 0x%08X is below the stack (0x%08X to 0x%08X)", sp, t_.stack_bottom, t_.stack_top));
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
    if (t_.debug && t_.debug->has_frame_info())
      unwound_chain();
    else
      stack_chain();
  }

  // --- the chain from the frame information ---------------------------------------------

  std::optional<std::vector<uint8_t>> read_bytes(uint32_t address, size_t size) const {
    std::vector<uint8_t> out;
    for (uint32_t a = address & ~3u; a < address + size; a += 4) {
      const auto w = t_.read32(a);
      if (!w) return std::nullopt;
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(*w >> (8 * b)));
    }
    return std::vector<uint8_t>(out.begin() + (address & 3u), out.begin() + (address & 3u) + size);
  }

  // "<sym+off>" of a frame's code: the symbol at its code address (inside
  // the call, for a caller), the offset to its PC.
  std::string where(const FrameRegisters& f) const {
    if (!t_.symbol) return "";
    const auto sym = t_.symbol(f.code_address());
    if (!sym) return "";
    const uint32_t off = sym->offset + (f.pc() - f.code_address());
    return off ? format(" <%s+%u>", sym->name.c_str(), off) : " <" + sym->name + ">";
  }

  std::string line_of(uint32_t file, uint32_t line) const {
    if (file == DebugFunction::kNoFile || !line) return "";
    return format(" at %s:%u", t_.debug->file(file).c_str(), line);
  }

  // The lines of one physical frame: its inlined instances innermost first,
  // each at the line of its code or of the call inside it, then the
  // function around them.
  void add_frames(const FrameRegisters& f, const char* note, std::vector<ChainFrame>& out) const {
    const DebugInfo& dw = *t_.debug;
    const uint32_t code = f.code_address();
    const LineEntry* row = dw.line_at(code);
    std::string line = row ? line_of(row->file, row->line) : "";
    const std::vector<const DebugFunction*> chain = dw.inline_chain(code);
    const std::string at = format("0x%08X", f.pc()) + where(f);
    for (const DebugFunction* fn : chain) {
      if (!fn->inlined()) break;
      out.push_back({f.pc(), at + " in " + fn->name + " (inlined)" + line, note});
      line = line_of(fn->call_file, fn->call_line);
      note = "";
    }
    out.push_back({f.pc(), at + line, note});
  }

  // The registers of the code an exception interrupted, from the frame its
  // entry stacked at `at`; the callee-saved ones as the handler left them.
  std::optional<FrameRegisters> interrupted(uint32_t at, const FrameRegisters& handler) const {
    const auto w = frame_at(at, false);
    if (!w) return std::nullopt;
    FrameRegisters f = handler;
    static constexpr int kSlot[6] = {0, 1, 2, 3, 12, 14};
    for (int i = 0; i < 6; ++i) f.r[static_cast<size_t>(kSlot[i])] = (*w)[static_cast<size_t>(i)];
    f.r[15] = (*w)[6] & ~1u;
    f.r[13] = frame_end(at, *w);
    f.known = static_cast<uint16_t>((handler.known & 0x0FF0) | kStackedRegs | (1u << 13) | (1u << 15));
    f.returned_to = false;
    return f;
  }

  // What ended the walk, when it is not the chain's start.
  static std::string ending(const Unwound& u, const FrameRegisters& f) {
    switch (u.status) {
      case Unwound::Status::NoFrameInfo: return format("no frame information for 0x%08X", f.code_address());
      case Unwound::Status::Unreadable: return format("the stack at 0x%08X cannot be read", u.cfa);
      case Unwound::Status::Unsupported: return "frame information this reader does not evaluate";
      case Unwound::Status::Stalled: return "the caller's frame would not lie above its callee's: a corrupt stack";
      default: return "";
    }
  }

  void unwound_chain() {
    const DebugInfo& dw = *t_.debug;
    const MemoryReader read = [this](uint32_t a, size_t n) { return read_bytes(a, n); };
    std::array<uint32_t, 16> regs{};
    for (size_t i = 0; i < 16; ++i) regs[i] = f_.regs[i];
    FrameRegisters f = FrameRegisters::innermost(regs);
    std::vector<ChainFrame> out;
    const char* note = "";
    std::string end;
    for (size_t n = 0; n < kMaxFrames; ++n) {
      add_frames(f, note, out);
      note = "";
      Unwound u = dw.unwind(f, read);
      if (u.status == Unwound::Status::NoFrameInfo && n == 0) u = leaf_guess(f);
      if (u.status == Unwound::Status::Caller && u.caller.sp() <= f.sp() && u.caller.pc() == f.pc())
        u.status = Unwound::Status::Stalled;
      if (u.status == Unwound::Status::Caller) {
        f = u.caller;
        continue;
      }
      if (u.status == Unwound::Status::ExceptionReturn) {
        const auto next = u.return_address == kProcessStack ? std::nullopt : interrupted(u.cfa, u.caller);
        if (next) {
          f = *next;
          note = " (exception taken)";
          continue;
        }
        end = u.return_address == kProcessStack ? "the exception came from the process stack"
                                                : format("no exception frame at 0x%08X", u.cfa);
      } else {
        end = ending(u, f);
      }
      break;
    }
    add("  call chain (unwound with the image's debug information):");
    print_collapsed(out);
    if (!end.empty()) add("    (the chain ends here: " + end + ")");
  }

  // Code without frame information (in RAM, say) at the innermost frame:
  // taken as a function that has saved nothing, LR its return address.
  Unwound leaf_guess(const FrameRegisters& f) const {
    Unwound u;
    const uint32_t lr = f.r[14];
    u.cfa = f.sp();
    u.return_address = lr;
    u.caller = f;
    u.caller.known = static_cast<uint16_t>(f.known & ~kStackedRegs);
    u.caller.r[15] = lr & ~1u;
    u.caller.returned_to = true;
    if (is_exc_return(lr))
      u.status = Unwound::Status::ExceptionReturn;
    else if (is_return_address(lr))
      u.status = Unwound::Status::Caller;
    else
      u.status = Unwound::Status::NoFrameInfo;
    return u;
  }

  // Numbered; a run of like frames as its first and a count.
  void print_collapsed(const std::vector<ChainFrame>& out) {
    for (size_t i = 0; i < out.size();) {
      size_t j = i + 1;
      while (j < out.size() && out[j].text == out[i].text && out[j].note == out[i].note) ++j;
      add(format("    #%zu ", i) + out[i].text + out[i].note);
      if (j - i >= kMinRun) {
        add(format("    #%zu to #%zu: the same as #%zu (%zu frames)", i + 1, j - 1, i, j - i - 1));
        i = j;
      } else {
        ++i;
      }
    }
  }

  // --- the chain guessed from the stack ---------------------------------------------------

  void stack_chain() {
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
    add("  call chain (no debug information: return addresses found on the stack, stale ones too):");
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
