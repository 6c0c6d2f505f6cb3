#include "gdb/gdb_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <algorithm>

#include <boost/asio/write.hpp>
#include <cstdio>

#include "output/stats.h"

namespace app {

namespace {

using boost::asio::ip::tcp;

// Replies waiting for a debugger that does not read: past this it is dropped.
constexpr size_t kMaxPendingOutput = 1 << 20;
// Once the run is over, a debugger's questions are answered until it has
// said nothing for this long (polls of kExitPollMs).
constexpr int kExitPollMs = 50;
constexpr int kExitQuietPolls = 4;

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

std::string hex32(uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", v);
  return s;
}

}  // namespace

// One debugger's connection: the socket, its own target (its breakpoints
// and watchpoints), handlers and protocol state, and the session as its
// handlers see it.  Kept alive by the operations under way on it; an error
// ends this connection only.
class GdbServer::Client : public std::enable_shared_from_this<Client>, private gdb::Host {
 public:
  Client(GdbServer& server, tcp::socket socket, int id, bool controls)
      : server_(server),
        socket_(std::move(socket)),
        name_("debugger " + std::to_string(id)),
        target_(server.loop_.board(), server.limits_),
        stub_(target_, *this, controls),
        connection_(stub_, target_) {}

  void start() {
    if (controls()) {
      target_.attach();
      say("debugger attached; the core is halted at " + hex32(server_.loop_.board().reg(15)));
    } else {
      say(name_ + " connected to read only: another debugger controls the board");
    }
    read_next();
  }

  bool controls() const { return stub_.controls(); }
  bool has_program() const { return target_.attached(); }
  bool waiting() const { return !ended_ && connection_.waiting(); }
  bool holds_board() const { return !target_.running(); }
  void after_slice() { send(connection_.poll()); }

  // The session ends: the socket closes, nothing more is said.
  void close() {
    ended_ = true;
    boost::system::error_code ec;
    socket_.close(ec);
  }

  // The last packet, written at once (the loop no longer runs): the program
  // exited with `status`.  What the debugger asks then (its thread list) is
  // answered until it goes quiet, so that it ends cleanly; a debugger that
  // has not read what it was sent before is only closed.
  void exit(int status) {
    char w[8];
    std::snprintf(w, sizeof w, "W%02x", status & 0xFF);
    target_.kill();  // no program any more: `?` answers W00, no thread is listed
    if (!writing_) {
      boost::system::error_code ec;
      socket_.non_blocking(true, ec);
      std::string bytes = out_ + connection_.frame_packet(w);
      for (int quiet = 0; put(bytes) && quiet < kExitQuietPolls;) {
        pollfd p{socket_.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, kExitPollMs) <= 0) {
          ++quiet;
          bytes.clear();
          continue;
        }
        const ssize_t n = ::recv(socket_.native_handle(), buf_.data(), buf_.size(), 0);
        if (n <= 0) break;  // it went
        bytes = connection_.receive(std::string_view(buf_.data(), static_cast<size_t>(n)));
        quiet = 0;
      }
    }
    close();
  }

 private:
  void read_next() {
    auto self = shared_from_this();
    socket_.async_read_some(boost::asio::buffer(buf_), [this, self](const boost::system::error_code& ec, size_t n) {
      if (ended_) return;
      if (ec) {
        gone();
        return;
      }
      send(connection_.receive(std::string_view(buf_.data(), n)));
      if (!connection_.closing()) read_next();
    });
  }

  // Writes all of `bytes` now, waiting for room if need be; false when the
  // socket fails.
  bool put(const std::string& bytes) {
    boost::system::error_code ec;
    for (size_t done = 0; done < bytes.size();) {
      done += socket_.write_some(boost::asio::buffer(bytes.data() + done, bytes.size() - done), ec);
      if (ec == boost::asio::error::would_block) {
        pollfd p{socket_.native_handle(), POLLOUT, 0};
        if (::poll(&p, 1, kExitPollMs) <= 0) return false;
      } else if (ec) {
        return false;
      }
    }
    return true;
  }

  void send(std::string bytes) {
    if (ended_) return;
    if (out_.size() + bytes.size() > kMaxPendingOutput) {
      gone();
      return;
    }
    out_ += bytes;
    write_next();
  }

  void write_next() {
    if (writing_) return;
    if (out_.empty()) {
      if (connection_.closing()) gone();  // D or k answered: the client is done
      return;
    }
    writing_ = true;
    in_flight_.swap(out_);
    out_.clear();
    auto self = shared_from_this();
    boost::asio::async_write(socket_, boost::asio::buffer(in_flight_),
                             [this, self](const boost::system::error_code& ec, size_t) {
                               writing_ = false;
                               if (ended_) return;
                               if (ec) {
                                 gone();
                                 return;
                               }
                               write_next();
                             });
  }

  // Detached, killed or disconnected: a controlling debugger leaves the
  // board running without its points.
  void gone() {
    if (ended_) return;
    ended_ = true;
    boost::system::error_code ec;
    socket_.close(ec);
    if (!controls()) {
      say(name_ + " went (it only read)");
    } else if (target_.attached() || !target_.running()) {
      target_.detach();
      say("debugger detached; the board runs on");
    } else {
      say(name_ + " went; the next debugger to connect controls the board");  // it had detached already
    }
    server_.client_gone(this);
  }

  // gdb::Host
  std::optional<size_t> type(std::string_view bytes) override {
    return server_.type_ ? server_.type_(bytes) : std::nullopt;
  }
  std::string stats() override {
    const Loop& loop = server_.loop_;
    RunFigures f;
    f.board = server_.loop_.board().stats();
    f.wall_seconds = loop.wall_seconds();
    f.stack_size = image_stack_size(server_.loop_.board());
    return format_stats(f);
  }
  void reset_board() override { server_.loop_.reset_board(); }
  sim::StopReason run_now(const std::function<sim::StopReason(sim::Board&)>& run) override {
    return server_.loop_.run_now(run);
  }
  void note(const std::string& text) override { say(name_ + ": " + text); }
  TimeMachine* time_machine() override { return server_.machine_; }

  GdbServer& server_;
  tcp::socket socket_;
  std::string name_;
  gdb::Target target_;
  gdb::Stub stub_;
  gdb::Connection connection_;
  std::array<char, 4096> buf_{};
  std::string out_, in_flight_;
  bool writing_ = false;
  bool ended_ = false;
};

GdbServer::GdbServer(Loop& loop, bool wait, std::function<std::optional<size_t>(std::string_view)> type,
                     gdb::PointLimits limits)
    : loop_(loop),
      wait_(wait),
      type_(std::move(type)),
      limits_(limits),
      listener_(loop.io(), "the gdb server",
                {"", "a debugger was turned away: " + std::to_string(kMaxClients) +
                         " are connected, the most served at once"}) {}

GdbServer::~GdbServer() { close(); }

bool GdbServer::open(int port, std::string* error) { return listener_.open(port, "serve gdb", error); }

std::string GdbServer::where(const std::string& image) const {
  const std::string port = std::to_string(listener_.port());
  std::string w = message("gdb server on 127.0.0.1:" + port);
  w += message("attach with: gdb-multiarch " + image + " -ex 'target extended-remote :" + port + "'");
  if (wait_) w += message("the core waits at the reset vector for a debugger");
  return w;
}

bool GdbServer::attached() const { return controller_ && controller_->has_program(); }

void GdbServer::start() {
  listener_.start(
      [this](tcp::socket socket) {
        const bool controls = controller_ == nullptr;
        auto client = std::make_shared<Client>(*this, std::move(socket), next_id_++, controls);
        clients_.push_back(client);
        if (controls) {
          controller_ = client.get();
          had_controller_ = true;
        }
        client->start();
      },
      [this] { return clients_.size() >= kMaxClients; });
}

void GdbServer::client_gone(Client* client) {
  if (controller_ == client) controller_ = nullptr;
  std::erase_if(clients_, [client](const std::shared_ptr<Client>& c) { return c.get() == client; });
}

bool GdbServer::holds_board() const {
  if (controller_) return controller_->holds_board();
  return wait_ && !had_controller_;
}

void GdbServer::after_slice(const Slice&) {
  // The controlling client makes the stop replies; it may go while it answers.
  if (controller_) controller_->shared_from_this()->after_slice();
}

void GdbServer::close() {
  listener_.close();
  for (const std::shared_ptr<Client>& c : clients_)
    if (c.get() != controller_ || !c->waiting()) c->close();
  std::erase_if(clients_, [this](const std::shared_ptr<Client>& c) { return c.get() != controller_; });
  if (controller_ && !controller_->waiting()) {
    clients_.clear();
    controller_ = nullptr;
  }
}

void GdbServer::report_exit(int status, const std::string& why) {
  if (!controller_) return;
  say("the run ended with status " + std::to_string(status) + " (" + why +
      ") while the debugger waited for the board: it is told the program exited");
  controller_->exit(status);
  controller_ = nullptr;
  clients_.clear();
}

}  // namespace app
