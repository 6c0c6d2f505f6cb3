// The board view's connections on Boost.Beast: the listener on 127.0.0.1,
// an HTTP connection for each one accepted (the page's files, the waveform
// download, the WebSocket upgrade), and a page connection for each
// WebSocket, one per page (web_connection_kinds.h).  Errors end that
// connection only.  Every buffer is bounded: a request's header and
// body, a page's message, a page's queue of messages to send.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "loop/loopback.h"
#include "web/web_page.h"

namespace app::web {

struct ConnectionLimits {
  size_t header_bytes = 8 * 1024;
  size_t body_bytes = 4 * 1024;
  size_t page_message_bytes = 64 * 1024;      // one message from a page
  size_t page_queue_bytes = 8 * 1024 * 1024;  // waiting to go to one page
  int idle_seconds = 60;                      // an HTTP connection without a request
};

// The hub the connections report to; set to nullptr when the view stops, so
// that connections still closing never reach it.
using HubRef = std::shared_ptr<PageHub*>;

class Listener {
 public:
  Listener(boost::asio::io_context& io, std::filesystem::path assets, HubRef hub, ConnectionLimits limits = {});
  // Binds 127.0.0.1:port (0: any free port).  False with a message.
  bool open(int port, std::string* error);
  void start();
  void stop();
  int port() const { return acceptor_.port(); }

 private:
  LoopbackAcceptor acceptor_;
  std::filesystem::path assets_;
  HubRef hub_;
  ConnectionLimits limits_;
};

// Whether an HTTP request's Host (and a WebSocket's Origin) names this
// machine's loopback: 127.0.0.1, localhost or [::1], with this port.  A
// page of another site that a browser was led to open on this address
// (DNS rebinding) names its own host and is refused.
bool loopback_host(std::string_view host, int port);
bool loopback_origin(std::string_view origin, int port);

}  // namespace app::web
