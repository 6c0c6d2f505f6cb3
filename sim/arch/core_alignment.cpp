// The core's alignment gate; see core_alignment.h.
#include "arch/core_alignment.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "arch/core_blocks.h"
#include "arch/thumb_reach.h"

namespace sim {

AlignmentGate::AlignmentGate(uc_engine* uc, bool check, const CycleClock& clock, const CoreBus& bus,
                             const Registers& regs, MemHook hook, void* user)
    : uc_(uc), check_(check), clock_(clock), bus_(bus), regs_(regs), hook_fn_(hook), hook_user_(user) {
  if (check_) set_hook(true);
}

// With the hook every access goes the slow way through Unicorn and calls
// it; without it only the blocks that admit() lets through may run.
// (Unicorn drops a deleted hook only when the run ends: until then accesses
// still go the slow way, without calling it.)
void AlignmentGate::set_hook(bool on) {
  if (on && !hook_) {
    if (uc_hook_add(uc_, &hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_fn_), hook_user_, 1,
                    0) != UC_ERR_OK)
      throw std::runtime_error("unicorn: cannot add the memory hook");
    // Code translated without the hook reaches memory without calling it,
    // hook or not: translate again what ran (or is about to) without it.
    if (ran_unchecked_.size() > kUncheckedBlocks) {
      uc_ctl_flush_tlb(uc_);  // (despite its name: all translated code)
    } else {
      if (asked_at_) ran_unchecked_.push_back(*asked_at_);
      for (const auto& [address, size] : ran_unchecked_)
        uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + size);
    }
    ran_unchecked_.clear();
    ++unchecked_stretch_;
    // A stretch that did not last long cost more (code translated again)
    // than it saved: wait longer before the next one.
    if (unchecked_) {
      const uint64_t ran = clock_.instructions() - stretch_start_;
      proven_run_needed_ =
          ran < 16 * uint64_t{proven_run_needed_} ? std::min(proven_run_needed_ * 2, kProvenRunMax) : kProvenRun;
    }
  } else if (!on && hook_) {
    uc_hook_del(uc_, hook_);
    hook_ = 0;
    stretch_start_ = clock_.instructions();
  }
  unchecked_ = !on;
  proven_run_ = 0;
}

bool AlignmentGate::apply_change(const Block* last) {
  if (change_ == Change::None) return false;
  const bool off = change_ == Change::Off;
  set_hook(!off);
  change_ = Change::None;
  if (!off) return false;
  // Code translated while the hook was there keeps going the slow way:
  // translate the blocks of the loop that earned the change again.
  if (asked_at_)
    uc_ctl_remove_cache(uc_, asked_at_->first, static_cast<uint64_t>(asked_at_->first) + asked_at_->second);
  if (last) uc_ctl_remove_cache(uc_, last->address, static_cast<uint64_t>(last->address) + last->size);
  return true;
}

void AlignmentGate::count_every_access(bool on) {
  count_all_ = on;
  if (check_) {
    if (on) set_hook(true);  // a stretch without it ends here
    return;
  }
  // Without the alignment check the hook is there only while counting.
  // Code translated while it was not calls no memory hook at all: all of it
  // is translated again.
  if (on == (hook_ != 0)) return;
  set_hook(on);
  unchecked_ = false;
  uc_ctl_flush_tlb(uc_);
}

void AlignmentGate::keep_alignment_hook(bool on) {
  kept_ = on;
  if (!on || !check_) return;
  set_hook(true);
  if (change_ == Change::Off) change_ = Change::None;  // asked for at the last stop
}

void AlignmentGate::reset() {
  ran_unchecked_.clear();
  if (check_) set_hook(true);
  proven_run_needed_ = kProvenRun;
}

// What prove() will need to know at the start of the block: for each
// access, where it can reach (thumb_reach.h).  An access whose address is
// unknown, or whose alignment depends on more than its starting registers,
// rules the block out.  Accesses at a fixed address are judged now; the
// others when the block starts, from its registers then.  A byte access
// through a register the block itself moves (a pointer walking a buffer)
// needs no alignment: it is left open, unchecked, when it is the only open
// one, so that the rest can be judged once for all passes of a loop.
void AlignmentGate::plan(Block& b, const std::vector<uint16_t>& halfwords) const {
  BlockProof& p = b.proof;
  const bool in_flash = CoreBus::in_flash(b.address);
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

  p.kind = BlockProof::Kind::Free;
  std::vector<BlockProof::Check> walking;  // byte accesses through moving registers
  for (const thumb::Reach& a : thumb::reach(b.insns, halfwords, literal)) {
    const thumb::Value& v = a.address;
    const int index = first_access[static_cast<size_t>(a.insn)];
    if (!v.known || (a.align > 1 && v.stride != 0 && v.stride < a.align)) {
      p.kind = BlockProof::Kind::Never;
      return;
    }
    BlockProof::Check c;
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
        p.kind = BlockProof::Kind::Never;
        return;
      }
      if (!inside_memory(c.lo, c.hi_end, c.store)) {
        p.fixed_open = c.access;
        ++p.fixed_open_count;
      }
    } else if ((v.bases & written) != 0 && a.align == 1) {
      walking.push_back(c);
    } else {
      p.checks.push_back(c);
    }
  }
  if (p.fixed_open_count + walking.size() <= 1) {
    for (const auto& c : walking) {
      p.fixed_open = c.access;
      ++p.fixed_open_count;
    }
  } else {
    p.checks.insert(p.checks.end(), walking.begin(), walking.end());
  }
  if (p.fixed_open_count > 1) {
    p.kind = BlockProof::Kind::Never;
    return;
  }
  if (p.checks.empty()) return;
  p.kind = BlockProof::Kind::Entry;
  uint16_t bases = 0;
  for (const auto& c : p.checks)
    for (int8_t r : c.base)
      if (r >= 0) bases |= static_cast<uint16_t>(1u << r);
  p.cacheable = (bases & written) == 0;
  for (int r = 0; r < 14; ++r)
    if (bases & (1u << r)) {
      p.check_reg[p.check_reg_count] = static_cast<uint8_t>(r);
      p.check_ids[p.check_reg_count++] = uc_reg_id(r);
    }
}

bool AlignmentGate::inside_memory(int64_t lo, int64_t hi, bool store) {
  const auto within = [&](uint32_t base, uint32_t size) {
    return lo >= base && hi < static_cast<int64_t>(base) + size;
  };
  return within(CoreBus::kRamBase, CoreBus::kRamSize) || (!store && within(CoreBus::kFlashBase, CoreBus::kFlashSize));
}

// True when the block may run without the hook: none of its accesses can
// be unaligned, and all of them but at most one (open_access_ then names
// it, else -1) stay inside RAM, or flash for loads, so that an access to a
// peripheral, or a fault, can only be that one.  Judged from the registers
// at the block's start; a self loop whose judged accesses do not depend on
// what it changes is judged on its first pass only.
bool AlignmentGate::prove(const BlockProof& p, bool again) {
  switch (p.kind) {
    case BlockProof::Kind::Never: return false;
    case BlockProof::Kind::Free: open_access_ = p.fixed_open; return true;
    case BlockProof::Kind::Entry: break;
  }
  if (proof_loop_ == &p && again) {
    open_access_ = proof_open_;
    return true;
  }
  uint32_t value[14];
  regs_.read(p.check_ids.data(), value, p.check_reg_count);
  uint32_t reg[14] = {};
  for (int i = 0; i < p.check_reg_count; ++i) reg[p.check_reg[static_cast<size_t>(i)]] = value[i];
  int open = p.fixed_open, opens = p.fixed_open_count;
  for (const auto& c : p.checks) {
    int64_t e = 0;
    for (int8_t r : c.base)
      if (r >= 0) e += reg[r];
    const bool fits = ((e + c.lo) & (c.align - 1)) == 0;  // unaligned: the hook must see it fault
    if (fits && !inside_memory(e + c.lo, e + c.hi_end, c.store)) {
      open = c.access;
      ++opens;
    }
    if (!fits || opens > 1) {
      p.failed_stretch = unchecked_stretch_;
      return false;
    }
  }
  open_access_ = static_cast<int16_t>(open);
  if (p.cacheable) {
    proof_loop_ = &p;
    proof_open_ = static_cast<int16_t>(open);
  }
  return true;
}

}  // namespace sim
