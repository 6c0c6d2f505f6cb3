// The core's block counts; see block_counts.h.
#include "arch/block_counts.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace sim {

namespace {

constexpr uint16_t kLr = 1u << 14;

uint64_t code_key(uint32_t address, uint32_t size) { return (static_cast<uint64_t>(address) << 32) | size; }

}  // namespace

// Index 0 of codes_ and frames_ is filled first, so that kNoCode and kRoot name real entries and
// cur_ and cur_code_ always have a target.
BlockCounts::BlockCounts(Keep keep) : counting_(keep != Keep::Edges), stacks_(keep == Keep::Stacks) {
  codes_.emplace_back();  // kNoCode
  frames_.emplace_back();
  cur_ = &count_of(kRoot, kNoCode);
  cur_code_ = &codes_[kNoCode];
}

// --- what was counted ------------------------------------------------------------

void BlockCounts::for_each(const std::function<void(uint32_t, uint32_t, const Count&)>& f) const {
  if (!stacks_) {
    for (size_t c = 0; c < flat_.size(); ++c) f(kRoot, static_cast<uint32_t>(c), flat_[c]);
    return;
  }
  for (const auto& [key, count] : by_frame_) f(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), count);
}

std::vector<BlockCounts::Count> BlockCounts::by_code() const {
  std::vector<Count> sum(codes_.size());
  for_each([&](uint32_t, uint32_t code, const Count& k) { sum[code] += k; });
  return sum;
}

std::vector<std::pair<uint32_t, uint64_t>> BlockCounts::by_instruction(
    const std::function<bool(const Code&)>& keep) const {
  // Blocks may overlap, as when a branch lands inside one, so an instruction's runs are summed by
  // address over the codes; the map also gives the address order.
  std::map<uint32_t, uint64_t> ran;
  const std::vector<Count> sum = by_code();
  for (size_t c = 1; c < sum.size(); ++c)
    if (!keep || keep(codes_[c]))
      for (size_t i = 0; i < codes_[c].insns.size(); ++i)
        if (const uint64_t n = sum[c].ran(i)) ran[codes_[c].insns[i].address] += n;
  return {ran.begin(), ran.end()};
}

uint64_t BlockCounts::cycles() const {
  uint64_t n = 0;
  for_each([&](uint32_t, uint32_t, const Count& k) { n += k.cycles; });
  return n;
}

// The codes must stay, because blocks hold their index in count_slot. cur_ pointed into a
// container just emptied, so it is looked up again, at the root; mark_ and running_ are left
// alone, so the run under way still settles.
void BlockCounts::clear() {
  flat_.clear();
  by_frame_.clear();
  frames_.resize(1);
  frame_index_.clear();
  frame_ = kRoot;
  cur_ = &count_of(kRoot, cur_slot_);
}

void BlockCounts::merge(const BlockCounts& other) {
  if (!counting_) return;
  std::vector<uint32_t> frame(other.frames_.size(), kRoot);
  if (stacks_ && other.stacks_)
    for (uint32_t f = 1; f < other.frames_.size(); ++f) {
      // A frame is made after its parent and has the higher index, so frame[o.parent] is already
      // mapped here.
      const Frame& o = other.frames_[f];
      const uint32_t parent = frame[o.parent];
      frame[f] = frame_of(parent, FrameKey{parent, o.entry, o.return_address, o.exception}, o.kind);
      if (frame[f] != parent) frames_[frame[f]].calls += o.calls;
    }
  std::vector<uint32_t> code(other.codes_.size(), kNoCode);
  for (uint32_t c = 1; c < other.codes_.size(); ++c) code[c] = same_code(other.codes_[c]);
  other.for_each([&](uint32_t f, uint32_t c, const Count& k) { count_of(frame[f], code[c]) += k; });
  cur_ = &count_of(frame_, cur_slot_);  // a new count may have moved it (counts by frame)
}

void BlockCounts::seed(std::span<const SeedFrame> stack) {
  frame_ = kRoot;
  if (stacks_)
    for (const SeedFrame& s : stack)
      frame_ = enter(frame_, FrameKey{frame_, s.entry, s.return_address, s.exception}, s.kind);
  cur_ = &count_of(frame_, cur_slot_);
}

// --- the core's side ---------------------------------------------------------------

void BlockCounts::attach(At at) {
  running_ = false;
  to_frame();
  mark_ = at;
}

void BlockCounts::settle(uint32_t next, At at) {
  if (!counting_) return;
  Count& k = *cur_;
  // The cycles since mark_ go to whatever cur_ points at, open run or not. mark_ then moves to
  // `at`, so settling twice at one point adds nothing more.
  k.cycles += at.cycles - mark_.cycles;
  if (running_) {
    running_ = false;
    const Code& code = *cur_code_;
    const uint64_t ran = at.instructions - mark_.instructions;
    // Cut short: with 5 instructions in the block and the clock's count gone from 100 to 103, ran
    // is 3 and cut[3] grows, which Count::ran() adds for instructions 0 to 2.
    if (ran < code.insns.size()) {
      if (k.cut.size() < code.insns.size()) k.cut.resize(code.insns.size());
      ++k.cut[ran];
    } else {
      ++k.runs;
      if (next != kNowhere) {
        // A block of 6 bytes at 0x100 fell through if next is 0x106; another address means the
        // branch was taken.
        if (code.cond_end) ++(next == code.end() ? k.fell_through : k.taken);
        if (stacks_ && code.call_end) {
          frame_ = enter(frame_, FrameKey{frame_, next, code.end(), 0}, Frame::Kind::Call);
          // Keeps block() from calling follow(): a BL to the instruction right after it would
          // otherwise look like a return from the call just entered.
          called_ = true;
        }
      }
    }
  }
  mark_ = at;
}

void BlockCounts::outside_blocks(At at) {
  if (!counting_) return;
  settle(kNowhere, at);
  to_frame();
}

// The edge map is told before the counting_ test, as counts that keep only edges still feed it.
// Nothing is settled here, so the cycles since the caller's settle() fall to the new frame.
void BlockCounts::exception_entered(int n, uint32_t return_address) {
  if (edges_) edges_->enter_exception(n);
  if (!counting_) return;
  if (stacks_) frame_ = enter(frame_, FrameKey{frame_, 0, return_address, n}, Frame::Kind::Exception);
  to_frame();
}

void BlockCounts::exception_returned(At at) {
  if (edges_) edges_->return_from_exception();
  if (!counting_) return;
  settle(kNowhere, at);
  // Calls the handler has not returned from lie deeper than its frame, so the walk passes over
  // them. If it reaches the root without an exception, frame_ stays.
  if (stacks_) {
    uint32_t f = frame_;
    while (f != kRoot && frames_[f].kind != Frame::Kind::Exception) f = frames_[f].parent;
    if (f != kRoot) frame_ = frames_[f].parent;
  }
  to_frame();
}

void BlockCounts::host_call(uint32_t entry, uint32_t return_address, At at) {
  if (!counting_) return;
  settle(entry, at);
  if (stacks_) frame_ = enter(frame_, FrameKey{frame_, entry, return_address, 0}, Frame::Kind::Call);
  host_return_ = return_address;
  to_frame();
}

void BlockCounts::host_call_ended(At at) {
  if (!counting_) return;
  settle(kNowhere, at);
  if (stacks_) {
    uint32_t f = frame_;
    while (f != kRoot && !(frames_[f].kind == Frame::Kind::Call && frames_[f].return_address == host_return_))
      f = frames_[f].parent;
    if (f != kRoot) frame_ = frames_[f].parent;
  }
  to_frame();
}

void BlockCounts::restart(At before, At after) {
  if (!counting_) return;
  settle(kNowhere, before);
  frame_ = kRoot;
  to_frame();
  // The clock may jump, even backwards: from 5000 to 0 the unsigned difference would wrap, so the
  // next one is taken from `after`.
  mark_ = after;
}

// --- codes, counts and frames --------------------------------------------------------

// The time from now goes to the frame itself, outside any block.
void BlockCounts::to_frame() {
  // Slot, code and count must change together. Code 0 has ret_end false, so the next follow()
  // looks at the innermost call only.
  cur_slot_ = kNoCode;
  cur_code_ = &codes_[kNoCode];
  cur_ = &count_of(frame_, kNoCode);
}

uint32_t BlockCounts::same_code(const Code& other) {
  std::vector<uint32_t>& same_place = code_index_[code_key(other.address, other.size)];
  for (uint32_t c : same_place)
    if (codes_[c].bytes == other.bytes) return c;
  codes_.push_back(other);
  same_place.push_back(static_cast<uint32_t>(codes_.size() - 1));
  return static_cast<uint32_t>(codes_.size() - 1);
}

uint32_t BlockCounts::code_of(const Block& b, const uint8_t* bytes) {
  std::vector<uint32_t>& same_place = code_index_[code_key(b.address, b.size)];
  for (uint32_t c : same_place) {
    const Code& code = codes_[c];
    // With null bytes, only a code that was also made without bytes matches; otherwise the
    // contents must be equal.
    if (bytes ? code.bytes.size() == b.size && std::memcmp(code.bytes.data(), bytes, b.size) == 0 : code.bytes.empty())
      return c;
  }
  Code code;
  code.address = b.address;
  code.size = b.size;
  code.insns = b.insns;
  if (bytes) code.bytes.assign(bytes, bytes + b.size);
  if (!code.insns.empty()) {
    const thumb::Insn& last = code.insns.back();
    code.cond_end = last.kind == thumb::Kind::CondBranch;
    // BLX and BX are both indirect branches: BLX writes LR and is a call, while BX or a POP to pc
    // does not and may be a return.
    code.call_end = last.kind == thumb::Kind::Call || (last.kind == thumb::Kind::IndirectBranch && (last.writes & kLr));
    code.ret_end = last.kind == thumb::Kind::IndirectBranch && !(last.writes & kLr);
  }
  codes_.push_back(std::move(code));
  const uint32_t c = static_cast<uint32_t>(codes_.size() - 1);
  same_place.push_back(c);
  return c;
}

BlockCounts::Count& BlockCounts::count_of(uint32_t frame, uint32_t code) {
  if (!stacks_) {
    if (flat_.size() <= code) flat_.resize(code + 1);  // a deque keeps its elements in place
    return flat_[code];
  }
  return by_frame_[(static_cast<uint64_t>(frame) << 32) | code];
}

uint32_t BlockCounts::enter(uint32_t parent, const FrameKey& key, Frame::Kind kind) {
  const uint32_t f = frame_of(parent, key, kind);
  if (f != parent) ++frames_[f].calls;
  return f;
}

uint32_t BlockCounts::frame_of(uint32_t parent, const FrameKey& key, Frame::Kind kind) {
  // Entries with the same key share a frame: 1000 calls from one site in a loop make one frame
  // with calls at 1000.
  if (auto it = frame_index_.find(key); it != frame_index_.end()) return it->second;
  // The root has depth 0, so the deepest frame has depth 256. enter() and merge() know this case
  // by getting the parent back, and add no call.
  if (frames_[parent].depth >= kMaxDepth) return parent;
  Frame f;
  f.kind = kind;
  f.parent = parent;
  f.entry = key.entry;
  f.return_address = key.return_address;
  f.exception = key.exception;
  f.depth = frames_[parent].depth + 1;
  frames_.push_back(f);
  const uint32_t id = static_cast<uint32_t>(frames_.size() - 1);
  frame_index_.emplace(key, id);
  return id;
}

// The block at `address` starts after `prev`: a return from the innermost
// call, or after a BX or POP, from one further out (up to the exception
// the code runs in).
void BlockCounts::follow(const Code* prev, uint32_t address) {
  const bool deep = prev && prev->ret_end;
  // The walk ends at an exception frame or the root. If B returns to 0x104 and C, called by B, to
  // 0x204, a POP that lands on 0x104 skips C, matches B and leaves frame_ at B's caller.
  for (uint32_t f = frame_; frames_[f].kind == Frame::Kind::Call; f = frames_[f].parent) {
    if (frames_[f].return_address == address) {
      frame_ = frames_[f].parent;
      return;
    }
    if (!deep) return;
  }
}

}  // namespace sim
