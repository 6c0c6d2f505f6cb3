// lcov's tracefile format; see lcov.h.
#include "base/lcov.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace sim::lcov {

namespace {

// "N,M,..." fields of an entry, split at the first `n - 1` commas (the last
// field keeps any further commas, as a function name may not).
std::vector<std::string_view> fields(std::string_view v, size_t n) {
  std::vector<std::string_view> out;
  // "10,3,abc" with n = 2 gives "10" and "3,abc". A short entry gives fewer than n fields, so
  // callers check the size before they index. The views point into the caller's text.
  while (out.size() + 1 < n) {
    const size_t comma = v.find(',');
    if (comma == std::string_view::npos) break;
    out.push_back(v.substr(0, comma));
    v.remove_prefix(comma + 1);
  }
  out.push_back(v);
  return out;
}

template <typename T>
bool number(std::string_view v, T* out) {
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
  // The number must fill the whole field: "12x" stops early and fails, as do an empty field and a
  // value too large for T.
  return ec == std::errc() && end == v.data() + v.size();
}

}  // namespace

std::string test_name(std::string_view text) {
  std::string out(text);
  // "a-b.c" becomes "a_b_c". The ranges are spelled out so that the locale has no say.
  for (char& c : out)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
  return out;
}

// --- a record ----------------------------------------------------------------------

void Record::merge(const Record& other) {
  for (const auto& [name, f] : other.functions) {
    auto [it, fresh] = functions.try_emplace(name, f);
    // Hits add up, but a function known to both records keeps the line it has here.
    if (!fresh) it->second.hits += f.hits;
  }
  for (const auto& [id, taken] : other.branches) {
    auto [it, fresh] = branches.try_emplace(id, taken);
    // No value (written "-") differs from a count of 0. "-" and 3 give 3 in either order, and "-"
    // remains only where neither side has a count.
    if (!fresh && taken) it->second = it->second.value_or(0) + *taken;
  }
  // A line with count 0 is entered as well, so that it still counts among the lines found.
  for (const auto& [line, count] : other.lines) lines[line] += count;
}

size_t Record::lines_hit() const {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.second > 0; }));
}
size_t Record::functions_hit() const {
  return static_cast<size_t>(
      std::count_if(functions.begin(), functions.end(), [](const auto& f) { return f.second.hits > 0; }));
}
size_t Record::branches_hit() const {
  // A branch without a value counts as not taken.
  return static_cast<size_t>(
      std::count_if(branches.begin(), branches.end(), [](const auto& b) { return b.second.value_or(0) > 0; }));
}

// --- the file ------------------------------------------------------------------------

std::set<std::string> Tracefile::tests() const {
  std::set<std::string> out;
  for (const auto& [key, r] : records_) out.insert(key.first);
  return out;
}

std::set<std::string> Tracefile::sources() const {
  std::set<std::string> out;
  for (const auto& [key, r] : records_) out.insert(key.second);
  return out;
}

// Adds to the records already held. A bad line ends the reading at once, and what was read before
// it stays; error must point to a string.
bool Tracefile::parse(std::string_view text, std::string* error) {
  std::string test;
  Record* rec = nullptr;
  size_t number_of_line = 0;
  const auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(number_of_line) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++number_of_line;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is taken whole, and the text is then empty, which ends the
    // loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    const std::string_view kind = line.substr(0, colon),
                           v = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (line == "end_of_record") {
      // The test name is kept: records that follow without a TN of their own belong to the same
      // test.
      rec = nullptr;
      continue;
    }
    if (kind == "TN") {
      // What follows a comma is dropped: "unit,diff" gives the test "unit".
      test = test_name(v.substr(0, v.find(',')));
      continue;
    }
    if (kind == "SF" || kind == "KF") {
      if (v.empty()) return fail("SF without a file name");
      rec = &record(test, std::string(v));
      continue;
    }
    const bool entry = kind == "DA" || kind == "FN" || kind == "FNDA" || kind == "BRDA";
    // The sums can be skipped because text() works them out again from the entries.
    if (!entry) continue;  // the sums, and kinds of lines this reader does not know
    if (!rec) return fail(std::string(kind) + " outside a record (no SF before it)");
    if (kind == "DA") {
      const auto f = fields(v, 3);
      uint32_t n = 0;
      int64_t count = 0;
      if (f.size() < 2 || !number(f[0], &n) || !number(f[1].substr(0, f[1].find(',')), &count))
        return fail("DA needs a line number and a count");
      rec->lines[n] += count < 0 ? 0 : static_cast<uint64_t>(count);
    } else if (kind == "FN") {
      const auto f = fields(v, 2);
      uint32_t n = 0;
      if (f.size() < 2 || !number(f[0], &n) || f[1].empty()) return fail("FN needs a line number and a name");
      // FN sets the line and FNDA adds the hits, each creating the function by name if needed, so
      // the two may come in either order.
      rec->functions[std::string(f[1])].line = n;
    } else if (kind == "FNDA") {
      const auto f = fields(v, 2);
      uint64_t hits = 0;
      if (f.size() < 2 || !number(f[0], &hits) || f[1].empty()) return fail("FNDA needs a count and a name");
      rec->functions[std::string(f[1])].hits += hits;
    } else {
      const auto f = fields(v, 4);
      BranchId id;
      uint64_t taken = 0;
      if (f.size() < 4 || !number(f[0], &id.line) || !number(f[1], &id.block) || !number(f[2], &id.branch) ||
          (f[3] != "-" && !number(f[3], &taken)))
        return fail("BRDA needs a line, a block, a branch and a count or '-'");
      // Going through merge() gives a repeated branch the same treatment of "-" as two merged
      // files: "-" followed by 2 gives 2.
      Record one;
      one.branches[id] = f[3] == "-" ? std::nullopt : std::optional<uint64_t>(taken);
      rec->merge(one);
    }
  }
  return true;
}

void Tracefile::merge(const Tracefile& other) {
  // A key not yet present starts as an empty record, so merging into it amounts to a copy.
  for (const auto& [key, r] : other.records_) records_[key].merge(r);
}

std::string Tracefile::text() const {
  std::string out;
  const auto add = [&](std::string_view kind, const std::string& v) {
    out += kind;
    out += ':';
    out += v;
    out += '\n';
  };
  std::vector<const std::pair<const Key, Record>*> order;
  for (const auto& entry : records_) order.push_back(&entry);
  // Keys hold the test first, but the output goes by source and then by test, which puts the
  // records of one source side by side.
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return std::tie(a->first.second, a->first.first) < std::tie(b->first.second, b->first.first);
  });
  for (const auto* entry : order) {
    const auto& [key, r] = *entry;
    add("TN", key.first);
    add("SF", key.second);
    // r.functions is looked up by name, while the output lists functions by line, with the name
    // deciding between two on one line. The pointers to the names hold because r is not changed
    // here.
    std::vector<std::pair<uint32_t, const std::string*>> by_line;
    for (const auto& [name, f] : r.functions) by_line.emplace_back(f.line, &name);
    std::sort(by_line.begin(), by_line.end(),
              [](const auto& a, const auto& b) { return std::tie(a.first, *a.second) < std::tie(b.first, *b.second); });
    for (const auto& [line, name] : by_line) add("FN", std::to_string(line) + "," + *name);
    for (const auto& [line, name] : by_line) add("FNDA", std::to_string(r.functions.at(*name).hits) + "," + *name);
    add("FNF", std::to_string(r.functions.size()));
    add("FNH", std::to_string(r.functions_hit()));
    // A branch without a value is written as "-", which parse() reads back as no value, not as 0.
    for (const auto& [id, taken] : r.branches)
      add("BRDA", std::to_string(id.line) + "," + std::to_string(id.block) + "," + std::to_string(id.branch) + "," +
                      (taken ? std::to_string(*taken) : "-"));
    // The branch sums are left out where there are no branches; the function and line sums are
    // written even when 0.
    if (!r.branches.empty()) {
      add("BRF", std::to_string(r.branches.size()));
      add("BRH", std::to_string(r.branches_hit()));
    }
    for (const auto& [line, count] : r.lines) add("DA", std::to_string(line) + "," + std::to_string(count));
    add("LF", std::to_string(r.lines.size()));
    add("LH", std::to_string(r.lines_hit()));
    // Written without add(), since this line has no colon and parse() compares it whole.
    out += "end_of_record\n";
  }
  return out;
}

}  // namespace sim::lcov
