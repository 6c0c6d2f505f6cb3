// The call chains DebugInfo unwinds, held against gdb-multiarch's `bt` at the
// same stop: bridgeterm-sim runs the image under gdb to a breakpoint, the
// test runs the same image on a board of its own to the same place, and
// both name the same frames (inlined ones too), the same PCs, file:line and
// registers.  On unwind_chain, a guest built with -g, and on the firmware
// in its shell's tick, where gdb goes on through the exception frame that
// ends the chain here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_info.h"
#include "base/elf_image.h"
#include "board/board.h"
#include "gdb_session.h"
#include "temp_dir.h"

namespace {

using gdbtest::Session;

std::string image(const std::string& name) { return std::string(TEST_IMAGE_DIR) + "/" + name + ".elf"; }

// One frame as `bt` shows it, and as the board's chain gives it.
struct Frame {
  std::string function;
  std::optional<uint32_t> pc;  // where gdb prints it: caller frames
  std::string file;            // the name's last part; empty without line information
  uint32_t line = 0;
  std::array<uint32_t, 5> regs{};  // SP, r4-r7
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  char pc[16] = "";
  if (f.pc) std::snprintf(pc, sizeof pc, "0x%08x in ", *f.pc);
  os << pc << f.function << " at " << f.file << ":" << f.line << " sp/r4-r7";
  for (uint32_t r : f.regs) os << " " << std::hex << r << std::dec;
  return os;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The frames of gdb's output: `bt` after the line "==bt" (up to "<signal
// handler called>"), then after "==regs" each frame's registers printed
// one by one ("$N = 0x...").
std::vector<Frame> gdb_frames(const std::string& out) {
  std::vector<Frame> frames;
  const std::regex frame(R"(^#\d+\s+(?:0x([0-9a-f]+) in )?(.+?) \(.*\)(?: at (\S+):(\d+))?$)");
  const std::regex value(R"(^\$\d+ = 0x([0-9a-f]+)$)");
  std::istringstream in(out);
  enum { Before, Bt, Handler, Regs } part = Before;
  size_t regs = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (line == "==bt") part = Bt;
    if (line == "==regs") part = Regs;
    if (part == Bt && line.find("<signal handler called>") != std::string::npos) part = Handler;
    if (part == Bt && std::regex_match(line, m, frame)) {
      Frame f;
      if (m[1].matched) f.pc = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
      f.function = m[2];
      if (m[3].matched) f.file = base_name(m[3]), f.line = static_cast<uint32_t>(std::stoul(m[4]));
      frames.push_back(f);
    }
    if (part == Regs && std::regex_match(line, m, value) && regs / 5 < frames.size()) {
      frames[regs / 5].regs[regs % 5] = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
      ++regs;
    }
  }
  return frames;
}

// The chain from the board's registers, one frame for each function and
// inlined instance, as gdb counts them: an inlined instance at the line of
// the code, the function around it at the line of the call.  A frame of
// code without a DWARF function goes unnamed.
std::vector<Frame> board_frames(const sim::DebugInfo& info, sim::Board& board, sim::Unwound::Status* end) {
  std::array<uint32_t, 16> regs;
  for (int r = 0; r < 16; ++r) regs[static_cast<size_t>(r)] = board.reg(r);
  const sim::CallChain chain = info.call_chain(sim::FrameRegisters::innermost(regs),
                                               [&](uint32_t a, size_t n) { return board.debug_read(a, n); });
  *end = chain.end.status;
  std::vector<Frame> frames;
  for (const sim::FrameRegisters& physical : chain.frames) {
    Frame f;
    if (physical.returned_to) f.pc = physical.pc();
    f.regs = {physical.sp(), physical.r[4], physical.r[5], physical.r[6], physical.r[7]};
    const sim::LineEntry* row = info.line_at(physical.code_address());
    f.file = row ? base_name(info.file(row->file)) : "";
    f.line = row ? row->line : 0;
    const std::vector<const sim::DebugFunction*> inlined = info.inline_chain(physical.code_address());
    if (inlined.empty()) {
      // No DWARF function: gdb names it by its symbol, demangled its own way.
      f.function = "";
      frames.push_back(f);
    }
    for (size_t i = 0; i < inlined.size(); ++i) {
      f.function = inlined[i]->name;
      frames.push_back(f);
      // The function around an inlined instance: at the call's line, its
      // PC not printed.
      const uint32_t file = inlined[i]->call_file;
      f.file = file == sim::DebugFunction::kNoFile ? "" : base_name(info.file(file));
      f.line = inlined[i]->call_line;
      f.pc.reset();
    }
  }
  return frames;
}

// gdb's script: to the breakpoint (typing `typed` first, if any), `bt`,
// then SP and r4-r7 in each of `frames` frames.
std::string script(const fwtest::TempDir& dir, const std::string& name, uint32_t stop, const std::string& typed,
                   size_t frames) {
  std::ostringstream s;
  char at[16];
  std::snprintf(at, sizeof at, "0x%08x", stop);
  s << "break *" << at << "\n";
  if (!typed.empty()) s << "echo @@type " << typed << "\\n\n";
  s << "continue\necho ==bt\\n\nbt\necho ==regs\\n\n";
  for (size_t i = 0; i < frames; ++i) s << "frame " << i << "\np/x $sp\np/x $r4\np/x $r5\np/x $r6\np/x $r7\n";
  s << "kill\n";
  const std::string path = dir.file(name + ".gdb");
  std::ofstream(path) << s.str();
  return path;
}

struct Stop {
  const char* name;
  std::string image;
  const char* symbol;  // the breakpoint: its first instruction
  const char* typed;   // on the console before the stop ("" for none)
  sim::Unwound::Status end;
};

class Backtrace : public ::testing::TestWithParam<Stop> {};

TEST_P(Backtrace, AsGdbShowsIt) {
  const Stop& stop = GetParam();
  std::string error;
  sim::DebugInfo info;
  ASSERT_EQ(info.load(stop.image, &error), sim::DebugInfo::Load::Ok) << error;
  sim::ElfImage elf;
  ASSERT_TRUE(elf.load(stop.image, &error)) << error;
  const uint32_t at = elf.symbol(stop.symbol).value_or(sim::ElfSymbol{}).value & ~1u;

  sim::Board board;
  ASSERT_TRUE(board.load_elf(stop.image, &error)) << error;
  if (*stop.typed) {
    ASSERT_EQ(board.run_for(sim::millis(100)), sim::StopReason::TimeReached);
    board.console_send(std::string(stop.typed) + "\r");
  }
  ASSERT_EQ(board.run_to_address(at, sim::seconds(2)), sim::StopReason::Breakpoint);
  sim::Unwound::Status end{};
  const std::vector<Frame> ours = board_frames(info, board, &end);
  EXPECT_EQ(end, stop.end);

  Session session({"--console", "tcp:0"}, "/dev/null", stop.image);
  const fwtest::TempDir dir;
  const std::string out = session.run_gdb(script(dir, stop.name, at, stop.typed, ours.size()));
  std::vector<Frame> theirs = gdb_frames(out);
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (ours[i].function.empty()) theirs[i].function.clear();
  EXPECT_EQ(ours, theirs) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, Backtrace,
    ::testing::Values(Stop{"GuestLeaf", image("unwind_chain"), "leaf", "", sim::Unwound::Status::Outermost},
                      Stop{"GuestMiddle", image("unwind_chain"), "middle", "", sim::Unwound::Status::Outermost},
                      Stop{"FirmwareHelp", gdbtest::kElf, "_Z9show_helpv", "help",
                           sim::Unwound::Status::ExceptionReturn}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
