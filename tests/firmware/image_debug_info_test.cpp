// The firmware image's debug information as DebugInfo reads it, held against
// the image's symbol table and sources: known functions map to the line
// that opens them, the symbol table's functions and the DWARF ones have the
// same ranges, the line table covers the code; and a call chain on the
// running firmware, through a call by function pointer, up to the
// exception frame of the shell's tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "arch/thumb.h"
#include "base/debug_info.h"
#include "base/elf_image.h"
#include "firmware_board.h"

namespace {

using sim::DebugFunction;
using sim::DebugInfo;

const std::string kFirmware = std::string(BRIDGETERM_SOURCE_DIR) + "/firmware/";

class ImageDebugInfo : public fwtest::FirmwareBoard {
 protected:
  static void SetUpTestSuite() {
    FirmwareBoard::SetUpTestSuite();
    std::string error;
    info_ = new DebugInfo;
    ASSERT_EQ(info_->load(image_path(), &error), DebugInfo::Load::Ok) << error;
    ASSERT_TRUE(elf_.load(image_path(), &error)) << error;
  }
  static void TearDownTestSuite() {
    delete info_;
    FirmwareBoard::TearDownTestSuite();
  }
  // The firmware's own sources (not the C library's).
  static bool own(uint32_t file) {
    return file != DebugFunction::kNoFile && info_->file(file).rfind(kFirmware, 0) == 0;
  }
  // Every sized function symbol, by address (aliases side by side).
  static std::multimap<uint32_t, std::pair<std::string, uint32_t>> function_symbols() {
    std::multimap<uint32_t, std::pair<std::string, uint32_t>> out;
    for (const auto& [name, s] : elf_.symbols())
      if (s.function && s.size > 0) out.emplace(s.value & ~1u, std::pair{name, s.size});
    return out;
  }

  static sim::thumb::Insn insn_at(uint32_t at) {
    auto halfword = [](uint32_t a) {
      return static_cast<uint16_t>(elf_.word_at(a & ~3u).value_or(0) >> ((a & 2) * 8));
    };
    return sim::thumb::decode(at, halfword(at), halfword(at + 2));
  }

  static DebugInfo* info_;
  static sim::ElfImage elf_;
};
DebugInfo* ImageDebugInfo::info_ = nullptr;
sim::ElfImage ImageDebugInfo::elf_;

// The number of the first line of a firmware source holding `text`.
uint32_t source_line(const std::string& file, const std::string& text) {
  std::ifstream in(kFirmware + file);
  uint32_t n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  ADD_FAILURE() << "no \"" << text << "\" in " << file;
  return 0;
}

struct Known {
  const char* function;  // as the symbol table shows it
  const char* file;
  const char* opening;  // the text of the line that opens it
};

class KnownFunction : public ImageDebugInfo, public ::testing::WithParamInterface<Known> {};

// The function's address maps to its file and the line of its opening (the
// first of the rows there; the line gdb names may be a later statement
// beginning at the same instruction), and the DWARF function there is it,
// declared on that line.
TEST_P(KnownFunction, MapsToTheLineThatOpensIt) {
  const Known& k = GetParam();
  const uint32_t at = sym(k.function);
  const uint32_t line = source_line(k.file, k.opening);
  const std::span<const sim::LineEntry> rows = info_->lines_at(at);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(info_->file(rows.front().file), kFirmware + k.file);
  EXPECT_EQ(rows.front().line, line);
  EXPECT_TRUE(rows.front().is_stmt);
  EXPECT_EQ(rows.front().begin, at);
  const sim::LineEntry* named = info_->line_at(at);
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(named >= rows.data() && named < rows.data() + rows.size());
  EXPECT_EQ(info_->file(named->file), kFirmware + k.file);
  EXPECT_GE(named->line, line);
  const DebugFunction* f = info_->function_at(at);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, k.function);
  EXPECT_EQ(f->entry, at);
  EXPECT_FALSE(f->inlined());
  EXPECT_EQ(info_->file(f->decl_file), kFirmware + k.file);
  EXPECT_EQ(f->decl_line, line);
}

INSTANTIATE_TEST_SUITE_P(Firmware, KnownFunction,
                         ::testing::Values(Known{"execute_command", "shell.cpp", "void execute_command("},
                                           Known{"uart_print", "shell.cpp", "void uart_print("},
                                           Known{"SysTick_Handler", "shell.cpp", "void SysTick_Handler("},
                                           Known{"main", "main.cpp", "int main("}),
                         [](const auto& p) { return std::string(p.param.function); });

// Both ways: each DWARF function with code of its own has a function symbol
// of its range and name (one of the aliases there); each function symbol of
// the firmware's own sources has a DWARF function of its range, except the
// static invokers of lambdas that the compiler leaves undescribed, which no
// DWARF function overlaps.
TEST_F(ImageDebugInfo, FunctionsAreTheSymbolTables) {
  const auto symbols = function_symbols();
  std::map<uint32_t, const DebugFunction*> by_entry;
  size_t own_functions = 0;
  for (const DebugFunction& f : info_->functions()) {
    if (f.inlined()) continue;
    SCOPED_TRACE(f.name);
    ASSERT_EQ(f.ranges.size(), 1u);
    EXPECT_EQ(f.entry, f.ranges[0].begin);
    by_entry[f.entry] = &f;
    own_functions += own(f.decl_file);
    bool found = false;
    for (auto [it, end] = symbols.equal_range(f.entry); it != end; ++it)
      found |= it->second.second == f.ranges[0].end - f.entry && sim::display_name(it->second.first.c_str()) == f.name;
    EXPECT_TRUE(found) << std::hex << "no symbol of that name at 0x" << f.entry << " of size 0x"
                       << f.ranges[0].end - f.entry;
  }
  EXPECT_GT(own_functions, 50u);  // the firmware's units are all read

  for (const auto& [address, symbol] : symbols) {
    const sim::LineEntry* row = info_->line_at(address);
    if (!row || !own(row->file) || info_->file(row->file).ends_with(".S")) continue;
    SCOPED_TRACE(symbol.first);
    auto it = by_entry.find(address);
    if (it != by_entry.end()) {
      EXPECT_EQ(it->second->ranges[0].end, address + symbol.second);
      continue;
    }
    EXPECT_TRUE(sim::display_name(symbol.first.c_str()).ends_with("::_FUN")) << "no DWARF function";
    for (uint32_t a = address; a < address + symbol.second; a += 2) EXPECT_EQ(info_->function_at(a), nullptr);
  }
}

// Every inlined instance lies inside the function or instance it was
// inlined into, and the innermost function of each of its stretches of
// code is it or one inlined into it.  The compiler spreads an inlined body
// over several stretches of its caller's code: some instances have several
// ranges, all of them kept.
TEST_F(ImageDebugInfo, InlinedInstancesNestInTheirCallers) {
  const auto functions = info_->functions();
  bool spread = false;
  for (const DebugFunction& f : functions) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.ranges.empty());
    for (size_t i = 1; i < f.ranges.size(); ++i) EXPECT_LE(f.ranges[i - 1].end, f.ranges[i].begin);
    if (!f.inlined()) continue;
    spread |= f.ranges.size() > 1;
    EXPECT_NE(f.call_line, 0u);
    const DebugFunction& caller = functions[static_cast<size_t>(f.caller)];
    for (const sim::CodeRange& r : f.ranges) {
      EXPECT_TRUE(std::any_of(caller.ranges.begin(), caller.ranges.end(),
                              [&](const sim::CodeRange& c) { return r.begin >= c.begin && r.end <= c.end; }))
          << std::hex << "0x" << r.begin << " not in " << caller.name;
      const std::vector<const DebugFunction*> chain = info_->inline_chain(r.begin);
      EXPECT_NE(std::find(chain.begin(), chain.end(), &f), chain.end()) << std::hex << "at 0x" << r.begin;
    }
  }
  EXPECT_TRUE(spread);
}

// Every instruction of every function has its line row, the rows are by
// address without overlap, and every file name is absolute and plain,
// those the C library's units give relative to their build directory too.
TEST_F(ImageDebugInfo, LineTableCoversTheCode) {
  for (const DebugFunction& f : info_->functions()) {
    if (f.inlined()) continue;
    SCOPED_TRACE(f.name);
    uint32_t covered = f.ranges[0].begin;
    for (const sim::LineEntry& l : info_->lines_in(f.ranges[0].begin, f.ranges[0].end)) {
      ASSERT_LE(l.begin, covered) << std::hex << "no row for 0x" << covered;
      covered = l.end;
    }
    EXPECT_GE(covered, f.ranges[0].end);
  }
  const auto lines = info_->lines();
  ASSERT_FALSE(lines.empty());
  uint32_t end = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].begin, lines[i].end);
    EXPECT_LE(end, lines[i].begin) << std::hex << "overlap at 0x" << lines[i].begin;
    end = lines[i].end;
    EXPECT_GT(lines[i].line, 0u);
  }
  for (size_t i = 0; i < info_->file_count(); ++i) {
    const std::filesystem::path p(info_->file(static_cast<uint32_t>(i)));
    EXPECT_TRUE(p.is_absolute()) << p;
    EXPECT_EQ(p, p.lexically_normal()) << p;
  }
}

// `help` typed: show_help runs from the command table's lambda, called by
// pointer from execute_command, in the SysTick handler.  The chain from its
// first instruction: each caller's PC after a BL to its callee or a BLX,
// and at the end the exception frame the handler was entered with, whose
// stacked PC is in main's idle loop.
TEST_F(ImageDebugInfo, ChainFromTheShellUpToItsTick) {
  ASSERT_TRUE(boot());
  board().console_send("help\r");
  ASSERT_EQ(board().run_to_address(sym("show_help"), sim::seconds(1)), sim::StopReason::Breakpoint);
  std::array<uint32_t, 16> regs;
  for (int r = 0; r < 16; ++r) regs[static_cast<size_t>(r)] = board().reg(r);
  auto read = [&](uint32_t a, size_t n) { return board().debug_read(a, n); };
  const sim::CallChain chain = info_->call_chain(sim::FrameRegisters::innermost(regs), read);

  std::vector<std::string> names;
  for (const sim::FrameRegisters& f : chain.frames)
    names.push_back(elf_.symbol_at(f.code_address()).value_or(sim::SymbolAt{"?"}).name);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "show_help");
  EXPECT_TRUE(names[1].ends_with("::_FUN")) << names[1];
  EXPECT_EQ(names[2], "execute_command");
  EXPECT_EQ(names[3], "SysTick_Handler");
  // Each caller called its callee: a BL to its start, or a BLX register.
  for (size_t i = 1; i < chain.frames.size(); ++i) {
    const uint32_t pc = chain.frames[i].pc();
    const sim::thumb::Insn bl = insn_at(pc - 4), blx = insn_at(pc - 2);
    const uint32_t callee =
        chain.frames[i - 1].code_address() - elf_.symbol_at(chain.frames[i - 1].code_address())->offset;
    if (bl.length == 4) {
      EXPECT_EQ(bl.kind, sim::thumb::Kind::Call) << names[i];
      EXPECT_EQ(bl.target, callee) << names[i];
    } else {
      EXPECT_EQ(blx.kind, sim::thumb::Kind::IndirectBranch) << names[i];
      EXPECT_TRUE(blx.writes & (1u << 14)) << names[i] << ": not a BLX";
    }
  }
  EXPECT_EQ(chain.end.status, sim::Unwound::Status::ExceptionReturn);
  EXPECT_EQ(chain.end.return_address, 0xFFFFFFF9u);  // Thread mode, main stack
  const auto stacked_pc = board().debug_read(chain.end.cfa + 24, 4);
  ASSERT_TRUE(stacked_pc);
  uint32_t pc = 0;
  std::memcpy(&pc, stacked_pc->data(), 4);
  EXPECT_EQ(elf_.symbol_at(pc).value_or(sim::SymbolAt{}).name, "main");
}

}  // namespace
