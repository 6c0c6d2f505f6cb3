// The firmware's coverage in lcov's terms, from what the core ran (the
// block counts, arch/block_counts.h) and the image's debug information:
//
//   lines      every line of the DWARF line table, with the times its most
//              run instruction ran (a row without bytes of its own, a
//              statement beginning where another's code is, counts that
//              instruction); DA
//   functions  every function with code, by its linkage name (genhtml's
//              --demangle-cpp shows C++ names), at the line it is declared
//              on, with the times its first instruction ran, its inlined
//              instances' first instructions included; FN, FNDA
//   branches   every conditional branch instruction of the image's Thumb
//              code (by its mapping symbols, literal pools left out), on
//              the line of the branch: block k for the line's k-th branch
//              by address, branch 0 taken, 1 not taken, "-" when the
//              instruction never ran; BRDA
//
// The image names the file's records: its test name is the image's file
// name and a hash of its loadable bytes ("bridgeterm_1f0c9a3e5b7d2468"), so
// that the coverage of another image, or of this one rebuilt, is told
// apart.  write_coverage() merges into a file that holds the same image's
// coverage already (runs of several processes at once included: the file
// is locked while it is read and written) and refuses one of another
// image with a message that says how they differ.
#pragma once

#include <string>

#include "arch/block_counts.h"
#include "base/debug_info.h"
#include "base/elf_image.h"
#include "base/lcov.h"

namespace sim {

class ImageCoverage {
 public:
  // Reads the image and its debug information; false with a one-line
  // message (an image without debug information has no lines to cover).
  bool load(const std::string& image_path, std::string* error);

  const std::string& path() const { return path_; }
  const std::string& test_name() const { return test_; }
  const DebugInfo& debug_info() const { return dwarf_; }
  const ElfImage& image() const { return elf_; }

  // The coverage of what `counts` saw run of this image (code from other
  // bytes than the image's, a patch, is left out): every line, function
  // and branch of it, those never run with their zeros.
  lcov::Tracefile tracefile(const BlockCounts& counts) const;

 private:
  std::string path_, stem_, test_;
  ElfImage elf_;
  DebugInfo dwarf_;
};

// Merges `coverage` (of `image`) into the tracefile at `path`, creating it;
// false with a one-line message when the file cannot be read or written,
// is no tracefile, or holds another image's coverage.
bool write_coverage(const std::string& path, const ImageCoverage& image, const lcov::Tracefile& coverage,
                    std::string* error);
// Whether write_coverage() may merge the image's coverage into `path` as it
// is now (a file not there yet may be made): false with its message.  For
// a program to refuse a file before it runs anything.
bool check_coverage_file(const std::string& path, const ImageCoverage& image, std::string* error);

}  // namespace sim
