// The board core's Thumb decoder: the registers an instruction touches.  The
// core's idle check compares only those, so a register missing from an
// instruction's set would let a loop that still changes it count as idle.
// Unicorn is the judge: each 16-bit encoding runs once as it is and once
// with every register outside its set changed; nothing it does may differ,
// and every register it changed must be in the set.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arch/thumb.h"

namespace {

constexpr uint32_t kCode = 0x10000000, kRam = 0x20000000, kRamSize = 0x8000;

struct Outcome {
  uc_err err = UC_ERR_OK;
  bool raised = false;  // the core took an exception (stacking every register)
  std::array<uint32_t, 16> regs{};
  uint32_t flags = 0;
  std::vector<uint64_t> accesses;  // address, value and direction of each data access
  bool operator==(const Outcome&) const = default;
};

class Engine {
 public:
  Engine() : ram_(kRamSize) {
    uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_);
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
    uc_mem_map(uc_, kCode, 0x40000, UC_PROT_READ | UC_PROT_EXEC);
    // RAM is not executable: a branch into it stops the run.
    uc_mem_map_ptr(uc_, kRam, kRamSize, UC_PROT_READ | UC_PROT_WRITE, ram_.data());
    // RAM words all different, so that a load from another address reads
    // another value; none of them is an address of code.
    for (uint32_t a = 0; a < kRamSize; a += 4) {
      const uint32_t w = ((a * 0x9E3779B1u + 0x12345) & 0x0FFFFFFF) | 0x30000000;
      std::memcpy(&ram_[a], &w, 4);
    }
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_access), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_exception), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0);
    uc_context_alloc(uc_, &thread_mode_);
    uc_context_save(uc_, thread_mode_);
  }
  ~Engine() {
    uc_context_free(thread_mode_);
    uc_close(uc_);
  }

  // Writes each encoding at its own address (so that none is translated twice).
  void load(const std::vector<uint16_t>& code) { uc_mem_write(uc_, kCode, code.data(), code.size() * 2); }

  // Runs the one instruction at `address` (`length` bytes).
  Outcome run(uint32_t address, unsigned length, const std::array<uint32_t, 16>& regs, uint32_t flags) {
    Outcome o;
    out_ = &o;
    for (int r = 0; r < 13; ++r) uc_reg_write(uc_, UC_ARM_REG_R0 + r, &regs[static_cast<size_t>(r)]);
    uc_reg_write(uc_, UC_ARM_REG_SP, &regs[13]);
    uc_reg_write(uc_, UC_ARM_REG_LR, &regs[14]);
    const uint32_t psr = flags | (1u << 24);
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &psr);
    start_ = address;
    o.err = uc_emu_start(uc_, address | 1u, address + length, 0, 0);
    for (int r = 0; r < 13; ++r) uc_reg_read(uc_, UC_ARM_REG_R0 + r, &o.regs[static_cast<size_t>(r)]);
    uc_reg_read(uc_, UC_ARM_REG_SP, &o.regs[13]);
    uc_reg_read(uc_, UC_ARM_REG_LR, &o.regs[14]);
    uc_reg_read(uc_, UC_ARM_REG_PC, &o.regs[15]);
    uc_reg_read(uc_, UC_ARM_REG_XPSR, &o.flags);
    o.flags &= 0xF0000000;
    if (o.raised) uc_context_restore(uc_, thread_mode_);  // back out of the exception
    // Stores are taken back, so that every run sees the same memory.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) std::memcpy(&ram_[it->first], &it->second, 4);
    undo_.clear();
    out_ = nullptr;
    return o;
  }

 private:
  static void on_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* self) {
    auto* e = static_cast<Engine*>(self);
    const bool write = type == UC_MEM_WRITE;
    e->out_->accesses.push_back((address << 8) | (write ? 0x80u : 0u) | static_cast<uint64_t>(size));
    if (write) {
      e->out_->accesses.push_back(static_cast<uint64_t>(value));
      const uint32_t at = (static_cast<uint32_t>(address) - kRam) & ~3u;
      if (at + 8 <= kRamSize) {
        uint32_t old;
        std::memcpy(&old, &e->ram_[at], 4);
        e->undo_.emplace_back(at, old);
        std::memcpy(&old, &e->ram_[at + 4], 4);
        e->undo_.emplace_back(at + 4, old);
      }
    }
  }

  static void on_exception(uc_engine* uc, uint32_t, void* self) {
    static_cast<Engine*>(self)->out_->raised = true;
    uc_emu_stop(uc);
  }

  // A branch into the code of another encoding: the run ends there.
  static void on_block(uc_engine* uc, uint64_t address, uint32_t, void* self) {
    if (static_cast<uint32_t>(address) != static_cast<Engine*>(self)->start_) uc_emu_stop(uc);
  }

  uc_engine* uc_ = nullptr;
  uc_context* thread_mode_ = nullptr;
  uint32_t start_ = 0;
  std::vector<uint8_t> ram_;
  Outcome* out_ = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> undo_;
};

// Registers point into the middle of RAM (loads and stores stay mapped);
// the changed values move addresses by odd and by large amounts and flip
// low and high bits, so that shifts, masks and byte accesses see them too.
std::array<uint32_t, 16> base_registers() {
  std::array<uint32_t, 16> r{};
  for (int i = 0; i < 15; ++i) r[static_cast<size_t>(i)] = kRam + 0x2000 + 0x200u * static_cast<uint32_t>(i);
  return r;
}

std::array<uint32_t, 16> changed(std::array<uint32_t, 16> r, uint16_t keep, int variant) {
  for (int i = 0; i < 15; ++i) {
    if (keep & (1u << i)) continue;
    const uint32_t k = static_cast<uint32_t>(i + 1);
    r[static_cast<size_t>(i)] += variant == 0 ? 4 * k : 1;
    if (variant == 2) r[static_cast<size_t>(i)] ^= 0x8000001Fu;
  }
  return r;
}

// Encodings that raise an exception or stop the core have nothing to
// compare; branches to a known target touch only the PC (and LR), and
// would run on into the code there.
bool judged_here(const sim::thumb::Insn& i) {
  using sim::thumb::Kind;
  switch (i.kind) {
    case Kind::Undefined:
    case Kind::Svc:
    case Kind::Bkpt:
    case Kind::Wfi:
    case Kind::Branch:
    case Kind::CondBranch:
    case Kind::Call: return false;
    default: return true;
  }
}

std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

struct Encoding {
  uint16_t hw1, hw2;
};

TEST(ThumbRegisters, EveryRegisterAnInstructionReadsOrWritesIsNamed) {
  std::vector<Encoding> all;
  for (uint32_t hw = 0; hw <= 0xFFFF; ++hw)
    if (!sim::thumb::is_wide(static_cast<uint16_t>(hw))) all.push_back({static_cast<uint16_t>(hw), 0xBF00});
  // The 32-bit instructions of the core but BL: MRS, MSR, the barriers.
  for (const Encoding e :
       {Encoding{0xF3EF, 0x8310}, Encoding{0xF3EF, 0x8508}, Encoding{0xF3EF, 0x8C00}, Encoding{0xF382, 0x8810},
        Encoding{0xF38A, 0x8800}, Encoding{0xF3BF, 0x8F5F}, Encoding{0xF3BF, 0x8F4F}})
    all.push_back(e);
  std::vector<uint16_t> code;
  for (const Encoding& e : all) {
    code.push_back(e.hw1);
    code.push_back(e.hw2);
  }
  Engine engine;
  engine.load(code);
  const auto base = base_registers();
  int judged = 0, failures = 0;
  for (size_t k = 0; k < all.size() && failures < 20; ++k) {
    const uint32_t address = kCode + 4 * static_cast<uint32_t>(k);
    const sim::thumb::Insn insn = sim::thumb::decode(address, all[k].hw1, all[k].hw2);
    if (!judged_here(insn)) continue;
    const Outcome ref = engine.run(address, insn.length, base, 0x60000000);
    if (ref.raised) continue;  // a fault: the board stops the core there
    ++judged;
    uint16_t wrote = 0;
    for (int r = 0; r < 15; ++r)
      if (ref.regs[static_cast<size_t>(r)] != base[static_cast<size_t>(r)]) wrote |= static_cast<uint16_t>(1u << r);
    bool ok = (wrote & ~insn.regs) == 0 && (wrote & ~insn.writes) == 0 && (insn.writes & ~insn.regs) == 0;
    for (int v = 0; v < 3 && ok; ++v) {
      // The registers outside the set pass through as they were given.
      const auto given = changed(base, insn.regs, v);
      Outcome expected = ref;
      for (int r = 0; r < 15; ++r)
        if (!(insn.regs & (1u << r))) expected.regs[static_cast<size_t>(r)] = given[static_cast<size_t>(r)];
      ok = engine.run(address, insn.length, given, 0x60000000) == expected;
    }
    if (!ok) {
      ++failures;
      char what[120];
      std::snprintf(what, sizeof what,
                    "encoding %04X%s%.4s: names 0x%04X (writes 0x%04X), wrote 0x%04X or read one outside those",
                    all[k].hw1, insn.length == 4 ? " " : "", insn.length == 4 ? hex4(all[k].hw2).c_str() : "",
                    insn.regs, insn.writes, wrote);
      ADD_FAILURE() << what;
    }
  }
  EXPECT_GT(judged, 40000);  // most of the 16-bit instruction set
}

}  // namespace
