#include "base/debug_info.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "base/elf_image.h"

namespace sim {

// The image's bytes and libdw's handles on them, kept for the frame
// information, which libdw reads as it is asked (and caches what it read:
// hence the lock).
struct DebugInfo::Libdw {
  std::vector<char> bytes;
  Elf* elf = nullptr;
  Dwarf* dwarf = nullptr;
  Dwarf_CFI* cfi = nullptr;  // belongs to `dwarf`
  std::mutex lock;

  ~Libdw() {
    if (dwarf) dwarf_end(dwarf);
    if (elf) elf_end(elf);
  }
};

namespace {

bool fail(std::string* error, std::string msg) {
  if (error) *error = std::move(msg);
  return false;
}

DebugInfo::Load say(std::string* error, std::string msg, DebugInfo::Load what) {
  fail(error, std::move(msg));
  return what;
}

std::string libdw_error() { return dwarf_errmsg(-1); }

// The image's code sections: what lies outside them is no code of the image.
class CodeSections {
 public:
  explicit CodeSections(Elf* elf) {
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
      GElf_Shdr sh;
      if (gelf_getshdr(scn, &sh) && sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_ALLOC) &&
          (sh.sh_flags & SHF_EXECINSTR) && sh.sh_size > 0)
        ranges_.push_back(CodeRange{static_cast<uint32_t>(sh.sh_addr), static_cast<uint32_t>(sh.sh_addr + sh.sh_size)});
    }
  }
  // Whether [begin, end) lies in one code section; for begin == end,
  // whether the address does.
  bool hold(uint64_t begin, uint64_t end) const {
    return begin <= end && std::any_of(ranges_.begin(), ranges_.end(), [&](const CodeRange& r) {
             return begin >= r.begin && begin < r.end && end <= r.end;
           });
  }

 private:
  std::vector<CodeRange> ranges_;
};

// The section named so, or null.
Elf_Scn* section_named(Elf* elf, const char* name) {
  size_t names = 0;
  if (elf_getshdrstrndx(elf, &names) != 0) return nullptr;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    const char* n = gelf_getshdr(scn, &sh) ? elf_strptr(elf, names, sh.sh_name) : nullptr;
    if (n && std::strcmp(n, name) == 0) return scn;
  }
  return nullptr;
}

bool has_debug_sections(Elf* elf) {
  for (const char* name : {".debug_info", ".debug_line", ".debug_frame", ".zdebug_info", ".zdebug_line"})
    if (section_named(elf, name)) return true;
  return false;
}

// Every entry of .debug_frame decodes: libdw reads the frame information
// only as it is asked, and a corrupt section is refused here instead.
bool frame_info_decodes(Elf* elf) {
  Elf_Scn* scn = section_named(elf, ".debug_frame");
  Elf_Data* data = scn ? elf_getdata(scn, nullptr) : nullptr;
  if (!data) return scn == nullptr;
  const unsigned char* ident = reinterpret_cast<const unsigned char*>(elf_getident(elf, nullptr));
  Dwarf_Off offset = 0;
  for (;;) {
    Dwarf_Off next = 0;
    Dwarf_CFI_Entry entry;
    const int r = dwarf_next_cfi(ident, data, false, offset, &next, &entry);
    if (r == 1) return true;
    if (r != 0 || next <= offset) return false;
    offset = next;
  }
}

const char* attr_string(Dwarf_Die* die, int name) {
  Dwarf_Attribute attr;
  return dwarf_attr_integrate(die, name, &attr) ? dwarf_formstring(&attr) : nullptr;
}

std::optional<Dwarf_Word> attr_number(Dwarf_Die* die, int name) {
  Dwarf_Attribute attr;
  Dwarf_Word value = 0;
  if (!dwarf_attr(die, name, &attr) || dwarf_formudata(&attr, &value) != 0) return std::nullopt;
  return value;
}

// The symbol table's sized functions by address, to name the functions
// as the board's other reports do.
class FunctionSymbols {
 public:
  explicit FunctionSymbols(Elf* elf) {
    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(elf, scn)) != nullptr) {
      GElf_Shdr sh;
      if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
      Elf_Data* data = elf_getdata(scn, nullptr);
      for (size_t i = 0; data && i < sh.sh_size / sh.sh_entsize; ++i) {
        GElf_Sym sym;
        const char* name =
            gelf_getsym(data, static_cast<int>(i), &sym) ? elf_strptr(elf, sh.sh_link, sym.st_name) : nullptr;
        if (name && *name && GELF_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_size > 0)
          symbols_.push_back(Symbol{static_cast<uint32_t>(sym.st_value & ~1u), static_cast<uint32_t>(sym.st_size),
                                    GELF_ST_BIND(sym.st_info) == STB_LOCAL, name});
      }
    }
    // By address; of several at one address the global ones first, then by name.
    std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) {
      return std::tie(a.address, a.local, a.name) < std::tie(b.address, b.local, b.name);
    });
  }
  // The function symbol of that address and size: the one of that name if
  // there are several (aliases), else the first.  Null if none.
  const char* at(uint32_t address, uint32_t size, const std::string& name) const {
    auto it = std::lower_bound(symbols_.begin(), symbols_.end(), address,
                               [](const Symbol& s, uint32_t a) { return s.address < a; });
    const char* first = nullptr;
    for (; it != symbols_.end() && it->address == address; ++it) {
      if (it->size != size) continue;
      if (!first) first = it->name;
      if (name == it->name || name == display_name(it->name)) return it->name;
    }
    return first;
  }

 private:
  struct Symbol {
    uint32_t address = 0, size = 0;
    bool local = false;
    const char* name = nullptr;  // in the image's bytes
  };
  std::vector<Symbol> symbols_;
};

// Reads one image's line table and functions into the tables.
class Reader {
 public:
  Reader(const CodeSections& code, std::vector<LineEntry>& lines, std::vector<std::string>& files,
         std::vector<DebugFunction>& functions)
      : code_(code), lines_(lines), files_(files), functions_(functions) {}

  bool read(Dwarf* dwarf, std::string* error) {
    Dwarf_CU* cu = nullptr;
    for (;;) {
      Dwarf_Half version = 0;
      uint8_t type = 0;
      Dwarf_Die cudie;
      const int r = dwarf_get_units(dwarf, cu, &cu, &version, &type, &cudie, nullptr);
      if (r == 1) break;
      if (r != 0) return fail(error, "a unit header: " + libdw_error());
      if (type != DW_UT_compile && type != DW_UT_partial) continue;
      comp_dir_ = attr_string(&cudie, DW_AT_comp_dir);
      cudie_ = cudie;
      if (!read_lines() || !read_functions(&cudie_, -1, "")) return fail(error, problem_ + ": " + libdw_error());
    }
    return true;
  }

  // Names every function: as the symbol table names its code, else by its
  // DWARF linkage name, else by its DWARF name in its namespaces and
  // classes (an inlined instance of a function in an anonymous namespace).
  void name_functions(Dwarf* dwarf, const FunctionSymbols& symbols) {
    for (size_t i = 0; i < functions_.size(); ++i) {
      DebugFunction& f = functions_[i];
      Dwarf_Die die;
      if (!dwarf_offdie(dwarf, dies_[i], &die)) continue;
      const char* linkage = attr_string(&die, DW_AT_linkage_name);
      if (!linkage) linkage = attr_string(&die, DW_AT_MIPS_linkage_name);
      const char* plain = attr_string(&die, DW_AT_name);
      const std::string qualified = scopes_[declaration(&die)] + (plain ? plain : "");
      const char* symbol = nullptr;
      if (!f.inlined())
        for (const CodeRange& r : f.ranges)
          if (r.begin == f.entry) symbol = symbols.at(r.begin, r.end - r.begin, linkage ? linkage : qualified);
      f.linkage_name = symbol ? symbol : linkage ? linkage : qualified;
      f.name = symbol || linkage ? display_name(f.linkage_name.c_str()) : qualified;
    }
  }

 private:
  bool read_lines() {
    if (!dwarf_hasattr(&cudie_, DW_AT_stmt_list)) return true;
    Dwarf_Lines* lines = nullptr;
    size_t count = 0;
    if (dwarf_getsrclines(&cudie_, &lines, &count) != 0) return failed("a line table");
    // libdw gives the rows by address (rows at one address in the table's
    // order, a sequence's end before the next sequence's start): a row's
    // instructions reach to the next row's address.
    for (size_t i = 0; i + 1 < count; ++i) {
      Dwarf_Line* row = dwarf_onesrcline(lines, i);
      Dwarf_Line* next = dwarf_onesrcline(lines, i + 1);
      bool end_sequence = false, next_ends = false;
      Dwarf_Addr begin = 0, end = 0;
      if (!row || !next || dwarf_lineendsequence(row, &end_sequence) != 0 ||
          dwarf_lineendsequence(next, &next_ends) != 0 || dwarf_lineaddr(row, &begin) != 0 ||
          dwarf_lineaddr(next, &end) != 0)
        return failed("a line table row");
      // A row at its sequence's end address is of no instruction.
      if (end_sequence || (begin == end && next_ends) || !code_.hold(begin, end)) continue;
      int line = 0, column = 0;
      bool is_stmt = false;
      const char* name = dwarf_linesrc(row, nullptr, nullptr);
      if (dwarf_lineno(row, &line) != 0 || dwarf_linecol(row, &column) != 0 ||
          dwarf_linebeginstatement(row, &is_stmt) != 0 || !name)
        return failed("a line table row");
      lines_.push_back(LineEntry{static_cast<uint32_t>(begin), static_cast<uint32_t>(end), file_index(name),
                                 static_cast<uint32_t>(line), static_cast<uint32_t>(column), is_stmt});
    }
    return true;
  }

  // The functions among the children of `parent`, inlined instances
  // inside `enclosing` (an index in the functions, or -1), the names
  // declared there in `scope` ("Shell::", "(anonymous namespace)::").
  bool read_functions(Dwarf_Die* parent, int enclosing, const std::string& scope) {
    Dwarf_Die die;
    int r = dwarf_child(parent, &die);
    if (r < 0) return failed("a debugging entry");
    for (; r == 0; r = dwarf_siblingof(&die, &die)) {
      const int tag = dwarf_tag(&die);
      int inside = enclosing;
      std::string nested = scope;
      if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
        scopes_[dwarf_dieoffset(&die)] = scope;
        std::optional<int> index = add_function(&die, tag == DW_TAG_inlined_subroutine ? enclosing : -1);
        if (!index) return false;
        // Inside a function without code (an abstract instance, a
        // declaration) nothing is code of the function around it.
        inside = *index >= 0 || tag == DW_TAG_subprogram ? *index : enclosing;
      } else if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type ||
                 tag == DW_TAG_union_type) {
        const char* name = dwarf_diename(&die);
        if (name || tag == DW_TAG_namespace) nested += std::string(name ? name : "(anonymous namespace)") + "::";
      }
      if (dwarf_haschildren(&die) && !read_functions(&die, inside, nested)) return false;
    }
    return r > 0 || failed("a debugging entry");
  }

  // The attribute (0x47) that leads from a definition made outside its
  // class or namespace to the declaration inside it.
  static constexpr unsigned kAtDeclaredIn = 0x47;

  // Where the function's name is declared: the entry its definition or
  // inlined instance refers to, through its abstract origin and the
  // declaration an out-of-line definition names.
  static Dwarf_Off declaration(Dwarf_Die* die) {
    Dwarf_Die at = *die;
    for (int hops = 0; hops < 8; ++hops) {
      Dwarf_Attribute attr;
      Dwarf_Die next;
      if (!dwarf_attr(&at, DW_AT_abstract_origin, &attr) && !dwarf_attr(&at, kAtDeclaredIn, &attr)) break;
      if (!dwarf_formref_die(&attr, &next)) break;
      at = next;
    }
    return dwarf_dieoffset(&at);
  }

  // The function's index, -1 for one without code, nothing for an error.
  std::optional<int> add_function(Dwarf_Die* die, int caller) {
    DebugFunction f;
    Dwarf_Addr base = 0, begin = 0, end = 0;
    ptrdiff_t offset = 0;
    while ((offset = dwarf_ranges(die, offset, &base, &begin, &end)) > 0) {
      // The assembler gives a Thumb function's address with bit 0 set.
      const uint64_t thumb = begin & 1;
      if (begin < end && code_.hold(begin - thumb, end - thumb))
        f.ranges.push_back(CodeRange{static_cast<uint32_t>(begin - thumb), static_cast<uint32_t>(end - thumb)});
    }
    if (offset < 0) {
      failed("a function's ranges");
      return std::nullopt;
    }
    if (f.ranges.empty()) return -1;
    std::sort(f.ranges.begin(), f.ranges.end(),
              [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
    Dwarf_Addr entry = 0;
    f.entry = dwarf_entrypc(die, &entry) == 0 ? static_cast<uint32_t>(entry) & ~1u : f.ranges.front().begin;

    if (const char* file = dwarf_decl_file(die)) f.decl_file = file_index(file);
    int line = 0;
    if (dwarf_decl_line(die, &line) == 0) f.decl_line = static_cast<uint32_t>(line);
    if (caller >= 0) {
      f.caller = caller;
      Dwarf_Files* files = nullptr;
      size_t count = 0;
      const std::optional<Dwarf_Word> file = attr_number(die, DW_AT_call_file);
      if (file && dwarf_getsrcfiles(&cudie_, &files, &count) == 0 && *file < count)
        if (const char* name = dwarf_filesrc(files, *file, nullptr, nullptr)) f.call_file = file_index(name);
      f.call_line = static_cast<uint32_t>(attr_number(die, DW_AT_call_line).value_or(0));
    }
    functions_.push_back(std::move(f));
    dies_.push_back(dwarf_dieoffset(die));
    return static_cast<int>(functions_.size() - 1);
  }

  // The file's index, its name made absolute with the unit's build
  // directory where the image gives it.
  uint32_t file_index(const char* name) {
    std::filesystem::path p(name);
    if (p.is_relative() && comp_dir_) p = std::filesystem::path(comp_dir_) / p;
    const std::string path = p.lexically_normal().string();
    auto [it, added] = index_.try_emplace(path, static_cast<uint32_t>(files_.size()));
    if (added) files_.push_back(path);
    return it->second;
  }

  bool failed(const char* what) {
    problem_ = what;
    return false;
  }

  const CodeSections& code_;
  std::vector<LineEntry>& lines_;
  std::vector<std::string>& files_;
  std::vector<DebugFunction>& functions_;
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<Dwarf_Off> dies_;                        // each function's entry
  std::unordered_map<Dwarf_Off, std::string> scopes_;  // each function entry's scope
  Dwarf_Die cudie_{};
  const char* comp_dir_ = nullptr;
  std::string problem_;
};

// --- call frames ---------------------------------------------------------------

// A DWARF expression of the frame information evaluated on a frame: a
// value, or why there is none.
struct Evaluated {
  Unwound::Status status = Unwound::Status::Caller;  // Caller: `value` holds
  uint32_t value = 0;
};

Evaluated read_word(const MemoryReader& read, uint32_t address, size_t size = 4) {
  const auto bytes = read ? read(address, size) : std::nullopt;
  if (!bytes || bytes->size() != size) return {Unwound::Status::Unreadable};
  uint32_t v = 0;
  std::memcpy(&v, bytes->data(), size);  // little-endian, as the host
  return {Unwound::Status::Caller, v};
}

// How many values an operation takes from the stack.
size_t operands(uint8_t atom) {
  switch (atom) {
    case DW_OP_plus_uconst:
    case DW_OP_neg:
    case DW_OP_not:
    case DW_OP_deref:
    case DW_OP_deref_size:
    case DW_OP_dup:
    case DW_OP_drop: return 1;
    case DW_OP_plus:
    case DW_OP_minus:
    case DW_OP_and:
    case DW_OP_or:
    case DW_OP_xor:
    case DW_OP_mul:
    case DW_OP_shl:
    case DW_OP_shr:
    case DW_OP_shra:
    case DW_OP_swap:
    case DW_OP_over: return 2;
    default: return 0;
  }
}

// The operations the compilers' frame information uses: constants,
// registers plus offsets, the CFA, arithmetic, loads from memory.
Evaluated evaluate(const Dwarf_Op* ops, size_t count, const FrameRegisters& frame, const MemoryReader& read,
                   std::optional<uint32_t> cfa) {
  using Status = Unwound::Status;
  std::vector<uint32_t> stack;
  auto push_reg = [&](uint64_t n, uint64_t add) {
    if (n > 15 || !frame.has(static_cast<int>(n))) return false;
    stack.push_back(frame.r[n] + static_cast<uint32_t>(add));
    return true;
  };
  for (size_t i = 0; i < count; ++i) {
    const Dwarf_Op& op = ops[i];
    const uint8_t a = op.atom;
    if (stack.size() < operands(a)) return {Status::Unsupported};
    if (a >= DW_OP_lit0 && a <= DW_OP_lit31) {
      stack.push_back(a - DW_OP_lit0);
      continue;
    }
    if (a >= DW_OP_breg0 && a <= DW_OP_breg31) {
      if (!push_reg(a - DW_OP_breg0, op.number)) return {Status::Unreadable};
      continue;
    }
    const uint32_t b = stack.empty() ? 0 : stack.back();  // the top
    if (operands(a) == 2) stack.pop_back();
    uint32_t* x = stack.empty() ? nullptr : &stack.back();  // what a unary or binary operation replaces
    switch (a) {
      case DW_OP_bregx:
        if (!push_reg(op.number, op.number2)) return {Status::Unreadable};
        break;
      case DW_OP_call_frame_cfa:
        if (!cfa) return {Status::Unsupported};
        stack.push_back(*cfa);
        break;
      case DW_OP_const1u:
      case DW_OP_const1s:
      case DW_OP_const2u:
      case DW_OP_const2s:
      case DW_OP_const4u:
      case DW_OP_const4s:
      case DW_OP_constu:
      case DW_OP_consts: stack.push_back(static_cast<uint32_t>(op.number)); break;
      case DW_OP_plus_uconst: *x += static_cast<uint32_t>(op.number); break;
      case DW_OP_plus: *x += b; break;
      case DW_OP_minus: *x -= b; break;
      case DW_OP_and: *x &= b; break;
      case DW_OP_or: *x |= b; break;
      case DW_OP_xor: *x ^= b; break;
      case DW_OP_mul: *x *= b; break;
      case DW_OP_shl: *x = b < 32 ? *x << b : 0; break;
      case DW_OP_shr: *x = b < 32 ? *x >> b : 0; break;
      case DW_OP_shra: *x = static_cast<uint32_t>(static_cast<int32_t>(*x) >> std::min(b, 31u)); break;
      case DW_OP_neg: *x = 0u - *x; break;
      case DW_OP_not: *x = ~*x; break;
      case DW_OP_dup: stack.push_back(b); break;
      case DW_OP_drop: stack.pop_back(); break;
      case DW_OP_over: {
        const uint32_t second = *x;
        stack.push_back(b);
        stack.push_back(second);
        break;
      }
      case DW_OP_swap: {
        const uint32_t second = *x;
        *x = b;
        stack.push_back(second);
        break;
      }
      case DW_OP_deref:
      case DW_OP_deref_size: {
        const size_t size = a == DW_OP_deref ? 4 : static_cast<size_t>(op.number);
        if (size == 0 || size > 4) return {Status::Unsupported};
        const Evaluated v = read_word(read, *x, size);
        if (v.status != Status::Caller) return v;
        *x = v.value;
        break;
      }
      default: return {Status::Unsupported};
    }
  }
  if (stack.empty()) return {Status::Unsupported};
  return {Status::Caller, stack.back()};
}

// The caller's value of register `n` by the frame's rule for it: Outermost
// for a rule that says undefined, Unreadable for a value the frame does not
// know or memory the reader refuses.
Evaluated caller_register(Dwarf_Frame* rules, int n, const FrameRegisters& frame, const MemoryReader& read,
                          uint32_t cfa) {
  using Status = Unwound::Status;
  Dwarf_Op mem[3];
  Dwarf_Op* ops = nullptr;
  size_t count = 0;
  if (dwarf_frame_register(rules, n, mem, &ops, &count) != 0) return {Status::Unsupported};
  if (count == 0) {
    if (ops) return {Status::Outermost};  // undefined
    // The same value: this frame left it alone.
    return frame.has(n) ? Evaluated{Status::Caller, frame.r[static_cast<size_t>(n)]} : Evaluated{Status::Unreadable};
  }
  const bool value = ops[count - 1].atom == DW_OP_stack_value;
  const Evaluated e = evaluate(ops, value ? count - 1 : count, frame, read, cfa);
  // Else a location: where the frame saved the register.
  return e.status != Status::Caller || value ? e : read_word(read, e.value);
}

}  // namespace

DebugInfo::DebugInfo() = default;
DebugInfo::~DebugInfo() = default;
DebugInfo::DebugInfo(DebugInfo&&) noexcept = default;
DebugInfo& DebugInfo::operator=(DebugInfo&&) noexcept = default;

void DebugInfo::clear() {
  lines_.clear();
  files_.clear();
  functions_.clear();
  painted_.clear();
  dw_.reset();
}

DebugInfo::Load DebugInfo::load(const std::string& path, std::string* error) {
  clear();
  auto dw = std::make_unique<Libdw>();
  if (!read_image_file(path, &dw->bytes, error)) return Load::Refused;
  dw->elf = open_arm_elf(dw->bytes, path, error);
  if (!dw->elf) return Load::Refused;
  if (!has_debug_sections(dw->elf)) return say(error, path + " has no debug information", Load::None);
  dw->dwarf = dwarf_begin_elf(dw->elf, DWARF_C_READ, nullptr);
  if (!dw->dwarf) return say(error, path + ": unreadable debug information: " + libdw_error(), Load::Refused);
  if (!frame_info_decodes(dw->elf)) return say(error, path + ": corrupt .debug_frame", Load::Refused);

  const CodeSections code(dw->elf);
  std::string problem;
  Reader reader(code, lines_, files_, functions_);
  if (!reader.read(dw->dwarf, &problem)) {
    clear();
    return say(error, path + ": corrupt debug information in " + problem, Load::Refused);
  }
  reader.name_functions(dw->dwarf, FunctionSymbols(dw->elf));
  // By address; a row over code an earlier one's bytes hold is left out
  // (two units claiming the same instructions: the first one's rows stay).
  std::stable_sort(lines_.begin(), lines_.end(),
                   [](const LineEntry& a, const LineEntry& b) { return a.begin < b.begin; });
  uint32_t covered = 0;
  std::erase_if(lines_, [&](const LineEntry& l) {
    if (l.begin < covered) return true;
    covered = l.end;
    return false;
  });
  paint();
  dw->cfi = dwarf_getcfi(dw->dwarf);
  if (dw->cfi) dw_ = std::move(dw);
  return Load::Ok;
}

// Each range painted over the ranges of the functions it was inlined into
// (callers first), so that every stretch names its innermost function.
void DebugInfo::paint() {
  std::vector<int> depth(functions_.size(), 0);
  for (size_t i = 0; i < functions_.size(); ++i)
    if (functions_[i].caller >= 0) depth[i] = depth[static_cast<size_t>(functions_[i].caller)] + 1;
  std::vector<Painted> order;
  for (size_t i = 0; i < functions_.size(); ++i)
    for (const CodeRange& r : functions_[i].ranges) order.push_back(Painted{r.begin, r.end, static_cast<int>(i)});
  std::stable_sort(order.begin(), order.end(), [&](const Painted& a, const Painted& b) {
    return depth[static_cast<size_t>(a.function)] < depth[static_cast<size_t>(b.function)];
  });
  std::map<uint32_t, Painted> canvas;  // by begin
  auto split = [&](uint32_t at) {
    auto it = canvas.upper_bound(at);
    if (it == canvas.begin()) return;
    Painted& left = std::prev(it)->second;
    if (left.begin < at && at < left.end) {
      Painted right = left;
      right.begin = at;
      left.end = at;
      canvas.emplace(at, right);
    }
  };
  for (const Painted& p : order) {
    split(p.begin);
    split(p.end);
    canvas.erase(canvas.lower_bound(p.begin), canvas.lower_bound(p.end));
    canvas.emplace(p.begin, p);
  }
  for (const auto& [begin, p] : canvas) painted_.push_back(p);
}

std::span<const LineEntry> DebugInfo::lines_at(uint32_t address) const {
  // The last row beginning at or below the address holds it, if any does:
  // rows without bytes come before the row with the bytes at their address.
  auto last = std::upper_bound(lines_.begin(), lines_.end(), address,
                               [](uint32_t a, const LineEntry& l) { return a < l.begin; });
  if (last == lines_.begin() || address >= std::prev(last)->end) return {};
  const uint32_t begin = std::prev(last)->begin;
  auto first = std::prev(last);
  while (first != lines_.begin() && std::prev(first)->begin == begin) --first;
  return {first, last};
}

const LineEntry* DebugInfo::line_at(uint32_t address) const {
  const std::span<const LineEntry> rows = lines_at(address);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (it->is_stmt) return &*it;
  return rows.empty() ? nullptr : &rows.back();
}

std::span<const LineEntry> DebugInfo::lines_in(uint32_t begin, uint32_t end) const {
  // Left out before: the rows that begin below `begin` and end at or below it.
  auto first = std::partition_point(lines_.begin(), lines_.end(),
                                    [&](const LineEntry& l) { return l.begin < begin && l.end <= begin; });
  auto last = std::partition_point(first, lines_.end(), [&](const LineEntry& l) { return l.begin < end; });
  return {first, last};
}

const DebugFunction* DebugInfo::function_at(uint32_t address) const {
  auto it = std::upper_bound(painted_.begin(), painted_.end(), address,
                             [](uint32_t a, const Painted& p) { return a < p.begin; });
  if (it == painted_.begin() || address >= std::prev(it)->end) return nullptr;
  return &functions_[static_cast<size_t>(std::prev(it)->function)];
}

std::vector<const DebugFunction*> DebugInfo::inline_chain(uint32_t address) const {
  std::vector<const DebugFunction*> chain;
  for (const DebugFunction* f = function_at(address); f;
       f = f->caller >= 0 ? &functions_[static_cast<size_t>(f->caller)] : nullptr)
    chain.push_back(f);
  return chain;
}

bool DebugInfo::has_frame_info() const { return dw_ && dw_->cfi; }

Unwound DebugInfo::unwind(const FrameRegisters& frame, const MemoryReader& read) const {
  using Status = Unwound::Status;
  Unwound out;
  out.caller.known = 0;
  auto end = [&](Status status) {
    out.status = status;
    return out;
  };
  if (!has_frame_info()) return out;
  std::lock_guard hold(dw_->lock);
  Dwarf_Frame* rules = nullptr;
  if (dwarf_cfi_addrframe(dw_->cfi, frame.code_address(), &rules) != 0) return out;
  std::unique_ptr<Dwarf_Frame, decltype(&std::free)> owned(rules, &std::free);

  Dwarf_Op* ops = nullptr;
  size_t count = 0;
  if (dwarf_frame_cfa(rules, &ops, &count) != 0 || count == 0) return end(Status::Unsupported);
  const Evaluated cfa = evaluate(ops, count, frame, read, std::nullopt);
  if (cfa.status != Status::Caller) return end(cfa.status);
  out.cfa = cfa.value;

  const int ra_column = dwarf_frame_info(rules, nullptr, nullptr, nullptr);
  if (ra_column < 0 || ra_column > 15) return end(Status::Unsupported);
  const Evaluated ra = caller_register(rules, ra_column, frame, read, out.cfa);
  if (ra.status != Status::Caller) return end(ra.status);
  out.return_address = ra.value;
  if (ra.value == kResetLr) return end(Status::Outermost);
  if (is_exc_return(ra.value)) return end(Status::ExceptionReturn);
  out.status = Status::Caller;
  out.caller.returned_to = true;
  for (int n = 0; n < 16; ++n) {
    const Evaluated v = n == 13   ? Evaluated{Status::Caller, out.cfa}
                        : n == 15 ? Evaluated{Status::Caller, ra.value & ~1u}
                                  : caller_register(rules, n, frame, read, out.cfa);
    if (v.status != Status::Caller) continue;
    out.caller.r[static_cast<size_t>(n)] = v.value;
    out.caller.known = static_cast<uint16_t>(out.caller.known | (1u << n));
  }
  return out;
}

CallChain DebugInfo::call_chain(const FrameRegisters& innermost, const MemoryReader& read, size_t max_frames) const {
  CallChain chain;
  chain.frames.push_back(innermost);
  for (;;) {
    const FrameRegisters& frame = chain.frames.back();
    chain.end = unwind(frame, read);
    if (chain.end.status != Unwound::Status::Caller) break;
    // The stack grows down: a caller lies above its callee, or at the same
    // SP with other code (a function that saved nothing before its call).
    const FrameRegisters& caller = chain.end.caller;
    if (chain.frames.size() == max_frames || caller.sp() < frame.sp() ||
        (caller.sp() == frame.sp() && caller.pc() == frame.pc())) {
      chain.end.status = Unwound::Status::Stalled;
      break;
    }
    chain.frames.push_back(caller);
  }
  return chain;
}

}  // namespace sim
