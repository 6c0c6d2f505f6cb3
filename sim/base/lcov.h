// lcov's tracefile format (the .info files of lcov, genhtml and the tools
// that read them): per test name and source file, the lines with their
// execution counts (DA), the functions with their first line and the times
// they were entered (FN, FNDA) and the branches taken or not (BRDA), with
// the sums lcov writes after each (LF/LH, FNF/FNH, BRF/BRH).
//
// merge() adds as `lcov -a` does (with lcov_branch_coverage=1): line and
// function counts add up, a branch's count adds to the other's, and one
// never executed ("-") takes the other's count; records of the same test
// and file merge, others sit side by side.  text() writes records sorted by
// file and test, each record's entries by line, so that merging files in
// any order gives the same text; `lcov -a` gives the same counts in its own
// order.
//
// Lines of a kind the reader does not know are skipped, as lcov skips them;
// a known one that does not parse is an error with its line number.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace sim::lcov {

struct Function {
  uint32_t line = 0;  // where it begins (FN)
  uint64_t hits = 0;  // times entered (FNDA)
  bool operator==(const Function&) const = default;
};

// A branch of a conditional: BRDA:line,block,branch,taken.
struct BranchId {
  uint32_t line = 0, block = 0, branch = 0;
  auto operator<=>(const BranchId&) const = default;
};

// One test's coverage of one source file.
struct Record {
  std::map<std::string, Function> functions;             // by name
  std::map<BranchId, std::optional<uint64_t>> branches;  // nothing: its conditional never ran ("-")
  std::map<uint32_t, uint64_t> lines;                    // by line number
  bool operator==(const Record&) const = default;

  void merge(const Record& other);
  size_t lines_hit() const;
  size_t functions_hit() const;
  size_t branches_hit() const;
};

class Tracefile {
 public:
  // Records by (test name, source file).
  using Key = std::pair<std::string, std::string>;
  std::map<Key, Record>& records() { return records_; }
  const std::map<Key, Record>& records() const { return records_; }
  Record& record(const std::string& test, const std::string& source) { return records_[{test, source}]; }
  bool empty() const { return records_.empty(); }
  bool operator==(const Tracefile&) const = default;

  std::set<std::string> tests() const;
  std::set<std::string> sources() const;

  // Reads a tracefile's text; false with "line N: what" in *error.
  bool parse(std::string_view text, std::string* error);
  void merge(const Tracefile& other);
  std::string text() const;

 private:
  std::map<Key, Record> records_;
};

// A test name as lcov keeps it: every character but letters, digits and
// '_' made a '_'.
std::string test_name(std::string_view text);

}  // namespace sim::lcov
