// Mutations of fuzz cases, for the coverage-guided loop: a case of the
// corpus changed by one to eight of
//
//   bytes     a bit flipped, a byte set (at random, to a byte the line
//             editor treats in its own way, to one the image's code
//             compares with), a byte or a run put in, taken out or
//             repeated, a word, number or frame of the grammar written in
//   lines     a line of the grammar put in or in another's place, a line
//             taken out, repeated or moved, a field of a line replaced by
//             a token of the grammar, another line end (CR, LF, CRLF,
//             LFCR, none)
//   splicing  the case's first lines and another entry's last, or a line
//             of another entry put in
//   setting   another pace of typing, typed ahead or not, a device's
//             failure or revision from the start, devices or none
//   later     a device failure (a diagnosis byte, the devices leaving the
//             bus or coming back) injected as any line is typed, or once
//             typing is over; one taken out or moved
//
// The result holds at most kMaxInput bytes in kMaxLines lines.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fuzz_case.h"

namespace fuzz {

constexpr size_t kMaxInput = 256;
constexpr size_t kMaxLines = 12;

struct Mutator {
  std::vector<uint8_t> compared;         // bytes the image's code compares with
  std::function<const Case&()> another;  // a case of the corpus, for splicing
};

Case mutate(const Case& c, const Mutator& m, Rng& r);

// The bytes an image's code compares registers with, or loads to compare:
// the immediates of its Thumb CMP and MOVS instructions, in its functions
// (the whole code where the image names none).  Empty when the file cannot
// be read.
std::vector<uint8_t> compared_bytes(const std::string& image);

}  // namespace fuzz
