// The core's memory hook: when a block may run without it.  Each block is
// analysed once (thumb_reach.h) and judged when it starts; stretches of
// proven blocks run without the hook, which costs every access the slow way
// through Unicorn (core_m0.h, "Faults").
#include <cstring>
#include <stdexcept>

#include "arch/core_m0.h"
#include "arch/thumb_reach.h"

namespace sim {

// With the memory hook every access goes the slow way through Unicorn and
// calls hook_mem; without it only the blocks that prove() admits may run.
// (Unicorn drops a deleted hook only when the run ends: until then accesses
// still go the slow way, without calling it.)
void CoreM0::set_mem_hook(bool on) {
  if (on && !mem_hook_) {
    if (uc_hook_add(uc_, &mem_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_mem), this, 1,
                    0) != UC_ERR_OK)
      throw std::runtime_error("unicorn: cannot add the memory hook");
    // Code translated without the hook reaches memory without calling it,
    // hook or not: translate again what ran (or is about to) without it.
    if (unchecked_ran_.size() > kUncheckedBlocks) {
      uc_ctl_flush_tlb(uc_);  // (despite its name: all translated code)
    } else {
      if (hook_block_) unchecked_ran_.push_back(hook_block_);
      for (const Block* b : unchecked_ran_)
        uc_ctl_remove_cache(uc_, b->address, static_cast<uint64_t>(b->address) + b->size);
    }
    unchecked_ran_.clear();
    ++unchecked_stretch_;
    // A stretch that did not last long cost more (code translated again)
    // than it saved: wait longer before the next one.
    if (unchecked_) {
      const uint64_t ran = clock_.instructions() - stretch_start_;
      proven_run_needed_ =
          ran < 16 * uint64_t{proven_run_needed_} ? std::min(proven_run_needed_ * 2, kProvenRunMax) : kProvenRun;
    }
  } else if (!on && mem_hook_) {
    uc_hook_del(uc_, mem_hook_);
    mem_hook_ = 0;
    stretch_start_ = clock_.instructions();
  }
  unchecked_ = !on;
  proven_run_ = 0;
  fast_block_ = nullptr;
}

void CoreM0::pin_mem_hook(bool on) {
  hook_pinned_ = on;
  if (check_alignment_) {
    if (on) set_mem_hook(true);  // a stretch without it ends here
    return;
  }
  // Without the alignment check the hook is there only while pinned.  Code
  // translated while it was not calls no memory hook at all: all of it is
  // translated again.
  if (on == (mem_hook_ != 0)) return;
  set_mem_hook(on);
  unchecked_ = false;
  uc_ctl_flush_tlb(uc_);
}

void CoreM0::keep_mem_hook(bool on) {
  hook_kept_ = on;
  if (!on || !check_alignment_) return;
  set_mem_hook(true);
  if (hook_change_ == HookChange::Off) hook_change_ = HookChange::None;  // asked for at the last stop
}

void CoreM0::change_hook(bool on, const Block& b) {
  hook_change_ = on ? HookChange::On : HookChange::Off;
  hook_block_ = &b;
  stop_at(Stop::Hook, b.address);
}

// What prove() will need to know at the start of the block: for each
// access, where it can reach (thumb_reach.h).  An access whose address is
// unknown, or whose alignment depends on more than its starting registers,
// rules the block out.  Accesses at a fixed address are judged now; the
// others when the block starts, from its registers then.  A byte access
// through a register the block itself moves (a pointer walking a buffer)
// needs no alignment: it is left open, unchecked, when it is the only open
// one, so that the rest can be judged once for all passes of a loop.
void CoreM0::plan_proof(Block& b, const std::vector<uint16_t>& halfwords) const {
  const bool in_flash = b.address - kFlashBase < kFlashSize;
  const auto literal = [&](uint32_t a) -> std::optional<uint32_t> {
    if (!in_flash) return std::nullopt;  // a pool in RAM can change under the block
    uint32_t v;
    if (const uint8_t* q = bus_.host_ptr(a, 4); q && CoreBus::in_flash(a)) {
      std::memcpy(&v, q, 4);
      return v;
    }
    return std::nullopt;
  };
  uint16_t written = 0;
  for (const auto& i : b.insns) written |= i.writes;
  std::vector<int> first_access(b.insns.size(), 0);
  for (size_t k = 1; k < b.insns.size(); ++k) first_access[k] = first_access[k - 1] + b.insns[k - 1].accesses;

  b.proof = Block::Proof::Free;
  std::vector<Block::Check> walking;  // byte accesses through moving registers
  for (const thumb::Reach& a : thumb::reach(b.insns, halfwords, literal)) {
    const thumb::Value& v = a.address;
    const int index = first_access[static_cast<size_t>(a.insn)];
    if (!v.known || (a.align > 1 && v.stride != 0 && v.stride < a.align)) {
      b.proof = Block::Proof::Never;
      return;
    }
    Block::Check c;
    c.lo = v.lo;
    c.hi_end = v.hi + a.span - 1;
    c.align = a.align;
    c.store = a.store;
    c.access = static_cast<int16_t>(index);
    int n = 0;
    for (int r = 0; r < 14; ++r)
      if (v.bases & (1u << r)) c.base[n++] = static_cast<int8_t>(r);
    if (v.bases == 0) {  // a fixed address
      if (c.lo % a.align != 0) {
        b.proof = Block::Proof::Never;
        return;
      }
      if (!inside_memory(c.lo, c.hi_end, c.store)) {
        b.fixed_open = c.access;
        ++b.fixed_open_count;
      }
    } else if ((v.bases & written) != 0 && a.align == 1) {
      walking.push_back(c);
    } else {
      b.checks.push_back(c);
    }
  }
  if (b.fixed_open_count + walking.size() <= 1) {
    for (const auto& c : walking) {
      b.fixed_open = c.access;
      ++b.fixed_open_count;
    }
  } else {
    b.checks.insert(b.checks.end(), walking.begin(), walking.end());
  }
  if (b.fixed_open_count > 1) {
    b.proof = Block::Proof::Never;
    return;
  }
  if (b.checks.empty()) return;
  b.proof = Block::Proof::Entry;
  uint16_t bases = 0;
  for (const auto& c : b.checks)
    for (int8_t r : c.base)
      if (r >= 0) bases |= static_cast<uint16_t>(1u << r);
  b.proof_cacheable = (bases & written) == 0;
  for (int r = 0; r < 14; ++r)
    if (bases & (1u << r)) {
      b.check_reg[b.check_reg_count] = static_cast<uint8_t>(r);
      b.check_ids[b.check_reg_count++] = uc_reg_id(r);
    }
}

bool CoreM0::inside_memory(int64_t lo, int64_t hi, bool store) {
  const auto within = [&](uint32_t base, uint32_t size) {
    return lo >= base && hi < static_cast<int64_t>(base) + size;
  };
  return within(kRamBase, kRamSize) || (!store && within(kFlashBase, kFlashSize));
}

// True when the block may run without the memory hook: none of its
// accesses can be unaligned, and all of them but at most one (open_access_
// then names it, else -1) stay inside RAM, or flash for loads, so that an
// access to a peripheral, or a fault, can only be that one.  Judged from the
// registers at the block's start; a self loop whose judged accesses do not
// depend on what it changes is judged on its first pass only.  Without
// `may_read` the registers are not read (it costs some 15 ns): then only a
// block that needs none, or the judged loop again, passes.
bool CoreM0::prove(const Block& b, bool may_read) {
  switch (b.proof) {
    case Block::Proof::Never: return false;
    case Block::Proof::Free: open_access_ = b.fixed_open; return true;
    case Block::Proof::Entry: break;
  }
  if (proof_block_ == &b && last_block_ == &b) {
    open_access_ = proof_open_;
    return true;
  }
  if (!may_read) return false;
  uint32_t value[14];
  void* ptrs[14];
  for (int i = 0; i < b.check_reg_count; ++i) ptrs[i] = &value[i];
  uc_reg_read_batch(uc_, const_cast<int*>(b.check_ids.data()), ptrs, b.check_reg_count);
  uint32_t reg[14] = {};
  for (int i = 0; i < b.check_reg_count; ++i) reg[b.check_reg[static_cast<size_t>(i)]] = value[i];
  int open = b.fixed_open, opens = b.fixed_open_count;
  for (const auto& c : b.checks) {
    int64_t e = 0;
    for (int8_t r : c.base)
      if (r >= 0) e += reg[r];
    const bool fits = ((e + c.lo) & (c.align - 1)) == 0;  // unaligned: the hook must see it fault
    if (fits && !inside_memory(e + c.lo, e + c.hi_end, c.store)) {
      open = c.access;
      ++opens;
    }
    if (!fits || opens > 1) {
      b.failed_stretch = unchecked_stretch_;
      return false;
    }
  }
  open_access_ = open;
  if (b.proof_cacheable) {
    proof_block_ = &b;
    proof_open_ = open;
  }
  return true;
}

}  // namespace sim
