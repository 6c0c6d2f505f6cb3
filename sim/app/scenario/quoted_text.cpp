// Double-quoted texts of scenario files; see quoted_text.h.
#include "scenario/quoted_text.h"

#include <cstdint>

#include "cli/escapes.h"

namespace app::scenario {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool line_break(char c) { return c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool append_utf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    return false;
  }
  return true;
}

// Past one line break at `i` (CR LF, LF or CR).
size_t past_break(std::string_view s, size_t i) {
  return s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? i + 2 : i + 1;
}

// From a line break at `i`: past it, the blank lines after it and the
// white space that starts the next line with text; `empty` counts the
// blank lines.
size_t fold(std::string_view s, size_t i, int* empty) {
  *empty = 0;
  i = past_break(s, i);
  for (;;) {
    while (i < s.size() && blank(s[i])) ++i;
    if (i >= s.size() || !line_break(s[i])) return i;
    ++*empty;
    i = past_break(s, i);
  }
}

}  // namespace

std::optional<std::string> double_quoted_text(std::string_view s, std::string* error) {
  std::string out;
  std::string blanks;  // white space not yet known to be inside a line
  for (size_t i = 1; i < s.size();) {
    const char c = s[i];
    if (c == '"') {
      out += blanks;
      return out;
    }
    if (blank(c)) {
      blanks += c;
      ++i;
      continue;
    }
    if (line_break(c)) {  // a break folds to a space, blank lines to line feeds
      int empty = 0;
      i = fold(s, i, &empty);
      out += empty ? std::string(static_cast<size_t>(empty), '\n') : std::string(" ");
      blanks.clear();
      continue;
    }
    out += blanks;
    blanks.clear();
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char e = s[i + 1];
    if (line_break(e)) {  // an escaped break joins the lines
      int empty = 0;
      i = fold(s, i + 1, &empty);
      out.append(static_cast<size_t>(empty), '\n');
      continue;
    }
    size_t n = 2;  // the escape's length
    switch (e) {
      case 'u':
      case 'U': {
        const size_t digits = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t k = 0; k < digits; ++k) {
          const int d = i + 2 + k < s.size() ? hex_digit(s[i + 2 + k]) : -1;
          if (d < 0) {
            *error = std::string("\\") + e + " needs " + std::to_string(digits) + " hex digits";
            return std::nullopt;
          }
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        if (!append_utf8(cp, &out)) {
          *error = "\\U beyond the last character of Unicode";
          return std::nullopt;
        }
        n += digits;
        break;
      }
      case 'N': out += "\xC2\x85"; break;
      case '_': out += "\xC2\xA0"; break;
      case 'L': out += "\xE2\x80\xA8"; break;
      case 'P': out += "\xE2\x80\xA9"; break;
      case '/':
      case ' ':
      case '\t': out += e; break;
      default: {
        // The escapes of --input: \x takes up to two hex digits, an octal
        // escape up to three digits.
        if (e == 'x')
          while (n < 4 && i + n < s.size() && hex_digit(s[i + n]) >= 0) ++n;
        if (e >= '0' && e <= '7')
          while (n < 4 && i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '7') ++n;
        std::string byte;
        if (!unescape(s.substr(i, n), &byte, error)) return std::nullopt;
        out += byte;
      }
    }
    i += n;
  }
  *error = "a double-quoted text without its closing quote";
  return std::nullopt;
}

}  // namespace app::scenario
