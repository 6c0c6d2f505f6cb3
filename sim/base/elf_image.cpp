/*
 * Reads a 32-bit Arm ELF file through libelf and then answers lookups by name, load address and
 * run address. load() takes the file into a buffer, has open_arm_elf() check it, and copies
 * segments and symbols out, so the libelf handle and the buffer need not outlive the call. The
 * code sections' ranges are collected before the symbols, which refer to their sections by index.
 * The sorts come after that, because symbol_at() searches located_ by halves and the Thumb
 * stretches are built from neighbouring mapping symbols. load() clears the old contents first, so
 * a failed load does not keep the previous image.
 */
#include "base/elf_image.h"

#include <gelf.h>
#include <libelf.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/regular_file.h"

namespace sim {

namespace {
bool fail(std::string* error, std::string msg) {
  // Returning false lets a caller report and give up in one expression; a null error drops the
  // message.
  if (error) *error = std::move(msg);
  return false;
}

// The section header table and every section's contents lie in the file.
bool sections_inside(Elf* elf, const GElf_Ehdr& eh, size_t size) {
  // The product is made in 64 bits. With the table at 1000 and 10 headers of 40 bytes, the file
  // must hold at least 1400 bytes.
  if (eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * eh.e_shentsize > size) return false;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    // A SHT_NOBITS section (.bss) has a size but no bytes in the file, so its size must not count
    // against the file's.
    if (!gelf_getshdr(scn, &sh) || (sh.sh_type != SHT_NOBITS && sh.sh_offset + sh.sh_size > size)) return false;
  }
  return true;
}
}  // namespace

bool read_image_file(const std::string& path, std::vector<char>* bytes, std::string* error) {
  return read_regular_file(path, "an image file", kNoSizeLimit, bytes, error);
}

Elf* open_arm_elf(std::vector<char>& bytes, const std::string& path, std::string* error) {
  // libelf wants elf_version() called before any other use. The handle reads straight from
  // `bytes`, without a copy of its own.
  Elf* elf = elf_version(EV_CURRENT) != EV_NONE ? elf_memory(bytes.data(), bytes.size()) : nullptr;
  GElf_Ehdr eh;
  const char* problem = nullptr;
  // The order matters: the later tests read eh, which is filled in here once the handle is known
  // to be an ELF file.
  if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &eh))
    problem = " is not an ELF file";
  else if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
    problem = " is not a 32-bit little-endian Arm image";
  else if (!sections_inside(elf, eh, bytes.size()))
    problem = " is cut short: its sections reach past its end";
  if (!problem) return elf;
  // On failure the handle ends here and the caller gets null; on success the caller must end it.
  if (elf) elf_end(elf);
  fail(error, path + problem);
  return nullptr;
}

std::string display_name(const char* name) {
  // The demangler also takes bare type codes (a C function named "i" would come back as "int"), so
  // names without the prefix stay out of it.
  if (std::strncmp(name, "_Z", 2) != 0) return name;
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string s(d);
  std::free(d);
  // Cut the parameter list: the last top-level "(...)".
  int depth = 0;
  // Going backwards finds the parenthesis that matches the last one, past nested ones.
  // "Shell::execute(char*)" is cut at index 14; in "f(void (*)(int))" the depth returns to 0 at
  // the one after f. A trailing " const" goes too.
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) {
      if (i > 0) s.resize(i);
      break;
    }
  }
  return s;
}

bool ElfImage::load(const std::string& path, std::string* error) {
  segments_.clear();
  symbols_.clear();
  located_.clear();
  thumb_code_.clear();
  entry_ = 0;
  std::vector<char> file;
  if (!read_image_file(path, &file, error)) return false;
  Elf* elf = open_arm_elf(file, path, error);
  if (!elf) return false;
  // Each return after this point goes through done(), which ends the handle while `file` still
  // exists.
  auto done = [&](bool ok) {
    elf_end(elf);
    return ok;
  };
  GElf_Ehdr eh;
  gelf_getehdr(elf, &eh);
  entry_ = static_cast<uint32_t>(eh.e_entry);

  size_t nphdr = 0;
  if (elf_getphdrnum(elf, &nphdr) != 0) return done(fail(error, path + ": no program headers"));
  size_t file_size = 0;
  const char* raw = elf_rawfile(elf, &file_size);
  for (size_t i = 0; i < nphdr; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph) || ph.p_type != PT_LOAD) continue;
    // open_arm_elf() checked the sections, not the segments, so the range is checked here before
    // it is copied.
    if (ph.p_offset + ph.p_filesz > file_size) return done(fail(error, path + ": truncated segment"));
    ElfSegment seg;
    seg.paddr = static_cast<uint32_t>(ph.p_paddr);
    seg.vaddr = static_cast<uint32_t>(ph.p_vaddr);
    seg.memsz = static_cast<uint32_t>(ph.p_memsz);
    seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    segments_.push_back(std::move(seg));
  }
  if (segments_.empty()) return done(fail(error, path + ": no loadable segment"));

  // The code sections' address ranges, by section index: symbols in them
  // name the code addresses.
  struct Range {
    // An empty range stands for a section that is not code, and the tests on in.end > in.begin
    // below then fail.
    uint32_t begin = 0, end = 0;
  };
  std::vector<Range> code;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) continue;
    const size_t index = elf_ndxscn(scn);
    if (code.size() <= index) code.resize(index + 1);
    if ((sh.sh_flags & SHF_EXECINSTR) && (sh.sh_flags & SHF_ALLOC))
      code[index] = Range{static_cast<uint32_t>(sh.sh_addr), static_cast<uint32_t>(sh.sh_addr + sh.sh_size)};
  }
  struct Mapping {
    uint32_t at = 0, section_end = 0;
    bool thumb = false;
  };
  std::vector<Mapping> mappings;
  scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    // An entry size of 0 gives no symbols instead of a division by zero.
    const size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; data && i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
      if (!name || !*name || GELF_ST_TYPE(sym.st_info) == STT_SECTION || GELF_ST_TYPE(sym.st_info) == STT_FILE)
        continue;
      ElfSymbol s{static_cast<uint32_t>(sym.st_value), static_cast<uint32_t>(sym.st_size),
                  GELF_ST_TYPE(sym.st_info) == STT_FUNC};
      // A global definition wins over a local one of the same name.
      auto it = symbols_.find(name);
      // Of several local symbols the first stays; a non-local one replaces whatever is there.
      if (it == symbols_.end() || GELF_ST_BIND(sym.st_info) != STB_LOCAL) symbols_[name] = s;
      // Undefined symbols have index 0, which keeps its empty range; absolute ones have a reserved
      // index far beyond an ordinary section table. Neither gets a code range.
      const Range in = sym.st_shndx < code.size() ? code[sym.st_shndx] : Range{};
      // A Thumb function at 0x1000 has the value 0x1001; the addresses compared here need bit 0
      // clear.
      const uint32_t at = s.function ? (s.value & ~1u) : s.value;
      if (name[0] == '$' && (name[1] == 't' || name[1] == 'd' || name[1] == 'a') && (name[2] == 0 || name[2] == '.') &&
          in.end > in.begin)
        mappings.push_back(Mapping{at, in.end, name[1] == 't'});
      if (in.end > in.begin && at >= in.begin && at < in.end && name[0] != '$') {
        // Being a function outweighs the rest: a local function without a size (4) beats a sized
        // global label (3).
        const int rank = (s.function ? 4 : 0) + (s.size ? 2 : 0) + (GELF_ST_BIND(sym.st_info) != STB_LOCAL ? 1 : 0);
        // A label without a size reaches to the end of its section at most.
        const uint32_t size = s.size ? s.size : in.end - at;
        located_.push_back(Located{at, size, rank, display_name(name)});
      }
    }
  }
  std::sort(located_.begin(), located_.end(), [](const Located& a, const Located& b) {
    return a.address != b.address ? a.address < b.address : a.rank > b.rank;
  });
  std::sort(mappings.begin(), mappings.end(), [](const Mapping& a, const Mapping& b) { return a.at < b.at; });
  // With $t at 0x100, $d at 0x140, $t at 0x150 and the section's end at 0x200, this gives [0x100,
  // 0x140) and [0x150, 0x200). The section's end caps a stretch whose next mapping symbol lies in
  // a later section.
  for (size_t i = 0; i < mappings.size(); ++i) {
    if (!mappings[i].thumb) continue;
    const uint32_t end =
        i + 1 < mappings.size() ? std::min(mappings[i + 1].at, mappings[i].section_end) : mappings[i].section_end;
    if (!thumb_code_.empty() && thumb_code_.back().end == mappings[i].at)
      thumb_code_.back().end = end;  // two units' code side by side
    else if (end > mappings[i].at)
      thumb_code_.push_back(Stretch{mappings[i].at, end});
  }
  return done(true);
}

const uint8_t* ElfImage::bytes_at(uint32_t vaddr, uint32_t n) const {
  // This goes by run address, word_at() by load address. The pointer leads into segments_ and
  // lasts until the next load().
  for (const auto& s : segments_)
    if (vaddr >= s.vaddr && vaddr - s.vaddr + n <= s.bytes.size()) return s.bytes.data() + (vaddr - s.vaddr);
  return nullptr;
}

std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

std::optional<SymbolAt> ElfImage::symbol_at(uint32_t address) const {
  // The last symbol at or below the address; of several at one address the
  // first in the order (the highest rank).
  auto it = std::upper_bound(located_.begin(), located_.end(), address,
                             [](uint32_t a, const Located& l) { return a < l.address; });
  if (it == located_.begin()) return std::nullopt;
  const uint32_t at = std::prev(it)->address;
  while (it != located_.begin() && std::prev(it)->address == at) --it;
  const Located& l = *it;
  // A symbol at 0x100 of size 0x20 covers 0x11f but not 0x120.
  if (address - l.address >= l.size) return std::nullopt;
  return SymbolAt{l.name, address - l.address};
}

std::optional<uint32_t> ElfImage::word_at(uint32_t paddr) const {
  for (const auto& s : segments_) {
    if (paddr >= s.paddr && paddr + 4 <= s.paddr + s.bytes.size()) {
      uint32_t w;
      // memcpy, because the word may start at any byte of the buffer.
      std::memcpy(&w, s.bytes.data() + (paddr - s.paddr), 4);
      return w;
    }
  }
  return std::nullopt;
}

std::string ElfImage::symbol_text(uint32_t address) const {
  const auto s = symbol_at(address);
  if (!s) return {};
  // The offset is decimal: 0x10e in a symbol that starts at 0x100 gives "+14".
  return s->offset ? s->name + "+" + std::to_string(s->offset) : s->name;
}

}  // namespace sim
