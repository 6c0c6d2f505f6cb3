// The register tables as data: within each block the registers do not
// overlap (a protocol view lies exactly on the word it views), every
// register has fields and they fit in the word without overlapping, and
// no two blocks share a byte, so that the names the traces and the SVD give
// mean one thing; and in the memory map only the core's system control
// space has no model.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "board/memory_map.h"

namespace {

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
      EXPECT_FALSE(r.fields.empty()) << b.name << "." << r.name << " has no fields";
      std::set<std::string> names;
      for (const FieldInfo& f : r.fields) {
        EXPECT_TRUE(names.insert(f.name).second) << b.name << "." << r.name << "." << f.name << " twice";
        EXPECT_GT(f.width, 0) << b.name << "." << r.name << "." << f.name;
        EXPECT_LE(f.lsb + (f.count - 1) * f.stride + f.width, 32) << b.name << "." << r.name << "." << f.name;
        EXPECT_TRUE(f.count == 1 || f.stride >= f.width) << b.name << "." << r.name << "." << f.name;
        for (const FieldInfo& o : r.fields)
          EXPECT_TRUE(&o == &f || !(f.mask() & o.mask()))
              << b.name << "." << r.name << ": " << f.name << " and " << o.name << " overlap";
      }
    }
  }
}

// No byte is two blocks': where one block's word lies inside another's
// span (the serial unit's module word in channel 0's), the outer block
// leaves it out, and the look-up names the inner block's register.
TEST(RegisterTables, BlocksDoNotOverlap) {
  const auto& blocks = sim::memory_map::kBlocks;
  for (const BlockInfo& a : blocks) {
    for (const sim::regs::RegInfo& r : a.regs)
      for (uint32_t off = r.offset; off < r.offset + r.span_bytes(); off += 4)
        EXPECT_TRUE(a.holds(off)) << a.name << "." << r.name << " outside its block";
    for (const BlockInfo& b : blocks) {
      if (&a == &b || b.base < a.base || b.base >= a.base + a.size) continue;
      for (uint32_t off = 0; off < b.size; off += 4)
        EXPECT_FALSE(a.holds(b.base - a.base + off) && b.holds(off)) << a.name << " and " << b.name << " share a byte";
    }
  }
  EXPECT_EQ(sim::memory_map::register_name(0x48000008), "USIC0.ID");
  EXPECT_EQ(sim::memory_map::register_name(0x48000208), "");  // channel 1's reserved word
}

// The system control space is the core's; every other unit is a model the
// board makes (the table's compile-time check holds only the first half).
TEST(MemoryMap, EveryUnitButTheCoresHasAModel) {
  for (const sim::memory_map::Unit& u : sim::memory_map::kUnits)
    EXPECT_EQ(u.make == nullptr, u.base == sim::CoreBus::kScsBase) << u.name;
}

}  // namespace
