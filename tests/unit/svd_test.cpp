// The chip's SVD description: the committed file is what bridgeterm-svd
// writes, xmllint finds it well-formed, every register in it sits where
// the firmware's device header puts it (a block the firmware does not use,
// and so its header lacks, keeps clear of the header's registers), and
// every reset value in it is what the board reads right after a reset.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "svd/svd_writer.h"
#include "temp_dir.h"

// Last: its block macros (PORT0, SysTick, ...) would rename identifiers in
// the headers above.
#include "VEK1302.h"

namespace {

const std::string kCommitted = std::string(BRIDGETERM_SOURCE_DIR) + "/docs/VEK1302.svd";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int run(const std::string& command) {
  const int st = std::system(command.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// --- a small reader for the XML the description is -------------------------------------

struct Node {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;
  std::vector<Node> kids;

  const Node* child(const std::string& n) const {
    for (const Node& k : kids)
      if (k.name == n) return &k;
    return nullptr;
  }
  std::string get(const std::string& n) const {
    const Node* k = child(n);
    return k ? k->text : std::string();
  }
};

class XmlReader {
 public:
  explicit XmlReader(const std::string& s) : s_(s) {}

  Node document() {
    skip_prolog();
    return element();
  }

 private:
  void skip_space() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  void skip_prolog() {
    for (;;) {
      skip_space();
      if (s_.compare(at_, 2, "<?") == 0) {
        at_ = s_.find("?>", at_) + 2;
      } else if (s_.compare(at_, 4, "<!--") == 0) {
        at_ = s_.find("-->", at_) + 3;
      } else {
        return;
      }
    }
  }
  static std::string unescape(std::string t) {
    const std::pair<const char*, char> kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
    for (const auto& [e, c] : kEntities)
      for (size_t p; (p = t.find(e)) != std::string::npos;) t.replace(p, std::strlen(e), 1, c);
    return t;
  }
  Node element() {
    Node n;
    ++at_;  // '<'
    const size_t name_end = s_.find_first_of(" />", at_);
    n.name = s_.substr(at_, name_end - at_);
    at_ = name_end;
    for (;;) {
      skip_space();
      if (s_[at_] == '/') {
        at_ += 2;
        return n;
      }
      if (s_[at_] == '>') break;
      const size_t eq = s_.find('=', at_);
      const std::string key = s_.substr(at_, eq - at_);
      const size_t v0 = eq + 2, v1 = s_.find('"', v0);
      n.attrs[key] = unescape(s_.substr(v0, v1 - v0));
      at_ = v1 + 1;
    }
    ++at_;  // '>'
    for (;;) {
      const size_t lt = s_.find('<', at_);
      n.text += s_.substr(at_, lt - at_);
      at_ = lt;
      if (s_.compare(at_, 2, "</") == 0) {
        at_ = s_.find('>', at_) + 1;
        n.text = unescape(n.text);
        return n;
      }
      if (s_.compare(at_, 4, "<!--") == 0) {
        at_ = s_.find("-->", at_) + 3;
        continue;
      }
      n.kids.push_back(element());
    }
  }

  const std::string& s_;
  size_t at_ = 0;
};

struct SvdField {
  std::string name, access;
  unsigned lsb = 0, msb = 0;
};

// One register (or one element of an array) as the description gives it.
struct SvdReg {
  std::string peripheral, group, name;  // name without "[%s]"
  unsigned count = 1;
  uint32_t address = 0;  // of element 0
  uint32_t reset = 0, reset_mask = 0;
  bool view = false;
  std::vector<SvdField> fields;
};

struct SvdInterrupt {
  std::string peripheral, group, name;
  unsigned value = 0;
};

// An address block at its address.
struct SvdBlock {
  std::string peripheral;
  uint32_t begin = 0, end = 0;
};

struct SvdDevice {
  std::vector<SvdReg> regs;
  std::vector<SvdInterrupt> interrupts;
  std::vector<SvdBlock> blocks;
};

uint32_t number(const std::string& s) { return static_cast<uint32_t>(std::stoul(s, nullptr, 0)); }

std::vector<SvdField> fields_of(const Node& r) {
  std::vector<SvdField> out;
  if (const Node* fs = r.child("fields"))
    for (const Node& f : fs->kids) {
      SvdField x{f.get("name"), f.get("access")};
      const std::string range = f.get("bitRange");  // "[msb:lsb]"
      x.msb = number(range.substr(1, range.find(':') - 1));
      x.lsb = number(range.substr(range.find(':') + 1, range.size() - range.find(':') - 2));
      out.push_back(x);
    }
  return out;
}

// A derived peripheral takes its registers, and its address blocks unless
// it gives its own, from the one it derives from.
SvdDevice device_of(const Node& device) {
  SvdDevice out;
  std::map<std::string, const Node*> by_name;
  for (const Node& p : device.child("peripherals")->kids) {
    by_name[p.get("name")] = &p;
    const Node* like = &p;
    if (auto d = p.attrs.find("derivedFrom"); d != p.attrs.end()) like = by_name.at(d->second);
    const uint32_t base = number(p.get("baseAddress"));
    for (const Node& r : like->child("registers")->kids) {
      SvdReg x;
      x.peripheral = p.get("name");
      x.group = p.get("groupName");
      x.name = r.get("name");
      if (const size_t at = x.name.find("[%s]"); at != std::string::npos) x.name.resize(at);
      if (r.child("dim")) x.count = number(r.get("dim"));
      x.address = base + number(r.get("addressOffset"));
      x.reset = number(r.get("resetValue"));
      x.reset_mask = number(r.get("resetMask"));
      x.view = r.child("alternateRegister") != nullptr;
      x.fields = fields_of(r);
      out.regs.push_back(x);
    }
    const Node* with_blocks = p.child("addressBlock") ? &p : like;
    for (const Node& b : with_blocks->kids)
      if (b.name == "addressBlock") {
        const uint32_t begin = base + number(b.get("offset"));
        out.blocks.push_back({p.get("name"), begin, begin + number(b.get("size"))});
      }
    for (const Node& n : p.kids)
      if (n.name == "interrupt")
        out.interrupts.push_back({p.get("name"), p.get("groupName"), n.get("name"), number(n.get("value"))});
  }
  return out;
}

class Svd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    text_ = new std::string(read_file(kCommitted));
    XmlReader reader(*text_);
    device_ = new SvdDevice(device_of(reader.document()));
    regs_ = &device_->regs;
  }
  static void TearDownTestSuite() {
    delete text_;
    delete device_;
  }
  static std::string* text_;
  static SvdDevice* device_;
  static std::vector<SvdReg>* regs_;
};
std::string* Svd::text_ = nullptr;
SvdDevice* Svd::device_ = nullptr;
std::vector<SvdReg>* Svd::regs_ = nullptr;

// --- the file -------------------------------------------------------------------------------

TEST_F(Svd, CommittedFileIsWhatTheGeneratorWrites) {
  const fwtest::TempDir dir;
  const std::string out = dir.file("VEK1302.svd");
  ASSERT_EQ(run(std::string(BRIDGETERM_SVD_TOOL) + " '" + out + "'"), 0);
  const std::string written = read_file(out);
  EXPECT_EQ(written, sim::svd_description());
  EXPECT_TRUE(written == *text_) << kCommitted << " is out of date: copy build/VEK1302.svd over it";
}

TEST_F(Svd, IsWellFormed) {
  EXPECT_EQ(run("xmllint --noout --nonet '" + kCommitted + "'"), 0);
  ASSERT_GT(regs_->size(), 150u);  // the reader found the registers
}

// --- addresses --------------------------------------------------------------------------------

// The device header's view: each register block's fields, by block and name.
struct HeaderReg {
  const char* block;
  const char* name;
  unsigned count;  // words
  uintptr_t address;
  bool modelled;  // false: a protocol view the board does not have
};

// The block's name is stringified where the block appears first (its macro
// would be expanded on the way into a nested macro).
#define AT(name, block, member, modelled) \
  HeaderReg { name, #member, sizeof(block->member) / 4, reinterpret_cast<uintptr_t>(&block->member), modelled }
#define REG(block, member) AT(#block, block, member, true)
#define PORT_REGS(p)                                                                                             \
  AT(#p, p, OUT, true), AT(#p, p, OMR, true), AT(#p, p, IOCR, true), AT(#p, p, IN, true), AT(#p, p, PHCR, true), \
      AT(#p, p, PDISC, true), AT(#p, p, PPS, true), AT(#p, p, HWSEL, true)
#define USIC_CH_REGS(c)                                                                                             \
  AT(#c, c, CCFG, true), AT(#c, c, KSCFG, true), AT(#c, c, FDR, true), AT(#c, c, BRG, true), AT(#c, c, INPR, true), \
      AT(#c, c, DXCR, true), AT(#c, c, SCTR, true), AT(#c, c, TCSR, true), AT(#c, c, PCR, true),                    \
      AT(#c, c, PCR_ASCMode, true), AT(#c, c, PCR_SSCMode, true), AT(#c, c, PCR_IICMode, false),                    \
      AT(#c, c, PCR_IISMode, false), AT(#c, c, CCR, true), AT(#c, c, CMTR, true), AT(#c, c, PSR, true),             \
      AT(#c, c, PSR_ASCMode, true), AT(#c, c, PSR_SSCMode, true), AT(#c, c, PSR_IICMode, false),                    \
      AT(#c, c, PSR_IISMode, false), AT(#c, c, PSCR, true), AT(#c, c, RBUFSR, true), AT(#c, c, RBUF, true),         \
      AT(#c, c, RBUFD, true), AT(#c, c, RBUF0, true), AT(#c, c, RBUF1, true), AT(#c, c, RBUF01SR, true),            \
      AT(#c, c, FMR, true), AT(#c, c, TBUF, true), AT(#c, c, BYP, true), AT(#c, c, BYPCR, true),                    \
      AT(#c, c, TBCTR, true), AT(#c, c, RBCTR, true), AT(#c, c, TRBPTR, true), AT(#c, c, TRBSR, true),              \
      AT(#c, c, TRBSCR, true), AT(#c, c, OUTR, true), AT(#c, c, OUTDR, true), AT(#c, c, IN, true)
#define SLICE_REGS(s)                                                                                                  \
  AT(#s, s, INS, true), AT(#s, s, CMC, true), AT(#s, s, TCST, true), AT(#s, s, TCSET, true), AT(#s, s, TCCLR, true),   \
      AT(#s, s, TC, true), AT(#s, s, PSL, true), AT(#s, s, DIT, true), AT(#s, s, DITS, true), AT(#s, s, PSC, true),    \
      AT(#s, s, FPC, true), AT(#s, s, FPCS, true), AT(#s, s, PR, true), AT(#s, s, PRS, true), AT(#s, s, CR, true),     \
      AT(#s, s, CRS, true), AT(#s, s, TIMER, true), AT(#s, s, CV, true), AT(#s, s, INTS, true), AT(#s, s, INTE, true), \
      AT(#s, s, SRS, true), AT(#s, s, SWS, true), AT(#s, s, SWR, true), AT(#s, s, ECRD0, true), AT(#s, s, ECRD1, true)

const std::vector<HeaderReg>& header() {
  static const std::vector<HeaderReg> regs = {
      REG(SCU_GENERAL, PASSWD), REG(SCU_CLK, CLKCR),    REG(SCU_CLK, PWRSVCR),  REG(SCU_CLK, CGATSTAT0),
      REG(SCU_CLK, CGATSET0),   REG(SCU_CLK, CGATCLR0), REG(SCU_CLK, OSCCSR),   PORT_REGS(PORT0),
      PORT_REGS(PORT1),         PORT_REGS(PORT2),       REG(USIC0, ID),         USIC_CH_REGS(USIC0_CH0),
      USIC_CH_REGS(USIC0_CH1),  REG(CCU40, GCTRL),      REG(CCU40, GSTAT),      REG(CCU40, GIDLS),
      REG(CCU40, GIDLC),        REG(CCU40, GCSS),       REG(CCU40, GCSC),       REG(CCU40, GCST),
      REG(CCU40, MIDR),         SLICE_REGS(CCU40_CC40), SLICE_REGS(CCU40_CC41), SLICE_REGS(CCU40_CC42),
      SLICE_REGS(CCU40_CC43),   REG(SysTick, CTRL),     REG(SysTick, LOAD),     REG(SysTick, VAL),
      REG(SysTick, CALIB),      REG(NVIC, ISER),        REG(NVIC, ICER),        REG(NVIC, ISPR),
      REG(NVIC, ICPR),          REG(NVIC, IP),          REG(SCB, CPUID),        REG(SCB, ICSR),
      REG(SCB, AIRCR),          REG(SCB, SCR),          REG(SCB, CCR),          REG(SCB, SHP),
      REG(SCB, SHCSR),
  };
  return regs;
}

std::string format_range(const SvdBlock& b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, " [0x%08X, 0x%08X)", b.begin, b.end);
  return buf;
}

const HeaderReg* in_header(const std::string& block, const std::string& name) {
  for (const HeaderReg& h : header())
    if (block == h.block && name == h.name) return &h;
  return nullptr;
}

bool header_declares(const std::string& block) {
  for (const HeaderReg& h : header())
    if (block == h.block) return true;
  return false;
}

// A block that the firmware does not use (so its header does not declare
// it) must keep clear of every register the header declares.
TEST_F(Svd, EveryRegisterSitsWhereTheDeviceHeaderPutsIt) {
  for (const SvdReg& r : *regs_) {
    if (!header_declares(r.peripheral)) {
      for (const HeaderReg& h : header())
        EXPECT_FALSE(h.address < r.address + 4 * r.count && r.address < h.address + 4 * h.count)
            << r.peripheral << "." << r.name << " lies on " << h.block << "." << h.name;
      continue;
    }
    const HeaderReg* h = in_header(r.peripheral, r.name);
    ASSERT_NE(h, nullptr) << r.peripheral << "." << r.name << " is not in the device header";
    EXPECT_EQ(r.address, h->address) << r.peripheral << "." << r.name;
    EXPECT_EQ(r.count, h->count) << r.peripheral << "." << r.name;
  }
}

TEST_F(Svd, EveryRegisterOfTheDeviceHeaderIsDescribed) {
  for (const HeaderReg& h : header()) {
    if (!h.modelled) continue;
    bool found = false;
    for (const SvdReg& r : *regs_) found = found || (r.peripheral == h.block && r.name == h.name);
    EXPECT_TRUE(found) << h.block << "." << h.name << " is not in the description";
  }
}

// No byte of the bus is in two peripherals' address blocks, and every
// register lies in its own peripheral's.
TEST_F(Svd, AddressBlocksDoNotOverlapAndHoldTheirRegisters) {
  const auto& blocks = device_->blocks;
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t j = i + 1; j < blocks.size(); ++j)
      EXPECT_FALSE(blocks[i].begin < blocks[j].end && blocks[j].begin < blocks[i].end)
          << blocks[i].peripheral << format_range(blocks[i]) << " overlaps " << blocks[j].peripheral
          << format_range(blocks[j]);
  for (const SvdReg& r : *regs_)
    for (unsigned k = 0; k < r.count; ++k) {
      const uint32_t a = r.address + 4 * k;
      bool held = false;
      for (const SvdBlock& b : blocks) held = held || (b.peripheral == r.peripheral && a >= b.begin && a + 4 <= b.end);
      EXPECT_TRUE(held) << r.peripheral << "." << r.name << " outside its address blocks";
    }
}

// Every register says what its bits are, within the word, and a bit is in
// one field of a register at most: a debugger shows one meaning for it.
TEST_F(Svd, EveryRegisterHasFieldsThatDoNotOverlap) {
  for (const SvdReg& r : *regs_) {
    const std::string where = r.peripheral + "." + r.name;
    EXPECT_FALSE(r.fields.empty()) << where << " has no fields";
    uint32_t seen = 0;
    for (const SvdField& f : r.fields) {
      ASSERT_LE(f.lsb, f.msb) << where << "." << f.name;
      ASSERT_LT(f.msb, 32u) << where << "." << f.name;
      const uint32_t mask = static_cast<uint32_t>((2ull << f.msb) - (1ull << f.lsb));
      EXPECT_EQ(seen & mask, 0u) << where << "." << f.name << " (" << f.access << ") overlaps another field";
      seen |= mask;
    }
  }
}

// The device interrupts are the device header's: every IRQn_Type value from
// 0 up, by name and number, each described once, by a peripheral of the
// unit it names or (for a unit the board does not model) the interrupt
// controller.
TEST_F(Svd, InterruptsAreTheDeviceHeaders) {
  std::map<std::string, unsigned> in_header;
  std::istringstream lines(read_file(std::string(BRIDGETERM_SOURCE_DIR) + "/firmware/Libraries/CMSIS/VEK1302.h"));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("_IRQn = ");
    if (at == std::string::npos) continue;
    const size_t name = line.find_first_not_of(' ');
    const int value = std::stoi(line.substr(at + 8));
    if (value >= 0) in_header[line.substr(name, at - name)] = static_cast<unsigned>(value);
  }
  ASSERT_GT(in_header.size(), 10u);  // the reader found the enumeration
  EXPECT_EQ(in_header.at("USIC0_3"), static_cast<unsigned>(USIC0_3_IRQn));

  std::map<std::string, unsigned> described;
  for (const SvdInterrupt& n : device_->interrupts) {
    EXPECT_TRUE(described.emplace(n.name, n.value).second) << n.name << " twice";
    EXPECT_TRUE(n.peripheral == "NVIC" || n.name.rfind(n.group + "_", 0) == 0)
        << n.name << " described by " << n.peripheral << " of " << n.group;
  }
  EXPECT_EQ(described, in_header);
}

// --- reset values -------------------------------------------------------------------------------

// Right after a reset, every register (every element of an array) reads its
// reset value.  The serial unit's clock is gated from reset, and a gated
// block reads 0: it is compared after its clock is opened as the firmware
// opens it (its registers do not change with the clock).
TEST_F(Svd, EveryResetValueIsWhatTheBoardReadsAfterAReset) {
  sim::Board board;
  auto word = [&](uint32_t address) -> std::optional<uint32_t> {
    const auto b = board.debug_read(address, 4);
    if (!b) return std::nullopt;
    return (*b)[0] | ((*b)[1] << 8) | ((*b)[2] << 16) | (static_cast<uint32_t>((*b)[3]) << 24);
  };
  auto compare = [&](bool gated_pass) {
    for (const SvdReg& r : *regs_) {
      if ((r.group == "USIC0") != gated_pass) continue;
      for (unsigned i = 0; i < r.count; ++i) {
        const uint32_t a = r.address + 4 * i;
        const auto v = word(a);
        ASSERT_TRUE(v.has_value()) << r.peripheral << "." << r.name;
        EXPECT_EQ(*v & r.reset_mask, r.reset & r.reset_mask)
            << r.peripheral << "." << r.name << (r.count > 1 ? "[" + std::to_string(i) + "]" : "");
      }
    }
  };
  board.reset();
  compare(false);
  EXPECT_EQ(word(0x48000314), 0u);  // USIC0_CH0.TRBSR: 0 while the clock is gated (0x808 once open)
  const std::vector<uint8_t> unlock = {0xC0, 0, 0, 0}, usic0 = {0x08, 0, 0, 0};
  ASSERT_TRUE(board.debug_write(0x40010024, unlock));  // SCU PASSWD
  ASSERT_TRUE(board.debug_write(0x40010310, usic0));   // SCU CGATCLR0: USIC0
  compare(true);
}

}  // namespace
