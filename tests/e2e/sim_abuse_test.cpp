// bridgeterm-sim with every listener open — the TCP console, the GDB
// server, the board view — under crafted and random input on each, from
// fixed seeds: whatever a connection sends ends that connection at most,
// and afterwards every listener still serves as it did before (a sanitizer
// build of the program also reports any memory or undefined-behaviour
// fault the input found).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gdb_session.h"
#include "read_until.h"
#include "sim_program.h"

namespace {

using namespace std::chrono_literals;
using gdbtest::connect_local;

struct Ports {
  int console = 0, gdb = 0, view = 0;
};

// Sends `bytes` in pieces, reading and dropping whatever comes back so that
// neither side waits on the other, then says that is all and waits for the
// program to close: it has taken everything in by then.  Stops where the
// program closes.
void pour(int fd, const std::string& bytes) {
  size_t at = 0;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (at < bytes.size() && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return;
    if (p.revents & POLLIN) {
      char buf[65536];
      if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0) return;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = send(fd, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at), MSG_NOSIGNAL);
      if (n < 0) return;
      at += static_cast<size_t>(n);
    }
  }
  shutdown(fd, SHUT_WR);
  fwtest::read_until(fd, "", 5s);
}

void pour_to(int port, const std::string& bytes) {
  const int fd = connect_local(port);
  ASSERT_GE(fd, 0);
  pour(fd, bytes);
  close(fd);
}

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string hex(uint64_t v) {
  char b[20];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

std::string gdb_packet(const std::string& payload) {
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<unsigned char>(c);
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  return "$" + payload + tail;
}

// Packets a debugger might send, with arguments drawn at random, and some
// no debugger would: bad checksums, stray interrupts and acks, runaway
// packets without an end.  No writes to memory or registers and no resuming
// at an address: garbage there makes the firmware fault, and a fault with
// no debugger attached ends the session, as it should.
std::string gdb_noise(std::mt19937& rng) {
  static const std::vector<std::string> with_args = {
      "m", "p", "Z0,",    "z0,", "Z1,", "Z2,", "z3,", "Z4,", "qRcmd,", "qSupported:", "qXfer:features:read:target.xml:",
      "H", "T", "vCont;C"};
  static const std::vector<std::string> plain = {"c", "s", "vCont;c", "vCont;s", "vCont?", "?", "g", "qC"};
  std::string out;
  for (int i = 0; i < 3000; ++i) {
    std::string p;
    if (rng() % 4 == 0) {
      p = plain[rng() % plain.size()];
    } else {
      p = with_args[rng() % with_args.size()];
      const int args = static_cast<int>(rng() % 4);
      for (int a = 0; a < args; ++a) p += (a ? "," : "") + hex(rng() % 3 ? rng() % 0x10000 : rng());
      if (rng() % 5 == 0) p += ":" + random_bytes(rng, rng() % 40);
    }
    switch (rng() % 10) {
      case 0: out += "$" + p + "#zz"; break;               // a bad checksum
      case 1: out += "\x03"; break;                        // an interrupt
      case 2: out += rng() % 2 ? "+" : "-"; break;         // an ack out of place
      case 3: out += "$" + random_bytes(rng, 300); break;  // no end in sight
      default: out += gdb_packet(p);
    }
  }
  return out + gdb_packet("D");
}

// A request a browser would not send (an odd method, path, version or
// header), and what follows it on its connection: more requests, pipelined,
// or bytes that are none; now and then the waveform.
std::string http_noise(std::mt19937& rng, int port) {
  static const std::vector<std::string> methods = {"GET", "HEAD", "POST", "PUT", "OPTIONS", "BREW", "", "G\x01T"};
  static const std::vector<std::string> paths = {
      "/",   "/ws",      "/session.vcd", "/%2e%2e/%2e%2e/etc/passwd", "/%", "/assets/", "*", "http://127.0.0.1/",
      "//x", "/\xff\xfe"};
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string out;
  for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) {
    out += methods[rng() % methods.size()] + " " + paths[rng() % paths.size()] +
           (rng() % 7 ? " HTTP/1.1\r\n" : " HTTP/9.9\r\n");
    if (rng() % 4) out += host;
    if (rng() % 5 == 0) out += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
    if (rng() % 6 == 0) out += "Content-Length: " + std::to_string(rng() % 5000) + "\r\n";
    if (rng() % 8 == 0) out += "Transfer-Encoding: chunked\r\n";
    if (rng() % 5 == 0) out += "X-" + hex(rng()) + ": " + random_bytes(rng, rng() % 200) + "\r\n";
    out += "\r\n";
    if (rng() % 3 == 0) out += random_bytes(rng, rng() % 100);
  }
  return out;
}

// One WebSocket frame: `first` its FIN, reserved bits and opcode, masked as
// a page's must be (or not).
std::string ws_frame(std::mt19937& rng, uint8_t first, const std::string& payload, bool masked = true) {
  std::string f(1, static_cast<char>(first));
  const uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    f += static_cast<char>(mask_bit | payload.size());
  } else {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  const std::string key = random_bytes(rng, 4);
  if (masked) f += key;
  for (size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

std::string ws_open(int port) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// Opens the page's WebSocket as a page does (the frames only once the
// upgrade is answered) and pours `frames` into it.
void pour_ws(int port, const std::string& frames) {
  const int fd = connect_local(port);
  ASSERT_GE(fd, 0);
  const std::string open = ws_open(port);
  send(fd, open.data(), open.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(fwtest::contains(fwtest::read_until(fd, "\r\n\r\n", 5s), "101 Switching Protocols"));
  pour(fd, frames);
  close(fd);
}

// Frames a page would send (messages of every type) and at the end now and
// then one it would not (unmasked, reserved opcodes and bits, text that is
// not UTF-8), which closes its WebSocket.
std::string ws_noise(std::mt19937& rng) {
  static const std::vector<std::string> messages = {R"({"type":"keys","data":"rev\r"})",
                                                    R"({"type":"take-console"})",
                                                    R"({"type":"pause"})",
                                                    R"({"type":"run"})",
                                                    R"({"type":"reset"})",
                                                    R"({"type":"speed","speed":"x10"})",
                                                    R"({"type":"inject","ch":2,"diag":211})",
                                                    R"({"type":"devices","present":false})",
                                                    R"({"type":"keys","data":"\u00ff\u0000"})",
                                                    R"({"type":1})",
                                                    R"({"type":"inject","ch":1e99})",
                                                    "[",
                                                    "null"};
  std::string out;
  for (int i = 0, n = static_cast<int>(rng() % 20); i < n; ++i)
    out += ws_frame(rng, 0x81, messages[rng() % messages.size()]);
  switch (rng() % 3) {
    case 0: out += ws_frame(rng, static_cast<uint8_t>(rng()), random_bytes(rng, rng() % 300), rng() % 2); break;
    case 1: out += ws_frame(rng, 0x81, random_bytes(rng, rng() % 200)); break;
    default: break;
  }
  return out;
}

// What a page may have left the board as: the devices off the bus, paused,
// paced; put back as they were.
void put_the_board_back(int port, std::mt19937& rng) {
  std::string frames;
  for (const char* m :
       {R"({"type":"devices","present":true})", R"({"type":"run"})", R"({"type":"speed","speed":"max"})"})
    frames += ws_frame(rng, 0x81, m);
  pour_ws(port, frames);
}

// Not ended, and not a zombie either.
bool running(pid_t pid) {
  const std::string stat = fwtest::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// What one case sends, to which listeners.
struct Abuse {
  const char* name;
  void (*send)(const Ports&, std::mt19937&);
};
void PrintTo(const Abuse& a, std::ostream* os) { *os << a.name; }

class SimUnderAbuse : public testing::TestWithParam<Abuse> {
 protected:
  void SetUp() override {
    sim_.emplace(
        std::vector<std::string>{"--console", "tcp:0", "--gdb", "0", "--web", "0", "--no-realtime", BRIDGETERM_ELF},
        "abuse");
    ports_.console = std::stoi("0" + sim_->wait_for(R"(console on 127\.0\.0\.1:([0-9]+))"));
    ports_.gdb = std::stoi("0" + sim_->wait_for(R"(gdb server on 127\.0\.0\.1:([0-9]+))"));
    ports_.view = std::stoi("0" + sim_->wait_for(R"(board view on http://127\.0\.0\.1:([0-9]+)/)"));
    ASSERT_TRUE(ports_.console > 0 && ports_.gdb > 0 && ports_.view > 0) << fwtest::read_file(sim_->err_file);
  }
  void TearDown() override {
    if (sim_) sim_->stop(SIGTERM);
  }

  // Every listener answers as it should: the console a command, the
  // debugger a stop reply (then it detaches), the view its page and a
  // WebSocket its greeting.
  void expect_every_listener_serves(const char* when) {
    // The console takes the next client once it has seen the last one go:
    // one that comes before is told it is busy.
    std::string answer;
    for (int tries = 0; tries < 100; ++tries) {
      const int console = connect_local(ports_.console);
      ASSERT_GE(console, 0) << when;
      // Enter first: what a client left half typed is a line of its own.
      const std::string rev = "\rrev\r";
      send(console, rev.data(), rev.size(), MSG_NOSIGNAL);
      answer = fwtest::read_until(
          console,
          [](const std::string& g) {
            return g.find("0x21") != std::string::npos || g.find("busy") != std::string::npos;
          },
          5s);
      close(console);
      if (!fwtest::contains(answer, "console is busy")) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(fwtest::contains(answer, "0x21")) << when << ": " << answer << "\n"
                                                  << fwtest::read_file(sim_->err_file);
    settle("client connected", {"client disconnected"});

    const int gdb = connect_local(ports_.gdb);
    ASSERT_GE(gdb, 0) << when;
    const std::string ask = gdb_packet("?");
    EXPECT_EQ(send(gdb, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size())) << when;
    const std::string stop = fwtest::read_until(
        gdb, [](const std::string& g) { return g.find('#') != std::string::npos; }, 5s);
    EXPECT_TRUE(fwtest::contains(stop, "$S05") || fwtest::contains(stop, "$T05")) << when << ": " << stop;
    const std::string detach = "+" + gdb_packet("D");
    send(gdb, detach.data(), detach.size(), MSG_NOSIGNAL);
    fwtest::read_until(gdb, "$OK", 5s);
    close(gdb);
    // Detached by its D, the debugger is said to go when its connection
    // closes; one that went without a D detaches then.
    settle("debugger attached", {"debugger detached", "went; the next debugger to connect controls"});

    const std::string host = "Host: 127.0.0.1:" + std::to_string(ports_.view) + "\r\n";
    const int http = connect_local(ports_.view);
    ASSERT_GE(http, 0) << when;
    const std::string get = "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    send(http, get.data(), get.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(fwtest::contains(fwtest::read_until(http, "HTTP/1.1 200 OK", 5s), "HTTP/1.1 200 OK")) << when;
    close(http);

    const int ws = connect_local(ports_.view);
    ASSERT_GE(ws, 0) << when;
    const std::string up = ws_open(ports_.view);
    send(ws, up.data(), up.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(fwtest::contains(fwtest::read_until(ws, "\"hello\"", 5s), "\"hello\"")) << when;
    close(ws);
  }

  // Until the program has seen every client it took go (as often as
  // `came`, stderr says one of `went`): the next one is then served as the
  // first, not turned away or taken beside one that is still there.
  void settle(const std::string& came, const std::vector<std::string>& went) {
    const auto count = [](const std::string& text, const std::string& line) {
      size_t n = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      return n;
    };
    for (int i = 0; i < 500; ++i) {
      const std::string err = fwtest::read_file(sim_->err_file);
      size_t gone = 0;
      for (const std::string& w : went) gone += count(err, w);
      if (gone >= count(err, came)) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "still \"" << came << "\": " << fwtest::read_file(sim_->err_file);
  }

  std::optional<fwtest::Background> sim_;
  Ports ports_;
};

TEST_P(SimUnderAbuse, EveryListenerServesAfterwards) {
  expect_every_listener_serves("before");
  std::mt19937 rng(20240611);
  GetParam().send(ports_, rng);
  ASSERT_TRUE(running(sim_->pid)) << "the program ended: " << fwtest::read_file(sim_->err_file);
  expect_every_listener_serves("after");
}

const Abuse kAbuses[] = {
    {"console_random", [](const Ports& p, std::mt19937& rng) { pour_to(p.console, random_bytes(rng, 256 * 1024)); }},
    {"gdb_random",
     [](const Ports& p, std::mt19937& rng) {
       for (int i = 0; i < 100; ++i) close(connect_local(p.console));  // come and go meanwhile
       pour_to(p.gdb, random_bytes(rng, 256 * 1024));
     }},
    {"gdb_packets", [](const Ports& p, std::mt19937& rng) { pour_to(p.gdb, gdb_noise(rng)); }},
    {"http",
     [](const Ports& p, std::mt19937& rng) {
       pour_to(p.view, random_bytes(rng, 256 * 1024));
       for (int i = 0; i < 300; ++i) pour_to(p.view, http_noise(rng, p.view));
     }},
    {"websocket",
     [](const Ports& p, std::mt19937& rng) {
       for (int i = 0; i < 200; ++i) pour_ws(p.view, ws_noise(rng));
       put_the_board_back(p.view, rng);
     }},
};

INSTANTIATE_TEST_SUITE_P(Listeners, SimUnderAbuse, testing::ValuesIn(kAbuses),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
