// The firmware's coverage in lcov's terms; see coverage.h.
#include "board/coverage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "arch/thumb.h"

namespace sim {

namespace {

// FNV-1a over the loadable segments: where each goes and its bytes.
uint64_t image_hash(const ElfImage& elf) {
  // One running value passes through every add(), so the hash depends on the order of the segments
  // as well as on their contents.
  uint64_t h = 0xCBF29CE484222325ull;
  const auto add = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  };
  for (const ElfSegment& s : elf.segments()) {
    // Both addresses go in ahead of the bytes, so the same bytes placed elsewhere give another
    // hash.
    const uint32_t where[2] = {s.paddr, s.vaddr};
    add(reinterpret_cast<const uint8_t*>(where), sizeof where);
    add(s.bytes.data(), s.bytes.size());
  }
  return h;
}

// The times each instruction ran, by address, for look-ups.
class Ran {
 public:
  // first() searches by halves, so this relies on by_instruction() giving its pairs in ascending
  // order of address.
  Ran(const BlockCounts& counts, const std::function<bool(const BlockCounts::Code&)>& keep)
      : ran_(counts.by_instruction(keep)) {}
  uint64_t at(uint32_t address) const {
    const auto it = first(address);
    return it != ran_.end() && it->first == address ? it->second : 0;
  }
  // The largest count in [begin, end), not the sum: instructions that ran 5 and 9 times give 9. An
  // empty range gives 0, which is why tracefile() asks at() for a row without bytes.
  uint64_t most_in(uint32_t begin, uint32_t end) const {
    uint64_t n = 0;
    for (auto it = first(begin); it != ran_.end() && it->first < end; ++it) n = std::max(n, it->second);
    return n;
  }

 private:
  std::vector<std::pair<uint32_t, uint64_t>>::const_iterator first(uint32_t address) const {
    return std::lower_bound(ran_.begin(), ran_.end(), address, [](const auto& e, uint32_t a) { return e.first < a; });
  }
  std::vector<std::pair<uint32_t, uint64_t>> ran_;
};

// lcov's FN and FNDA end a name at a comma.
std::string function_name(const DebugFunction& f) {
  std::string name = f.linkage_name.empty() ? f.name : f.linkage_name;
  // So a name like "pair<int,int>" goes out as "pair<int;int>".
  std::replace(name.begin(), name.end(), ',', ';');
  return name;
}

// Where an inlined instance's code begins to run: its entry when that is
// its own code, else its first stretch.
uint32_t first_instruction(const DebugFunction& f) {
  if (!f.inlined()) return f.entry;
  for (const CodeRange& r : f.ranges)
    if (r.contains(f.entry)) return f.entry;
  return f.ranges.empty() ? f.entry : f.ranges.front().begin;
}

std::string joined(const std::vector<std::string>& names, size_t most = 3) {
  std::string out;
  // With the default of three, five names come out as "a, b, c and 2 more".
  for (size_t i = 0; i < names.size() && i < most; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > most) out += " and " + std::to_string(names.size() - most) + " more";
  return out;
}

// How the image of the tracefile `theirs` differs from `image`.
std::string difference(const lcov::Tracefile& theirs, const ImageCoverage& image, const lcov::Tracefile& ours) {
  const std::set<std::string> tests = theirs.tests();
  std::string them;
  for (const std::string& t : tests) them += (them.empty() ? "" : ", ") + t;
  std::string why = "it holds the coverage of " + them + ", and " + image.path() + " is " + image.test_name();
  std::vector<std::string> only_there, only_here;
  const std::set<std::string> a = theirs.sources(), b = ours.sources();
  // set_difference needs both ranges sorted, which std::set provides.
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_there));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_here));
  if (!only_there.empty() || !only_here.empty()) {
    why += ": another image";
    if (!only_there.empty()) why += "; only it covers " + joined(only_there);
    if (!only_here.empty()) why += "; only this one covers " + joined(only_here);
  } else {
    why += ": the same sources, built into other code (rebuilt since)";
  }
  return why;
}

// Returns false so that a caller can set the message and leave in one statement; `error` must not
// be null.
bool fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

}  // namespace

// The ELF image is read first because the test name is made from its hash. On failure path_ and
// perhaps elf_ have already been replaced, so the object is to be used only after true.
bool ImageCoverage::load(const std::string& image_path, std::string* error) {
  path_ = image_path;
  if (!elf_.load(image_path, error)) return false;
  switch (dwarf_.load(image_path, error)) {
    case DebugInfo::Load::Ok: break;
    case DebugInfo::Load::None:
      return fail(error, image_path + " has no debug information: build it with -g to measure its coverage");
    case DebugInfo::Load::Refused: return false;
  }
  stem_ = std::filesystem::path(image_path).stem().string();
  // An underscore, 16 hex digits and the terminator take 18 of the 24 characters.
  char hash[24];
  std::snprintf(hash, sizeof hash, "_%016llx", static_cast<unsigned long long>(image_hash(elf_)));
  // This name is the image's identity: read_mergeable() accepts a file only if it is the sole test
  // name in it.
  test_ = lcov::test_name(stem_) + hash;
  return true;
}

lcov::Tracefile ImageCoverage::tracefile(const BlockCounts& counts) const {
  // Only code of this image counts: not a patch written over it.
  const auto ours = [this](const BlockCounts::Code& c) {
    const uint8_t* p = elf_.bytes_at(c.address, c.size);
    // The size is compared before memcmp, which would otherwise read past the end of a shorter
    // c.bytes.
    return p && c.bytes.size() == c.size && std::memcmp(p, c.bytes.data(), c.size) == 0;
  };
  const Ran ran(counts, ours);
  lcov::Tracefile t;

  for (const LineEntry& row : dwarf_.lines()) {
    if (row.line == 0) continue;
    const uint64_t n = row.begin == row.end ? ran.at(row.begin) : ran.most_in(row.begin, row.end);
    // The entry is made even when n is 0, so lines that never ran are listed too. Several rows may
    // name one line; the largest count stays, so rows of 4 and 7 give 7.
    uint64_t& line = t.record(test_, dwarf_.file(row.file)).lines[row.line];
    line = std::max(line, n);
  }

  for (const DebugFunction& f : dwarf_.functions()) {
    if (f.decl_file == DebugFunction::kNoFile || f.decl_line == 0) continue;
    lcov::Function& fn = t.record(test_, dwarf_.file(f.decl_file)).functions[function_name(f)];
    fn.line = f.decl_line;
    // Entries with the same file and name share one record, and their counts add up: a function
    // entered twice on its own and inlined where it ran 3 and 5 times has 10 hits.
    fn.hits += ran.at(first_instruction(f));
  }

  // The two ways of each conditional branch that ran, by its address.
  struct Ways {
    uint64_t taken = 0, fell_through = 0;
  };
  std::map<uint32_t, Ways> ways;
  const std::vector<BlockCounts::Count> by = counts.by_code();
  for (size_t c = 1; c < by.size(); ++c) {
    const BlockCounts::Code& code = counts.codes()[c];
    if (!code.cond_end || !ours(code)) continue;
    // The branch is the last instruction of its block. Several blocks may end in the same branch,
    // so their counts are summed under its address.
    Ways& w = ways[code.insns.back().address];
    w.taken += by[c].taken;
    w.fell_through += by[c].fell_through;
  }
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> blocks;  // (file, line) -> branches so far
  for (const ElfImage::Stretch& s : elf_.thumb_code()) {
    for (uint32_t a = s.begin; a + 2 <= s.end;) {
      // At the end of a stretch only one halfword may be left; then two bytes are asked for and
      // hw2 is 0.
      const uint8_t* p = elf_.bytes_at(a, a + 4 <= s.end ? 4 : 2);
      if (!p) break;
      const uint16_t hw1 = static_cast<uint16_t>(p[0] | (p[1] << 8));
      const uint16_t hw2 = a + 4 <= s.end ? static_cast<uint16_t>(p[2] | (p[3] << 8)) : 0;
      const thumb::Insn insn = thumb::decode(a, hw1, hw2);
      if (insn.kind == thumb::Kind::CondBranch) {
        if (const LineEntry* line = dwarf_.line_at(a); line && line->line != 0) {
          lcov::Record& r = t.record(test_, dwarf_.file(line->file));
          // Numbered from the image alone, whatever ran, so a branch keeps its number from run to
          // run and merged counts meet under the same key.
          const uint32_t block = blocks[{line->file, line->line}]++;
          const bool reached = ran.at(a) > 0;
          const Ways w = reached ? ways[a] : Ways{};
          // No value means the branch was never reached; 0 means it was reached but never went
          // this way.
          r.branches[{line->line, block, 0}] = reached ? std::optional<uint64_t>(w.taken) : std::nullopt;
          r.branches[{line->line, block, 1}] = reached ? std::optional<uint64_t>(w.fell_through) : std::nullopt;
        }
      }
      // Stepping by the decoded length keeps the second half of a 32-bit instruction from being
      // decoded as one of its own.
      a += insn.length;
    }
  }
  return t;
}

namespace {

// Reads the tracefile from `fd` (empty for a file just made) and checks it
// holds `image`'s coverage, if any.
bool read_mergeable(int fd, const std::string& path, const ImageCoverage& image, const lcov::Tracefile& ours,
                    lcov::Tracefile* into, std::string* error) {
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) return fail(error, "cannot read " + path + ": " + std::strerror(errno));
    text.append(buf, static_cast<size_t>(n));
  }
  if (std::string why; !into->parse(text, &why))
    return fail(error, path + " is not an lcov tracefile (" + why + "): not merged into");
  if (!into->empty() && into->tests() != std::set<std::string>{image.test_name()})
    return fail(error, "cannot merge into " + path + ": " + difference(*into, image, ours));
  return true;
}

// Holds the descriptor, and with it the lock, until the function returns. Not to be copied, as
// each copy would close the same descriptor.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);  // and unlocked
  }
};

}  // namespace

bool check_coverage_file(const std::string& path, const ImageCoverage& image, std::string* error) {
  const Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return true;
    return fail(error, "cannot read " + path + ": " + std::strerror(errno));
  }
  // A shared lock lets several checks run together but waits for a writer to finish. It ends with
  // this call, so write_coverage() checks the file again under its own lock.
  if (flock(f.fd, LOCK_SH) != 0) return fail(error, "cannot lock " + path + ": " + std::strerror(errno));
  lcov::Tracefile existing;
  // Empty counts still give every source of the image, which is what difference() needs for its
  // message.
  return read_mergeable(f.fd, path, image, image.tracefile(BlockCounts()), &existing, error);
}

bool write_coverage(const std::string& path, const ImageCoverage& image, const lcov::Tracefile& coverage,
                    std::string* error) {
  // Opened without O_TRUNC, which would empty the file before the lock is held and before the old
  // coverage is read.
  const Fd f{open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
  if (f.fd < 0) return fail(error, "cannot write " + path + ": " + std::strerror(errno));
  // Held from the read to the last write, so that a second process adds to this one's result
  // instead of overwriting it.
  if (flock(f.fd, LOCK_EX) != 0) return fail(error, "cannot lock " + path + ": " + std::strerror(errno));
  lcov::Tracefile merged;
  if (!read_mergeable(f.fd, path, image, coverage, &merged, error)) return false;
  merged.merge(coverage);
  // The whole text is made before the file is cut, and a refused merge has returned by now with
  // the file's contents untouched.
  const std::string out = merged.text();
  // Reading left the offset at the old end; without the seek the new text would start there, after
  // a run of zero bytes.
  if (lseek(f.fd, 0, SEEK_SET) != 0 || ftruncate(f.fd, 0) != 0)
    return fail(error, "cannot write " + path + ": " + std::strerror(errno));
  for (size_t done = 0; done < out.size();) {
    // write() may take only part of the text, so the loop goes on from what is done.
    const ssize_t n = write(f.fd, out.data() + done, out.size() - done);
    if (n < 0) return fail(error, "cannot write " + path + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace sim
