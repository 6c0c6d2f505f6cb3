/*
 * Reads a 32-bit little-endian Arm ELF file through libelf and keeps copies of its loadable
 * segments and named symbols. load() drops the earlier image, checks the file, then copies the
 * segments and after them the symbols. Lookups work on those copies, so they need neither libelf
 * nor the open file. After a failed load the contents may be partial and must not be used.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sim {

namespace {
// Returns false so that a caller can report and return in one expression; a null `error` drops the
// text.
bool fail(std::string* error, std::string msg) {
  if (error) *error = std::move(msg);
  return false;
}
}  // namespace

bool ElfImage::load(const std::string& path, std::string* error) {
  segments_.clear();
  symbols_.clear();
  entry_ = 0;
  // libelf requires this call before elf_begin().
  if (elf_version(EV_CURRENT) == EV_NONE) return fail(error, "libelf is unusable");
  // Non-blocking, so that a FIFO does not wait for a writer; anything but a
  // regular file is refused before it is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(error, "cannot open " + path + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    close(fd);
    return fail(error, path + " is " + what + ", not an image file");
  }
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  // Every return after elf_begin() goes through here. The ELF handle is ended before its
  // descriptor is closed, and it may be null if elf_begin() failed.
  auto done = [&](bool ok) {
    if (elf) elf_end(elf);
    close(fd);
    return ok;
  };
  GElf_Ehdr eh;
  if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &eh))
    return done(fail(error, path + " is not an ELF file"));
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
    return done(fail(error, path + " is not a 32-bit little-endian Arm image"));
  entry_ = static_cast<uint32_t>(eh.e_entry);

  size_t nphdr = 0;
  if (elf_getphdrnum(elf, &nphdr) != 0) return done(fail(error, path + ": no program headers"));
  size_t file_size = 0;
  const char* raw = elf_rawfile(elf, &file_size);
  for (size_t i = 0; i < nphdr; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph) || ph.p_type != PT_LOAD) continue;
    if (ph.p_offset + ph.p_filesz > file_size) return done(fail(error, path + ": truncated segment"));
    ElfSegment seg;
    seg.paddr = static_cast<uint32_t>(ph.p_paddr);
    seg.vaddr = static_cast<uint32_t>(ph.p_vaddr);
    // memsz can exceed the bytes in the file, as for zero-initialised data: with filesz 0x100 and
    // memsz 0x180, `bytes` holds 0x100 and the other 0x80 show only in memsz.
    seg.memsz = static_cast<uint32_t>(ph.p_memsz);
    seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    segments_.push_back(std::move(seg));
  }
  if (segments_.empty()) return done(fail(error, path + ": no loadable segment"));

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    // An entry size of 0 gives a count of 0, which skips the table instead of dividing by zero.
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
      // The first local of a name stays until a non-local one replaces it; among non-local ones
      // the last wins.
      if (it == symbols_.end() || GELF_ST_BIND(sym.st_info) != STB_LOCAL) symbols_[name] = s;
    }
  }
  return done(true);
}

std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

std::optional<uint32_t> ElfImage::word_at(uint32_t paddr) const {
  for (const auto& s : segments_) {
    // The whole word must lie in one segment's file bytes: 8 bytes at 0x1000 answer for 0x1004 but
    // not for 0x1005.
    if (paddr >= s.paddr && paddr + 4 <= s.paddr + s.bytes.size()) {
      uint32_t w;
      // Copied because the address need not be aligned for a uint32_t.
      std::memcpy(&w, s.bytes.data() + (paddr - s.paddr), 4);
      return w;
    }
  }
  return std::nullopt;
}

}  // namespace sim
