// Every TCP listener of bridgeterm-sim — the console's TCP back end, the
// GDB server, the board view — over real sockets in this process: the
// connection it takes has TCP_NODELAY set, and it keeps taking connections
// after a time without descriptors to accept them with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "console/console_backend.h"
#include "gdb/gdb_server.h"
#include "loop/loop.h"
#include "no_board_control.h"
#include "web/web_view.h"

namespace {

using namespace std::chrono_literals;

// A listener opened on a free port and serving on `io`.
struct Listening {
  virtual ~Listening() = default;
  int port = 0;
};

struct ConsoleListening : Listening {
  explicit ConsoleListening(boost::asio::io_context& io) {
    std::string error;
    backend = app::open_tcp_backend(io, 0, &error);
    EXPECT_TRUE(backend) << error;
    backend->start({[](std::string_view) {}, [] {}, {}, {}, {}});
    const std::string w = backend->where();
    port = std::stoi(w.substr(w.find(':') + 1));
  }
  std::unique_ptr<app::ConsoleBackend> backend;
};

struct GdbListening : Listening {
  explicit GdbListening(boost::asio::io_context& io)
      : loop(io, board, app::LoopSpeed::flat_out()), server(loop, false, {}) {
    std::string error;
    EXPECT_TRUE(server.open(0, &error)) << error;
    server.start();
    port = server.port();
  }
  sim::Board board;
  app::Loop loop;
  app::GdbServer server;
};

struct ViewListening : Listening {
  explicit ViewListening(boost::asio::io_context& io) {
    app::web::WebViewConfig c;
    c.assets = std::filesystem::temp_directory_path();
    view = std::make_unique<app::web::WebView>(io, board, control, c);
    std::string error;
    EXPECT_TRUE(view->start(&error)) << error;
    port = view->port();
  }
  sim::Board board;
  fwtest::NoBoardControl control;
  std::unique_ptr<app::web::WebView> view;
};

struct ListenerCase {
  const char* name;
  const char* says;  // its name in its lines
  std::function<std::unique_ptr<Listening>(boost::asio::io_context&)> open;
};
void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

int local_port(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                     : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return r == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : -1;
}

// The descriptor of this process that is the listener's end of the
// connection from `client`, or -1 while it has not been accepted.
int accepted_end(int listener_port, int client) {
  const int client_port = local_port(client, false);
  for (int fd = 0; fd < 4096; ++fd)
    if (fd != client && local_port(fd, false) == listener_port && local_port(fd, true) == client_port) return fd;
  return -1;
}

int new_client() { return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

void connect_to(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Non-blocking: on loopback the handshake completes into the backlog.
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Serves `io` until `done` or a few seconds have passed.
bool serve_until(boost::asio::io_context& io, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < end) {
    io.restart();
    io.run_for(5ms);
  }
  return done();
}

class Listeners : public testing::TestWithParam<ListenerCase> {
 protected:
  boost::asio::io_context io_;
};

TEST_P(Listeners, TakeConnectionsWithNoDelay) {
  const auto l = GetParam().open(io_);
  const int client = new_client();
  connect_to(client, l->port);
  int server = -1;
  ASSERT_TRUE(serve_until(io_, [&] { return (server = accepted_end(l->port, client)) >= 0; }));
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
  close(client);
}

// Clients that come in a burst, faster than the loop accepts between its
// slices, are held by the system until it does: their connections complete
// at once instead of being tried again a second later.
TEST_P(Listeners, HoldABurstOfClientsUntilTheyAreAccepted) {
  const auto l = GetParam().open(io_);
  std::vector<int> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(new_client());
    connect_to(clients.back(), l->port);
  }
  // Nothing accepted meanwhile (the io_context does not run): a connection
  // the system holds for the listener is complete, one it had no room for
  // is still in progress.
  int complete = 0;
  for (int fd : clients) {
    pollfd p{fd, POLLOUT, 0};
    complete += poll(&p, 1, 100) == 1 && (p.revents & POLLOUT) ? 1 : 0;
    close(fd);
  }
  EXPECT_EQ(complete, 32);
}

// With every descriptor in use, accept fails (EMFILE) and the connection
// waits in the backlog; once descriptors are free again it is taken, and
// both moments were said on stderr.
TEST_P(Listeners, KeepAcceptingOnceDescriptorsAreFreeAgain) {
  const auto l = GetParam().open(io_);
  // Nothing of the test's own objects is touched while descriptors are out:
  // a sanitizer's checks of them need one.
  boost::asio::io_context& io = io_;
  const int port = l->port;
  const std::string who = GetParam().says;
  const int client = new_client();
  testing::internal::CaptureStderr();

  // Few descriptors to fill: the limit just above those open now.
  rlimit was{};
  getrlimit(RLIMIT_NOFILE, &was);
  rlimit low = was;
  const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(lowest_free);
  low.rlim_cur = static_cast<rlim_t>(lowest_free + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  const int full = errno;

  connect_to(client, port);
  // A few rounds of trying.
  const auto until = std::chrono::steady_clock::now() + 3 * app::kAcceptRetry;
  serve_until(io, [&] { return std::chrono::steady_clock::now() >= until; });
  const bool taken_while_full = accepted_end(port, client) >= 0;

  for (int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  const bool taken = serve_until(io, [&] { return accepted_end(port, client) >= 0; });
  io.restart();
  io.poll();  // the accept's handler, which says so
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(full, EMFILE);
  EXPECT_FALSE(taken_while_full);
  EXPECT_TRUE(taken) << err;
  EXPECT_NE(err.find("bridgeterm-sim: " + who + " cannot take a connection on 127.0.0.1:" + std::to_string(port) +
                     ": Too many open files; trying again every 100 ms\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("bridgeterm-sim: " + who + " takes connections again\n"), std::string::npos) << err;
  close(client);
}

INSTANTIATE_TEST_SUITE_P(
    All, Listeners,
    testing::Values(ListenerCase{"console", "the console",
                                 [](boost::asio::io_context& io) { return std::make_unique<ConsoleListening>(io); }},
                    ListenerCase{"gdb", "the gdb server",
                                 [](boost::asio::io_context& io) { return std::make_unique<GdbListening>(io); }},
                    ListenerCase{"view", "the board view",
                                 [](boost::asio::io_context& io) { return std::make_unique<ViewListening>(io); }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
