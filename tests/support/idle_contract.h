// A check of the idle-skip contract that every model keeps (base/device.h):
// for models running on a bare Context, it looks at every register word
// of the models it watches whenever time moves on, as the core's idle
// watch could, and records each change the core would have missed.
//
//   IdleContract contract(ctx);
//   contract.watch(usic, usic::kBlocks);
//   contract.run_until(millis(2));      // the events, looked at between them
//   contract.read(usic, kCh1 + usic::PSR, 4);
//
// Where it looks: after the events of each time point have run, halfway to
// the next one (where only time has passed) and at the end of the run.
// What it records (rules 1 to 4 of the contract):
//   - a word whose value changed while the state epoch stayed, unless the
//     model says it changes alone (read_changes_alone()) then or before;
//   - a read() of a word that changes alone that leaves the epoch as it was;
//   - a read() where read_is_pure() holds that gives another value than
//     peek() did, or changes the epoch or another word;
//   - a pass of peeks that moved the epoch.
// The test's own writes and outside drives between runs are not looked at:
// every run starts from what the registers hold then.  Whatever is still
// recorded when the contract goes is a test failure.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/device.h"
#include "base/regs.h"

namespace fwtest {

class IdleContract {
 public:
  explicit IdleContract(sim::Context& ctx) : ctx_(ctx) {}
  ~IdleContract();
  IdleContract(const IdleContract&) = delete;
  IdleContract& operator=(const IdleContract&) = delete;

  // Watches every register word of the model's blocks (at offsets from the
  // model's base, as its own register table gives them).
  void watch(sim::MmioDevice& model, std::span<const sim::regs::BlockInfo> blocks);

  // Runs the events due up to `t`, as the board runs them, and looks.
  void run_until(sim::Time t);
  // A read of the model's register as the core makes it, checked.
  uint32_t read(sim::MmioDevice& model, uint32_t offset, unsigned size = 4);

  // What was found so far, one line for each register and rule broken
  // ("USIC0_CH1.PSR changed from ..."); taking them clears them.
  std::vector<std::string> take_violations();
  // How many changes of a word it has seen between two looks, allowed or
  // not: a test's proof that its program made the models do something.
  uint64_t changes_seen() const { return changes_seen_; }

 private:
  struct Watched {
    sim::MmioDevice* model;
    std::span<const sim::regs::BlockInfo> blocks;
    std::vector<uint32_t> offsets;  // every register word
    std::vector<uint32_t> values;   // at the last look
    std::vector<bool> alone;        // read_changes_alone() at the last look
  };

  void look();  // compares with the last look, then remembers this one
  void remember();
  Watched* find(const sim::MmioDevice& model);
  std::string name(const Watched& w, uint32_t offset) const;
  void violation(const std::string& key, std::string what);  // once per key

  sim::Context& ctx_;
  std::vector<Watched> watched_;
  uint64_t epoch_ = 0;  // at the last look
  uint64_t changes_seen_ = 0;
  std::vector<std::string> violations_;
  std::set<std::string> keys_;
};

}  // namespace fwtest
