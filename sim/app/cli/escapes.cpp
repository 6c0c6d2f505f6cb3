#include "cli/escapes.h"

#include <cctype>
#include <cstdio>

namespace app {

bool unescape(std::string_view text, std::string* out, std::string* error) {
  std::string r;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      r += c;
      continue;
    }
    if (++i == text.size()) {
      *error = "a lone backslash ends '" + std::string(text) + "'";
      return false;
    }
    const char e = text[i];
    switch (e) {
      case 'r': r += '\r'; break;
      case 'n': r += '\n'; break;
      case 't': r += '\t'; break;
      case 'b': r += '\b'; break;
      case 'a': r += '\a'; break;
      case 'e': r += '\x1b'; break;
      case 'f': r += '\f'; break;
      case 'v': r += '\v'; break;
      case '\\': r += '\\'; break;
      case '\'': r += '\''; break;
      case '"': r += '"'; break;
      case '?': r += '?'; break;
      case 'x': {
        unsigned v = 0;
        int digits = 0;
        while (digits < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
          const char h = text[++i];
          v = v * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          ++digits;
        }
        if (digits == 0) {
          *error = "\\x without hex digits in '" + std::string(text) + "'";
          return false;
        }
        r += static_cast<char>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = static_cast<unsigned>(e - '0');
          for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
            v = v * 8 + static_cast<unsigned>(text[++i] - '0');
          if (v > 0xFF) {
            *error = "octal escape above \\377 in '" + std::string(text) + "'";
            return false;
          }
          r += static_cast<char>(v);
          break;
        }
        *error = std::string("unknown escape \\") + e + " in '" + std::string(text) + "'";
        return false;
    }
  }
  *out = std::move(r);
  return true;
}

std::string escape(std::string_view bytes) {
  std::string r;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': r += "\\r"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\b': r += "\\b"; break;
      case '\\': r += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          r += buf;
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r;
}

}  // namespace app
