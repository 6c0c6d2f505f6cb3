// One page's WebSocket: reads the page's messages (each at most
// page_message_bytes) and hands them to the hub; writes the hub's messages
// in order, one at a time, from a queue that stays bounded whatever the
// page does (web_outbox.h): a page that does not read, or reads slowly,
// loses batches and gets a fresh state once it reads again.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>

#include "web/web_connection_kinds.h"
#include "web/web_outbox.h"

namespace app::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

class PageConnection : public Page, public std::enable_shared_from_this<PageConnection> {
 public:
  PageConnection(beast::tcp_stream stream, HttpContext ctx)
      : ws_(std::move(stream)), ctx_(std::move(ctx)), outbox_(ctx_.limits.page_queue_bytes) {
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

  void send(Message m, MessageKind kind) override {
    if (!open_ || closing_) return;
    if (outbox_.push(std::move(m), kind)) write();
  }

  bool needs_resync() const override { return outbox_.needs_resync(); }
  void resynced() override { outbox_.resynced(); }

  void close() override {
    if (closing_) return;
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().cancel(ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::string peer() const override { return peer_; }

 private:
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->closed();
      const std::string text = beast::buffers_to_string(self->in_.data());
      self->in_.consume(self->in_.size());
      if (PageHub* hub = *self->ctx_.hub) hub->page_message(*self, text);
      if (!self->closing_) self->read();
    });
  }

  // The next message, unless one is being written.
  void write() {
    const std::optional<Message> m = outbox_.next();
    if (!m) return;
    ws_.async_write(boost::asio::buffer(**m), [self = shared_from_this(), m](beast::error_code ec, size_t) {
      self->outbox_.written();
      if (ec) return self->closed();
      self->write();
    });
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
  Outbox outbox_;
  bool open_ = false;
  bool closing_ = false;
  std::string peer_;
};

}  // namespace

void start_page_connection(beast::tcp_stream stream, http::request<http::string_body> request, const HttpContext& ctx) {
  std::make_shared<PageConnection>(std::move(stream), ctx)->start(std::move(request));
}

}  // namespace app::web
