// The fault report's call chain held against gdb-multiarch's `bt` at the
// same fault: the test runs the image on a board of its own into the fault
// and reads the chain from the report; bridgeterm-sim runs the same image
// under gdb, which stops at the faulting instruction (the server holds a
// fault for the debugger), and prints `bt`.  Both name the same frames, in
// order, with the same return addresses and file:line, through the
// exception frame of the tick (gdb's "<signal handler called>").  The
// cases are the two where guessing from the stack went wrong: the firmware
// with an undefined instruction in show_revision (stale return addresses
// of earlier commands lie on the stack) and a stack overflow.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "gdb_session.h"
#include "temp_dir.h"

namespace {

using gdbtest::Session;

std::string image(const std::string& name) { return std::string(TEST_IMAGE_DIR) + "/" + name + ".elf"; }
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct Frame {
  std::string function;
  std::optional<uint32_t> pc;  // a caller's return address (gdb prints it for callers only)
  std::string file;            // the name's last part
  uint32_t line = 0;
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  if (f.pc) os << "0x" << std::hex << *f.pc << std::dec << " in ";
  return os << f.function << " at " << f.file << ":" << f.line;
}

std::string dump(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "\n" + l;
  return s;
}

// The last part of a qualified name, as gdb's `bt` names a lambda's
// function or an inlined operator: "_FUN", "operator()".
std::string unqualified(const std::string& name) {
  int depth = 0;
  size_t last = 0;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '(' || name[i] == '{' || name[i] == '<') ++depth;
    if (name[i] == ')' || name[i] == '}' || name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') last = i + 2;
  }
  return name.substr(last);
}

// The report's chain: "#N 0xPC <sym+off>[ in f (inlined)][ at file:line]",
// a run "#a to #b: the same as #c" repeated.  A caller's PC, and the frame
// after an exception frame, are what gdb prints; the innermost's is not.
std::vector<Frame> report_frames(const std::vector<std::string>& lines) {
  const std::regex frame(
      R"(^    #(\d+) 0x([0-9A-F]{8})(?: <([^>]+?)(?:\+\d+)?>)?(?: in (.+) \(inlined\))?(?: at (\S+):(\d+))?(.*)$)");
  const std::regex run(R"(^    #(\d+) to #(\d+): the same as #(\d+) .*$)");
  std::vector<Frame> out;
  bool inlined_before = false;
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, run)) {
      const Frame same = out.at(std::stoul(m[3]));
      for (size_t n = std::stoul(m[1]); n <= std::stoul(m[2]); ++n) out.push_back(same);
      continue;
    }
    if (!std::regex_match(l, m, frame)) continue;
    Frame f;
    f.function = unqualified(m[4].matched ? m[4].str() : m[3].str());
    // Compared for callers only: gdb prints the PC of the innermost frame and
    // of the one an exception came at only when it is not at a line's start,
    // and never for the function around an inlined instance.
    const bool exception = m[7].str().find("(exception taken)") != std::string::npos;
    if (!out.empty() && !inlined_before && !exception) f.pc = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
    if (m[5].matched) f.file = base_name(m[5]), f.line = static_cast<uint32_t>(std::stoul(m[6]));
    inlined_before = m[4].matched;
    out.push_back(f);
    if (f.function == "main") break;  // where gdb's bt stops
  }
  return out;
}

// gdb's `bt` after the line "==bt": every frame but the signal handler's.
std::vector<Frame> gdb_frames(const std::string& out) {
  const std::regex frame(R"(^#\d+\s+(?:0x([0-9a-f]+) in )?(.+?) \(.*\)(?: at (\S+):(\d+))?$)");
  std::vector<Frame> frames;
  std::istringstream in(out);
  bool bt = false, after_handler = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "==bt") bt = true;
    std::smatch m;
    if (bt && line.find("<signal handler called>") != std::string::npos) after_handler = true;
    if (!bt || !std::regex_match(line, m, frame) || line.find("<signal handler called>") != std::string::npos) continue;
    Frame f;
    if (m[1].matched && !frames.empty() && !after_handler) f.pc = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    after_handler = false;
    f.function = unqualified(m[2]);
    if (m[3].matched) f.file = base_name(m[3]), f.line = static_cast<uint32_t>(std::stoul(m[4]));
    frames.push_back(f);
  }
  return frames;
}

struct Case {
  const char* name;
  std::string image;
  const char* patched;  // a function whose instruction at +patch_offset becomes udf #5, or nullptr
  uint32_t patch_offset;
  const char* typed;  // on the console once the firmware runs ("" for none)
};

class FaultChain : public ::testing::TestWithParam<Case> {};

TEST_P(FaultChain, AsGdbShowsIt) {
  const Case& c = GetParam();
  sim::Board board;
  std::string error;
  ASSERT_TRUE(board.load_elf(c.image, &error)) << error;
  std::optional<uint32_t> patch;
  if (c.patched) {
    patch = board.symbol(c.patched);
    ASSERT_TRUE(patch) << c.patched;
    *patch += c.patch_offset;
  }
  if (*c.typed) {
    ASSERT_EQ(board.run_for(sim::millis(200)), sim::StopReason::TimeReached);
  }
  if (patch) {
    ASSERT_TRUE(board.debug_write(*patch, std::vector<uint8_t>{0x05, 0xDE}));
  }
  if (*c.typed) board.console_send(std::string(c.typed) + "\r");
  ASSERT_EQ(board.run_for(sim::seconds(1)), sim::StopReason::Fault);
  const std::vector<std::string>& lines = board.fault_reports().at(0).lines;
  ASSERT_NE(std::find(lines.begin(), lines.end(), "  call chain (unwound with the image's debug information):"),
            lines.end())
      << dump(lines);
  const std::vector<Frame> ours = report_frames(lines);

  const fwtest::TempDir dir;
  std::ostringstream s;
  if (patch) s << "set {unsigned short}" << *patch << " = 0xde05\n";
  if (*c.typed) s << "echo @@type " << c.typed << "\\n\n";
  s << "continue\necho ==bt\\n\nbt\nkill\n";
  const std::string script = dir.file(std::string(c.name) + ".gdb");
  std::ofstream(script) << s.str();
  Session session({"--console", "tcp:0"}, "/dev/null", c.image);
  // The patch is a plain write: gdb refuses those to what the server's map
  // calls flash (a probe's user would load a patched image instead).
  if (patch) session.before_connect({"set remote memory-map-packet off"});
  const std::string out = session.run_gdb(script);
  ASSERT_NE(out.find("SIGSEGV"), std::string::npos) << out;
  EXPECT_EQ(ours, gdb_frames(out)) << dump(lines) << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultChain,
                         ::testing::Values(Case{"StaleReturnAddresses", gdbtest::kElf, "show_revision", 6, "rev"},
                                           Case{"StackOverflow", image("stack_overflow"), nullptr, 0, ""}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
