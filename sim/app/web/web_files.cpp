/*
 * Turns a request target into a real file under the asset root, picks its content type, and finds
 * that root in the first place. A target is split at slashes before its escapes are decoded, so
 * each segment is checked in its final form. The joined path is then canonicalized and compared
 * with the root, which catches symbolic links that the segment checks cannot see.
 */
#include "web/web_files.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace app::web {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one path segment; false when it holds a bad escape, a NUL, a
// slash or backslash (encoded or not).
bool decode_segment(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie within the segment: "%4" has size 2, so 0 + 2 >= 2 refuses it, while
      // "%41" passes and gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= in.size()) return false;
      const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so "%2F" cannot bring in a separator that the split at slashes did
    // not see.
    if (c == '\0' || c == '/' || c == '\\') return false;
    *out += c;
  }
  return true;
}

// Compares whole path components, not characters, so /srv/web2 does not count as inside /srv/web.
// Both paths must already be canonical.
bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

}  // namespace

std::optional<fs::path> resolve_asset(const fs::path& root, std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  // Cut before decoding, so an encoded "%3F" stays part of the file name.
  if (const size_t q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
  fs::path rel;
  std::string seg;
  size_t pos = 1;
  while (pos <= target.size()) {
    size_t end = target.find('/', pos);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view raw = target.substr(pos, end - pos);
    pos = end + 1;
    if (raw.empty()) continue;  // "//" and a trailing slash
    // The dot names are compared in decoded form, which also refuses "%2e%2e".
    if (!decode_segment(raw, &seg) || seg == "." || seg == "..") return std::nullopt;
    rel /= seg;
  }
  std::error_code ec;
  fs::path file = root / rel;
  if (fs::is_directory(file, ec)) file /= "index.html";
  // Fails through ec when the file does not exist, so a missing file and one outside the root both
  // give nothing.
  const fs::path real = fs::canonical(file, ec);
  if (ec || !inside(root, real) || !fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

std::string_view mime_type(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".txt" || ext == ".md") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<fs::path> default_asset_dir() {
  fs::path dir;
  if (const char* env = std::getenv("BRIDGETERM_WEB_DIR"); env && *env) {
    dir = env;
  } else {
    char exe[4096];
    // readlink writes no terminator; one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::nullopt;
    exe[n] = 0;
    // For /b/bin/prog, the two parent steps give /b, and the result is /b/web.
    dir = fs::path(exe).parent_path().parent_path() / "web";
  }
  std::error_code ec;
  const fs::path real = fs::canonical(dir, ec);
  if (ec || !fs::is_regular_file(real / "index.html", ec)) return std::nullopt;
  return real;
}

}  // namespace app::web
