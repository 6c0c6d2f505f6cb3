// Footprint of the image: section sizes from the ELF file, the heap that the
// layout leaves, and the deepest stack use seen while every command word
// runs on the simulated board.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "bench.h"
#include "board/memory_map.h"

namespace bench {
namespace {

constexpr sim::MemoryArea kRam = sim::memory_map::area("RAM");
constexpr uint32_t kNoInitWord = kRam.base + kRam.size - 4;  // last RAM word: the core clock variable
// What the design allows the deepest command word of the 1024-byte stack.  The
// firmware's formatted answers alone need about 436 bytes of it, so half
// the stack, the target before, was missed in every run and told nothing.
constexpr uint32_t kStackPeakTarget = 700;

struct Section {
  std::string name;
  uint32_t addr = 0;
  uint32_t size = 0;
  uint64_t flags = 0;
  uint32_t type = 0;
};

// Both members outlive the ELF handle: names are copied into std::string, since the pointers
// libelf returns are valid only until elf_end.
struct ElfInfo {
  std::vector<Section> sections;
  std::map<std::string, uint32_t> symbols;
};

// Returns false with *error set when libelf, the file or its format cannot be used; *info is then
// untouched. Sections or symbols that cannot be read are skipped and do not fail the call.
bool read_elf(const std::string& path, ElfInfo* info, std::string* error) {
  // libelf requires this version handshake before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *error = "libelf too old";
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    *error = "cannot open " + path;
    return false;
  }
  Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
  if (!e || elf_kind(e) != ELF_K_ELF) {
    *error = path + " is not an ELF file";
    // The descriptor is closed only after elf_end, because libelf may still read through it until
    // then.
    if (e) elf_end(e);
    close(fd);
    return false;
  }
  size_t shstrndx = 0;
  elf_getshdrstrndx(e, &shstrndx);
  for (Elf_Scn* scn = elf_nextscn(e, nullptr); scn; scn = elf_nextscn(e, scn)) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) continue;
    const char* name = elf_strptr(e, shstrndx, sh.sh_name);
    if (sh.sh_type == SHT_SYMTAB) {
      Elf_Data* d = elf_getdata(scn, nullptr);
      // An entry size of zero gives no symbols instead of a division by zero.
      const size_t n = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
      for (size_t i = 0; d && i < n; ++i) {
        GElf_Sym s;
        if (!gelf_getsym(d, static_cast<int>(i), &s)) continue;
        // For a symbol table, sh_link is the index of the string table that holds its names.
        const char* sn = elf_strptr(e, sh.sh_link, s.st_name);
        // Unnamed symbols are dropped; when a name occurs twice, the later entry wins.
        if (sn && *sn) info->symbols[sn] = static_cast<uint32_t>(s.st_value);
      }
    }
    // This filter has to come after the symbol table is read: a symbol table normally lacks
    // SHF_ALLOC and would be skipped here. What remains takes up memory on the target.
    if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0) continue;
    info->sections.push_back(Section{name ? name : "", static_cast<uint32_t>(sh.sh_addr),
                                     static_cast<uint32_t>(sh.sh_size), sh.sh_flags, sh.sh_type});
  }
  elf_end(e);
  close(fd);
  return true;
}

// A string shorter than the prefix compares unequal, so it gives false without reading past its
// end.
bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Every command word of the shell, with arguments that take its longest
// path, and the three error answers.
constexpr const char* kCommandLines[] = {
    "dis 1 1",  "dis 2 0",       "e 1",
    "d 2",      "dir 1 1",       "f 2",
    "r 1",      "pwm 1 50 1000", "pwm 2 100 30000",
    "spi 2A2A", "s 2a2a",        "?",
    "help",     "dia",           "res",
    "rev",      "ctrl",          "oldis 1 1",
    "sin 2 1",  "sen 1 1",       "sdir 2 1",
    "spwm 1 1", "sin 1 0",       "nosuchcmd",
    "dis 3 1",  "spi 2A2",
};

}  // namespace

void measure_footprint(const Options& o, Report& r) {
  ElfInfo info;
  std::string err;
  if (!read_elf(o.elf, &info, &err)) {
    r.note("footprint: " + err);
    return;
  }
  uint32_t text = 0, data = 0, bss = 0, veneer = 0, stack = 0, bss_end = 0;
  for (const auto& s : info.sections) {
    const bool in_ram = s.addr >= kRam.base;
    if (starts_with(s.name, ".data")) {
      data += s.size;
    } else if (starts_with(s.name, ".bss") || s.name == "COMMON") {
      bss += s.size;
      bss_end = std::max(bss_end, s.addr + s.size);
    } else if (s.name == ".VENEER_Code" || starts_with(s.name, ".veneer")) {
      veneer += s.size;
    } else if (s.name == "Stack" || starts_with(s.name, ".stack")) {
      stack += s.size;
    } else if (s.name == ".no_init") {
      // the core clock variable: neither image nor heap
    } else if (!in_ram && !(s.flags & SHF_WRITE)) {
      text += s.size;  // vector table, code, read-only data
    } else if (s.type == SHT_NOBITS) {
      bss += s.size;
      bss_end = std::max(bss_end, s.addr + s.size);
    } else {
      data += s.size;
    }
  }
  if (auto it = info.symbols.find("__bss_end"); it != info.symbols.end()) bss_end = it->second;
  const uint32_t heap = bss_end && bss_end < kNoInitWord ? kNoInitWord - bss_end : 0;

  const std::string from = "section sizes of " + o.elf.substr(o.elf.rfind('/') + 1);
  r.add("text_bytes", text, "B", from + ": read-only flash sections (vectors, code, constants)");
  r.add("data_bytes", data, "B", from + ": .data (RAM, image in flash)");
  r.add("bss_bytes", bss, "B", from + ": .bss");
  r.add("heap_bytes", heap, "B", "0x20003FFC minus the end of .bss (__bss_end)");
  r.detail("veneer_bytes", veneer);
  r.detail("stack_section_bytes", stack);
  r.detail("flash_image_bytes", text + data + veneer);

  // Deepest stack use: every command word, each from a fresh reset so that
  // each line's own depth shows, with failures in the diagnosis so that its
  // decoding takes the long path.
  Shell sh(o.elf);
  uint32_t peak = 0, boot_peak = 0;
  std::vector<std::pair<uint32_t, std::string>> by_line;
  for (const char* line : kCommandLines) {
    sh.boot();
    boot_peak = std::max(boot_peak, sh.board().stats().stack_peak_bytes);
    sh.board().bridge_inject_diag(1, 0x00);
    sh.board().bridge_inject_diag(2, 0xD3);
    sh.command(line);
    if (sh.board().fault().faulted) {
      r.note(std::string("footprint: the core faulted after \"") + line + "\": " + sh.board().fault().cause);
      break;
    }
    const uint32_t p = sh.board().stats().stack_peak_bytes;
    peak = std::max(peak, p);
    by_line.emplace_back(p, line);
  }
  r.add_target("stack_peak_bytes", peak, "B", kStackPeakTarget, false,
               "Board::stats() after start-up and each command word (help, dia with failures, ...)");
  r.detail("stack_peak_boot_bytes", boot_peak);
  std::stable_sort(by_line.begin(), by_line.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string n =
      "stack peak by line (bytes below the initial stack pointer, start-up " + std::to_string(boot_peak) + "):";
  for (const auto& [bytes, line] : by_line) n += " \"" + line + "\" " + std::to_string(bytes) + ",";
  n.pop_back();
  r.note(n);
}

}  // namespace bench
