// The image's debug information (DebugInfo) on unwind_chain, a guest built
// with -g: its functions and the inlined one, and call chains unwound with
// .debug_frame from stops on the board, checked against the code itself
// (each return address follows a BL to the callee) and against the
// registers the guest set before its calls.  Images without debug
// information and corrupt ones are told apart.
#include <gelf.h>
#include <libelf.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arch/thumb.h"
#include "base/debug_info.h"
#include "base/elf_image.h"
#include "board/board.h"
#include "temp_dir.h"

namespace {

using sim::DebugFunction;
using sim::DebugInfo;
using sim::FrameRegisters;
using sim::Unwound;
using Status = sim::Unwound::Status;

std::string image(const std::string& name) { return std::string(TEST_IMAGE_DIR) + "/" + name + ".elf"; }
const std::string kSource = std::string(BRIDGETERM_SOURCE_DIR) + "/tests/guests/images/unwind_chain.c";

// The number of the first line of the guest's source holding `text`.
uint32_t source_line(const std::string& text) {
  std::ifstream in(kSource);
  uint32_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  ADD_FAILURE() << "no \"" << text << "\" in " << kSource;
  return 0;
}

// The instruction of the image at `at`, decoded.
sim::thumb::Insn insn_at(const sim::ElfImage& elf, uint32_t at) {
  auto halfword = [&](uint32_t a) { return static_cast<uint16_t>(elf.word_at(a & ~3u).value_or(0) >> ((a & 2) * 8)); };
  return sim::thumb::decode(at, halfword(at), halfword(at + 2));
}

// The target of the BL at `at`, if it is one.
std::optional<uint32_t> bl_target(const sim::ElfImage& elf, uint32_t at) {
  const sim::thumb::Insn i = insn_at(elf, at);
  if (i.kind != sim::thumb::Kind::Call) return std::nullopt;
  return i.target;
}

class UnwindChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    info_ = new DebugInfo;
    ASSERT_EQ(info_->load(image("unwind_chain"), &error), DebugInfo::Load::Ok) << error;
    elf_ = new sim::ElfImage;
    ASSERT_TRUE(elf_->load(image("unwind_chain"), &error)) << error;
  }
  static void TearDownTestSuite() {
    delete info_;
    delete elf_;
  }
  static uint32_t sym(const char* name) { return elf_->symbol(name).value_or(sim::ElfSymbol{}).value & ~1u; }
  // The function of that name that has its own code.
  static const DebugFunction* function(const std::string& name) {
    for (const DebugFunction& f : info_->functions())
      if (f.name == name && !f.inlined()) return &f;
    return nullptr;
  }
  // The address of the BL in `caller` that calls `callee`.
  static uint32_t call_in(const char* caller, const char* callee) {
    const DebugFunction* f = function(caller);
    for (uint32_t a = f ? f->ranges.front().begin : 0; f && a < f->ranges.front().end; a += 2)
      if (bl_target(*elf_, a) == sym(callee)) return a;
    ADD_FAILURE() << "no call to " << callee << " in " << caller;
    return 0;
  }

  static DebugInfo* info_;
  static sim::ElfImage* elf_;
};
DebugInfo* UnwindChain::info_ = nullptr;
sim::ElfImage* UnwindChain::elf_ = nullptr;

// --- functions and lines -------------------------------------------------------

// Each function's range is its symbol's, its line rows cover it, and its
// first row is the line that opens it; deepest() is an inlined instance
// inside inner at the call's line, and the code of the call belongs to it.
TEST_F(UnwindChain, FunctionsAndTheInlinedInstance) {
  for (const char* name : {"leaf", "inner", "middle", "outer"}) {
    SCOPED_TRACE(name);
    const DebugFunction* f = function(name);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->ranges.size(), 1u);
    EXPECT_EQ(f->ranges[0].begin, sym(name));
    EXPECT_EQ(f->ranges[0].end - f->ranges[0].begin, elf_->symbol(name)->size);
    EXPECT_EQ(f->entry, sym(name));
    EXPECT_EQ(info_->file(f->decl_file), kSource);
    EXPECT_EQ(f->decl_line, source_line(std::string("void ") + name + "("));
    const std::span<const sim::LineEntry> first = info_->lines_at(f->entry);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(info_->file(first.front().file), kSource);
    EXPECT_EQ(first.front().line, f->decl_line);
    uint32_t covered = f->ranges[0].begin;
    for (const sim::LineEntry& l : info_->lines_in(f->ranges[0].begin, f->ranges[0].end)) {
      EXPECT_EQ(l.begin, covered) << std::hex << "a gap or an overlap at 0x" << covered;
      covered = l.end;
    }
    EXPECT_GE(covered, f->ranges[0].end);
  }

  const DebugFunction* inner = function("inner");
  const DebugFunction* deepest = nullptr;
  for (const DebugFunction& f : info_->functions())
    if (f.name == "deepest") deepest = &f;
  ASSERT_NE(deepest, nullptr);
  ASSERT_TRUE(deepest->inlined());
  EXPECT_EQ(&info_->functions()[static_cast<size_t>(deepest->caller)], inner);
  EXPECT_EQ(info_->file(deepest->call_file), kSource);
  EXPECT_EQ(deepest->call_line, source_line("deepest(v + 1);"));
  EXPECT_EQ(deepest->decl_line, source_line("void deepest("));
  for (const sim::CodeRange& r : deepest->ranges) {
    EXPECT_GE(r.begin, inner->ranges[0].begin);
    EXPECT_LE(r.end, inner->ranges[0].end);
  }
  const uint32_t call = call_in("inner", "leaf");
  const std::vector<const DebugFunction*> chain = info_->inline_chain(call);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], deepest);
  EXPECT_EQ(chain[1], inner);
  EXPECT_EQ(info_->line_at(call)->line, source_line("leaf(v * 3);"));
  // reset is assembler without line information: no function, no line.
  EXPECT_EQ(info_->function_at(sym("reset")), nullptr);
  EXPECT_EQ(info_->line_at(sym("reset")), nullptr);
}

// --- call chains from stops on the board -------------------------------------------

struct Stop {
  const char* name;
  const char* function;             // the stop is at its first instruction,
  const char* callee;               // or, if set, at its call to this one
  std::vector<std::string> frames;  // each frame's functions, inlined ones first
};

class UnwindFromStop : public UnwindChain, public ::testing::WithParamInterface<Stop> {};

// Run to the stop, the chain walked to reset: the functions expected; each
// caller's PC just after a BL to its callee; the stack above each callee's;
// reset's r4-r7 as reset set them before its call, recovered through every
// frame's saved registers.
TEST_P(UnwindFromStop, ChainAsTheCodeMadeIt) {
  const Stop& stop = GetParam();
  sim::Board board;
  std::string error;
  ASSERT_TRUE(board.load_elf(image("unwind_chain"), &error)) << error;
  const uint32_t at = stop.callee ? call_in(stop.function, stop.callee) : sym(stop.function);
  ASSERT_EQ(board.run_to_address(at), sim::StopReason::Breakpoint);
  std::array<uint32_t, 16> regs;
  for (int r = 0; r < 16; ++r) regs[static_cast<size_t>(r)] = board.reg(r);
  const sim::CallChain chain =
      info_->call_chain(FrameRegisters::innermost(regs), [&](uint32_t a, size_t n) { return board.debug_read(a, n); });

  EXPECT_EQ(chain.end.status, Status::Outermost);
  std::vector<std::string> names;
  for (const FrameRegisters& f : chain.frames) {
    std::string frame;
    for (const DebugFunction* d : info_->inline_chain(f.code_address())) frame += (frame.empty() ? "" : " ") + d->name;
    if (frame.empty()) frame = elf_->symbol_at(f.code_address()).value_or(sim::SymbolAt{"?"}).name;
    names.push_back(frame);
  }
  EXPECT_EQ(names, stop.frames);
  for (size_t i = 1; i < chain.frames.size(); ++i) {
    const FrameRegisters& callee = chain.frames[i - 1];
    const FrameRegisters& caller = chain.frames[i];
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(caller.returned_to);
    EXPECT_EQ(bl_target(*elf_, caller.pc() - 4), info_->inline_chain(callee.code_address()).back()->entry);
    EXPECT_GE(caller.sp(), callee.sp());
  }
  const FrameRegisters& reset = chain.frames.back();
  for (int r = 4; r <= 7; ++r) {
    EXPECT_TRUE(reset.has(r)) << "r" << r;
    EXPECT_EQ(reset.r[static_cast<size_t>(r)], 0x11111111u * static_cast<uint32_t>(r)) << "r" << r;
  }
  EXPECT_EQ(reset.sp(), 0x20004000u);  // the stack top: reset pushed nothing
}

INSTANTIATE_TEST_SUITE_P(
    Stops, UnwindFromStop,
    ::testing::Values(Stop{"LeafEntry", "leaf", nullptr, {"leaf", "deepest inner", "middle", "outer", "reset"}},
                      Stop{"CallInInlined", "inner", "leaf", {"deepest inner", "middle", "outer", "reset"}},
                      Stop{"FramePointerBody", "middle", "inner", {"middle", "outer", "reset"}},
                      Stop{"MiddleEntry", "middle", nullptr, {"middle", "outer", "reset"}}),
    [](const auto& p) { return std::string(p.param.name); });

// --- one step's ends ---------------------------------------------------------------------

// A frame set up by hand: the PC at a function's first instruction or just
// after its PUSH, LR (known or not), the stack's words.
struct Step {
  const char* name;
  const char* function;
  bool after_push;
  std::optional<uint32_t> lr;        // in the register (not known if unset)
  std::optional<uint32_t> saved_lr;  // in the stack slot the PUSH made (unreadable if unset)
  Status status;
  uint32_t return_address;  // 0: LR's value, whichever
};

class OneStep : public UnwindChain, public ::testing::WithParamInterface<Step> {};

TEST_P(OneStep, EndsOrGoesOn) {
  const Step& step = GetParam();
  constexpr uint32_t kSp = 0x20003F00;
  FrameRegisters frame = FrameRegisters::innermost({});
  frame.r[13] = kSp;
  frame.r[15] = step.function ? sym(step.function) : 0x10001000;  // else the vector table: no code
  if (step.lr)
    frame.r[14] = *step.lr;
  else
    frame.known &= ~(1u << 14);
  uint32_t cfa = kSp;
  std::map<uint32_t, uint32_t> stack;
  if (step.after_push) {
    // PUSH {list, LR}: LR in the highest slot, the CFA above it.
    const uint32_t push =
        static_cast<uint32_t>(elf_->word_at(frame.r[15] & ~3u).value_or(0) >> ((frame.r[15] & 2) * 8)) & 0xFFFF;
    ASSERT_EQ(push & 0xFF00, 0xB500u) << std::hex << "not a PUSH with LR: 0x" << push;
    frame.r[15] += 2;
    cfa = kSp + 4 * static_cast<uint32_t>(std::popcount(push & 0xFF) + 1);
    if (step.saved_lr) stack[cfa - 4] = *step.saved_lr;
  }
  auto read = [&](uint32_t a, size_t n) -> std::optional<std::vector<uint8_t>> {
    auto it = stack.find(a);
    if (n != 4 || it == stack.end()) return std::nullopt;
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &it->second, 4);
    return bytes;
  };

  const Unwound up = info_->unwind(frame, read);
  EXPECT_EQ(up.status, step.status);
  if (step.status == Status::NoFrameInfo || step.status == Status::Unreadable) return;
  EXPECT_EQ(up.cfa, cfa);
  const uint32_t ra = step.return_address ? step.return_address : step.saved_lr.value_or(step.lr.value_or(0));
  if (step.status != Status::Outermost || step.return_address) {
    EXPECT_EQ(up.return_address, ra);
  }
  if (step.status == Status::Caller) {
    EXPECT_EQ(up.caller.pc(), ra & ~1u);
    EXPECT_EQ(up.caller.sp(), cfa);
    EXPECT_TRUE(up.caller.returned_to);
    EXPECT_EQ(up.caller.code_address(), (ra & ~1u) - 1);
  }
}

constexpr uint32_t kThumbReturn = 0x10001041;  // any address in the code, bit 0 set
INSTANTIATE_TEST_SUITE_P(
    Ends, OneStep,
    ::testing::Values(Step{"ThumbReturnInLr", "leaf", false, kThumbReturn, {}, Status::Caller, 0},
                      Step{"ThumbReturnSaved", "inner", true, 0x12345679, kThumbReturn, Status::Caller, 0},
                      Step{"ExcReturnInLr", "leaf", false, 0xFFFFFFF9, {}, Status::ExceptionReturn, 0},
                      Step{"ExcReturnSaved", "inner", true, kThumbReturn, 0xFFFFFFFD, Status::ExceptionReturn, 0},
                      Step{"HandlerModeReturn", "leaf", false, 0xFFFFFFF1, {}, Status::ExceptionReturn, 0},
                      Step{"ResetValueOfLr", "leaf", false, 0xFFFFFFFF, {}, Status::Outermost, 0xFFFFFFFF},
                      Step{"UndefinedByTheFrameInfo", "reset", false, kThumbReturn, {}, Status::Outermost, 0},
                      Step{"LrNotKnown", "leaf", false, {}, {}, Status::Unreadable, 0},
                      Step{"SavedLrUnreadable", "inner", true, kThumbReturn, {}, Status::Unreadable, 0},
                      Step{"NoCode", nullptr, false, kThumbReturn, {}, Status::NoFrameInfo, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// --- images without debug information, and broken ones ----------------------------------

struct Plain {
  const char* name;
  std::string path;
  DebugInfo::Load load;
};

class Images : public ::testing::TestWithParam<Plain> {};

TEST_P(Images, LoadSaysWhatThereIs) {
  DebugInfo info;
  std::string error;
  // A first load, so that a failed one is seen to leave nothing behind.
  ASSERT_EQ(info.load(image("unwind_chain"), &error), DebugInfo::Load::Ok) << error;
  EXPECT_EQ(info.load(GetParam().path, &error), GetParam().load);
  if (GetParam().load == DebugInfo::Load::Ok) return;
  EXPECT_NE(error.find(GetParam().path), std::string::npos) << error;
  EXPECT_TRUE(info.lines().empty());
  EXPECT_TRUE(info.functions().empty());
  EXPECT_EQ(info.function_at(0x10001040), nullptr);
  EXPECT_FALSE(info.has_frame_info());
  EXPECT_EQ(info.unwind(FrameRegisters::innermost({}), nullptr).status, Status::NoFrameInfo);
}

INSTANTIATE_TEST_SUITE_P(Plain, Images,
                         ::testing::Values(Plain{"WithDebugInformation", image("unwind_chain"), DebugInfo::Load::Ok},
                                           Plain{"Stripped", image("unwind_chain-stripped"), DebugInfo::Load::None},
                                           Plain{"AssembledWithoutG", image("fault_chain"), DebugInfo::Load::None},
                                           Plain{"Missing", image("no_such_image"), DebugInfo::Load::Refused},
                                           Plain{"Directory", TEST_IMAGE_DIR, DebugInfo::Load::Refused}),
                         [](const auto& p) { return std::string(p.param.name); });

// A copy of unwind_chain with bytes of one section overwritten, or cut.
struct Corruption {
  const char* name;
  const char* section;  // null: the file cut in half
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<char> corrupted(const Corruption& c) {
  std::ifstream in(image("unwind_chain"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!c.section) {
    bytes.resize(bytes.size() / 2);
    return bytes;
  }
  elf_version(EV_CURRENT);
  Elf* elf = elf_memory(bytes.data(), bytes.size());
  size_t names = 0;
  elf_getshdrstrndx(elf, &names);
  std::optional<size_t> at;
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(elf, scn)) != nullptr;) {
    GElf_Shdr sh;
    gelf_getshdr(scn, &sh);
    if (std::strcmp(elf_strptr(elf, names, sh.sh_name), c.section) == 0) at = sh.sh_offset + c.offset;
  }
  elf_end(elf);
  EXPECT_TRUE(at) << "no section " << c.section;
  for (size_t i = 0; at && i < c.bytes.size(); ++i) bytes[*at + i] = static_cast<char>(c.bytes[i]);
  return bytes;
}

class Corrupt : public ::testing::TestWithParam<Corruption> {};

TEST_P(Corrupt, IsRefused) {
  const fwtest::TempDir dir;
  const std::string path = dir.file(std::string("corrupt_") + GetParam().name + ".elf");
  const std::vector<char> bytes = corrupted(GetParam());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  DebugInfo info;
  std::string error;
  EXPECT_EQ(info.load(path, &error), DebugInfo::Load::Refused);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_TRUE(info.lines().empty());
  EXPECT_TRUE(info.functions().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Damage, Corrupt,
    ::testing::Values(Corruption{"UnitVersion", ".debug_info", 4, {99, 0}},
                      Corruption{"LineProgramLength", ".debug_line", 0, {0xF0, 0xFF, 0xFF, 0x0F}},
                      Corruption{"LineProgramVersion", ".debug_line", 4, {42, 0}},
                      Corruption{"Abbreviations", ".debug_abbrev", 0, {0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}},
                      Corruption{"FrameEntryLength", ".debug_frame", 0, {0xF0, 0xFF, 0xFF, 0x0F}},
                      Corruption{"Truncated", nullptr, 0, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
