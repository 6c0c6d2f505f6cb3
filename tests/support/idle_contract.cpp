// The idle-skip contract's check; see idle_contract.h.
#include "idle_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "base/text_format.h"

namespace fwtest {

namespace {

std::string hex(uint32_t v) { return sim::format("0x%08X", v); }

}  // namespace

IdleContract::~IdleContract() {
  for (const std::string& v : violations_) ADD_FAILURE() << "idle-skip contract: " << v;
}

void IdleContract::watch(sim::MmioDevice& model, std::span<const sim::regs::BlockInfo> blocks) {
  Watched w{&model, blocks, {}, {}, {}};
  // Each register is spread into its words: base 0x100, offset 0x20 and count 3 give 0x120, 0x124
  // and 0x128. Entries with view_of set add none.
  for (const sim::regs::BlockInfo& b : blocks)
    for (const sim::regs::RegInfo& r : b.regs)
      if (!r.view_of)
        for (uint32_t i = 0; i < r.count; ++i) w.offsets.push_back(b.base + r.offset + 4 * i);
  std::sort(w.offsets.begin(), w.offsets.end());
  // unique() drops only neighbouring duplicates, hence the sort; a word listed twice would count
  // twice in changes_seen_.
  w.offsets.erase(std::unique(w.offsets.begin(), w.offsets.end()), w.offsets.end());
  watched_.push_back(std::move(w));
  remember();
}

std::string IdleContract::name(const Watched& w, uint32_t offset) const {
  const std::string n = sim::regs::name_at(w.blocks, offset);
  return n.empty() ? std::string(w.model->name()) + "+" + hex(offset) : n;
}

void IdleContract::violation(const std::string& key, std::string what) {
  // insert() reports false for a key already held, so the first message for a register and rule
  // stays.
  if (keys_.insert(key).second) violations_.push_back(std::move(what));
}

IdleContract::Watched* IdleContract::find(const sim::MmioDevice& model) {
  for (Watched& w : watched_)
    if (w.model == &model) return &w;
  return nullptr;
}

void IdleContract::remember() {
  for (Watched& w : watched_) {
    w.values.resize(w.offsets.size());
    w.alone.resize(w.offsets.size());
    for (size_t i = 0; i < w.offsets.size(); ++i) {
      w.values[i] = w.model->peek(w.offsets[i], 4);
      w.alone[i] = w.model->read_changes_alone(w.offsets[i]);
    }
  }
  // Taken after the peeks, so an epoch they moved is already in the baseline.
  epoch_ = ctx_.state_epoch();
}

void IdleContract::look() {
  // Taken before the peeks, so that the check after the loop can tell whether they moved it.
  const uint64_t epoch = ctx_.state_epoch();
  for (Watched& w : watched_) {
    for (size_t i = 0; i < w.offsets.size(); ++i) {
      const uint32_t v = w.model->peek(w.offsets[i], 4);
      const bool alone = w.model->read_changes_alone(w.offsets[i]);
      if (v != w.values[i]) ++changes_seen_;
      // Either look's flag excuses the change, which covers a word that stopped changing alone in
      // between; excused changes are still counted.
      if (v != w.values[i] && epoch == epoch_ && !alone && !w.alone[i])
        violation(name(w, w.offsets[i]) + " untold", name(w, w.offsets[i]) + " changed from " + hex(w.values[i]) +
                                                         " to " + hex(v) +
                                                         " with no state_changed() and no read_changes_alone()");
    }
  }
  if (ctx_.state_epoch() != epoch) violation("peek", "a peek() changed the state epoch");
  remember();
}

void IdleContract::run_until(sim::Time t) {
  remember();
  ctx_.events.run_due(t, [this](sim::Time at) {
    if (at > ctx_.now()) {
      look();  // after the events of the last time point
      // From 100 to an event at 107 this stops at 103; a gap of 1 rounds to no step.
      ctx_.set_now(ctx_.now() + (at - ctx_.now()) / 2);
      look();  // only time has passed
    }
    ctx_.set_now(at);
  });
  // The stretch after the last event has no callback of its own; a `t` not past the clock never
  // turns it back.
  if (t > ctx_.now()) {
    look();
    ctx_.set_now(t);
  }
  look();
}

uint32_t IdleContract::read(sim::MmioDevice& model, uint32_t offset, unsigned size) {
  Watched* w = find(model);
  // A fresh baseline, so that the test's own writes since the last look are not blamed on this
  // read.
  remember();
  const uint64_t epoch = ctx_.state_epoch();
  // The peek and both flags come before the read, which may itself change what they report.
  const uint32_t peeked = model.peek(offset, size);
  const bool pure = model.read_is_pure(offset);
  const bool alone = model.read_changes_alone(offset);
  const uint32_t v = model.read(offset, size);
  // Masked to the word, so a byte read at 0x42 is named after the register at 0x40.
  const std::string n = w ? name(*w, offset & ~3u) : std::string(model.name()) + "+" + hex(offset);
  if (alone && ctx_.state_epoch() == epoch)
    violation(n + " read untold", "a read of " + n + ", which changes alone, left the state epoch as it was");
  if (pure) {
    if (v != peeked)
      violation(n + " pure value", "a pure read of " + n + " gave " + hex(v) + ", its peek " + hex(peeked));
    if (ctx_.state_epoch() != epoch) violation(n + " pure epoch", "a pure read of " + n + " changed the state epoch");
    if (w)
      for (size_t i = 0; i < w->offsets.size(); ++i)
        if (w->model->peek(w->offsets[i], 4) != w->values[i])
          violation(n + " pure effect", "a pure read of " + n + " changed " + name(*w, w->offsets[i]));
  }
  // What the read was allowed to change joins the baseline, or the next look would report it.
  remember();
  return v;
}

std::vector<std::string> IdleContract::take_violations() {
  std::vector<std::string> v;
  v.swap(violations_);
  // With the keys gone, the same register and rule can be recorded again.
  keys_.clear();
  return v;
}

}  // namespace fwtest
