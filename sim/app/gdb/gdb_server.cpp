#include "gdb/gdb_server.h"

#include <boost/asio/write.hpp>
#include <cstdio>

#include "output/stats.h"

namespace app {

namespace {

using boost::asio::ip::tcp;

// Replies waiting for a debugger that does not read: past this it is dropped.
constexpr size_t kMaxPendingOutput = 1 << 20;

void say(const std::string& text) { std::fputs(message(text).c_str(), stderr); }

}  // namespace

// One debugger's connection: the socket, its own target (its breakpoints
// and watchpoints), handlers and protocol state.  Kept alive by the
// operations under way on it; an error ends this connection only.
class GdbServer::Client : public std::enable_shared_from_this<Client> {
 public:
  Client(GdbServer& server, tcp::socket socket)
      : server_(server),
        socket_(std::move(socket)),
        target_(server.loop_.board()),
        stub_(target_, server),
        connection_(stub_, target_) {}

  void start() {
    target_.attach();
    char at[96];
    std::snprintf(at, sizeof at, "debugger attached; the core is halted at 0x%08X", server_.loop_.board().reg(15));
    say(at);
    read_next();
  }

  bool holds_board() const { return !target_.running(); }
  void after_slice() { send(connection_.poll()); }

  // The session ends: the socket closes, nothing more is said.
  void close() {
    ended_ = true;
    boost::system::error_code ec;
    socket_.close(ec);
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

  // Detached, killed or disconnected: the board runs on without the
  // debugger's points.
  void gone() {
    if (ended_) return;
    ended_ = true;
    target_.detach();
    boost::system::error_code ec;
    socket_.close(ec);
    say("debugger detached; the board runs on");
    server_.client_gone(this);
  }

  GdbServer& server_;
  tcp::socket socket_;
  gdb::Target target_;
  gdb::Stub stub_;
  gdb::Connection connection_;
  std::array<char, 4096> buf_{};
  std::string out_, in_flight_;
  bool writing_ = false;
  bool ended_ = false;
};

GdbServer::GdbServer(Loop& loop, bool wait, std::function<bool(std::string_view)> type)
    : loop_(loop),
      wait_(wait),
      type_(std::move(type)),
      listener_(loop.io(), "the gdb server", {"", "a second debugger was turned away: one is attached"}) {}

GdbServer::~GdbServer() { close(); }

bool GdbServer::open(int port, std::string* error) { return listener_.open(port, "serve gdb", error); }

std::string GdbServer::where() const {
  std::string w = message("gdb server on 127.0.0.1:" + std::to_string(listener_.port()));
  if (wait_) w += message("the core waits at the reset vector for a debugger");
  return w;
}

void GdbServer::start() {
  listener_.start([this] { return client_ != nullptr; },
                  [this](tcp::socket socket) {
                    had_client_ = true;
                    client_ = std::make_shared<Client>(*this, std::move(socket));
                    client_->start();
                  });
}

void GdbServer::client_gone(Client* client) {
  if (client_.get() == client) client_.reset();
}

bool GdbServer::holds_board() const {
  if (client_) return client_->holds_board();
  return wait_ && !had_client_;
}

void GdbServer::after_slice(const Slice&) {
  // The client may go while it answers.
  if (const std::shared_ptr<Client> c = client_) c->after_slice();
}

void GdbServer::close() {
  listener_.close();
  if (client_) client_->close();
  client_.reset();
}

// --- what the debugger's monitor commands need of the session --------------------------------

bool GdbServer::type(std::string_view bytes) { return type_ ? type_(bytes) : false; }

std::string GdbServer::stats() {
  RunFigures f;
  f.board = loop_.board().stats();
  f.wall_seconds = loop_.wall_seconds();
  f.stack_size = image_stack_size(loop_.board());
  return format_stats(f);
}

void GdbServer::reset_board() { loop_.reset_board(); }

sim::StopReason GdbServer::run_now(const std::function<sim::StopReason(sim::Board&)>& run) {
  return loop_.run_now(run);
}

}  // namespace app
