// The register tables as data: within each block the registers do not
// overlap (a protocol view lies exactly on the word it views), and within
// each register the fields fit in the word and do not overlap (but for a
// write-only field over read-only bits: an access code and a status bit in
// one word), so that the names the traces and the SVD give mean one thing;
// and in the memory map only the core's system control space has no model.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board/memory_map.h"

namespace {

using sim::regs::Access;
using sim::regs::BlockInfo;
using sim::regs::FieldInfo;
using sim::regs::RegInfo;

TEST(RegisterTables, RegistersOfABlockDoNotOverlap) {
  for (const BlockInfo& b : sim::memory_map::kBlocks) {
    std::set<std::string> names;
    for (const RegInfo& r : b.regs) {
      EXPECT_TRUE(names.insert(r.name).second) << b.name << "." << r.name << " twice";
      EXPECT_EQ(r.offset % 4, 0u) << b.name << "." << r.name;
      EXPECT_LE(r.offset + r.span_bytes(), b.size) << b.name << "." << r.name << " past the block";
      for (const RegInfo& o : b.regs) {
        if (&o == &r) continue;
        const bool overlap = r.offset < o.offset + o.span_bytes() && o.offset < r.offset + r.span_bytes();
        if (!overlap) continue;
        const bool view = (r.view_of && o.name == std::string(r.view_of)) ||
                          (o.view_of && r.name == std::string(o.view_of)) || (r.view_of && o.view_of);
        EXPECT_TRUE(view && r.offset == o.offset && r.count == o.count) << b.name << ": " << r.name << ", " << o.name;
      }
    }
  }
}

TEST(RegisterTables, FieldsFitAndDoNotOverlap) {
  for (const BlockInfo& b : sim::memory_map::kBlocks) {
    for (const RegInfo& r : b.regs) {
      std::set<std::string> names;
      for (const FieldInfo& f : r.fields) {
        EXPECT_TRUE(names.insert(f.name).second) << b.name << "." << r.name << "." << f.name << " twice";
        EXPECT_GT(f.width, 0) << b.name << "." << r.name << "." << f.name;
        EXPECT_LE(f.lsb + (f.count - 1) * f.stride + f.width, 32) << b.name << "." << r.name << "." << f.name;
        EXPECT_TRUE(f.count == 1 || f.stride >= f.width) << b.name << "." << r.name << "." << f.name;
        for (const FieldInfo& o : r.fields) {
          if (&o == &f || !(f.mask() & o.mask())) continue;
          const Access a = r.field_access(f), c = r.field_access(o);
          EXPECT_TRUE((a == Access::WriteOnly && c == Access::ReadOnly) ||
                      (a == Access::ReadOnly && c == Access::WriteOnly))
              << b.name << "." << r.name << ": " << f.name << " and " << o.name << " overlap";
        }
      }
    }
  }
}

// Blocks do not overlap, but for the serial unit's module word inside
// channel 0's block, where that block has a reserved word.
TEST(RegisterTables, BlocksDoNotOverlap) {
  const auto& blocks = sim::memory_map::kBlocks;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    const BlockInfo& a = blocks[i];
    const BlockInfo& b = blocks[i + 1];
    EXPECT_LE(a.base, b.base);
    if (a.base + a.size <= b.base) continue;
    EXPECT_EQ(sim::regs::find_reg(a.regs, b.base - a.base), nullptr) << a.name << " and " << b.name;
    EXPECT_LE(b.base + b.size, a.base + a.size) << b.name << " reaches out of " << a.name;
  }
}

// The system control space is the core's; every other unit is a model the
// board makes (the table's compile-time check holds only the first half).
TEST(MemoryMap, EveryUnitButTheCoresHasAModel) {
  for (const sim::memory_map::Unit& u : sim::memory_map::kUnits)
    EXPECT_EQ(u.make == nullptr, u.base == sim::CoreBus::kScsBase) << u.name;
}

}  // namespace
