// Mutations of fuzz cases; see mutate.h.
#include "mutate.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "base/elf_image.h"

namespace fuzz {

namespace {

// One of n (0 for none), and a place among n things (0 to n).
size_t one_of(Rng& r, size_t n) { return n ? r.below(static_cast<uint32_t>(n)) : 0; }
size_t place(Rng& r, size_t n) { return r.below(static_cast<uint32_t>(n + 1)); }

// A byte at random, one the line editor treats in its own way, or (half
// the time) one the image's code compares with.
uint8_t some_byte(const Mutator& m, Rng& r) {
  if (!m.compared.empty() && r.chance(50)) return m.compared[one_of(r, m.compared.size())];
  if (r.chance(50)) return special_bytes()[one_of(r, special_bytes().size())];
  return static_cast<uint8_t>(r.below(256));
}

const std::string& some_token(Rng& r) {
  const auto& t = grammar_tokens();
  return t[one_of(r, t.size())];
}

void change_bytes(std::string& s, const Mutator& m, Rng& r) {
  const size_t a = one_of(r, s.size());
  const size_t run = s.empty() ? 0 : 1 + one_of(r, std::min<size_t>(8, s.size() - a));
  switch (r.below(8)) {
    case 0:
      if (!s.empty()) s[a] = static_cast<char>(s[a] ^ (1 << r.below(8)));
      break;
    case 1:
      if (!s.empty()) s[a] = static_cast<char>(some_byte(m, r));
      break;
    case 2: s.insert(place(r, s.size()), 1, static_cast<char>(some_byte(m, r))); break;
    case 3: s.erase(a, run); break;
    case 4: s.insert(place(r, s.size()), s.substr(a, run)); break;
    case 5: s.insert(place(r, s.size()), some_token(r)); break;
    case 6: {
      const std::string& t = some_token(r);
      s.replace(a, std::min(t.size(), s.size() - a), t);
      break;
    }
    default:  // a byte again and again: a full line, backspaces past its start
      s.insert(place(r, s.size()), 2 + r.below(24), static_cast<char>(some_byte(m, r)));
      break;
  }
}

// A line's body and its end (CR, LF and their pairs).
std::pair<std::string, std::string> split_end(const std::string& line) {
  size_t n = 0;
  while (n < 2 && n < line.size() && (line[line.size() - 1 - n] == '\r' || line[line.size() - 1 - n] == '\n')) ++n;
  return {line.substr(0, line.size() - n), line.substr(line.size() - n)};
}

void change_lines(std::vector<std::string>& lines, Rng& r) {
  static const char* const kEnds[] = {"\r", "\n", "\r\n", "\n\r", ""};
  const size_t i = one_of(r, lines.size());
  switch (r.below(7)) {
    case 0: lines.insert(lines.begin() + static_cast<long>(place(r, lines.size())), generate_line(r)); break;
    case 1:
      if (!lines.empty()) lines[i] = generate_line(r);
      break;
    case 2:
      if (lines.size() > 1) lines.erase(lines.begin() + static_cast<long>(i));
      break;
    case 3:
      if (!lines.empty()) lines.insert(lines.begin() + static_cast<long>(i), lines[i]);
      break;
    case 4:
      if (lines.size() > 1) std::swap(lines[i], lines[one_of(r, lines.size())]);
      break;
    case 5: {  // a field replaced by a token of the grammar
      if (lines.empty()) break;
      auto [body, end] = split_end(lines[i]);
      std::vector<std::string> fields{""};
      for (char ch : body)
        if (ch == ' ')
          fields.emplace_back();
        else
          fields.back().push_back(ch);
      fields[one_of(r, fields.size())] = some_token(r);
      std::string s;
      for (size_t k = 0; k < fields.size(); ++k) s += (k ? " " : "") + fields[k];
      lines[i] = s + end;
      break;
    }
    default:
      if (!lines.empty()) lines[i] = split_end(lines[i]).first + kEnds[r.below(5)];
      break;
  }
}

void splice(std::vector<std::string>& lines, const Mutator& m, Rng& r) {
  if (!m.another) return;
  const std::vector<std::string> other = input_lines(m.another().input);
  if (other.empty()) return;
  if (r.chance(50)) {
    lines.resize(place(r, lines.size()));
    lines.insert(lines.end(), other.begin() + static_cast<long>(one_of(r, other.size())), other.end());
  } else {
    lines.insert(lines.begin() + static_cast<long>(place(r, lines.size())), other[one_of(r, other.size())]);
  }
}

void change_setting(Case& c, Rng& r) {
  const size_t ch = one_of(r, 2);
  switch (r.below(5)) {
    case 0: {
      const unsigned paces[] = {15, 10 + r.below(10), 1 + r.below(9), 0};
      c.char_delay_ms = paces[r.below(4)];
      break;
    }
    case 1: c.wait_prompt = !c.wait_prompt; break;
    case 2:
      if (c.diag[ch] && r.chance(50))
        c.diag[ch].reset();
      else
        c.diag[ch] = generate_diag(r);
      c.bridges = true;
      break;
    case 3:
      if (c.rev[ch] && r.chance(50))
        c.rev[ch].reset();
      else
        c.rev[ch] = static_cast<uint8_t>(r.below(256));
      c.bridges = true;
      break;
    default:
      c.bridges = !c.bridges;
      if (!c.bridges) c.diag = c.rev = {};
      break;
  }
}

void change_later(Case& c, size_t lines, Rng& r) {
  if (!c.later.empty() && r.chance(30)) {
    c.later.erase(c.later.begin() + static_cast<long>(one_of(r, c.later.size())));
  } else if (!c.later.empty() && r.chance(30)) {
    c.later[one_of(r, c.later.size())].line = static_cast<uint32_t>(place(r, lines));
  } else if (c.later.size() < 4) {
    Injection j;
    j.line = static_cast<uint32_t>(place(r, lines));
    const uint32_t what = r.below(100);
    j.what = what < 70   ? Injection::What::Diagnosis
             : what < 85 ? Injection::What::BridgesOff
                         : Injection::What::BridgesOn;
    j.channel = 1 + static_cast<int>(r.below(2));
    j.value = generate_diag(r);
    c.later.push_back(j);
  }
  std::stable_sort(c.later.begin(), c.later.end(),
                   [](const Injection& a, const Injection& b) { return a.line < b.line; });
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

}  // namespace

Case mutate(const Case& parent, const Mutator& m, Rng& r) {
  Case c = parent;
  for (uint32_t k = 0, n = 1u << r.below(4); k < n || c == parent; ++k) {
    const uint32_t what = r.below(100);
    if (what < 45) {
      change_bytes(c.input, m, r);
    } else if (what < 83) {
      std::vector<std::string> lines = input_lines(c.input);
      if (what < 75)
        change_lines(lines, r);
      else
        splice(lines, m, r);
      c.input = joined(lines);
    } else if (what < 93) {
      change_setting(c, r);
    } else {
      change_later(c, input_lines(c.input).size(), r);
    }
  }
  std::vector<std::string> lines = input_lines(c.input);
  if (lines.size() > kMaxLines) lines.resize(kMaxLines);
  c.input = joined(lines).substr(0, kMaxInput);
  const uint32_t count = static_cast<uint32_t>(input_lines(c.input).size());
  for (Injection& j : c.later) j.line = std::min(j.line, count);
  return c;
}

std::vector<uint8_t> compared_bytes(const std::string& image) {
  sim::ElfImage elf;
  if (!elf.load(image)) return {};
  const auto halfword = [&](uint32_t a) -> std::optional<uint16_t> {
    for (const sim::ElfSegment& s : elf.segments())
      if (a >= s.paddr && a + 2 <= s.paddr + s.bytes.size())
        return static_cast<uint16_t>(s.bytes[a - s.paddr] | s.bytes[a - s.paddr + 1] << 8);
    return std::nullopt;
  };
  std::vector<std::pair<uint32_t, uint32_t>> code;  // [from, to)
  for (const auto& [name, sym] : elf.symbols())
    if (sym.function && sym.size > 0) code.emplace_back(sym.value & ~1u, (sym.value & ~1u) + sym.size);
  if (code.empty())
    for (const sim::ElfSegment& s : elf.segments())
      code.emplace_back(s.paddr, s.paddr + static_cast<uint32_t>(s.bytes.size()));
  std::set<uint8_t> bytes;
  for (const auto& [from, to] : code)
    for (uint32_t a = from & ~1u; a + 2 <= to; a += 2)
      if (const auto h = halfword(a); h && ((*h & 0xF800) == 0x2800 || (*h & 0xF800) == 0x2000))  // CMP, MOVS #imm8
        bytes.insert(static_cast<uint8_t>(*h & 0xFF));
  return {bytes.begin(), bytes.end()};
}

}  // namespace fuzz
