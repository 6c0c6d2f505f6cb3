// What thumb_reach claims about a block's accesses must hold for every
// starting state: the core runs blocks without the memory hook on its
// word.  Unicorn is the judge: random straight-line blocks (the
// instructions the analysis follows, and some it does not) run from random
// registers, memory mapped wherever they reach; every access must lie in
// the interval claimed for its instruction, at the claimed stride.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "arch/thumb.h"
#include "arch/thumb_reach.h"

namespace {

constexpr uint32_t kCode = 0x10000000, kPool = 0x10000200;     // code, then a literal pool
constexpr uint32_t kData = 0x20000000, kDataSize = 0x1000000;  // where most registers point

struct Access {
  uint32_t address;
  int size;
};

class Engine {
 public:
  Engine() {
    uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
    uc_mem_map(uc_, kCode, 0x1000, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_map(uc_, kData, kDataSize, UC_PROT_READ | UC_PROT_WRITE);
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_access), this, 1, 0);
  }
  ~Engine() { uc_close(uc_); }

  // Runs the halfwords at kCode from the registers given; the accesses made.
  std::optional<std::vector<Access>> run(const std::vector<uint16_t>& code, const std::vector<uint32_t>& pool,
                                         const std::array<uint32_t, 15>& regs) {
    uc_mem_write(uc_, kCode, code.data(), code.size() * 2);
    uc_mem_write(uc_, kPool, pool.data(), pool.size() * 4);
    uc_ctl_remove_cache(uc_, kCode, kCode + 0x1000);
    for (int r = 0; r < 15; ++r) {
      const int id = r <= 12 ? UC_ARM_REG_R0 + r : r == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
      uc_reg_write(uc_, id, &regs[static_cast<size_t>(r)]);
    }
    const uint32_t xpsr = 1u << 24;
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    accesses_.clear();
    const uc_err e = uc_emu_start(uc_, kCode | 1u, kCode + 2 * code.size(), 0, 0);
    if (e != UC_ERR_OK) return std::nullopt;
    return accesses_;
  }

 private:
  static void on_access(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
    static_cast<Engine*>(self)->accesses_.push_back({static_cast<uint32_t>(address), size});
  }
  uc_engine* uc_ = nullptr;
  std::vector<Access> accesses_;
};

// One random instruction, drawn from what the analysis follows (and a few
// it does not).  Branches, SVC, BKPT and the wide forms are left out: a
// block ends at them.
uint16_t random_insn(std::mt19937& g, uint32_t at) {
  auto bits = [&](int n) { return static_cast<uint16_t>(g() & ((1u << n) - 1)); };
  const uint16_t rd = bits(3), rn = bits(3), rm = bits(3);
  switch (g() % 26) {
    case 0: return static_cast<uint16_t>(0x2000 | (rd << 8) | bits(8));                           // MOVS #imm8
    case 1: return static_cast<uint16_t>(0x3000 | (rd << 8) | bits(8));                           // ADDS #imm8
    case 2: return static_cast<uint16_t>(0x3800 | (rd << 8) | bits(8));                           // SUBS #imm8
    case 3: return static_cast<uint16_t>(0x1C00 | (bits(3) << 6) | (rn << 3) | rd);               // ADDS #imm3
    case 4: return static_cast<uint16_t>(0x1E00 | (bits(3) << 6) | (rn << 3) | rd);               // SUBS #imm3
    case 5: return static_cast<uint16_t>(0x1800 | (rm << 6) | (rn << 3) | rd);                    // ADDS Rd, Rn, Rm
    case 6: return static_cast<uint16_t>(0x1A00 | (rm << 6) | (rn << 3) | rd);                    // SUBS Rd, Rn, Rm
    case 7: return static_cast<uint16_t>(0x0000 | (bits(5) << 6) | (rn << 3) | rd);               // LSLS #imm
    case 8: return static_cast<uint16_t>(0x0800 | (bits(5) << 6) | (rn << 3) | rd);               // LSRS #imm
    case 9: return static_cast<uint16_t>(0x4000 | (rn << 3) | rd);                                // ANDS
    case 10: return static_cast<uint16_t>(0xB2C0 | (rn << 3) | rd);                               // UXTB
    case 11: return static_cast<uint16_t>(0xB280 | (rn << 3) | rd);                               // UXTH
    case 12: return static_cast<uint16_t>(0x4600 | ((bits(4) % 13) << 3) | rd);                   // MOV Rd, Rm (r0-r12)
    case 13: return static_cast<uint16_t>(0x4400 | ((bits(4) % 13) << 3) | rd);                   // ADD Rdn, Rm
    case 14: return static_cast<uint16_t>(0x6800 | (bits(5) << 6) | (rn << 3) | rd);              // LDR #imm
    case 15: return static_cast<uint16_t>(0x7800 | (bits(5) << 6) | (rn << 3) | rd);              // LDRB #imm
    case 16: return static_cast<uint16_t>(0x8800 | (bits(5) << 6) | (rn << 3) | rd);              // LDRH #imm
    case 17: return static_cast<uint16_t>(0x5000 | (bits(3) << 9) | (rm << 6) | (rn << 3) | rd);  // register offset
    case 18: return static_cast<uint16_t>(0x6000 | (bits(5) << 6) | (rn << 3) | rd);              // STR #imm
    case 19: return static_cast<uint16_t>(0x7000 | (bits(5) << 6) | (rn << 3) | rd);              // STRB #imm
    case 20: {  // LDR Rt, [PC, #imm] in the pool
      const uint32_t slot = (kPool + 4 * (g() % 32)) - ((at + 4) & ~3u);
      return static_cast<uint16_t>(0x4800 | (rd << 8) | (slot / 4));
    }
    case 21: return static_cast<uint16_t>(0xA000 | (rd << 8) | bits(8));        // ADR
    case 22: return static_cast<uint16_t>(0xA800 | (rd << 8) | bits(8));        // ADD Rd, SP, #imm
    case 23: return static_cast<uint16_t>(0xB400 | bits(9));                    // PUSH
    case 24: return static_cast<uint16_t>(0xC000 | (rn << 8) | (bits(8) | 1));  // STM (never empty)
    default: return static_cast<uint16_t>(0x4040 | (rn << 3) | rd);             // EORS: not followed
  }
}

// The idioms whose strides the core relies on (a table index masked or
// extended, then scaled), with random registers and constants.
std::vector<uint16_t> random_idiom(std::mt19937& g) {
  auto reg = [&] { return static_cast<uint16_t>(g() % 8); };
  const uint16_t a = reg(), b = reg(), x = reg(), y = reg(), t = reg();
  const uint16_t k = static_cast<uint16_t>(g() % 4), c = static_cast<uint16_t>(g() & 0xFF);
  const uint16_t load =
      static_cast<uint16_t>((g() % 2 ? 0x5800 : 0x5A00) | (y << 6) | (b << 3) | t);  // LDR/LDRH Rt, [Rb, Ry]
  if (g() % 2)
    return {static_cast<uint16_t>(0x2000 | (x << 8) | c),             // MOVS Rx, #c
            static_cast<uint16_t>(0x0000 | (a << 3) | y),             // MOVS Ry, Ra
            static_cast<uint16_t>(0x4000 | (x << 3) | y),             // ANDS Ry, Rx
            static_cast<uint16_t>(0x0000 | (k << 6) | (y << 3) | y),  // LSLS Ry, Ry, #k
            load};
  return {static_cast<uint16_t>((g() % 2 ? 0xB2C0 : 0xB280) | (a << 3) | y),  // UXTB/UXTH Ry, Ra
          static_cast<uint16_t>(0x0000 | (k << 6) | (y << 3) | y),            // LSLS Ry, Ry, #k
          load};
}

TEST(ThumbReach, EveryAccessLiesWhereTheAnalysisSaysItCan) {
  std::mt19937 g(1302);
  Engine engine;
  std::vector<uint32_t> pool(32);
  int judged = 0, accesses = 0, known = 0, unknown = 0;
  for (int round = 0; round < 20000 && !HasFailure(); ++round) {
    std::vector<uint16_t> code;
    if (round % 4 == 0) {
      code = random_idiom(g);
    } else {
      const int len = 1 + static_cast<int>(g() % 8);
      for (int k = 0; k < len; ++k) code.push_back(random_insn(g, kCode + 2 * static_cast<uint32_t>(k)));
    }
    const int n = static_cast<int>(code.size());
    for (auto& w : pool) w = (g() % 4 == 0) ? g() : kData + 0x400000 + (g() & 0x3FFFFC);
    std::vector<sim::thumb::Insn> insns;
    for (int k = 0; k < n; ++k) insns.push_back(sim::thumb::decode(kCode + 2 * static_cast<uint32_t>(k), code[k], 0));
    const auto literal = [&](uint32_t a) -> std::optional<uint32_t> {
      if (a < kPool || a >= kPool + 4 * pool.size()) return std::nullopt;
      return pool[(a - kPool) / 4];
    };
    const std::vector<sim::thumb::Reach> reach = sim::thumb::reach(insns, code, literal);

    std::array<uint32_t, 15> regs;
    for (auto& r : regs) r = (g() % 3 == 0) ? g() : kData + 0x400000 + (g() & 0x7FFFFF);
    regs[13] &= ~3u;  // SP
    const auto got = engine.run(code, pool, regs);
    if (!got) continue;  // it reached the code or too far: no verdict
    // Unicorn splits an access that crosses a page: then the accesses do not
    // line up with the instructions, no verdict either.
    size_t expected = 0;
    for (const auto& in : insns) expected += in.accesses;
    if (got->size() != expected) continue;
    ++judged;
    // The accesses in order, instruction by instruction.
    size_t next = 0;
    for (const auto& a : reach) {
      const sim::thumb::Insn& in = insns[static_cast<size_t>(a.insn)];
      if (!a.address.known) {
        next += in.accesses;
        ++unknown;
        continue;
      }
      ++known;
      int64_t e = 0;
      for (int r = 0; r < 15; ++r)
        if (a.address.bases & (1u << r)) e += regs[static_cast<size_t>(r)];
      const int64_t lo = e + a.address.lo, hi = e + a.address.hi + a.span - 1;
      // Each access inside [lo, hi] (addresses wrap at 2^32); the lowest one
      // at lo plus a multiple of the stride.
      uint64_t lowest = UINT64_MAX;
      for (int k = 0; k < in.accesses; ++k, ++next) {
        ASSERT_LT(next, got->size());
        const Access& x = (*got)[next];
        ++accesses;
        const uint64_t from_lo = (static_cast<uint64_t>(x.address) - static_cast<uint64_t>(lo)) & 0xFFFFFFFFu;
        lowest = std::min(lowest, from_lo);
        char what[200];
        std::snprintf(what, sizeof what,
                      "round %d, insn %d (%04X): access at 0x%08X, claimed [0x%llX, 0x%llX] stride %u", round, a.insn,
                      code[static_cast<size_t>(a.insn)], x.address, static_cast<long long>(lo),
                      static_cast<long long>(hi), a.address.stride);
        ASSERT_LE(static_cast<int64_t>(from_lo) + x.size - 1, hi - lo) << what;
      }
      if (a.address.stride == 0)
        ASSERT_EQ(lowest, 0u) << "round " << round << ", insn " << a.insn;
      else
        ASSERT_EQ(lowest % a.address.stride, 0u) << "round " << round << ", insn " << a.insn;
    }
  }
  // Enough blocks ran, and the analysis claimed something for most accesses.
  EXPECT_GT(judged, 10000);
  EXPECT_GT(accesses, 10000);
  EXPECT_GT(known, 2 * unknown);
}

}  // namespace
