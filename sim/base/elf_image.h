// An ELF image as the board loads it: the loadable segments at their
// physical (load) addresses, and the symbol table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Elf;  // libelf's handle

namespace sim {

// What covers an address: a symbol's display name ("uart_print",
// "Shell::execute") and the distance from its start.
struct SymbolAt {
  std::string name;
  uint32_t offset = 0;
};

struct ElfSegment {
  uint32_t paddr = 0;  // where the bytes are loaded (flash for .data's image)
  uint32_t vaddr = 0;
  std::vector<uint8_t> bytes;  // file contents; memsz beyond filesz is not included
  uint32_t memsz = 0;
};

struct ElfSymbol {
  uint32_t value = 0;  // as in the table (Thumb bit set for functions)
  uint32_t size = 0;
  bool function = false;
};

// The bytes of an image file.  False with a one-line message in *error when
// it is missing or not a regular file (a directory, a FIFO, a device: none
// of them is waited on or read).
bool read_image_file(const std::string& path, std::vector<char>* bytes, std::string* error = nullptr);

// libelf's reading of an image file's bytes (they must outlive it; elf_end()
// frees it), or null with a one-line message in *error when they are not a
// 32-bit little-endian Arm ELF file.
Elf* open_arm_elf(std::vector<char>& bytes, const std::string& path, std::string* error = nullptr);

// A symbol's name as the board shows it: C++ names demangled, without their
// parameter lists ("Shell::execute" for "_ZN5Shell7executeEPc"); other
// names as they are.
std::string display_name(const char* name);

class ElfImage {
 public:
  // Reads a 32-bit little-endian Arm ELF file.  False with a one-line
  // message in *error when the file is missing or not such an image.
  bool load(const std::string& path, std::string* error = nullptr);

  const std::vector<ElfSegment>& segments() const { return segments_; }
  uint32_t entry() const { return entry_; }
  std::optional<ElfSymbol> symbol(std::string_view name) const;
  const std::map<std::string, ElfSymbol, std::less<>>& symbols() const { return symbols_; }
  // The 32-bit word at a load address, from the segments; nothing if no
  // segment holds it.
  std::optional<uint32_t> word_at(uint32_t paddr) const;
  // The bytes [vaddr, vaddr + n) as the image runs them (code copied to RAM
  // at its run address), from one segment; null where none holds them all.
  const uint8_t* bytes_at(uint32_t vaddr, uint32_t n) const;
  // The stretches of the code sections that hold Thumb instructions, as the
  // assembler's mapping symbols mark them ($t up to the next $d or $a, or
  // the section's end; literal pools and tables are $d), at their run
  // addresses, by address.
  struct Stretch {
    uint32_t begin = 0, end = 0;
  };
  const std::vector<Stretch>& thumb_code() const { return thumb_code_; }

  // The code symbol an address lies in: the nearest symbol at or below it
  // in a code section (the assembler's mapping symbols do not count), a
  // function before a label at the same address; an address past the end
  // of a sized symbol, or past its section for a label, lies in none.  C++
  // names are shown demangled, without their parameter lists.
  std::optional<SymbolAt> symbol_at(uint32_t address) const;
  // The same as text: "uart_print+14", "uart_print" at its start; empty
  // when no symbol covers the address.
  std::string symbol_text(uint32_t address) const;

 private:
  struct Located {
    uint32_t address = 0;  // Thumb bit cleared
    uint32_t size = 0;     // labels: to the end of their section
    int rank = 0;          // which of several at one address names it: higher wins
    std::string name;
  };
  std::vector<Located> located_;  // by address
  std::vector<Stretch> thumb_code_;
  std::vector<ElfSegment> segments_;
  std::map<std::string, ElfSymbol, std::less<>> symbols_;
  uint32_t entry_ = 0;
};

}  // namespace sim
