// Register tables: the registers of each block of the board declared once,
// as data (name, offset, reset value, access, fields, a short description).
//
// A model takes its offsets, field positions and writable bits from its own
// table by name: `offset(kTable, "CLKCR")` and `field(kTable, "CLKCR",
// "IDIV")` are evaluated while compiling, and a name that is not in the
// table stops the build.  The board names the accesses in its traces from
// the same tables, and the SVD description of the chip is written from them.
//
// Conventions of the tables:
//   - Offsets are from the block's base; registers are 32 bits wide.
//   - `count` > 1 is an array of like registers 4 bytes apart, NAME[0] up.
//   - A field with `count` > 1 is a row of like fields (one per pin, slice or
//     priority byte), field i at lsb + i x stride, named with "%u" -> i.
//   - A register with `view_of` set is another view of that register's word
//     (the same bits read with the fields of one protocol); traces name the
//     word by the register it views.
//   - Fields list the bits the model gives a meaning (acts on, or stores);
//     every register has at least one (a register that is one value has
//     one field across it).  The fields of a register do not overlap: a
//     word whose bits read as one thing and are written as another is
//     split so that each bit has one meaning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim::regs {

// A field's position and width, with the usual bit operations.
struct Field {
  uint8_t pos = 0;
  uint8_t width = 0;
  constexpr uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << pos; }
  constexpr uint32_t get(uint32_t r) const { return (r & mask()) >> pos; }
  constexpr uint32_t put(uint32_t r, uint32_t v) const { return (r & ~mask()) | ((v << pos) & mask()); }
  constexpr bool on(uint32_t r) const { return (r & mask()) != 0; }
};

// The bits of a word that a byte or halfword access at `offset` covers.
constexpr uint32_t lane_mask(uint32_t offset, unsigned size) {
  const uint32_t m = size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
  return m << (8 * (offset & 3));
}

// What the bus does with a register (or a field: Inherit takes the register's).
enum class Access : uint8_t {
  Inherit,
  ReadWrite,  // stored; reads back
  ReadOnly,   // status or computed; a write is ignored
  WriteOnly,  // an action; reads 0
};

// What a read does besides returning the value.
enum class OnRead : uint8_t {
  Nothing,
  Clears,  // the bits read as 1 clear (a flag)
  Pops,    // takes the word it returns out of a buffer or FIFO
};

// What a write does with the bits written, besides storing them.
enum class OnWrite : uint8_t {
  Stores,
  OneSets,    // a 1 sets the bit, a 0 leaves it
  OneClears,  // a 1 clears the bit, a 0 leaves it
  Clears,     // any write clears the field
};

struct FieldInfo {
  const char* name;  // with "%u" when count > 1
  uint8_t lsb;
  uint8_t width;
  const char* description;
  Access access = Access::Inherit;
  OnRead on_read = OnRead::Nothing;
  uint8_t count = 1;
  uint8_t stride = 0;

  constexpr Field at(unsigned i = 0) const { return Field{static_cast<uint8_t>(lsb + i * stride), width}; }
  // All the bits of the row.
  constexpr uint32_t mask() const {
    uint32_t m = 0;
    for (unsigned i = 0; i < count; ++i) m |= at(i).mask();
    return m;
  }
};

struct RegInfo {
  const char* name;
  uint32_t offset;
  uint32_t reset;
  Access access;
  const char* description;
  std::span<const FieldInfo> fields = {};
  uint16_t count = 1;
  OnRead on_read = OnRead::Nothing;
  OnWrite on_write = OnWrite::Stores;
  const char* view_of = nullptr;

  constexpr uint32_t span_bytes() const { return 4u * count; }
  constexpr bool covers(uint32_t off) const { return off >= offset && off - offset < span_bytes(); }
  constexpr Access field_access(const FieldInfo& f) const { return f.access == Access::Inherit ? access : f.access; }
  // The bits a write reaches: every field that is not read-only, or the
  // whole word for a register without fields.
  constexpr uint32_t writable() const {
    if (access == Access::ReadOnly) return 0;
    if (fields.empty()) return 0xFFFFFFFFu;
    uint32_t m = 0;
    for (const FieldInfo& f : fields)
      if (field_access(f) != Access::ReadOnly) m |= f.mask();
    return m;
  }
};

// Two lists of fields as one (views of a register that share fields).
template <size_t N, size_t M>
consteval std::array<FieldInfo, N + M> join(const FieldInfo (&a)[N], const FieldInfo (&b)[M]) {
  std::array<FieldInfo, N + M> r{};
  for (size_t i = 0; i < N; ++i) r[i] = a[i];
  for (size_t i = 0; i < M; ++i) r[N + i] = b[i];
  return r;
}

// A register value that one instance of a block resets to other than its table says.
struct ResetValue {
  const char* reg;
  uint32_t value;
};

// Bytes of a block, from its base.
struct AddressRange {
  uint32_t offset;
  uint32_t size;
  constexpr bool holds(uint32_t off) const { return off >= offset && off - offset < size; }
};

// One register block.  A model's own table gives its blocks at offsets
// from the model's base; the board's memory map (board/memory_map.h) places
// them at their addresses on the bus and names the unit they belong to.
struct BlockInfo {
  const char* name;  // "USIC0_CH1", as the firmware's device header names it
  uint32_t base;     // from the model's base; in the memory map, the address
  uint32_t size;     // bytes the block spans (reserved words included)
  std::span<const RegInfo> regs;
  const char* description;
  std::span<const ResetValue> resets = {};
  const char* group = nullptr;  // in the memory map: the unit ("USIC0"), which blocks of one model share
  // The bytes of [0, size) that are the block's, when not all of them are:
  // another block's word inside its span (the serial unit's module word
  // inside channel 0's) is left out.
  std::span<const AddressRange> ranges = {};

  uint32_t reset_of(const RegInfo& r) const;
  // The offset from the base is one of the block's bytes.
  constexpr bool holds(uint32_t off) const {
    if (off >= size) return false;
    if (ranges.empty()) return true;
    for (const AddressRange& a : ranges)
      if (a.holds(off)) return true;
    return false;
  }
};

// One device interrupt: a service request line of a unit on an input of
// the interrupt controller, as the device header numbers it.
struct InterruptInfo {
  const char* name;   // "USIC0_3", as the header's USIC0_3_IRQn
  uint8_t number;     // the controller's input: exception 16 + number
  const char* block;  // the register block that describes its source
  const char* description;
};

// --- look-ups while compiling -------------------------------------------------------

// Not a constant expression: a name that is not in the table stops the build there.
inline void no_such_name(const char*) {}

consteval const RegInfo& reg(std::span<const RegInfo> table, std::string_view name) {
  for (const RegInfo& r : table)
    if (name == r.name) return r;
  no_such_name("register");
  return table[0];
}

consteval uint32_t offset(std::span<const RegInfo> table, std::string_view name) { return reg(table, name).offset; }

// A register (or a view) of the table holds the word at `offset`.
consteval bool has_register_at(std::span<const RegInfo> table, uint32_t offset) {
  for (const RegInfo& r : table)
    if (r.covers(offset & ~3u)) return true;
  return false;
}

consteval Field field(std::span<const RegInfo> table, std::string_view register_name, std::string_view name,
                      unsigned index = 0) {
  for (const FieldInfo& f : reg(table, register_name).fields)
    if (name == f.name && index < f.count) return f.at(index);
  no_such_name("field");
  return {};
}

// The bits of a whole row of fields.
consteval uint32_t row_mask(std::span<const RegInfo> table, std::string_view register_name, std::string_view name) {
  for (const FieldInfo& f : reg(table, register_name).fields)
    if (name == f.name) return f.mask();
  no_such_name("field");
  return 0;
}

// Every bit that one of the register's fields covers.
consteval uint32_t fields_mask(std::span<const RegInfo> table, std::string_view name) {
  uint32_t m = 0;
  for (const FieldInfo& f : reg(table, name).fields) m |= f.mask();
  return m;
}

consteval uint32_t writable(std::span<const RegInfo> table, std::string_view name) {
  return reg(table, name).writable();
}

consteval uint32_t reset_value(std::span<const RegInfo> table, std::string_view name) { return reg(table, name).reset; }

consteval uint32_t reset_value(std::span<const ResetValue> resets, std::string_view name) {
  for (const ResetValue& v : resets)
    if (name == v.reg) return v.value;
  no_such_name("reset value");
  return 0;
}

consteval const BlockInfo& block(std::span<const BlockInfo> blocks, std::string_view name) {
  for (const BlockInfo& b : blocks)
    if (name == b.name) return b;
  no_such_name("block");
  return blocks[0];
}

// --- look-ups at run time ------------------------------------------------------------

struct Found {
  const BlockInfo* block = nullptr;
  const RegInfo* reg = nullptr;  // the register (never a view) whose word holds the address
  unsigned index = 0;            // element of an array
  unsigned byte = 0;             // byte within the word
};

// The register at an address among the blocks; block only when the address
// falls on a reserved word of a block; nothing when no block holds it.
Found find(std::span<const BlockInfo> blocks, uint32_t address);

// "USIC0_CH1.TBUF[0]" ("PORT0.IOCR[1]+2" for a byte inside the word); empty
// when no register is at the address.
std::string name_at(std::span<const BlockInfo> blocks, uint32_t address);

// The register of a table whose word holds `offset` (views skipped).
const RegInfo* find_reg(std::span<const RegInfo> table, uint32_t offset, unsigned* index = nullptr);

// A field's name for element i of its row ("P%u" -> "P3").
std::string field_name(const FieldInfo& f, unsigned i);

}  // namespace sim::regs
