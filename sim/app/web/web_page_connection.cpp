// One page's WebSocket: reads the page's messages (each at most
// page_message_bytes) and hands them to the hub; writes the hub's messages
// in order, one at a time.  When more than page_queue_bytes wait (a page
// that does not read, a slow link), the waiting batches are dropped and the
// page is marked for a fresh state, so that memory stays bounded and the
// page, once it reads again, shows the board as it is.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>

#include "web/web_connection_kinds.h"

namespace app::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

class PageConnection : public Page, public std::enable_shared_from_this<PageConnection> {
 public:
  PageConnection(beast::tcp_stream stream, HttpContext ctx) : ws_(std::move(stream)), ctx_(std::move(ctx)) {
    beast::error_code ec;
    const auto ep = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  void start(http::request<http::string_body> req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(ctx_.limits.page_message_bytes);
    ws_.text(true);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      if (PageHub* hub = *self->ctx_.hub) hub->page_opened(self);
      self->read();
    });
  }

  void send(Message m, bool droppable) override {
    if (!open_ || closing_) return;
    if (queued_bytes_ + m->size() > ctx_.limits.page_queue_bytes && droppable) {
      drop_batches();
      needs_resync_ = true;
      return;
    }
    queued_bytes_ += m->size();
    queue_.push_back(Item{std::move(m), droppable});
    if (queue_.size() == 1) write();
  }

  bool needs_resync() const override { return needs_resync_; }
  void resynced() override { needs_resync_ = false; }

  void close() override {
    if (closing_) return;
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().cancel(ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::string peer() const override { return peer_; }

 private:
  struct Item {
    Message msg;
    bool droppable;
  };

  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->closed();
      const std::string text = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      if (PageHub* hub = *self->ctx_.hub) hub->page_message(*self, text);
      if (!self->closing_) self->read();
    });
  }

  void write() {
    ws_.async_write(boost::asio::buffer(*queue_.front().msg),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->queued_bytes_ -= self->queue_.front().msg->size();
                      self->queue_.pop_front();
                      if (ec) return self->closed();
                      if (!self->queue_.empty()) self->write();
                    });
  }

  // Every waiting batch but the one being written.
  void drop_batches() {
    if (queue_.empty()) return;
    std::deque<Item> kept;
    kept.push_back(std::move(queue_.front()));
    for (size_t i = 1; i < queue_.size(); ++i)
      if (!queue_[i].droppable) kept.push_back(std::move(queue_[i]));
    queue_ = std::move(kept);
    queued_bytes_ = 0;
    for (const Item& it : queue_) queued_bytes_ += it.msg->size();
  }

  void closed() {
    if (!open_) return;
    open_ = false;
    if (PageHub* hub = *ctx_.hub) hub->page_closed(*this);
    close();
  }

  websocket::stream<beast::tcp_stream> ws_;
  HttpContext ctx_;
  beast::flat_buffer in_;
  std::deque<Item> queue_;
  size_t queued_bytes_ = 0;
  bool open_ = false;
  bool closing_ = false;
  bool needs_resync_ = false;
  std::string peer_;
};

}  // namespace

void start_page_connection(beast::tcp_stream stream, http::request<http::string_body> request, const HttpContext& ctx) {
  std::make_shared<PageConnection>(std::move(stream), ctx)->start(std::move(request));
}

}  // namespace app::web
