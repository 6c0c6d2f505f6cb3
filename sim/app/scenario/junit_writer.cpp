// JUnit XML reports; see junit_writer.h.
#include "scenario/junit_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/escapes.h"

namespace app {

namespace {

// The length of the UTF-8 sequence at s[i] when it is a character XML 1.0
// carries (well formed, no surrogate, not U+FFFE or U+FFFF); 0 otherwise.
size_t xml_char_length(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // C3 A9 this gives 3, and the loop makes it 3 << 6 | 0x29 = 0xE9.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // The least code point that needs each length, indexed by n. It refuses overlong forms: E0 80 80
  // decodes to 0, below 0x800.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// Text for XML 1.0: the five special characters as entities, control
// characters and bytes that are no UTF-8 character (which XML cannot carry
// at all: a parser refuses the file) spelled as \xHH; in an attribute a
// line end becomes &#10;.
std::string xml(const std::string& s, bool attribute) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = xml_char_length(s, i);
      if (n == 0) {
        // Only this one byte is escaped and the next is judged afresh, so a stray E9 before a `t`
        // leaves the `t` readable.
        r += escape(s.substr(i, 1));
      } else {
        r += s.substr(i, n);
        // The loop's own ++i adds the last byte of the sequence.
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += attribute ? "&apos;" : "'"; break;
      // A parser turns a raw line end or tab in an attribute into a space, so there they are
      // written as character references; element text keeps them as they are.
      case '\n': r += attribute ? "&#10;" : "\n"; break;
      case '\t': r += attribute ? "&#9;" : "\t"; break;
      default:
        // A carriage return comes here too, as a parser would otherwise turn it into a line feed.
        if (c < 0x20 || c == 0x7F)
          r += escape(std::string_view(reinterpret_cast<const char*>(&c), 1));
        else
          r += static_cast<char>(c);
    }
  }
  return r;
}

// Seconds with three decimals, so 1.23456 becomes 1.235.
std::string seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

// Builds the whole report as one string. The cases are gone through twice because the totals stand
// in the opening tags, ahead of the cases they count.
std::string junit_xml(const std::string& suite, const std::vector<JunitCase>& cases) {
  size_t failures = 0, errors = 0, skipped = 0;
  double total = 0;
  for (const JunitCase& c : cases) {
    failures += c.result == JunitCase::Result::Failed;
    errors += c.result == JunitCase::Result::Error;
    skipped += c.result == JunitCase::Result::Skipped;
    total += c.seconds;
  }
  // Built once and used for both outer elements, whose totals are equal because there is a single
  // suite.
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) +
                             "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) +
                             "\" time=\"" + seconds(total) + "\"";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<testsuites name=\"" + xml(suite, true) + "\"" + counts + ">\n";
  x += "  <testsuite name=\"" + xml(suite, true) + "\"" + counts + ">\n";
  for (const JunitCase& c : cases) {
    x += "    <testcase name=\"" + xml(c.name, true) + "\" classname=\"" + xml(c.classname, true) + "\" file=\"" +
         xml(c.file, true) + "\" time=\"" + seconds(c.seconds) + "\"";
    // Stays null for a passed case, which is then written as an empty element with no child.
    const char* tag = nullptr;
    switch (c.result) {
      case JunitCase::Result::Passed: break;
      case JunitCase::Result::Failed: tag = "failure"; break;
      case JunitCase::Result::Error: tag = "error"; break;
      case JunitCase::Result::Skipped: tag = "skipped"; break;
    }
    if (!tag) {
      x += "/>\n";
      continue;
    }
    x += ">\n      <" + std::string(tag) + " message=\"" + xml(c.message, true) + "\"";
    if (!c.type.empty()) x += " type=\"" + xml(c.type, true) + "\"";
    // The message is an attribute and keeps its line ends as references; details become the
    // element's text, and without them the element closes itself.
    if (c.details.empty()) {
      x += "/>\n";
    } else {
      x += ">" + xml(c.details, false) + "</" + tag + ">\n";
    }
    x += "    </testcase>\n";
  }
  x += "  </testsuite>\n</testsuites>\n";
  return x;
}

// The report is complete before the one write; the result returned is that of close().
bool write_junit(Output& out, const std::string& suite, const std::vector<JunitCase>& cases) {
  out.write(junit_xml(suite, cases));
  return out.close();
}

}  // namespace app
