/*
 * Accepts connections and starts an HTTP connection for each, handing it its own context with the
 * assets, limits, port and shared hub reference. The same file decides whether a Host or Origin
 * value names this machine, with both checks going through one authority parser.
 */
#include <charconv>

#include "web/web_connection_kinds.h"
#include "web/web_connections.h"

namespace app::web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(asio::io_context& io, std::filesystem::path assets, HubRef hub, ConnectionLimits limits)
    : acceptor_(io, "the board view"), assets_(std::move(assets)), hub_(std::move(hub)), limits_(limits) {}

bool Listener::open(int port, std::string* error) { return acceptor_.open(port, "listen", error); }

void Listener::start() {
  // The callback uses this listener's members, so the listener must outlive accepting. The copied
  // HubRef shares one pointer, so clearing the hub reaches connections already started.
  acceptor_.start([this](tcp::socket socket) {
    start_http_connection(std::move(socket), HttpContext{assets_, hub_, limits_, acceptor_.port()});
  });
}

void Listener::stop() { acceptor_.close(); }

namespace {

// "name[:port]" (name possibly "[v6]") against the loopback names and `port`.
bool loopback_authority(std::string_view a, int port) {
  std::string_view name = a, port_text;
  // A bracketed address is split at its bracket, since the last colon of a bare "[::1]" belongs to
  // the address.
  if (!a.empty() && a.front() == '[') {
    const size_t close = a.find(']');
    if (close == std::string_view::npos) return false;
    name = a.substr(0, close + 1);
    const std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (const size_t colon = a.rfind(':'); colon != std::string_view::npos) {
    name = a.substr(0, colon);
    port_text = a.substr(colon + 1);
  }
  if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") return false;
  // No port means the http default, so "localhost" matches only when the view is on port 80.
  if (port_text.empty()) return port == 80;
  int p = -1;
  const auto r = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
  // The number must use up the whole text: "8080x" is refused even when the port is 8080.
  return r.ec == std::errc() && r.ptr == port_text.data() + port_text.size() && p == port;
}

}  // namespace

bool loopback_host(std::string_view host, int port) { return loopback_authority(host, port); }

bool loopback_origin(std::string_view origin, int port) {
  constexpr std::string_view kScheme = "http://";
  if (origin.substr(0, kScheme.size()) != kScheme) return false;
  return loopback_authority(origin.substr(kScheme.size()), port);
}

}  // namespace app::web
