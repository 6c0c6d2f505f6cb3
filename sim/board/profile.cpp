// Where the firmware's cycles went, by call stack; see profile.h.
#include "board/profile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "base/text_format.h"
#include "board/board.h"
#include "board/fault_report.h"

namespace sim {

namespace {

using Kind = BlockCounts::Frame::Kind;

// The cycles of one instruction (or of a frame outside any code) in one
// frame.
struct Cost {
  uint32_t frame = 0;
  bool code = false;  // false: the frame's own cycles, outside any block
  uint32_t address = 0;
  uint32_t block = 0;  // where its block starts
  uint64_t cycles = 0;
};

// Each block's cycles spread over its instructions (profile.h).
std::vector<Cost> costs_of(const BlockCounts& counts) {
  std::map<std::tuple<uint32_t, bool, uint32_t, uint32_t>, uint64_t> sum;
  counts.for_each([&](uint32_t frame, uint32_t code, const BlockCounts::Count& k) {
    if (k.cycles == 0) return;
    const BlockCounts::Code& c = counts.codes()[code];
    if (code == BlockCounts::kNoCode || c.insns.empty()) {
      sum[{frame, false, 0, 0}] += k.cycles;
      return;
    }
    std::vector<uint64_t> each(c.insns.size());
    int64_t rest = static_cast<int64_t>(k.cycles);
    size_t last = 0;
    for (size_t i = 0; i < c.insns.size(); ++i) {
      const uint64_t n = k.ran(i);
      if (n == 0) continue;
      each[i] = n * c.insns[i].cycles;
      rest -= static_cast<int64_t>(each[i]);
      last = i;
    }
    each[last] = static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(each[last]) + rest));
    for (size_t i = 0; i < c.insns.size(); ++i)
      if (each[i]) sum[{frame, true, c.insns[i].address, c.address}] += each[i];
  });
  std::vector<Cost> out;
  out.reserve(sum.size());
  for (const auto& [key, cycles] : sum)
    out.push_back(Cost{std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), cycles});
  return out;
}

// Frame names never hold the folded format's separator.
std::string clean(std::string name) {
  std::replace(name.begin(), name.end(), ';', ':');
  std::replace(name.begin(), name.end(), '\n', ' ');
  return name;
}

// The names of the frames and code of one profile, looked up once each.
class Names {
 public:
  Names(const ImageProfile& p, const BlockCounts& counts) : p_(p), counts_(counts) {}

  // The functions at an address, the outermost first; code no function
  // or symbol covers is named by the address of its block.
  const std::vector<std::string>& functions(uint32_t address, uint32_t block) {
    auto it = functions_.find(address);
    if (it == functions_.end()) {
      std::vector<std::string> f = p_.functions_at(address);
      if (f.empty()) f.push_back(format("0x%08X", block));
      it = functions_.emplace(address, std::move(f)).first;
    }
    return it->second;
  }
  const std::vector<std::string>& functions(uint32_t address) { return functions(address, address); }
  // A frame's own name: the function called, "[SysTick]"; empty for the root.
  std::string frame(uint32_t f) {
    const BlockCounts::Frame& fr = counts_.frames()[f];
    switch (fr.kind) {
      case Kind::Root: return {};
      case Kind::Call: return functions(fr.entry).front();
      case Kind::Exception: return std::string("[").append(exception_name(fr.exception)).append("]");
    }
    return {};
  }
  // The stack of frame f, the outermost first: its parent's, the function
  // that made a call or was interrupted where that is not the parent's
  // (the code at the root or of a handler, a function inlined there), and
  // its own name.
  const std::vector<std::string>& stack(uint32_t f) {
    auto it = stacks_.find(f);
    if (it != stacks_.end()) return it->second;
    std::vector<std::string> s;
    if (f != BlockCounts::kRoot) {
      const BlockCounts::Frame& fr = counts_.frames()[f];
      s = stack(fr.parent);
      if (fr.kind == Kind::Call) append(s, fr.parent, functions(fr.return_address - 1));
      if (fr.kind == Kind::Exception) append(s, fr.parent, functions(fr.return_address));
      s.push_back(frame(f));
    }
    return stacks_.emplace(f, std::move(s)).first->second;
  }
  // Code of `functions` (outermost first) running in frame f on stack s.
  void append(std::vector<std::string>& s, uint32_t f, const std::vector<std::string>& functions) {
    const bool called = counts_.frames()[f].kind == Kind::Call && !s.empty() && s.back() == functions.front();
    s.insert(s.end(), functions.begin() + (called ? 1 : 0), functions.end());
  }

 private:
  const ImageProfile& p_;
  const BlockCounts& counts_;
  std::map<uint32_t, std::vector<std::string>> functions_;
  std::map<uint32_t, std::vector<std::string>> stacks_;
};

// --- callgrind ------------------------------------------------------------------------

struct Position {
  std::string file = "???";
  uint32_t line = 0;
  auto operator<=>(const Position&) const = default;
};

struct Call {
  uint64_t calls = 0, cycles = 0;
};

struct Function {
  Position at;                                              // its file and first line
  std::map<Position, uint64_t> self;                        // its own cycles by line
  std::map<std::tuple<std::string, Position>, Call> calls;  // by callee and call site
};

// Name compression: "(N) name" the first time, "(N)" after.
class Ids {
 public:
  std::string operator()(const std::string& name) {
    const auto [it, fresh] = ids_.try_emplace(name, ids_.size() + 1);
    std::string out = "(";
    out += std::to_string(it->second);
    out += ')';
    if (fresh) out.append(" ").append(name);
    return out;
  }

 private:
  std::map<std::string, size_t> ids_;
};

}  // namespace

std::optional<ProfileFormat> profile_format_named(std::string_view name) {
  if (name == "folded") return ProfileFormat::Folded;
  if (name == "callgrind") return ProfileFormat::Callgrind;
  return std::nullopt;
}

ProfileFormat profile_format_of(std::string_view path) {
  return path.ends_with(".folded") ? ProfileFormat::Folded : ProfileFormat::Callgrind;
}

bool ImageProfile::load(const std::string& image_path, std::string* error) {
  if (!elf_.load(image_path, error)) return false;
  std::string none;
  has_dwarf_ = dwarf_.load(image_path, &none) == DebugInfo::Load::Ok;
  return true;
}

std::vector<std::string> ImageProfile::functions_at(uint32_t address) const {
  std::vector<std::string> out;
  if (has_dwarf_) {
    const std::vector<const DebugFunction*> chain = dwarf_.inline_chain(address);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) out.push_back(clean((*it)->name));
  }
  if (out.empty())
    if (const auto s = elf_.symbol_at(address)) out.push_back(clean(s->name));
  return out;
}

std::string ImageProfile::folded(const BlockCounts& counts) const {
  Names names(*this, counts);
  std::map<std::string, uint64_t> stacks;
  for (const Cost& c : costs_of(counts)) {
    std::vector<std::string> s = names.stack(c.frame);
    if (c.code) names.append(s, c.frame, names.functions(c.address, c.block));
    if (s.empty()) s.push_back("[no code]");
    std::string key;
    for (const std::string& n : s) key += (key.empty() ? "" : ";") + n;
    stacks[key] += c.cycles;
  }
  std::string out;
  for (const auto& [stack, cycles] : stacks) out += stack + " " + std::to_string(cycles) + "\n";
  return out;
}

std::string ImageProfile::callgrind(const BlockCounts& counts, const std::string& command) const {
  Names names(*this, counts);
  const auto position = [&](uint32_t address) {
    Position p;
    if (const LineEntry* l = has_dwarf_ ? dwarf_.line_at(address) : nullptr) {
      p.file = dwarf_.file(l->file);
      p.line = l->line;
    }
    return p;
  };
  std::map<std::string, Function> fns;
  const auto fn = [&](const std::string& name, std::optional<uint32_t> address) -> Function& {
    auto [it, fresh] = fns.try_emplace(name);
    if (fresh && address) {
      it->second.at = position(*address);
      if (const DebugFunction* f = has_dwarf_ ? dwarf_.function_at(*address) : nullptr) {
        while (f->inlined()) f = &dwarf_.functions()[f->caller];
        if (f->decl_file != DebugFunction::kNoFile) it->second.at = Position{dwarf_.file(f->decl_file), f->decl_line};
      }
    }
    return it->second;
  };
  // A frame's context: the function called, the exception, the root.
  const auto context = [&](uint32_t f) {
    const std::string n = names.frame(f);
    return n.empty() ? std::string("[root]") : n;
  };

  const std::vector<BlockCounts::Frame>& frames = counts.frames();
  std::vector<uint64_t> subtree(frames.size());
  std::vector<std::map<std::string, uint64_t>> others(frames.size());  // code of other functions in a frame
  uint64_t total = 0;
  for (const Cost& c : costs_of(counts)) {
    total += c.cycles;
    subtree[c.frame] += c.cycles;
    const BlockCounts::Frame& fr = frames[c.frame];
    const std::string ctx = context(c.frame);
    if (!c.code) {
      fn(ctx, fr.kind == Kind::Call ? std::optional(fr.entry) : std::nullopt).self[Position{}] += c.cycles;
      continue;
    }
    const std::string& g = names.functions(c.address, c.block).front();
    fn(g, c.address).self[position(c.address)] += c.cycles;
    if (g != ctx) others[c.frame][g] += c.cycles;
  }
  for (size_t f = frames.size(); f-- > 1;) subtree[frames[f].parent] += subtree[f];
  for (size_t f = 1; f < frames.size(); ++f) {
    if (subtree[f] == 0) continue;
    const BlockCounts::Frame& fr = frames[f];
    const std::string ctx = context(fr.parent);
    // The call instruction ends just before the return address; an
    // exception came before the instruction it returns to.
    const uint32_t at = fr.kind == Kind::Call ? fr.return_address - 1 : fr.return_address;
    const std::string caller = names.functions(at).front();
    const Position site = position(at);
    if (caller != ctx) others[fr.parent][caller] += subtree[f];
    Call& call = fn(caller, at).calls[{context(static_cast<uint32_t>(f)), site}];
    call.calls += fr.calls;
    call.cycles += subtree[f];
    fn(context(static_cast<uint32_t>(f)), fr.kind == Kind::Call ? std::optional(fr.entry) : std::nullopt);
  }
  // Code of another function running in a frame: reached from the frame's
  // context as often as the frame was entered (the root's are where the
  // program starts).
  for (size_t f = 1; f < frames.size(); ++f)
    for (const auto& [g, cycles] : others[f]) {
      Call& call = fn(context(static_cast<uint32_t>(f)), std::nullopt).calls[{g, Position{}}];
      call.calls += frames[f].calls;
      call.cycles += cycles;
    }

  std::string out = "# callgrind format\nversion: 1\ncreator: bridgeterm-sim\ncmd: " + command +
                    "\npositions: line\nevents: Cycles\nsummary: " + std::to_string(total) + "\n";
  Ids files, functions;
  for (const auto& [name, f] : fns) {
    out += "\nfl=" + files(f.at.file) + "\nfn=" + functions(name) + "\n";
    std::string file = f.at.file;
    const auto in_file = [&](const std::string& wanted) {
      if (wanted == file) return;
      out += "fi=" + files(wanted) + "\n";
      file = wanted;
    };
    for (const auto& [at, cycles] : f.self) {
      in_file(at.file);
      out += std::to_string(at.line) + " " + std::to_string(cycles) + "\n";
    }
    for (const auto& [key, call] : f.calls) {
      const auto& [callee, site] = key;
      const Function& target = fns.at(callee);
      in_file(site.line ? site.file : file);
      out += "cfi=" + files(target.at.file) + "\ncfn=" + functions(callee) + "\ncalls=" + std::to_string(call.calls) +
             " " + std::to_string(target.at.line) + "\n" + std::to_string(site.line) + " " +
             std::to_string(call.cycles) + "\n";
    }
  }
  return out;
}

std::vector<BlockCounts::SeedFrame> ImageProfile::stack_of(Board& board) const {
  std::vector<BlockCounts::SeedFrame> out;
  if (!has_dwarf_) return out;
  const MemoryReader read = [&board](uint32_t a, size_t n) { return board.debug_read(a, n); };
  const auto entry_of = [&](uint32_t address) -> std::optional<uint32_t> {
    const DebugFunction* f = dwarf_.function_at(address);
    if (!f) return std::nullopt;
    while (f->inlined()) f = &dwarf_.functions()[f->caller];
    return f->entry;
  };
  std::array<uint32_t, 16> regs{};
  for (int r = 0; r < 16; ++r) regs[r] = board.reg(r);
  FrameRegisters f = FrameRegisters::innermost(regs);
  int exception = static_cast<int>(board.xpsr() & 0x3F);
  // Innermost first: each stretch of calls down from a handler (or from
  // the start), the exception that stretch runs in before it.
  std::vector<BlockCounts::SeedFrame> inward;
  for (int n = 0; n < 64; ++n) {
    const Unwound u = dwarf_.unwind(f, read);
    const bool stalled = u.caller.sp() <= f.sp() && u.caller.pc() == f.pc();
    if (u.status == Unwound::Status::Caller && !stalled) {
      if (const auto entry = entry_of(f.code_address())) inward.push_back({Kind::Call, *entry, u.caller.pc(), 0});
      f = u.caller;
      continue;
    }
    if (u.status != Unwound::Status::ExceptionReturn || exception == 0) break;
    const auto frame = board.debug_read(u.cfa, 32);
    if (!frame) break;
    uint32_t w[8];
    std::memcpy(w, frame->data(), sizeof w);
    inward.push_back({Kind::Exception, 0, w[6] & ~1u, exception});
    FrameRegisters next;
    next.r = f.r;
    for (int r = 0; r < 4; ++r) next.r[r] = w[r];
    next.r[12] = w[4];
    next.r[14] = w[5];
    next.r[15] = w[6] & ~1u;
    next.r[13] = u.cfa + 32 + ((w[7] & (1u << 9)) ? 4 : 0);
    exception = static_cast<int>(w[7] & 0x3F);
    f = next;
  }
  out.assign(inward.rbegin(), inward.rend());
  return out;
}

}  // namespace sim
