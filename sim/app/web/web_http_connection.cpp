// One HTTP connection: GET/HEAD of the page's files, GET /session.vcd (the
// waveform so far, as a download), and the upgrade of GET /ws to the page's
// WebSocket.  Requests are read with bounded header and body; a connection
// that sends nothing for a while is closed.
#include <unistd.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <memory>
#include <optional>

#include "web/web_connection_kinds.h"
#include "web/web_files.h"

namespace app::web {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, HttpContext ctx) : stream_(std::move(socket)), ctx_(std::move(ctx)) {}

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(ctx_.limits.header_bytes));
    parser_->body_limit(ctx_.limits.body_bytes);
    stream_.expires_after(std::chrono::seconds(ctx_.limits.idle_seconds));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return close();
    if (ec) {
      // A request too large or malformed is answered once; anything else ends quietly.
      if (ec == http::error::header_limit || ec == http::error::body_limit)
        return reply(error_reply(http::status::payload_too_large, "request too large\n"), true);
      if (ec.category() == http::make_error_code(http::error::bad_method).category())
        return reply(error_reply(http::status::bad_request, "malformed request\n"), true);
      return;
    }
    http::request<http::string_body> req = parser_->release();
    handle(std::move(req));
  }

  http::response<http::string_body> error_reply(http::status status, std::string text) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
  }

  void handle(http::request<http::string_body> req) {
    keep_alive_ = req.keep_alive();
    const std::string_view target(req.target().data(), req.target().size());
    // Which Host counts is up to whoever reads it; a second one may be what
    // a proxy or a browser behind one went by.
    if (req.count(http::field::host) > 1)
      return reply(error_reply(http::status::bad_request, "more than one Host header\n"), true);
    const std::string_view host(req[http::field::host].data(), req[http::field::host].size());
    if (!loopback_host(host, ctx_.port))
      return reply(error_reply(http::status::forbidden, "this board view answers only to 127.0.0.1\n"), true);

    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path == "/ws") {
      if (!beast::websocket::is_upgrade(req))
        return reply(error_reply(http::status::upgrade_required, "a WebSocket for the board view\n"), false);
      const auto origin = req.find(http::field::origin);
      if (origin != req.end() &&
          !loopback_origin(std::string_view(origin->value().data(), origin->value().size()), ctx_.port))
        return reply(error_reply(http::status::forbidden, "pages of other sites may not connect\n"), true);
      stream_.expires_never();
      return start_page_connection(std::move(stream_), std::move(req), ctx_);
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return reply(error_reply(http::status::method_not_allowed, "GET or HEAD only\n"), false);
    if (path == "/session.vcd") return send_vcd(req);
    const std::optional<std::filesystem::path> file = resolve_asset(ctx_.assets, target);
    if (!file) return reply(error_reply(http::status::not_found, "not found\n"), false);
    send_file(req, *file, mime_type(*file));
  }

  void send_vcd(const http::request<http::string_body>& req) {
    PageHub* hub = *ctx_.hub;
    if (!hub) return reply(error_reply(http::status::service_unavailable, "the board view has stopped\n"), true);
    // The connection reads no further request until the file is there.
    auto head = std::make_shared<http::request<http::string_body>>(req.method(), req.target(), req.version());
    head->keep_alive(req.keep_alive());
    hub->make_vcd(
        [self = shared_from_this(), head](std::shared_ptr<Download> file, const std::string& error, bool busy) {
          if (busy) {
            auto res = self->error_reply(http::status::service_unavailable, error + "\n");
            res.set(http::field::retry_after, "1");
            return self->reply(std::move(res), false);
          }
          if (!file) return self->reply(self->error_reply(http::status::internal_server_error, error + "\n"), false);
          // Made for this download alone: it is held until the reply is out.
          beast::file f;
          f.native_handle(::dup(file->fd()));
          self->download_ = std::move(file);
          beast::error_code ec;
          http::file_body::value_type body;
          body.reset(std::move(f), ec);
          if (ec)
            return self->reply(self->error_reply(http::status::internal_server_error, ec.message() + "\n"), false);
          self->send_body(*head, std::move(body), "application/octet-stream", "bridgeterm-session.vcd");
        });
  }

  void send_file(const http::request<http::string_body>& req, const std::filesystem::path& file,
                 std::string_view type) {
    beast::error_code ec;
    http::file_body::value_type body;
    body.open(file.c_str(), beast::file_mode::scan, ec);
    if (ec) return reply(error_reply(http::status::not_found, "not found\n"), false);
    // The page's scripts carry a hash in their names; index.html does not.
    send_body(req, std::move(body), type, nullptr, file.filename() == "index.html" ? "no-store" : "max-age=3600");
  }

  // A download (with its file name) is never cached.
  void send_body(const http::request<http::string_body>& req, http::file_body::value_type body, std::string_view type,
                 const char* download, const char* cache = "no-store") {
    const uint64_t size = body.size();
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, req.version())};
    res.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
    res.set(http::field::cache_control, cache);
    if (download) res.set(http::field::content_disposition, std::string("attachment; filename=\"") + download + "\"");
    res.content_length(size);
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
      http::response<http::empty_body> head{http::status::ok, req.version()};
      head.base() = res.base();
      head.content_length(size);
      return reply(std::move(head), !req.keep_alive());
    }
    reply(std::move(res), !req.keep_alive());
  }

  // Closes after it when asked to, or when the request asked for it
  // (Connection: close, HTTP/1.0 without keep-alive).
  template <typename Body>
  void reply(http::response<Body> res, bool close_after) {
    close_after = close_after || !keep_alive_;
    if (close_after) res.keep_alive(false);
    auto msg = std::make_shared<http::response<Body>>(std::move(res));
    stream_.expires_after(std::chrono::seconds(ctx_.limits.idle_seconds));
    http::async_write(stream_, *msg, [self = shared_from_this(), msg, close_after](beast::error_code ec, size_t) {
      self->download_.reset();  // its file goes with the reply
      if (ec) return;
      if (close_after || msg->need_eof()) return self->close();
      self->read();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  HttpContext ctx_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = true;              // what the request being answered asked for
  std::shared_ptr<Download> download_;  // the waveform file being sent
};

}  // namespace

void start_http_connection(tcp::socket socket, const HttpContext& ctx) {
  std::make_shared<HttpConnection>(std::move(socket), ctx)->start();
}

}  // namespace app::web
