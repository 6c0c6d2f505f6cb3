// The GDB server's handlers and connection, fed packets as bytes (no
// socket) against the board running the firmware image: what the server
// answers, and what the board does meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "arch/block_counts.h"
#include "arch/core_m0.h"
#include "board/memory_map.h"
#include "firmware_board.h"
#include "gdb/gdb_connection.h"
#include "gdb/gdb_packet.h"
#include "sim_program.h"
#include "temp_dir.h"

namespace {

using app::gdb::Connection;
using app::gdb::frame;
using app::gdb::Stub;
using app::gdb::Target;

constexpr uint32_t kVectors = 0x10001000;
constexpr uint32_t kSystCsr = 0xE000E010;
constexpr uint32_t kCountflag = 1u << 16;
constexpr uint32_t kPort0Out = 0x40040000;

std::string hex(std::string_view s) { return app::gdb::to_hex(s); }
std::string le(uint32_t v) { return app::gdb::le_hex32(v); }
uint32_t from_le(std::string_view s) { return app::gdb::from_le_hex32(s).value_or(0xBAD0BAD0); }
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// The session around the board: typing waits here until the run hands it
// to the console line, one key per 15 ms as a person types.
// At most `room` keys wait; stderr lines are kept.
struct TestHost : app::gdb::Host {
  explicit TestHost(sim::Board& b) : board(b) {}
  std::optional<size_t> type(std::string_view bytes) override {
    const size_t n = std::min(bytes.size(), room);
    typed += bytes.substr(0, n);
    room -= n;
    return n;
  }
  void note(const std::string& text) override { notes += text + "\n"; }
  std::string stats() override { return "the session's figures\n"; }
  void reset_board() override { board.reset(); }
  sim::StopReason run_now(const std::function<sim::StopReason(sim::Board&)>& run) override { return run(board); }

  sim::Board& board;
  std::string typed;
  size_t room = 1 << 16;
  std::string notes;
};

class GdbStub : public fwtest::FirmwareBoard {
 protected:
  void SetUp() override {
    FirmwareBoard::SetUp();
    connect({});
  }
  // The controlling debugger's connection, its target offering `limits`.
  void connect(app::gdb::PointLimits limits) {
    conn_.reset();
    stub_.reset();
    target_ = std::make_unique<Target>(board(), limits);
    stub_ = std::make_unique<Stub>(*target_, host_);
    conn_ = std::make_unique<Connection>(*stub_, *target_);
    target_->attach();
  }
  void TearDown() override { target_->detach(); }

  // The payloads in bytes the server sent (acknowledgements left out).
  static std::vector<std::string> payloads(const std::string& bytes) {
    app::gdb::PacketReader r;
    std::vector<app::gdb::Input> in;
    r.feed(bytes, in);
    std::vector<std::string> out;
    for (auto& i : in)
      if (i.kind == app::gdb::Input::Kind::Packet) out.push_back(i.payload);
    return out;
  }
  std::vector<std::string> send(std::string_view payload) { return payloads(conn_->receive(frame(payload))); }
  // The one answer to a packet.
  std::string ask(std::string_view payload) {
    const auto a = send(payload);
    EXPECT_EQ(a.size(), 1u) << "to " << payload;
    return a.empty() ? "<none>" : a.back();
  }
  // What a monitor command says (its O packets), checking the final OK.
  std::string monitor(std::string_view line) {
    const auto a = send("qRcmd," + hex(line));
    EXPECT_FALSE(a.empty());
    if (a.empty()) return {};
    EXPECT_EQ(a.back(), "OK");
    std::string said;
    for (size_t i = 0; i + 1 < a.size(); ++i) {
      EXPECT_EQ(a[i][0], 'O');
      said += app::gdb::from_hex(std::string_view(a[i]).substr(1)).value_or("<bad hex>");
    }
    return said;
  }
  // The interrupt byte; what the server answers.
  std::vector<std::string> interrupt() { return payloads(conn_->receive("\x03")); }
  // Runs the board as the session does while the target runs, for up to
  // `timeout`: typing goes out (once the banner's prompt is there), and the
  // stop reply (with what comes before it) is returned once the target stops.
  std::vector<std::string> run(sim::Time timeout = sim::seconds(1)) {
    const sim::Time end = board().now() + timeout;
    while (target_->running() && board().now() < end) {
      const bool ready = board().console_output().find(fwtest::kBanner) != std::string::npos;
      if (ready && !host_.typed.empty() && board().now() >= next_key_) {
        board().console_send(host_.typed.substr(0, 1));
        host_.typed.erase(0, 1);
        next_key_ = board().now() + fwtest::kKeyInterval;
      }
      board().run_until([] { return false; }, std::min(sim::millis(1), end - board().now()));
      if (auto p = payloads(conn_->poll()); !p.empty()) return p;
    }
    return {};
  }
  uint32_t reg(int n) { return from_le(ask("p" + hex32(static_cast<uint32_t>(n)))); }
  // An XML document read in pieces with `query` (up to its offset).
  std::string document(const std::string& query) {
    std::string xml;
    for (uint32_t off = 0;; off += 0x100) {
      const std::string a = ask(query + hex32(off) + ",100");
      if (a.empty() || (a[0] != 'm' && a[0] != 'l')) {
        ADD_FAILURE() << query << ": " << a;
        return xml;
      }
      xml += a.substr(1);
      if (a[0] == 'l' || off > 0x10000) return xml;
    }
  }
  // Boots the firmware to its prompt, then the debugger halts it there.
  void boot_halted() {
    ASSERT_TRUE(boot());
    target_->attach();
  }

  TestHost host_{board()};
  std::unique_ptr<Target> target_;
  std::unique_ptr<Stub> stub_;
  std::unique_ptr<Connection> conn_;
  sim::Time next_key_ = 0;
};

// --- the connection's terms ------------------------------------------------------------

TEST_F(GdbStub, SaysWhatItSupports) {
  const std::string s = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
  for (const char* f : {"PacketSize=4000", "qXfer:features:read+", "qXfer:memory-map:read+", "QStartNoAckMode+",
                        "swbreak+", "hwbreak+", "vContSupported+"})
    EXPECT_NE(s.find(f), std::string::npos) << f << " in " << s;
  struct {
    const char* packet;
    const char* answer;
  } const kFixed[] = {
      {"vCont?", "vCont;c;C;s;S;t"},
      {"qAttached", "1"},
      {"qAttached:1", "1"},
      {"qC", "QC1"},
      {"qfThreadInfo", "m1"},
      {"qsThreadInfo", "l"},
      {"qOffsets", "Text=0;Data=0;Bss=0"},
      {"qSymbol::", "OK"},
      {"Hg0", "OK"},
      {"Hc-1", "OK"},
      {"T1", "OK"},
      {"T2", "E01"},
      {"!", "OK"},
      {"vMustReplyEmpty", ""},
      {"qTStatus", ""},
      {"qCRC:0,4", ""},
      {"vFile:setfs:0", ""},
      {"Z9,0,0", ""},
      {"bogus", ""},
  };
  for (const auto& f : kFixed) EXPECT_EQ(ask(f.packet), f.answer) << f.packet;
}

TEST_F(GdbStub, TheTargetDescriptionReadsInPiecesAsOneDocument) {
  const std::string xml = document("qXfer:features:read:target.xml:");
  EXPECT_EQ(xml, Target::target_xml());
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos);
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-system\">"), std::string::npos);
  for (const char* r : {"\"r0\"", "\"r12\"", "\"sp\"", "\"lr\"", "\"pc\"", "\"xpsr\"", "\"msp\"", "\"psp\"",
                        "\"primask\"", "\"control\""})
    EXPECT_NE(xml.find(std::string("name=") + r), std::string::npos) << r;
  EXPECT_EQ(ask("qXfer:features:read:target.xml:ffff,100"), "l");
  EXPECT_EQ(ask("qXfer:features:read:memory-map.xml:0,100"), "E00");
  EXPECT_EQ(ask("qXfer:features:read:target.xml:zz"), "E02");
}

// The memory map gdb is given: flash with its erase block, RAM, and a
// region around the register blocks of the board's map, so that gdb reads
// every register and nothing else; each region answers a read.
TEST_F(GdbStub, TheMemoryMapHoldsFlashRamAndEveryRegisterBlock) {
  const std::string xml = document("qXfer:memory-map:read::");
  EXPECT_EQ(xml, Target::memory_map_xml());
  struct Region {
    std::string type;
    uint32_t start, length;
  };
  std::vector<Region> regions;
  const std::regex re(R"re(<memory type="(\w+)" start="0x([0-9a-f]+)" length="0x([0-9a-f]+)")re");
  for (std::sregex_iterator it(xml.begin(), xml.end(), re), end; it != end; ++it)
    regions.push_back({(*it)[1], static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16)),
                       static_cast<uint32_t>(std::stoul((*it)[3], nullptr, 16))});
  ASSERT_GE(regions.size(), 3u) << xml;
  EXPECT_EQ(regions[0].type, "flash");
  EXPECT_EQ(regions[0].start, sim::memory_map::area("FLASH").base);
  EXPECT_EQ(regions[0].length, sim::memory_map::area("FLASH").size);
  EXPECT_NE(xml.find("<property name=\"blocksize\">0x" + hex32(Target::kFlashBlock) + "</property>"),
            std::string::npos);
  EXPECT_EQ(regions[1].type, "ram");
  EXPECT_EQ(regions[1].start, sim::memory_map::area("RAM").base);
  EXPECT_EQ(regions[1].length, sim::memory_map::area("RAM").size);
  for (size_t i = 1; i < regions.size(); ++i)
    EXPECT_LE(uint64_t{regions[i - 1].start} + regions[i - 1].length, regions[i].start) << "regions overlap: " << i;
  for (const auto& b : sim::memory_map::kBlocks) {
    const bool inside = std::any_of(regions.begin(), regions.end(), [&](const Region& r) {
      return b.base >= r.start && uint64_t{b.base} + b.size <= uint64_t{r.start} + r.length;
    });
    EXPECT_TRUE(inside) << b.name << " lies outside every region";
  }
  for (const Region& r : regions) {
    EXPECT_NE(ask("m" + hex32(r.start) + ",4"), "E01") << hex32(r.start);
    EXPECT_NE(ask("m" + hex32(r.start + r.length - 4) + ",4"), "E01") << hex32(r.start + r.length - 4);
  }
  EXPECT_EQ(ask("qXfer:memory-map:read:other:0,10"), "E00");
}

// --- registers ---------------------------------------------------------------------------

TEST_F(GdbStub, AttachedAtResetTheCoreStandsAtTheResetVector) {
  const uint32_t sp = board().read32(kVectors), pc = board().read32(kVectors + 4) & ~1u;
  const std::string stop = ask("?");
  EXPECT_EQ(stop.substr(0, 3), "T05");
  EXPECT_NE(stop.find("0f:" + le(pc) + ";"), std::string::npos) << stop;
  EXPECT_NE(stop.find("0d:" + le(sp) + ";"), std::string::npos) << stop;
  const std::string g = ask("g");
  ASSERT_EQ(g.size(), 21u * 8);
  auto at = [&](int n) { return from_le(std::string_view(g).substr(static_cast<size_t>(n) * 8, 8)); };
  EXPECT_EQ(at(15), pc);
  EXPECT_EQ(at(13), sp);
  EXPECT_EQ(at(16), 1u << 24);  // xPSR: the Thumb bit, thread mode
  EXPECT_EQ(at(17), sp);        // msp: the stack in use
  EXPECT_EQ(at(18), 0u);        // psp
  EXPECT_EQ(at(19), 0u);        // primask
  EXPECT_EQ(at(20), 0u);        // control
  // Halted: time stands still.
  EXPECT_EQ(board().now(), 0u);
}

TEST_F(GdbStub, RegistersWriteOneByOneAndAllAtOnce) {
  EXPECT_EQ(ask("P4=78563412"), "OK");
  EXPECT_EQ(board().reg(4), 0x12345678u);
  EXPECT_EQ(reg(4), 0x12345678u);
  EXPECT_EQ(ask("P10=000000f1"), "OK");  // xPSR: N Z C V
  EXPECT_EQ(board().xpsr() >> 28, 0xFu);
  EXPECT_EQ(board().xpsr() & (1u << 24), 1u << 24);
  EXPECT_EQ(ask("P13=01000000"), "OK");  // primask
  EXPECT_EQ(board().primask(), 1u);
  EXPECT_EQ(ask("P11=f83f0020"), "OK");  // msp is sp
  EXPECT_EQ(board().reg(13), 0x20003FF8u);
  EXPECT_EQ(ask("Pf=01200020"), "OK");  // a Thumb address: the bit is dropped
  EXPECT_EQ(board().reg(15), 0x20002000u);
  EXPECT_EQ(ask("p15"), "E01");
  EXPECT_EQ(ask("P15=00000000"), "E01");
  EXPECT_EQ(ask("p"), "E02");
  EXPECT_EQ(ask("P4=123"), "E02");

  std::string g = ask("g");
  g.replace(0, 8, le(0xCAFEF00D));
  EXPECT_EQ(ask("G" + g), "OK");
  EXPECT_EQ(board().reg(0), 0xCAFEF00Du);
  EXPECT_EQ(board().reg(4), 0x12345678u);
  EXPECT_EQ(ask("G" + g.substr(8)), "E02");
  EXPECT_EQ(ask("G" + g.substr(0, g.size() - 1) + "x"), "E02");
  EXPECT_EQ(board().reg(0), 0xCAFEF00Du);
}

// --- memory --------------------------------------------------------------------------------

TEST_F(GdbStub, MemoryReadsFlashAndRamAndRefusesWhatIsNotThere) {
  const auto vectors = board().read_bytes(kVectors, 32);
  EXPECT_EQ(ask("m10001000,20"), hex(std::string(vectors.begin(), vectors.end())));
  board().write32(0x20001000, 0x44332211);
  EXPECT_EQ(ask("m20001001,3"), "223344");
  board().write32(0x20003FFC, 0x5A5A0000);
  EXPECT_EQ(ask("m20003ffe,4"), "5a5a");  // the rest is past RAM's end
  for (const char* unmapped : {"m0,4", "m30000000,4", "mfffffffc,8", "m20004000,1", "m10010000,4"})
    EXPECT_EQ(ask(unmapped), "E01") << unmapped;
  EXPECT_EQ(ask("m10001000,0"), "");
  EXPECT_EQ(ask("m10001000,ffffffff").size(), app::gdb::kMaxPayload);  // as much as a packet holds
  for (const char* malformed : {"m", "m10001000", "mzz,4", "m10001000,", "m100010000,4"})
    EXPECT_EQ(ask(malformed), "E02") << malformed;
}

// A debugger's read of SysTick's control register must not clear COUNTFLAG
// (the core's own read does).
TEST_F(GdbStub, ReadingADeviceRegisterLeavesItAsItWas) {
  ASSERT_TRUE(send("vCont;c").empty());
  run(sim::millis(100));  // past the banner and the first 10 ms ticks
  interrupt();
  ASSERT_FALSE(target_->running());
  const std::string a = ask("m" + hex32(kSystCsr) + ",4");
  ASSERT_EQ(a.size(), 8u) << a;
  EXPECT_TRUE(from_le(a) & kCountflag) << a;
  EXPECT_EQ(ask("m" + hex32(kSystCsr) + ",4"), a) << "a second read sees the same";
  EXPECT_TRUE(board().mmio_read(kSystCsr) & kCountflag);
}

TEST_F(GdbStub, MemoryWritesRamAndFlashAndDeviceRegisters) {
  EXPECT_EQ(ask("M20001000,4:efbeadde"), "OK");
  EXPECT_EQ(board().read32(0x20001000), 0xDEADBEEFu);
  // Binary data with the bytes that frame a packet (escaped on the way).
  const std::string bin("#$}*", 4);
  EXPECT_EQ(ask("X20001004,4:" + bin), "OK");
  EXPECT_EQ(board().read32(0x20001004), 0x2A7D2423u);
  EXPECT_EQ(ask("X20001004,0:"), "OK");  // gdb's probe for X
  // Flash is programmed as a probe's loader would.
  EXPECT_EQ(ask("M1000fffc,4:11223344"), "OK");
  EXPECT_EQ(board().read32(0x1000FFFC), 0x44332211u);
  // Device registers through the bus: the port's output latch drives DIS1 (P0.1).
  boot_halted();
  EXPECT_FALSE(pin(fwtest::kDis1));
  EXPECT_EQ(ask("M" + hex32(kPort0Out) + ",4:02000000"), "OK");
  EXPECT_TRUE(pin(fwtest::kDis1));
  // What would not reach every byte writes none: unmapped, past RAM's end,
  // a gap between register blocks, a halfword to the system control space.
  const uint32_t reload = kSystCsr + 4;
  const uint32_t was = from_le(ask("m" + hex32(reload) + ",4"));
  for (const char* refused : {"M30000000,4:00000000", "M1000fffe,4:00000000", "X20003fff,2:ab", "M48028000,4:01000000",
                              "X48028000,4:abcd", "Me000e014,2:ffff", "Xe000e016,2:ab"})
    EXPECT_EQ(ask(refused), "E01") << refused;
  EXPECT_EQ(ask("m48028000,4"), "E01");
  EXPECT_EQ(from_le(ask("m" + hex32(reload) + ",4")), was);
  EXPECT_EQ(ask("M" + hex32(reload) + ",4:ff000000"), "OK");  // the whole word is taken
  EXPECT_EQ(from_le(ask("m" + hex32(reload) + ",4")), 0xFFu);
  for (const char* malformed : {"M20001000,4:abc", "M20001000,8:00000000", "M20001000,4", "X20001000,3:ab", "Mzz,1:00"})
    EXPECT_EQ(ask(malformed), "E02") << malformed;
  EXPECT_EQ(board().read32(0x20001000), 0xDEADBEEFu);
}

// The firmware's "unknown command" text lives in flash: changed by the
// debugger, the firmware prints the new one, after every kind of reset
// too (the flash is the board's, as on the real one).
TEST_F(GdbStub, AFlashWriteIsWhatTheFirmwareRunsWithAcrossResets) {
  const std::string text = "unknown command";
  const auto flash = board().read_bytes(0x10001000, 0xF000);
  const auto at = std::search(flash.begin(), flash.end(), text.begin(), text.end());
  ASSERT_NE(at, flash.end());
  const uint32_t address = 0x10001000 + static_cast<uint32_t>(at - flash.begin());
  EXPECT_EQ(ask("M" + hex32(address) + ",1:55"), "OK");  // 'U'
  for (const std::string reset : {"none", "monitor reset", "vRun"}) {
    SCOPED_TRACE(reset);
    if (reset == "monitor reset") monitor("reset halt");
    if (reset == "vRun") {
      EXPECT_EQ(ask("vRun;").substr(0, 3), "T05");
    }
    board().console_clear();
    host_.type("xyz\r");
    EXPECT_TRUE(send("c").empty());
    run(sim::millis(300));
    EXPECT_NE(console().find("xyz\r\n>Unknown command\r\n>"), std::string::npos) << fwtest::printable(console());
    interrupt();
  }
}

// gdb's load with the memory map: whole blocks erased, then programmed.
TEST_F(GdbStub, TheFlashPacketsEraseBlocksAndProgramThem) {
  const uint32_t block = 0x1000F000, size = Target::kFlashBlock;
  EXPECT_EQ(ask("vFlashErase:" + hex32(block) + "," + hex32(2 * size)), "OK");
  EXPECT_EQ(ask("m" + hex32(block) + ",4"), "ffffffff");
  EXPECT_EQ(ask("m" + hex32(block + 2 * size - 4) + ",4"), "ffffffff");
  EXPECT_EQ(ask("vFlashWrite:" + hex32(block + 2) + ":" + std::string("\x12#$}", 4)), "OK");
  EXPECT_EQ(ask("vFlashDone"), "OK");
  EXPECT_EQ(ask("m" + hex32(block) + ",8"), "ffff1223247dffff");
  for (const std::string& refused : {"vFlashErase:" + hex32(block + 4) + "," + hex32(size),  // not a block's start
                                     "vFlashErase:" + hex32(block) + ",4",                   // not whole blocks
                                     "vFlashErase:20000000," + hex32(size),                  // RAM
                                     std::string("vFlashErase:1000ff00,200")})               // past the end
    EXPECT_EQ(ask(refused), "E01") << refused;
  EXPECT_EQ(ask("vFlashWrite:20001000:ab"), "E.memtype");
  EXPECT_EQ(ask("vFlashWrite:1000ffff:ab"), "E.memtype");
  EXPECT_EQ(ask("vFlashErase:zz,100"), "E02");
  EXPECT_EQ(ask("m" + hex32(block) + ",8"), "ffff1223247dffff");  // nothing refused did anything
}

// --- running and stopping --------------------------------------------------------------------

TEST_F(GdbStub, ABreakpointCatchesTheTypedLineAndTheBufferHoldsIt) {
  const uint32_t f = sym("execute_command");
  EXPECT_EQ(ask("Z0," + hex32(f) + ",2"), "OK");
  EXPECT_EQ(ask("Z0," + hex32(f) + ",2"), "OK");  // inserted again: still one
  host_.type("dia\r");
  EXPECT_TRUE(send("c").empty());
  const auto stop = run();
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].substr(0, 3), "T05");
  EXPECT_NE(stop[0].find("swbreak:;"), std::string::npos) << stop[0];
  EXPECT_NE(stop[0].find("0f:" + le(f) + ";"), std::string::npos) << stop[0];
  EXPECT_EQ(reg(15), f);
  const uint32_t line = reg(0);
  EXPECT_EQ(ask("m" + hex32(line) + ",4"), hex(std::string("dia\0", 4)));
  EXPECT_NE(console().find("dia"), std::string::npos);
  // Halted, the board stands still.
  const sim::Time t = board().now();
  EXPECT_EQ(ask("m" + hex32(line) + ",1"), hex("d"));
  EXPECT_EQ(board().now(), t);
  // Removed, the command runs to its answer; z of what is not there fails.
  EXPECT_EQ(ask("z0," + hex32(f) + ",2"), "OK");
  EXPECT_EQ(ask("z0," + hex32(f) + ",2"), "E01");
  EXPECT_TRUE(send("vCont;c:1").empty());
  run(sim::millis(100));
  EXPECT_NE(console().find("no failure ch1"), std::string::npos) << fwtest::printable(console());
  EXPECT_EQ(ask("Z0,30000000,2"), "E01");
}

TEST_F(GdbStub, AHardwareBreakpointIsReportedAsOne) {
  const uint32_t f = sym("execute_command");
  EXPECT_EQ(ask("Z1," + hex32(f) + ",2"), "OK");
  host_.type("\r");
  send("c");
  const auto stop = run();
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_NE(stop[0].find("hwbreak:;"), std::string::npos) << stop[0];
  EXPECT_EQ(ask("z1," + hex32(f) + ",2"), "OK");
}

// gdb's pause right after a continue from a breakpoint, before the board
// has run an instruction: the stop is the interrupt's, not the breakpoint
// it resumed from again (gdb takes a breakpoint it deleted for a step over
// it and continues, so the pause is lost).
TEST_F(GdbStub, AnInterruptBeforeTheBoardRunsIsAnInterrupt) {
  const uint32_t f = sym("execute_command");
  EXPECT_EQ(ask("Z0," + hex32(f) + ",2"), "OK");
  host_.type("\r");
  send("c");
  ASSERT_EQ(run().size(), 1u);
  EXPECT_EQ(ask("z0," + hex32(f) + ",2"), "OK");
  EXPECT_TRUE(send("vCont;c").empty());
  const auto stop = interrupt();
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].substr(0, 3), "T02") << stop[0];
  EXPECT_EQ(stop[0].find("swbreak"), std::string::npos) << stop[0];
  EXPECT_EQ(reg(15), f);
  // Going on from there is an ordinary continue.
  EXPECT_TRUE(send("c").empty());
  run(sim::millis(5));
  EXPECT_TRUE(target_->running());
}

// The comparators a target offers run out where the chip's do: hardware
// breakpoints and software ones in flash take a unit each (one per
// address), software ones in RAM none, each watchpoint one.
struct LimitCase {
  const char* name;
  app::gdb::PointLimits limits;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class GdbComparators : public GdbStub, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(GdbComparators, RunOutAtTheLimitAndComeBackWhenRemoved) {
  const auto [bp, wp] = GetParam().limits;
  connect(GetParam().limits);
  const uint32_t code = sym("execute_command");
  auto at = [&](unsigned i) { return hex32(code + 2 * i) + ",2"; };
  for (unsigned i = 0; i < bp; ++i) EXPECT_EQ(ask((i % 2 ? "Z0," : "Z1,") + at(i)), "OK") << i;
  EXPECT_EQ(ask("Z1," + at(bp)), "E01");
  EXPECT_EQ(ask("Z0," + at(bp)), "E01");   // in flash a software breakpoint needs a unit too
  EXPECT_EQ(ask("Z0,20002000,2"), "OK");   // in RAM it needs none
  EXPECT_EQ(ask("Z1,20002000,2"), "E01");  // a hardware one there does, and none is left
  if (bp > 0) {
    EXPECT_EQ(ask("Z0," + at(0)), "OK");  // beside the hardware one: the same unit
    EXPECT_EQ(ask("z1," + at(0)), "OK");  // the software one in flash keeps it
    EXPECT_EQ(ask("Z1," + at(bp)), "E01");
    EXPECT_EQ(ask("z0," + at(0)), "OK");
    EXPECT_EQ(ask("Z1," + at(bp)), "OK");
  }
  for (unsigned i = 0; i < wp; ++i) EXPECT_EQ(ask("Z2," + hex32(0x20001000 + 4 * i) + ",4"), "OK") << i;
  EXPECT_EQ(ask("Z3,20001800,1"), "E01");
  EXPECT_EQ(ask("Z4,20001800,14"), "E01");
  if (wp > 0) {
    EXPECT_EQ(ask("Z2,20001000,4"), "OK");  // the same one again takes nothing
    EXPECT_EQ(ask("z2,20001000,4"), "OK");
    EXPECT_EQ(ask("Z3,20001800,1"), "OK");
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, GdbComparators,
                         ::testing::Values(LimitCase{"TheChips", {}}, LimitCase{"Lifted", {8, 4}},
                                           LimitCase{"None", {0, 0}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(GdbStub, AWatchpointStopsAtTheStoreOfTheTypedKey) {
  ASSERT_TRUE(boot());
  board().run_for(sim::millis(20));  // the first tick clears the buffer
  target_->attach();
  const uint32_t buffer = sym("SysTick_Handler::message_buffer");
  EXPECT_EQ(ask("Z2," + hex32(buffer) + ",14"), "OK");
  host_.type("d");
  send("c");
  const auto stop = run(sim::millis(100));
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_NE(stop[0].find("watch:" + hex32(buffer) + ";"), std::string::npos) << stop[0];
  const uint32_t pc = reg(15), handler = sym("SysTick_Handler");
  EXPECT_GE(pc, handler);
  EXPECT_LT(pc, handler + *board().symbol_size("SysTick_Handler"));
  EXPECT_EQ(board().read8(buffer), 0u);  // the store has not happened
  const std::string step = ask("vCont;s:1");
  EXPECT_EQ(step.substr(0, 3), "T05");
  EXPECT_EQ(board().read8(buffer), 'd');
  EXPECT_EQ(ask("z2," + hex32(buffer) + ",14"), "OK");
  // Read and access watchpoints on the key count, which every key reads.
  const uint32_t nchar = sym("SysTick_Handler::nchar");
  for (const auto& [type, reason] : {std::pair{"3", "rwatch"}, std::pair{"4", "awatch"}}) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(ask(std::string("Z") + type + "," + hex32(nchar) + ",4"), "OK");
    host_.type("e");
    send("c");
    const auto hit = run(sim::millis(100));
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_NE(hit[0].find(std::string(reason) + ":" + hex32(nchar) + ";"), std::string::npos) << hit[0];
    EXPECT_EQ(ask(std::string("z") + type + "," + hex32(nchar) + ",4"), "OK");
    send("c");  // the key goes on into the buffer
    run(sim::millis(30));
    interrupt();
  }
}

TEST_F(GdbStub, AStepIsOneInstruction) {
  const uint32_t pc = reg(15);
  const uint64_t i0 = board().stats().instructions;
  const std::string a = ask("s");
  EXPECT_EQ(a.substr(0, 3), "T05");
  EXPECT_EQ(board().stats().instructions, i0 + 1);
  EXPECT_NE(reg(15), pc);
  EXPECT_EQ(a.find("swbreak"), std::string::npos);
  const std::string b = ask("vCont;s");
  EXPECT_EQ(b, ask("?"));
  EXPECT_EQ(board().stats().instructions, i0 + 2);
  // From an address given with it.
  const uint32_t f = sym("execute_command");
  EXPECT_EQ(ask("S05;" + hex32(f)).substr(0, 3), "T05");
  EXPECT_NE(reg(15), f);
  EXPECT_EQ(board().stats().instructions, i0 + 3);
}

TEST_F(GdbStub, TheInterruptByteHaltsARunningCoreAndVContTHaltsIt) {
  EXPECT_TRUE(send("c").empty());
  run(sim::millis(20));
  ASSERT_TRUE(target_->running());
  const auto stop = interrupt();
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].substr(0, 3), "T02");
  EXPECT_FALSE(target_->running());
  EXPECT_TRUE(interrupt().empty());  // halted already: nothing to say
  EXPECT_EQ(ask("?").substr(0, 3), "T02");
  EXPECT_TRUE(send("c").empty());
  run(sim::millis(5));
  EXPECT_EQ(ask("vCont;t:1").substr(0, 3), "T00");
  EXPECT_FALSE(target_->running());
}

// An undefined instruction put in RAM and jumped to: the fault stops the
// core at it (SIGSEGV, its cause said first); gdb's continue passes the
// signal, which takes the HardFault, and the firmware's handler loops.
TEST_F(GdbStub, AFaultStopsTheCoreAndContinuingTakesTheHardFault) {
  boot_halted();
  EXPECT_EQ(ask("M20002000,2:01de"), "OK");  // udf #1
  EXPECT_EQ(ask("Pf=00200020"), "OK");
  send("c");
  const auto stop = run(sim::millis(10));
  ASSERT_EQ(stop.size(), 2u);
  const std::string said = app::gdb::from_hex(std::string_view(stop[0]).substr(1)).value_or("");
  EXPECT_EQ(stop[0][0], 'O');
  EXPECT_NE(said.find("HardFault at 0x20002000 (undefined instruction)"), std::string::npos) << said;
  EXPECT_EQ(stop[1].substr(0, 3), "T0b");
  EXPECT_EQ(reg(15), 0x20002000u);
  EXPECT_FALSE(board().fault().faulted);
  // Resumed without the signal, the instruction faults again.
  send("c");
  ASSERT_EQ(run(sim::millis(10)).size(), 2u);
  EXPECT_FALSE(board().fault().faulted);
  // With it, the HardFault: its handler's endless loop, said so.
  send("vCont;C0b:1");
  const auto stuck = run(sim::millis(10));
  ASSERT_EQ(stuck.size(), 2u);
  EXPECT_TRUE(board().fault().faulted);
  EXPECT_EQ(board().fault().pc, 0x20002000u);
  EXPECT_NE(app::gdb::from_hex(std::string_view(stuck[0]).substr(1)).value_or("").find("endless loop"),
            std::string::npos);
  EXPECT_EQ(stuck[1].substr(0, 3), "T05");
  EXPECT_EQ(board().read32(reg(13) + 24), 0x20002000u);  // the stacked return address
}

// --- the monitor -----------------------------------------------------------------------------

TEST_F(GdbStub, MonitorCommands) {
  const std::string help = monitor("help");
  for (const char* c : {"reset", "halt", "stats", "trace", "diag", "type", "time"})
    EXPECT_NE(help.find(std::string("  ") + c), std::string::npos) << c;
  EXPECT_EQ(monitor(""), help);
  EXPECT_NE(monitor("time").find("simulated time 0.000000000 s"), std::string::npos);
  EXPECT_EQ(monitor("stats"), "the session's figures\n");

  for (const char* bad : {"diag 3 d3", "diag 1", "diag 1 1d3", "diag 1 zz"})
    EXPECT_NE(monitor(bad).find("usage"), std::string::npos) << bad;

  EXPECT_NE(monitor("type dia\\r").find("typing 4 characters"), std::string::npos);
  EXPECT_EQ(host_.typed, "dia\r");
  EXPECT_NE(monitor("type a\\q").find("type:"), std::string::npos);
  EXPECT_EQ(host_.typed, "dia\r");
  host_.room = 2;  // the session's queue takes two more keys
  EXPECT_EQ(monitor("type rev\\r"), "typing 2 of 4 characters: re; the other 2 refused, the typing queue is full\n");
  EXPECT_EQ(host_.typed, "dia\rre");

  auto& trace = board().context().trace;  // fault reports are on from power-up
  EXPECT_EQ(monitor("trace mmio,exc"), "trace: fault,exc,mmio\n");
  EXPECT_TRUE(trace.enabled(sim::TraceCat::Mmio));
  EXPECT_EQ(monitor("trace -mmio"), "trace: fault,exc\n");
  EXPECT_FALSE(trace.enabled(sim::TraceCat::Mmio));
  EXPECT_EQ(monitor("trace"), "trace: fault,exc\n");
  EXPECT_EQ(monitor("trace all,-pin").find("trace: spi,"), 0u);
  EXPECT_EQ(monitor("trace none"), "trace: none\n");
  EXPECT_NE(monitor("trace frobs").find("unknown trace category 'frobs'"), std::string::npos);
  EXPECT_NE(monitor("frobnicate").find("unknown monitor command 'frobnicate'"), std::string::npos);
  EXPECT_EQ(ask("qRcmd,zz"), "E02");
}

// A window of the session profiled from the debugger: dia typed and run
// between start and stop; the profile holds every cycle of the window by
// call stack, from the stack the core was halted in, and counts the
// session keeps (here the test's own) get what the window counted.
TEST_F(GdbStub, MonitorProfileCountsAWindowByCallStack) {
  boot_halted();
  sim::BlockCounts* suite = board().block_counts();  // ./bridgeterm coverage's, if any
  sim::BlockCounts session;
  board().set_block_counts(&session);
  const fwtest::TempDir dir;
  const std::string file = dir.file("dia.folded");
  EXPECT_EQ(monitor("profile stop"), "profile: not counting (monitor profile start begins)\n");
  EXPECT_EQ(monitor("profile start").rfind("profile: counting from ", 0), 0u);
  EXPECT_EQ(monitor("profile start"), "profile: counting already; monitor profile stop FILE writes the profile\n");
  const uint64_t c0 = board().stats().cycles;
  monitor("type dia\\r");
  send("c");
  run(sim::millis(300));
  interrupt();
  const uint64_t cycles = board().stats().cycles - c0;
  EXPECT_EQ(
      monitor("profile stop " + file),
      "profile: " + std::to_string(cycles) + " core cycles by call stack written to " + file + " (collapsed stacks)\n");
  EXPECT_EQ(board().block_counts(), &session);
  EXPECT_EQ(session.cycles(), cycles);
  uint64_t sum = 0;
  bool diagnosis = false;
  for (const std::string& line : fwtest::lines_of(fwtest::read_file(file))) {
    sum += std::stoull(line.substr(line.rfind(' ') + 1));
    // The command runs in the tick, the tick on main's idle loop (through
    // the command table's function for the word).
    diagnosis = diagnosis || (line.starts_with("Reset_Handler;main;[SysTick];SysTick_Handler;execute_command;") &&
                              fwtest::contains(line, ";show_diagnosis;"));
  }
  EXPECT_EQ(sum, cycles);
  EXPECT_TRUE(diagnosis) << fwtest::printable(console()) << "\n" << fwtest::read_file(file);
  EXPECT_EQ(monitor("profile again"), "usage: monitor profile start [FILE], monitor profile stop [FILE]\n");
  board().set_block_counts(suite);
  if (suite) suite->merge(session);
}

// The issue's use: a failure injected while halted, the firmware's own
// diagnosis command reports it once the core goes on.
TEST_F(GdbStub, MonitorDiagInjectsABridgeFailureThatTheFirmwareReports) {
  boot_halted();
  EXPECT_EQ(monitor("diag 1 d3"), "channel 1's bridge reports diagnosis 0xD3 until a reset-diagnosis frame\n");
  EXPECT_NE(monitor("diag 2 0xD5").find("0xD5"), std::string::npos);
  monitor("type dia\\r");
  send("c");
  run(sim::millis(200));
  EXPECT_NE(console().find("0xD5D3 , 0xD3 , 0xD5  (CH1 UV, CH2 SCVS1, SCVS2, \b\b)\r\n>"), std::string::npos)
      << fwtest::printable(console());
}

TEST_F(GdbStub, MonitorResetHaltsAtTheResetVector) {
  boot_halted();
  ASSERT_GT(board().now(), 0u);
  const uint32_t pc = board().read32(kVectors + 4) & ~1u;
  EXPECT_NE(monitor("reset").find("halted at 0x" +
                                  [&] {
                                    char b[16];
                                    std::snprintf(b, sizeof b, "%08X", pc);
                                    return std::string(b);
                                  }()),
            std::string::npos);
  EXPECT_EQ(board().now(), 0u);
  EXPECT_EQ(reg(15), pc);
  EXPECT_EQ(ask("?").substr(0, 3), "T05");
  send("c");
  run(sim::millis(100));
  EXPECT_NE(console().find(fwtest::kBanner), std::string::npos);
}

// reset takes the forms probes take; halt stops a core that runs without
// gdb waiting for it (after reset run), whose stops are then silent until
// `?` asks.
TEST_F(GdbStub, MonitorResetTakesTheProbesFormsAndHaltStopsARunningCore) {
  const uint32_t reset = board().read32(kVectors + 4) & ~1u;
  char at[64];
  std::snprintf(at, sizeof at, "the core is halted at 0x%08X <Reset_Handler>", reset);
  for (const char* form : {"reset halt", "reset init", "reset"}) {
    boot_halted();
    EXPECT_NE(monitor(form).find(at), std::string::npos) << form;
    EXPECT_EQ(board().now(), 0u) << form;
    EXPECT_EQ(reg(15), reset) << form;
    EXPECT_FALSE(target_->running()) << form;
  }
  EXPECT_NE(monitor("reset now").find("usage: monitor reset [halt|init|run]"), std::string::npos);
  EXPECT_EQ(monitor("reset run"), "power-on reset: the core runs from the reset vector (monitor halt stops it)\n");
  EXPECT_TRUE(target_->running());
  EXPECT_TRUE(run(sim::millis(60)).empty());  // nobody waits for a stop reply
  EXPECT_NE(console().find(fwtest::kBanner), std::string::npos);
  EXPECT_NE(monitor("halt").find("halted: the core is halted at 0x"), std::string::npos);
  EXPECT_FALSE(target_->running());
  const sim::Time t = board().now();
  EXPECT_NE(monitor("halt").find("halt: the core is halted at 0x"), std::string::npos);
  EXPECT_EQ(board().now(), t);
  // A breakpoint met while nobody waits: silent, and `?` reports it.
  EXPECT_EQ(ask("Z0," + hex32(sym("main")) + ",2"), "OK");
  monitor("reset run");
  EXPECT_TRUE(run(sim::millis(50)).empty());
  EXPECT_FALSE(target_->running());
  const std::string stop = ask("?");
  EXPECT_NE(stop.find("swbreak:;"), std::string::npos) << stop;
  EXPECT_NE(stop.find("0f:" + le(sym("main")) + ";"), std::string::npos) << stop;
}

// --- leaving -------------------------------------------------------------------------------------

TEST_F(GdbStub, DetachLeavesTheBoardRunningWithoutItsPoints) {
  boot_halted();
  EXPECT_EQ(ask("Z0," + hex32(sym("execute_command")) + ",2"), "OK");
  EXPECT_EQ(ask("Z2," + hex32(sym("SysTick_Handler::message_buffer")) + ",1"), "OK");
  EXPECT_EQ(ask("D"), "OK");
  EXPECT_TRUE(conn_->closing());
  EXPECT_TRUE(target_->running());
  EXPECT_EQ(answer("dia"), "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>");
  EXPECT_FALSE(board().debug_stopped());
}

TEST_F(GdbStub, KillResetsTheBoardAndLetsItRun) {
  boot_halted();
  EXPECT_TRUE(send("k").empty());
  EXPECT_TRUE(conn_->closing());
  EXPECT_EQ(board().now(), 0u);
  EXPECT_TRUE(target_->running());
  board().console_clear();
  fw().restart_marks();
  EXPECT_TRUE(boot());
}

// A second debugger's connection only reads: its `?` says where the core
// stands without halting it, memory and registers read while the board
// runs, and whatever would control the board is refused and named.
TEST_F(GdbStub, ASecondConnectionReadsWhileTheBoardRunsAndIsRefusedControl) {
  const uint32_t f = sym("execute_command");
  EXPECT_EQ(ask("Z0," + hex32(f) + ",2"), "OK");
  EXPECT_TRUE(send("c").empty());
  run(sim::millis(30));
  ASSERT_TRUE(target_->running());
  Target reading_target(board());
  Stub reading(reading_target, host_, false);
  Connection second(reading, reading_target);
  auto ask2 = [&](std::string_view payload) {
    const auto a = payloads(second.receive(frame(payload)));
    return a.empty() ? std::string("<none>") : a.back();
  };
  EXPECT_EQ(ask2("?").substr(0, 3), "T05");
  EXPECT_FALSE(board().debug_stopped());
  EXPECT_TRUE(target_->running());
  const auto vectors = board().read_bytes(kVectors, 8);
  EXPECT_EQ(ask2("m10001000,8"), hex(std::string(vectors.begin(), vectors.end())));
  EXPECT_EQ(ask2("g").size(), 21u * 8);
  EXPECT_EQ(ask2("qXfer:memory-map:read::0,10").substr(0, 1), "m");
  const std::string refused = "E.this connection only reads; another debugger controls the board";
  for (const char* control :
       {"c", "s", "vCont;c", "C05", "M20001000,1:00", "X20001000,1:a", "P4=00000000", "k", "vKill;1", "vRun;",
        "vAttach;1", "vFlashErase:1000f000,100", "vFlashDone", "z0,10001000,2"})
    EXPECT_EQ(ask2(control), refused) << control;
  EXPECT_EQ(ask2("G" + std::string(21 * 8, '0')), refused);
  EXPECT_NE(host_.notes.find("refused vCont;c: this connection only reads"), std::string::npos) << host_.notes;
  EXPECT_NE(host_.notes.find("refused X20001000,1: "), std::string::npos) << host_.notes;
  // The monitor: what reads answers, what controls is refused.
  auto monitor2 = [&](std::string_view line) {
    std::string said;
    for (const auto& p : payloads(second.receive(frame("qRcmd," + hex(line)))))
      if (p[0] == 'O' && p != "OK") said += app::gdb::from_hex(std::string_view(p).substr(1)).value_or("");
    return said;
  };
  EXPECT_NE(monitor2("time").find("simulated time 0.0"), std::string::npos);
  EXPECT_EQ(monitor2("trace").substr(0, 7), "trace: ");
  for (const char* control : {"reset", "halt", "trace mmio", "diag 1 d3", "type x"})
    EXPECT_NE(monitor2(control).find("refused, this connection only reads"), std::string::npos) << control;
  EXPECT_TRUE(target_->running());
  EXPECT_GT(board().now(), 0u);
  EXPECT_TRUE(host_.typed.empty());
  // Leaving, it takes nothing with it: the first debugger's breakpoint stops the board.
  EXPECT_EQ(ask2("D"), "OK");
  EXPECT_TRUE(second.closing());
  host_.type("\r");
  const auto stop = run();
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_NE(stop[0].find("swbreak:;"), std::string::npos) << stop[0];
}

// --- extended-remote ------------------------------------------------------------------------------

// gdb's kill and run: the board reset and held with no program, then a
// power-on reset halted at the reset vector that runs to main.
TEST_F(GdbStub, ExtendedKillHoldsTheResetBoardAndRunStartsItAgain) {
  boot_halted();
  EXPECT_EQ(ask("!"), "OK");
  EXPECT_EQ(ask("vKill;1"), "OK");
  EXPECT_FALSE(conn_->closing());
  EXPECT_EQ(board().now(), 0u);
  EXPECT_FALSE(target_->running());
  EXPECT_FALSE(target_->attached());
  EXPECT_EQ(ask("?"), "W00");
  EXPECT_EQ(ask("c"), "E01");
  const std::string stop = ask("vRun;");
  EXPECT_EQ(stop.substr(0, 3), "T05");
  const uint32_t reset = board().read32(kVectors + 4) & ~1u;
  EXPECT_NE(stop.find("0f:" + le(reset) + ";"), std::string::npos) << stop;
  EXPECT_TRUE(target_->attached());
  EXPECT_EQ(ask("Z0," + hex32(sym("main")) + ",2"), "OK");
  EXPECT_TRUE(send("c").empty());
  const auto at_main = run(sim::millis(50));
  ASSERT_EQ(at_main.size(), 1u);
  EXPECT_NE(at_main[0].find("0f:" + le(sym("main")) + ";"), std::string::npos) << at_main[0];
  EXPECT_NE(host_.notes.find("started the program: power-on reset"), std::string::npos) << host_.notes;
}

// gdb's detach keeps an extended connection, and attach 1 halts the board
// where it got to.
TEST_F(GdbStub, ExtendedDetachKeepsTheConnectionForAttach) {
  boot_halted();
  EXPECT_EQ(ask("!"), "OK");
  EXPECT_EQ(ask("Z0," + hex32(sym("execute_command")) + ",2"), "OK");
  EXPECT_EQ(ask("D"), "OK");
  EXPECT_FALSE(conn_->closing());
  EXPECT_TRUE(target_->running());
  EXPECT_EQ(answer("dia"), "0xDFDF , 0xDF , 0xDF  (no failure ch1, no failure ch2)\r\n>");  // no breakpoint now
  EXPECT_EQ(ask("vAttach;2"), "E01");
  const sim::Time t = board().now();
  EXPECT_EQ(ask("vAttach;1").substr(0, 3), "T05");
  EXPECT_FALSE(target_->running());
  EXPECT_TRUE(target_->attached());
  EXPECT_EQ(board().now(), t);
}

// --- the connection --------------------------------------------------------------------------------

TEST_F(GdbStub, PacketsAreAcknowledgedUntilNoAckModeAndResentOnRequest) {
  EXPECT_EQ(conn_->receive("$qC#b4"), "+$QC1#c5");
  EXPECT_EQ(conn_->receive("-"), "$QC1#c5");  // sent again
  EXPECT_EQ(conn_->receive("$qC#00"), "-");   // a bad checksum
  EXPECT_EQ(conn_->receive("+"), "");
  const std::string long_packet = frame("X20001000,1:" + std::string(app::gdb::kMaxPayload, 'a'));
  EXPECT_EQ(conn_->receive(long_packet), "+" + frame("E03"));
  EXPECT_EQ(conn_->receive(frame("QStartNoAckMode")), "+$OK#9a");
  EXPECT_EQ(conn_->receive("$qC#b4"), "$QC1#c5");  // no acknowledgement now
  EXPECT_EQ(conn_->receive("$qC#00"), "");
  EXPECT_EQ(conn_->receive("-"), "");
  // Two packets and a piece of a third in one read, the rest in the next.
  EXPECT_EQ(conn_->receive("$qC#b4$qC#b4$q"), "$QC1#c5$QC1#c5");
  EXPECT_EQ(conn_->receive("C#b4"), "$QC1#c5");
}

}  // namespace
