// The board view's HTTP side over a real socket: what it serves, and the
// requests it refuses (another site's host or origin, paths out of its
// directory, oversized or unknown requests), each answered and ending that
// connection only.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "no_board_control.h"
#include "temp_dir.h"
#include "web/web_view.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace app::web;

class WebHttp : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "assets");
    std::ofstream(dir_ / "index.html") << "<!doctype html><title>board</title>";
    std::ofstream(dir_ / "assets" / "app.js") << "console.log(1)";
    std::ofstream(temp_.file("secret.txt")) << "secret";  // beside the directory, never served
    restart({});
  }
  // The view afresh, with `c` but for its page's files, on a board of its
  // own (a view hears its board for as long as the board lives).
  void restart(WebViewConfig c) {
    view_.reset();
    board_ = std::make_unique<sim::Board>();
    c.assets = fs::canonical(dir_);
    view_ = std::make_unique<WebView>(io_, *board_, control_, c);
    std::string error;
    ASSERT_TRUE(view_->start(&error)) << error;
    port_ = view_->port();
  }
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    view_.reset();
  }

  // Sends `request` raw and returns what the server answers until the reply
  // is complete (by its Content-Length) or, `until_closed`, until the server
  // closes (or half a second of quiet; *closed says which), serving the view
  // meanwhile.
  std::string exchange(const std::string& request, bool until_closed = false, bool* closed = nullptr) {
    auto answer = std::async(std::launch::async, [this, request, until_closed, closed] {
      asio::io_context cio;
      asio::ip::tcp::socket s(cio);
      s.connect({asio::ip::address_v4::loopback(), static_cast<uint16_t>(port_)});
      const timeval quiet{0, 500 * 1000};
      setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
      asio::write(s, asio::buffer(request));
      std::string got;
      char buf[4096];
      ssize_t n = 0;
      // recv() itself: Asio would wait on past the time-out.
      while ((n = recv(s.native_handle(), buf, sizeof buf, 0)) > 0) {
        got.append(buf, static_cast<size_t>(n));
        if (until_closed) continue;
        const size_t head = got.find("\r\n\r\n");
        const size_t cl = got.find("Content-Length: ");
        if (head == std::string::npos) continue;
        // No body after a HEAD's headers, whatever its length says, nor after a 101.
        if (request.starts_with("HEAD") || cl == std::string::npos || cl > head) break;
        if (got.size() >= head + 4 + std::stoul(got.substr(cl + 16, 20))) break;
      }
      if (closed) *closed = n == 0;
      return got;
    });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      io_.run_for(std::chrono::milliseconds(10));
    return answer.get();
  }
  static std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  // Downloads are made in `dir` from now on (until the test ends).
  void make_downloads_in(const fs::path& dir) {
    if (const char* t = getenv("TMPDIR")) tmpdir_ = t, had_tmpdir_ = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  // PWM1 a pulse train with `period` from 0 to `until`: a VCD of two
  // lines per edge.
  void pulses_until(sim::Time period, sim::Time until) {
    board_->context().wiring.set_net(0, 0, sim::Waveform::pulses(0, period, period / 2), 0);
    board_->context().wiring.set_net(0, 0, sim::Waveform::constant(false), until);
  }

  asio::io_context io_;
  std::string tmpdir_;
  bool had_tmpdir_ = false;
  std::unique_ptr<sim::Board> board_;
  fwtest::NoBoardControl control_;
  const fwtest::TempDir temp_;
  const fs::path dir_ = fs::path(temp_.path()) / "web";
  std::unique_ptr<WebView> view_;
  int port_ = 0;
};

TEST_F(WebHttp, ServesThePageAndItsAssetsWithTheirTypes) {
  std::string r = exchange("GET / HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  EXPECT_NE(r.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(r.find("<title>board</title>"), std::string::npos);
  r = exchange("GET /assets/app.js HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_NE(r.find("Content-Type: text/javascript"), std::string::npos);
  r = exchange("HEAD /assets/app.js HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  EXPECT_NE(r.find("Content-Length: 14"), std::string::npos);
  EXPECT_EQ(r.find("console.log"), std::string::npos);
}

TEST_F(WebHttp, TheWaveformDownloadIsAVcdAttachment) {
  const std::string r = exchange("GET /session.vcd HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  EXPECT_NE(r.find("Content-Disposition: attachment; filename=\"bridgeterm-session.vcd\""), std::string::npos);
  EXPECT_NE(r.find("$timescale 1 ns $end"), std::string::npos);
}

// The download's file has no name in the temporary directory, so none
// planted there (a link to another file) is written; and nothing of it is
// left there afterwards.
TEST_F(WebHttp, TheWaveformDownloadWritesNoFileByName) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  for (int n = 0; n < 4; ++n)
    fs::create_symlink(victim,
                       tmp / ("bridgeterm-view-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".vcd"));
  make_downloads_in(tmp);
  for (int i = 0; i < 3; ++i) {
    const std::string r = exchange("GET /session.vcd HTTP/1.1\r\n" + host() + "\r\n");
    EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
    EXPECT_NE(r.find("$enddefinitions $end"), std::string::npos);
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(tmp)) left += e.is_symlink() ? 0 : 1;
  EXPECT_EQ(left, 0u);
}

// Downloads that nobody reads hold the view's two places until their
// connections go; meanwhile more are refused, and a file larger than the
// bound is refused too.
TEST_F(WebHttp, WaveformDownloadsAreFewAndBounded) {
  WebViewConfig c;
  c.download_bytes = 64 << 20;
  restart(c);
  // 1 us period for 0.4 s: 800,000 edges, about 10 MB of VCD each.
  pulses_until(sim::micros(1), sim::millis(400));
  const std::string get = "GET /session.vcd HTTP/1.1\r\n" + host() + "\r\n";
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> unread;
  asio::io_context cio;
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<asio::ip::tcp::socket>(cio);
    s->open(asio::ip::tcp::v4());
    s->set_option(asio::socket_base::receive_buffer_size(4096));
    s->connect({asio::ip::address_v4::loopback(), static_cast<uint16_t>(port_)});
    asio::write(*s, asio::buffer(get));
    unread.push_back(std::move(s));
  }
  // Both being made, then sent and stuck on their readers.
  for (int i = 0; i < 10; ++i) io_.run_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 3; ++i) {
    const std::string r = exchange(get);
    EXPECT_EQ(status_line(r), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(r.find("Retry-After: 1"), std::string::npos);
    for (int k = 0; k < 10; ++k) io_.run_for(std::chrono::milliseconds(10));
  }
  // The readers go: so do their downloads, once made.
  unread.clear();
  std::string r;
  for (int i = 0; i < 100 && status_line(r = exchange(get)) == "HTTP/1.1 503 Service Unavailable"; ++i)
    io_.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(status_line(r), "HTTP/1.1 200 OK");
  EXPECT_GT(r.size(), 5u << 20);

  c.download_bytes = 1 << 20;
  restart(c);
  pulses_until(sim::micros(1), sim::millis(400));
  r = exchange("GET /session.vcd HTTP/1.1\r\n" + host() + "\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(r.find("make more than 1 MiB of VCD"), std::string::npos) << r.substr(0, 400);
}

TEST_F(WebHttp, RefusesWhatItMustNotServe) {
  const std::string secret = "secret.txt";
  const std::string big(10 * 1024, 'x');
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"another site's host", "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) + "\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"a second host after this one", "GET / HTTP/1.1\r\n" + host() + "Host: evil.example\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"a path out of the directory", "GET /../" + secret + " HTTP/1.1\r\n" + host() + "\r\n",
       "HTTP/1.1 404 Not Found"},
      {"an escaped one", "GET /%2e%2e/" + secret + " HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 404 Not Found"},
      {"a POST", "POST / HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"a header too large", "GET / HTTP/1.1\r\n" + host() + "X-Big: " + big + "\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"a page of another site opening the WebSocket",
       "GET /ws HTTP/1.1\r\n" + host() +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"a plain GET of the WebSocket", "GET /ws HTTP/1.1\r\n" + host() + "\r\n", "HTTP/1.1 426 Upgrade Required"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line(exchange(c.request)), c.status) << c.name;
  // The view still serves after all of them.
  EXPECT_EQ(status_line(exchange("GET / HTTP/1.1\r\n" + host() + "\r\n")), "HTTP/1.1 200 OK");
}

// A client that asks for the connection to close gets its reply, refusals
// included, and then the close; one that does not keeps its connection.
TEST_F(WebHttp, ConnectionCloseIsHonouredByEveryReply) {
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"a file", "GET / HTTP/1.1\r\n" + host(), "HTTP/1.1 200 OK"},
      {"the waveform", "GET /session.vcd HTTP/1.1\r\n" + host(), "HTTP/1.1 200 OK"},
      {"not found", "GET /nothing.js HTTP/1.1\r\n" + host(), "HTTP/1.1 404 Not Found"},
      {"a POST", "POST / HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"a plain GET of the WebSocket", "GET /ws HTTP/1.1\r\n" + host(), "HTTP/1.1 426 Upgrade Required"},
  };
  for (const auto& c : cases) {
    bool closed = false;
    const std::string r = exchange(c.request + "Connection: close\r\n\r\n", true, &closed);
    EXPECT_EQ(status_line(r), c.status) << c.name;
    EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(closed) << c.name;
  }
  bool closed = true;
  EXPECT_EQ(status_line(exchange("GET /nothing.js HTTP/1.1\r\n" + host() + "\r\n", true, &closed)),
            "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(closed);
}

TEST_F(WebHttp, ThePagesOwnOriginOpensTheWebSocket) {
  const std::string r = exchange("GET /ws HTTP/1.1\r\n" + host() +
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" +
                                 std::to_string(port_) + "\r\n\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 101 Switching Protocols");
}

}  // namespace
