/*
 * Converts between raw bytes and two printable forms, C escapes and UTF-8 text with one code point
 * per byte. unescape() and utf8_to_bytes() read what users or files supply and can refuse it;
 * escape() and bytes_to_utf8() accept every byte. The functions share no state, and each pair is
 * meant to round-trip.
 */
#include "cli/escapes.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace app {

// `*out` is written only on success and `*error` only on failure, so a refused text leaves the
// caller's old value in `*out`.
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
        // At most two digits belong to the escape: "\x4bc" is the byte 0x4B and then the letter c.
        // For "4b" v goes from 4 to 4 * 16 + 11 = 75; the 0x20 folds upper case to lower.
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
          // Three octal digits can exceed a byte: \377 is 255 and passes, \400 is 256 and is
          // refused rather than cut to 0.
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
          // Always two digits, the most that unescape() reads, so a hex digit that follows in the
          // text is not drawn into the escape.
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          r += buf;
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r;
}

std::string bytes_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // The top two bits go into the lead byte, the low six into the next: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

bool utf8_to_bytes(std::string_view text, std::string* bytes) {
  // On failure `*bytes` keeps what was converted before the bad sequence; callers must go by the
  // result.
  bytes->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      *bytes += static_cast<char>(b);
      continue;
    }
    // Only two-byte sequences of U+0080..U+00FF: lead byte 0xC2 or 0xC3.
    if ((b != 0xC2 && b != 0xC3) || i + 1 >= text.size()) return false;
    const auto c = static_cast<uint8_t>(text[i + 1]);
    if ((c & 0xC0) != 0x80) return false;
    *bytes += static_cast<char>(((b & 0x1F) << 6) | (c & 0x3F));
    ++i;
  }
  return true;
}

}  // namespace app
