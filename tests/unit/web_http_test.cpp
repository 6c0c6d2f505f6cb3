// The board view's HTTP side over a real socket: what it serves, and the
// requests it refuses (another site's host or origin, paths out of its
// directory, oversized or unknown requests), each answered and ending that
// connection only.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "temp_dir.h"
#include "web/web_view.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace app::web;

class NoControl : public BoardControl {
 public:
  RunStatus status() const override { return {}; }
  void set_paused(bool) override {}
  void set_speed(Speed) override {}
  void reset_board() override {}
  void type(std::string_view) override {}
  bool set_devices_present(bool) override { return false; }
  bool can_remove_devices() const override { return false; }
  bool devices_present() const override { return true; }
  bool console_elsewhere() const override { return false; }
};

class WebHttp : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "assets");
    std::ofstream(dir_ / "index.html") << "<!doctype html><title>board</title>";
    std::ofstream(dir_ / "assets" / "app.js") << "console.log(1)";
    std::ofstream(temp_.file("secret.txt")) << "secret";  // beside the directory, never served
    WebViewConfig c;
    c.assets = fs::canonical(dir_);
    view_ = std::make_unique<WebView>(io_, board_, control_, c);
    std::string error;
    ASSERT_TRUE(view_->start(&error)) << error;
    port_ = view_->port();
  }
  void TearDown() override { view_.reset(); }

  // Sends `request` raw and returns all the server answers before it closes
  // (or a second of quiet), serving the view meanwhile.
  std::string exchange(const std::string& request) {
    auto answer = std::async(std::launch::async, [this, request] {
      asio::io_context cio;
      asio::ip::tcp::socket s(cio);
      s.connect({asio::ip::address_v4::loopback(), static_cast<uint16_t>(port_)});
      asio::write(s, asio::buffer(request));
      std::string got;
      char buf[4096];
      boost::system::error_code ec;
      // Until the reply is complete (by its Content-Length) or the server closes.
      for (;;) {
        const size_t n = s.read_some(asio::buffer(buf), ec);
        got.append(buf, n);
        if (ec) break;
        const size_t head = got.find("\r\n\r\n");
        const size_t cl = got.find("Content-Length: ");
        if (head == std::string::npos) continue;
        // No body after a HEAD's headers, whatever its length says, nor after a 101.
        if (request.starts_with("HEAD") || cl == std::string::npos || cl > head) break;
        if (got.size() >= head + 4 + std::stoul(got.substr(cl + 16))) break;
      }
      return got;
    });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      io_.run_for(std::chrono::milliseconds(10));
    return answer.get();
  }
  static std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  asio::io_context io_;
  sim::Board board_;
  NoControl control_;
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

TEST_F(WebHttp, ThePagesOwnOriginOpensTheWebSocket) {
  const std::string r = exchange("GET /ws HTTP/1.1\r\n" + host() +
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" +
                                 std::to_string(port_) + "\r\n\r\n");
  EXPECT_EQ(status_line(r), "HTTP/1.1 101 Switching Protocols");
}

}  // namespace
