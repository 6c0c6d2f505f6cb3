// Fuzz cases as text; see case_file.h.
#include "case_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/escapes.h"

namespace fuzz {

namespace {

using Json = nlohmann::ordered_json;

std::string hex_byte(uint8_t b) {
  char s[4];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

// "D3" or "0xD3", as the board options take a byte.
bool parse_byte(const Json& v, uint8_t* out) {
  if (!v.is_string()) return false;
  std::string s = v.get<std::string>();
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  *out = static_cast<uint8_t>(std::stoul(s, nullptr, 16));
  return true;
}

const char* const kDiagKeys[] = {"bridge1_diag", "bridge2_diag"};
const char* const kRevKeys[] = {"bridge1_rev", "bridge2_rev"};

bool parse_injection(const Json& j, Injection* out, std::string* error) {
  if (!j.is_object()) return *error = "an entry of \"later\" is not an object", false;
  Injection x;
  int what = 0;
  for (const auto& [key, v] : j.items()) {
    if (key == "line") {
      if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX)
        return *error = "\"later\": \"line\" needs a whole number", false;
      x.line = v.get<uint32_t>();
    } else if (key == kDiagKeys[0] || key == kDiagKeys[1]) {
      if (!parse_byte(v, &x.value)) return *error = "\"later\": \"" + key + "\" needs a hex byte such as \"D3\"", false;
      x.what = Injection::What::Diagnosis;
      x.channel = key == kDiagKeys[0] ? 1 : 2;
      ++what;
    } else if (key == "bridges") {
      if (!v.is_boolean()) return *error = "\"later\": \"bridges\" needs true or false", false;
      x.what = v.get<bool>() ? Injection::What::BridgesOn : Injection::What::BridgesOff;
      ++what;
    } else {
      return *error = "\"later\": unknown key \"" + key + "\"", false;
    }
  }
  if (!j.contains("line")) return *error = "an entry of \"later\" has no \"line\"", false;
  if (what != 1) return *error = "an entry of \"later\" needs one of bridge1_diag, bridge2_diag, bridges", false;
  *out = x;
  return true;
}

}  // namespace

std::string case_text(const Case& c) {
  Json j;
  j["input"] = app::escape(c.input);
  j["char_delay_ms"] = c.char_delay_ms;
  j["wait_prompt"] = c.wait_prompt;
  j["bridges"] = c.bridges;
  for (int i = 0; i < 2; ++i)
    if (c.diag[i]) j[kDiagKeys[i]] = hex_byte(*c.diag[i]);
  for (int i = 0; i < 2; ++i)
    if (c.rev[i]) j[kRevKeys[i]] = hex_byte(*c.rev[i]);
  if (!c.later.empty()) {
    Json later = Json::array();
    for (const Injection& x : c.later) {
      Json e{{"line", x.line}};
      if (x.what == Injection::What::Diagnosis)
        e[kDiagKeys[x.channel == 2 ? 1 : 0]] = hex_byte(x.value);
      else
        e["bridges"] = x.what == Injection::What::BridgesOn;
      later.push_back(std::move(e));
    }
    j["later"] = std::move(later);
  }
  return j.dump();
}

bool parse_case(const std::string& text, Case* out, std::string* error) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return *error = "not JSON", false;
  if (!j.is_object()) return *error = "not a JSON object", false;
  if (!j.contains("input")) return *error = "no \"input\"", false;
  Case c;
  for (const auto& [key, v] : j.items()) {
    if (key == "input") {
      std::string why;
      if (!v.is_string()) return *error = "\"input\" needs a string", false;
      if (!app::unescape(v.get<std::string>(), &c.input, &why)) return *error = "\"input\": " + why, false;
    } else if (key == "char_delay_ms") {
      if (!v.is_number_unsigned() || v.get<uint64_t>() > 1000)
        return *error = "\"char_delay_ms\" needs a whole number from 0 to 1000", false;
      c.char_delay_ms = v.get<unsigned>();
    } else if (key == "wait_prompt" || key == "bridges") {
      if (!v.is_boolean()) return *error = "\"" + key + "\" needs true or false", false;
      (key == "bridges" ? c.bridges : c.wait_prompt) = v.get<bool>();
    } else if (key == kDiagKeys[0] || key == kDiagKeys[1] || key == kRevKeys[0] || key == kRevKeys[1]) {
      uint8_t b = 0;
      if (!parse_byte(v, &b)) return *error = "\"" + key + "\" needs a hex byte such as \"D3\"", false;
      const int ch = key[6] - '1';
      (key.find("diag") != std::string::npos ? c.diag : c.rev)[static_cast<size_t>(ch)] = b;
    } else if (key == "later") {
      if (!v.is_array()) return *error = "\"later\" needs a list", false;
      for (const Json& e : v) {
        Injection x;
        if (!parse_injection(e, &x, error)) return false;
        if (!c.later.empty() && x.line < c.later.back().line)
          return *error = "\"later\": the entries go by line, in order", false;
        c.later.push_back(x);
      }
    } else {
      return *error = "unknown key \"" + key + "\"", false;
    }
  }
  if (!c.bridges && (c.diag[0] || c.diag[1] || c.rev[0] || c.rev[1]))
    return *error = "\"bridges\": false leaves no device to give a diagnosis or revision", false;
  *out = std::move(c);
  return true;
}

bool read_case_file(const std::string& path, Case* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return *error = path + ": cannot read it: " + std::strerror(errno), false;
  std::stringstream text;
  text << f.rdbuf();
  std::string why;
  if (!parse_case(text.str(), out, &why)) return *error = path + ": not a fuzz case: " + why, false;
  return true;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* error) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f.flush()) return *error = "cannot write " + path + ": " + std::strerror(errno), false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    return *error = "cannot write " + path + ": " + std::strerror(errno), false;
  return true;
}

std::string case_hash(const Case& c) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a, 64 bits
  for (const unsigned char b : case_text(c)) h = (h ^ b) * 1099511628211ull;
  char s[20];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
  return s;
}

}  // namespace fuzz
