// The Thumb decoder's assembler text, which the fault report shows for the
// faulting instruction, held against GNU objdump: every instruction of the
// firmware image (and of the guest with the most kinds of instruction) reads
// as objdump prints it, but for objdump's comments and the symbol it names
// beside a branch target.  The encodings the images lack have a table.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "arch/thumb.h"

namespace {

struct Listed {
  uint32_t address = 0;
  uint16_t hw1 = 0, hw2 = 0;
  std::string text;  // normalised
};

// objdump's "\tldr\tr2, [pc, #52]\t@ (10001050 <Reset_Handler+0x38>)" as
// "ldr r2, [pc, #52]", "bl\t10001bca <main>" as "bl 0x10001bca".
std::string normalised(std::string t) {
  if (const size_t at = t.find("\t@"); at != std::string::npos) t.resize(at);
  for (char& c : t)
    if (c == '\t') c = ' ';
  static const std::regex kTarget(R"(\b([0-9a-f]{8}) <[^>]*>)");
  t = std::regex_replace(t, kTarget, "0x$1");
  static const std::regex kBare(R"(^(b[a-z]*(\.n)?|bl) ([0-9a-f]+)$)");
  t = std::regex_replace(t, kBare, "$1 0x$3");
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::vector<Listed> objdump(const std::string& elf) {
  std::vector<Listed> out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("arm-none-eabi-objdump -d '" + elf + "'").c_str(), "r"), pclose);
  if (!p) return out;
  static const std::regex kLine(R"(^ *([0-9a-f]+):\t([0-9a-f]{4}) (?:([0-9a-f]{4}) )? *\t(.*)$)");
  char buf[512];
  while (std::fgets(buf, sizeof buf, p.get())) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) continue;
    const std::string text = m[4];
    if (text.rfind(".word", 0) == 0 || text.rfind(".short", 0) == 0) continue;  // literal pools
    Listed l;
    l.address = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
    l.hw1 = static_cast<uint16_t>(std::stoul(m[2], nullptr, 16));
    if (m[3].matched) l.hw2 = static_cast<uint16_t>(std::stoul(m[3], nullptr, 16));
    l.text = normalised(text);
    out.push_back(l);
  }
  return out;
}

class ImageDisassembly : public ::testing::TestWithParam<const char*> {};

TEST_P(ImageDisassembly, EveryInstructionReadsAsObjdumpPrintsIt) {
  const std::vector<Listed> listing = objdump(GetParam());
  ASSERT_GT(listing.size(), 100u) << "objdump listed nothing for " << GetParam();
  size_t differ = 0;
  for (const Listed& l : listing) {
    const std::string ours = sim::thumb::disassemble(l.address, l.hw1, l.hw2);
    if (ours == l.text) continue;
    if (++differ <= 20) ADD_FAILURE() << std::hex << l.address << ": " << ours << " (objdump: " << l.text << ")";
  }
  EXPECT_EQ(differ, 0u) << "of " << listing.size();
}

INSTANTIATE_TEST_SUITE_P(Images, ImageDisassembly,
                         ::testing::Values(BRIDGETERM_ELF, TEST_IMAGE_DIR "/diff/board/thumb.elf"),
                         [](const auto& p) { return p.index == 0 ? std::string("Firmware") : std::string("Guest"); });

struct Encoding {
  uint16_t hw1, hw2;
  const char* text;
};

// Encodings neither image holds, with the text objdump gives them.
const Encoding kEncodings[] = {
    {0xB672, 0, "cpsid i"},
    {0xB662, 0, "cpsie i"},
    {0xF380, 0x8810, "msr PRIMASK, r0"},
    {0xF3EF, 0x8108, "mrs r1, MSP"},
    {0xF3BF, 0x8F4F, "dsb sy"},
    {0xF3BF, 0x8F6F, "isb sy"},
    {0xDE00, 0, "udf #0"},
    {0xF7F0, 0xA000, "udf.w #0"},
    {0xDF05, 0, "svc 5"},
    {0xBE01, 0, "bkpt 0x0001"},
    {0xBF30, 0, "wfi"},
    {0xBF20, 0, "wfe"},
    {0x0D0A, 0, "lsrs r2, r1, #20"},
    {0x1011, 0, "asrs r1, r2, #32"},
    {0x5650, 0, "ldrsb r0, [r2, r1]"},
    {0xBA51, 0, "rev16 r1, r2"},
    {0xC803, 0, "ldmia r0, {r0, r1}"},
    {0xC106, 0, "stmia r1!, {r1, r2}"},
    {0xA002, 0, "add r0, pc, #8"},
    {0x4770, 0, "bx lr"},
    {0xB500, 0, "push {lr}"},
    {0xBD00, 0, "pop {pc}"},
    {0xB100, 0, "undefined"},  // CBZ: not on this core
    {0xBF08, 0, "undefined"},  // IT
    {0xE800, 0x0000, "undefined"},
};

TEST(ThumbText, EncodingsTheImagesLack) {
  for (const Encoding& e : kEncodings)
    EXPECT_EQ(sim::thumb::disassemble(0x10002000, e.hw1, e.hw2), e.text) << std::hex << e.hw1 << " " << e.hw2;
}

}  // namespace
