// Register tables: the look-ups made at run time (trace names, debug views).
#include "base/regs.h"

#include <cstdio>

namespace sim::regs {

uint32_t BlockInfo::reset_of(const RegInfo& r) const {
  for (const ResetValue& v : resets)
    if (std::string_view(v.reg) == r.name) return v.value;
  return r.reset;
}

const RegInfo* find_reg(std::span<const RegInfo> table, uint32_t offset, unsigned* index) {
  // Rounding down lets a byte or halfword offset find its register: with a four-element array at
  // 0x10, offset 0x16 becomes word 0x14 and gives index 1.
  const uint32_t word = offset & ~3u;
  for (const RegInfo& r : table) {
    if (r.view_of || !r.covers(word)) continue;
    if (index) *index = (word - r.offset) / 4;
    return &r;
  }
  return nullptr;
}

Found find(std::span<const BlockInfo> blocks, uint32_t address) {
  for (const BlockInfo& b : blocks) {
    // The base test comes first because the unsigned subtraction would wrap for a lower address.
    if (address < b.base || !b.holds(address - b.base)) continue;
    unsigned index = 0;
    const RegInfo* r = find_reg(b.regs, address - b.base, &index);
    // The first block that holds the address ends the search, even when no register covers the
    // word; name_at() then returns an empty string.
    return r ? Found{&b, r, index, (address - b.base) & 3u} : Found{&b};
  }
  return {};
}

std::string name_at(std::span<const BlockInfo> blocks, uint32_t address) {
  const Found f = find(blocks, address);
  if (!f.reg) return {};
  char buf[80];
  int n = f.reg->count > 1 ? std::snprintf(buf, sizeof buf, "%s.%s[%u]", f.block->name, f.reg->name, f.index)
                           : std::snprintf(buf, sizeof buf, "%s.%s", f.block->name, f.reg->name);
  // snprintf returns the untruncated length, so a name that filled the buffer gets no suffix;
  // otherwise the remaining size would wrap.
  if (f.byte && n > 0 && static_cast<size_t>(n) < sizeof buf)
    std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "+%u", f.byte);
  return buf;
}

std::string field_name(const FieldInfo& f, unsigned i) {
  if (f.count <= 1) return f.name;
  const std::string_view n(f.name);
  const size_t at = n.find("%u");
  // Without a "%u" the number goes at the end: "AB" with i = 3 gives "AB3".
  if (at == std::string_view::npos) return std::string(n) + std::to_string(i);
  return std::string(n.substr(0, at)) + std::to_string(i) + std::string(n.substr(at + 2));
}

}  // namespace sim::regs
