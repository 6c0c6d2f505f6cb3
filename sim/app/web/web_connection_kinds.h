// The two kinds of connection the listener starts (web_connections.h).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <filesystem>

#include "web/web_connections.h"

namespace app::web {

struct HttpContext {
  std::filesystem::path assets;
  HubRef hub;
  ConnectionLimits limits;
  int port = 0;
};

// Serves HTTP requests on the connection until it closes or upgrades.
void start_http_connection(boost::asio::ip::tcp::socket socket, const HttpContext& ctx);

// Completes the WebSocket handshake of `request` and serves the page.
void start_page_connection(boost::beast::tcp_stream stream,
                           boost::beast::http::request<boost::beast::http::string_body> request,
                           const HttpContext& ctx);

}  // namespace app::web
