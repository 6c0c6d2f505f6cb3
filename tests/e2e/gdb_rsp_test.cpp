// The GDB server spoken to over a raw socket, with what gdb itself never
// sends: malformed and overlong packets, bad checksums, noise between
// packets, writes to flash, reads of unmapped memory, a client that does
// not read its answers, a second client, a connection dropped without a
// word.  The server answers each, and the program lives on.
#include <poll.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gdb/gdb_packet.h"
#include "gdb_session.h"
#include "read_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using app::gdb::frame;

// One client's socket, reading with a bounded wait.
class Client {
 public:
  explicit Client(int port) : fd_(gdbtest::connect_local(port)) { EXPECT_GE(fd_, 0); }
  ~Client() { drop(); }
  void drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void send_raw(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0) << "the server stopped reading";
      done += static_cast<size_t>(n);
    }
  }
  // What arrives until `done` says it is complete (or five seconds pass).
  std::string read_until(const std::function<bool(const std::string&)>& done) {
    return fwtest::read_until(fd_, done, std::chrono::seconds(5));
  }
  // The bytes answering `bytes`: up to the end of one packet ("#" and two
  // digits) or one acknowledgement when no packet comes.
  std::string exchange(const std::string& bytes) {
    send_raw(bytes);
    return read_until([](const std::string& g) {
      const size_t hash = g.find('#');
      return (hash != std::string::npos && g.size() >= hash + 3) || g == "-";
    });
  }
  // A packet's answer, its payload only (acknowledgement checked).
  std::string ask(const std::string& payload) {
    const std::string a = exchange(frame(payload));
    if (a.empty() || a[0] != '+') {
      ADD_FAILURE() << "no acknowledgement of " << payload << ": " << a;
      return a;
    }
    const size_t hash = a.rfind('#');
    return a.substr(2, hash == std::string::npos ? std::string::npos : hash - 2);
  }
  bool closed_by_server() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char c;
    return read(fd_, &c, 1) == 0;
  }

 private:
  int fd_;
};

struct Exchange {
  const char* name;
  std::string sent;    // raw bytes
  std::string answer;  // exactly what comes back
};
void PrintTo(const Exchange& e, std::ostream* os) { *os << e.name; }

std::vector<Exchange> exchanges() {
  const std::string too_long = frame("m" + std::string(app::gdb::kMaxPayload + 10, '0') + ",4");
  return {
      {"BadChecksum", "$g#00", "-"},
      {"NoChecksum", "$g#\r\n", "-"},
      {"UnmappedRead", frame("m30000000,4"), "+" + frame("E01")},
      {"ReadFromZeroOfEverything", frame("m0,ffffffff"), "+" + frame("E01")},
      {"ReadAtTheTopOfTheMap", frame("mfffffffe,10"), "+" + frame("E01")},
      {"MalformedRead", frame("mzz,4"), "+" + frame("E02")},
      {"AddressTooWide", frame("m1100000000,4"), "+" + frame("E02")},
      {"OverlongPacket", too_long, "+" + frame("E03")},
      {"NoiseThenPacket", "\xff\xfe junk\r\n" + frame("qC"), "+" + frame("QC1")},
      {"RestartedPacket", "$m10001000" + frame("qC"), "+" + frame("QC1")},
      {"EmptyPacket", frame(""), "+" + frame("")},
      {"UnknownPacket", frame("vFile:open:2f6574632f706173737764,0,0"), "+" + frame("")},
      {"BinaryPayload", frame(std::string("\x00\x01\xff", 3)), "+" + frame("")},
      {"WriteLengthLies", frame("M20001000,10:00"), "+" + frame("E02")},
      {"BinaryWriteLengthLies", frame("X20001000,ffff:ab"), "+" + frame("E02")},
      {"WriteUnmapped", frame("M30000000,1:00"), "+" + frame("E01")},
      {"BreakpointNowhere", frame("Z0,ffffffff,2"), "+" + frame("E01")},
      {"WatchpointOfNothing", frame("Z2,20001000,0"), "+" + frame("E01")},
      {"RemoveWhatIsNotThere", frame("z0,10001000,2"), "+" + frame("E01")},
      {"RegisterPastTheEnd", frame("pffffffff"), "+" + frame("E01")},
      {"RegistersTooShort", frame("G00"), "+" + frame("E02")},
      {"BadSignal", frame("C1ff"), "+" + frame("E02")},
      {"BadVCont", frame("vCont;x"), "+" + frame("E02")},
      {"MonitorNotHex", frame("qRcmd,zz"), "+" + frame("E02")},
      {"FeaturesOfAnotherAnnex", frame("qXfer:features:read:other.xml:0,10"), "+" + frame("E00")},
  };
}

class RawProtocol : public ::testing::TestWithParam<Exchange> {
 protected:
  static void SetUpTestSuite() { session_ = new gdbtest::Session(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  static gdbtest::Session* session_;
};
gdbtest::Session* RawProtocol::session_ = nullptr;

// Each exchange on a connection of its own; afterwards the connection still
// answers and the program still runs.
TEST_P(RawProtocol, EveryPacketIsAnswered) {
  const Exchange& e = GetParam();
  Client c(session_->gdb_port());
  EXPECT_EQ(c.exchange(e.sent), e.answer);
  EXPECT_EQ(c.ask("qC"), "QC1");
  EXPECT_EQ(c.ask("D"), "OK");
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_FALSE(session_->sim().exited()) << session_->sim().text();
}

INSTANTIATE_TEST_SUITE_P(Packets, RawProtocol, ::testing::ValuesIn(exchanges()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RawProtocolSession, PacketsInAnyPiecesAndFlashWrites) {
  gdbtest::Session s;
  Client c(s.gdb_port());
  // Byte by byte, and two packets in one write.
  const std::string status = frame("?");
  for (size_t i = 0; i + 1 < status.size(); ++i) {
    c.send_raw(status.substr(i, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(c.exchange(status.substr(status.size() - 1)).substr(0, 5), "+$T05");
  c.send_raw(frame("qC") + frame("qAttached"));
  const std::string both = c.read_until([](const std::string& g) { return g.find(frame("1")) != std::string::npos; });
  EXPECT_EQ(both, "+" + frame("QC1") + "+" + frame("1"));
  // Flash, written as a probe's loader writes it, reads back.
  EXPECT_EQ(c.ask("M1000fff0,4:11223344"), "OK");
  EXPECT_EQ(c.ask("m1000fff0,4"), "11223344");
  EXPECT_EQ(c.ask("X1000fff4,2:#$"), "OK");  // escaped on the way
  EXPECT_EQ(c.ask("m1000fff4,2"), "2324");
  // Without acknowledgements from here on.
  EXPECT_EQ(c.ask("QStartNoAckMode"), "OK");
  EXPECT_EQ(c.exchange(frame("qC")), frame("QC1"));
  EXPECT_EQ(c.exchange("$qC#00" + frame("qC")), frame("QC1"));  // the bad one dropped
  EXPECT_EQ(c.exchange(frame("D")), frame("OK"));
}

// A client that sends and never reads is dropped once its answers pile up;
// the next one attaches.
TEST(RawProtocolSession, AClientThatDoesNotReadIsDropped) {
  gdbtest::Session s;
  Client greedy(s.gdb_port());
  std::string many;
  for (int i = 0; i < 400; ++i) many += frame("m10001000,2000");  // 16 KB of hex each
  greedy.send_raw(many);
  s.sim().wait_for("debugger detached");  // while it is still connected
  Client next(s.gdb_port());
  EXPECT_EQ(next.ask("qC"), "QC1");
  EXPECT_FALSE(s.sim().exited());
}

// The first debugger controls; the next ones only read, and are refused
// control; a dropped first one leaves the board running, and the next to
// come controls.  Past four at once a debugger is turned away.
TEST(RawProtocolSession, OneDebuggerControlsTheOthersReadAndADroppedOneLeavesTheBoardRunning) {
  gdbtest::Session s;
  Client first(s.gdb_port());
  EXPECT_EQ(first.ask("?").substr(0, 3), "T05");
  Client second(s.gdb_port());
  EXPECT_EQ(second.ask("?").substr(0, 3), "T05");
  EXPECT_EQ(second.ask("m10001000,4").size(), 8u);
  const std::string refused = "E.this connection only reads; another debugger controls the board";
  EXPECT_EQ(second.ask("vCont;c"), refused);
  s.sim().wait_for("debugger 2: refused vCont;c: this connection only reads, another debugger controls the board");
  {
    Client third(s.gdb_port()), fourth(s.gdb_port());
    EXPECT_EQ(fourth.ask("qC"), "QC1");
    Client fifth(s.gdb_port());
    EXPECT_TRUE(fifth.closed_by_server());
    s.sim().wait_for("a debugger was turned away: 4 are connected");
  }
  // Gone without a detach: the board runs on.
  first.drop();
  s.sim().wait_for("debugger detached; the board runs on");
  EXPECT_NE(s.console_once("Brantel Technologies").find("Brantel Technologies"), std::string::npos);
  Client next(s.gdb_port());
  EXPECT_EQ(next.ask("M20001000,1:00"), "OK");
  EXPECT_EQ(next.ask("qRcmd," + app::gdb::to_hex("time")).substr(0, 1), "O");
  EXPECT_EQ(second.ask("M20001000,1:00"), refused);
}

}  // namespace
