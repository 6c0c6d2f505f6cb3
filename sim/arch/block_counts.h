// What the core executes, block by block and exactly: how often each block
// of code ran to its end (and, where a run of it was cut short, how many of
// its instructions ran), which way its conditional branch went each time,
// and every cycle the core counted, given to the block that spent it; with
// call stacks on, all of it by call stack.  Line, function and branch
// coverage, profiles and a fuzzer that follows coverage read it; nothing
// the firmware does depends on it.
//
// A block is one of Unicorn's translated blocks as the core decoded it
// (core_blocks.h): straight-line code that ends at a branch, so that a
// conditional branch always ends one.  Blocks are kept by address, size and
// bytes (a block from other bytes at the same place, flash patched, is
// another), each as a Code, and the executions of a block as a Count.
//
// Exact by construction: the core tells the counts where each block starts,
// with its clock's cycle and instruction counts before the block is
// counted, and the counts give the difference since the last such point to
// the block that was running.  So every cycle the clock counts goes to one
// block: the fall-through credit of a conditional branch, the instructions
// a fault, a breakpoint, a step or an interrupt taken inside a block took
// back, the idle stretches skipped in a waiting loop and the sleep after a
// WFI included.  A run with fewer instructions than its block has was cut
// short after that many.  A conditional branch went the way the next
// instruction shows: the next block's start, or where the core goes on
// when it stops or takes an exception.  The cycles of exception entry and
// return go to the exception (Code 0, no block).  Sum every Count's cycles
// and the clock's count since the counts were attached comes out.
//
// Call stacks: a block that ends in BL or BLX calls the block after it, a
// block that starts at the return address of the innermost call returns
// from it (deeper calls are looked at after a BX or POP that does not
// return to the innermost: a function left by a jump), an exception entry
// starts a frame of its own on the stack it interrupts and its return ends
// it; the board's calls of a firmware function are calls too.  Each frame
// is one call site and callee in its caller's frame; recursion deeper than
// kMaxDepth stays in the deepest frame.  A reset or a snapshot restored
// starts over from the root; seed() puts a stack in place (the call chain
// a debugger unwinds) for counts attached in the middle of a run.
//
// A fuzzer that follows coverage keeps an edge map (edge_map.h) as a view
// of the counts: each block that runs is told to it, and each exception's
// entry and return.  Counts that keep only the edges (Keep::Edges) count
// nothing else, cost the least, and let the core replay what it recorded
// (a replay's blocks make no edges).
//
// Attached to the core (CoreM0::set_block_counts(), between runs) the
// counts are told of every block by each of the block hook's paths;
// without them each path pays one predictable branch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arch/core_blocks.h"
#include "arch/core_bus.h"
#include "arch/edge_map.h"
#include "arch/thumb.h"

namespace sim {

class BlockCounts {
 public:
  // A block of code as the core ran it.
  struct Code {
    uint32_t address = 0, size = 0;
    std::vector<thumb::Insn> insns;
    std::vector<uint8_t> bytes;
    bool cond_end = false;  // ends in a conditional branch
    bool call_end = false;  // ends in BL or BLX
    bool ret_end = false;   // ends in BX or POP {..pc}, MOV or ADD to pc: maybe a return
    uint32_t end() const { return address + size; }
  };
  static constexpr uint32_t kNoCode = 0;  // codes()[0]: cycles spent outside blocks (exception entry and return)

  // The executions of one block in one frame.
  struct Count {
    uint64_t runs = 0;          // to its end
    uint64_t taken = 0;         // ... its conditional branch taken
    uint64_t fell_through = 0;  // ... or not (the two may add up to fewer than runs: see above)
    uint64_t cycles = 0;        // every cycle counted for it, cut runs included
    std::vector<uint64_t> cut;  // cut[k]: runs that stopped after their first k instructions
    // Times the block's instruction i ran.
    uint64_t ran(size_t i) const {
      uint64_t n = runs;
      for (size_t k = i + 1; k < cut.size(); ++k) n += cut[k];
      return n;
    }
    // Another's counts added to these: two counts of the same block.
    Count& operator+=(const Count& k) {
      runs += k.runs;
      taken += k.taken;
      fell_through += k.fell_through;
      cycles += k.cycles;
      if (cut.size() < k.cut.size()) cut.resize(k.cut.size());
      for (size_t i = 0; i < k.cut.size(); ++i) cut[i] += k.cut[i];
      return *this;
    }
  };

  // A frame of a call stack.
  struct Frame {
    enum class Kind : uint8_t { Root, Call, Exception };
    Kind kind = Kind::Root;
    uint32_t parent = 0;
    uint32_t entry = 0;           // Call: the callee's first instruction
    uint32_t return_address = 0;  // where it returns to: past the BL or BLX, the instruction interrupted
    int exception = 0;            // Exception: its number
    uint32_t depth = 0;
    uint64_t calls = 0;  // times it was entered
  };
  static constexpr uint32_t kRoot = 0;
  static constexpr uint32_t kMaxDepth = 256;

  // A frame of a stack to seed(), outermost first.
  struct SeedFrame {
    Frame::Kind kind = Frame::Kind::Call;
    uint32_t entry = 0, return_address = 0;
    int exception = 0;
  };

  // What the counts keep: a fuzzer's edges only; every block's counts; the
  // same by call stack.
  enum class Keep : uint8_t { Edges, Counts, Stacks };
  explicit BlockCounts(Keep keep = Keep::Counts);
  BlockCounts(const BlockCounts&) = delete;
  BlockCounts& operator=(const BlockCounts&) = delete;

  // --- what was counted --------------------------------------------------
  bool counting() const { return counting_; }
  bool stacks() const { return stacks_; }
  // The edge map told of each block and exception from now on (nullptr:
  // none); the map is the caller's.
  void set_edge_map(EdgeMap* map) { edges_ = map; }
  EdgeMap* edge_map() const { return edges_; }
  const std::deque<Code>& codes() const { return codes_; }
  const std::vector<Frame>& frames() const { return frames_; }
  // Every Count, with its frame and code (by index), in no order.
  void for_each(const std::function<void(uint32_t frame, uint32_t code, const Count&)>& f) const;
  // Every code's Counts summed over the frames, by code index.
  std::vector<Count> by_code() const;
  // The times each instruction ran, by its address, in address order; of
  // the codes `keep` keeps, when given.
  std::vector<std::pair<uint32_t, uint64_t>> by_instruction(
      const std::function<bool(const Code&)>& keep = nullptr) const;
  uint64_t cycles() const;  // all counted: the clock's count since attached
  // Forgets every count and frame (the codes stay); the block running stays
  // the one that goes on.
  void clear();
  // A stack in place of the one now (the block running is settled).
  void seed(std::span<const SeedFrame> stack);
  // Adds what `other` counted (attached while these were not): its codes'
  // counts to the same codes', by call stack where both keep stacks, else
  // at the root; its edges are its edge map's.
  void merge(const BlockCounts& other);

  // --- the core's side ---------------------------------------------------
  // The clock's counts where the core stands.
  struct At {
    uint64_t cycles = 0, instructions = 0;
  };
  // Attached at `at` (the counts of the core's clock).
  void attach(At at);
  // Block `b` starts, the clock at `at` before it is counted.
  void block(const Block& b, const CoreBus& bus, At at) {
    if (edges_) edges_->block(b.address);
    if (!counting_) return;
    const Code* prev = cur_code_;
    called_ = false;
    settle(b.address, at);
    if (stacks_ && !called_) follow(prev, b.address);
    if (b.count_slot == kNoSlot) b.count_slot = code_of(b, bus.host_ptr(b.address, b.size));
    cur_slot_ = b.count_slot;
    cur_code_ = &codes_[cur_slot_];
    cur_ = &count_of(frame_, cur_slot_);
    running_ = true;
  }
  // The block that ran last, `b`, a loop, runs again straight after its own
  // end (its branch taken back to its start), the clock at `at`.
  void again(const Block& b, At at) {
    if (edges_) edges_->block(b.address);
    if (!counting_) return;
    Count& k = *cur_;
    k.cycles += at.cycles - mark_.cycles;
    ++k.runs;
    if (cur_code_->cond_end) ++k.taken;
    mark_ = at;
  }
  // The core stands between blocks and goes on at `next` (a run ended, an
  // exception is about to be entered with this return address), or
  // kNowhere when that is not known: the block that ran is settled, and
  // the time from now to the next block goes to it.
  static constexpr uint32_t kNowhere = 0xFFFFFFFF;
  void settle(uint32_t next, At at);
  // The same, and the time from now goes to the frame itself (Code 0): an
  // exception return is made.
  void outside_blocks(At at);
  // Exception n entered, after settle() at its return address: its entry's
  // cycles go to it.
  void exception_entered(int n, uint32_t return_address);
  // The exception returned (after outside_blocks() before the return): the
  // return's cycles go to it, and its frame ends.
  void exception_returned(At at);
  // The board calls a firmware function at `entry`, to return to
  // `return_address`; the call is over.
  void host_call(uint32_t entry, uint32_t return_address, At at);
  void host_call_ended(At at);
  // The core's clock goes elsewhere (a reset, a snapshot restored): what
  // ran is settled at `before`, and counting goes on from `after` at the root.
  void restart(At before, At after);

  static constexpr uint32_t kNoSlot = Block::kNoCountSlot;

 private:
  struct FrameKey {
    uint32_t parent, entry, return_address;
    int exception;
    bool operator==(const FrameKey&) const = default;
  };
  struct FrameKeyHash {
    size_t operator()(const FrameKey& k) const {
      return (static_cast<size_t>(k.parent) * 0x9E3779B97F4A7C15ull) ^ (static_cast<size_t>(k.entry) << 20) ^
             k.return_address ^ static_cast<size_t>(k.exception);
    }
  };

  void to_frame();
  uint32_t code_of(const Block& b, const uint8_t* bytes);
  Count& count_of(uint32_t frame, uint32_t code);
  // The frame of `key` under `parent` (made on first use), entered once more.
  uint32_t enter(uint32_t parent, const FrameKey& key, Frame::Kind kind);
  // The same without the entry: the frame of `key`, made when there is none.
  uint32_t frame_of(uint32_t parent, const FrameKey& key, Frame::Kind kind);
  // The code of these counts for `code` of others'.
  uint32_t same_code(const Code& code);
  void follow(const Code* prev, uint32_t address);

  bool counting_, stacks_;
  EdgeMap* edges_ = nullptr;
  std::deque<Code> codes_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> code_index_;  // (address, size) -> codes of other bytes
  std::deque<Count> flat_;                                          // without stacks: by code
  std::unordered_map<uint64_t, Count> by_frame_;                    // with stacks: by (frame, code)
  std::vector<Frame> frames_;
  std::unordered_map<FrameKey, uint32_t, FrameKeyHash> frame_index_;

  // The block running (or that ran last): its count and code, and the
  // clock's counts when it was last settled.
  Count* cur_ = nullptr;
  const Code* cur_code_ = nullptr;
  uint32_t cur_slot_ = kNoCode;
  bool running_ = false;  // its run is not settled yet
  bool called_ = false;   // settle() went into a call
  At mark_;
  uint32_t frame_ = kRoot;
  uint32_t host_return_ = 0;  // of the board's call under way
};

}  // namespace sim
