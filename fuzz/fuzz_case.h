// One fuzz case: the bytes typed on the console line, how they are typed,
// and the device failures injected; and the generator that makes cases
// from a seed, weighted toward the shell's command language.
//
// A case is exactly what a bridgeterm-sim run with --input-file types: the
// input is cut into lines after each CR or LF; each line goes out one
// character every `char_delay_ms` (0: all at once, as fast as the line
// carries), and with `wait_prompt` the next line waits until the answer
// has ended in the prompt and the line has been quiet for a tick.  Without
// it lines follow each other as soon as the terminal has sent the last,
// from power-on (once the firmware's receiver is set up) on.  The injected
// failures are the board options of the same names, there from the start;
// those `later` come as the typist takes a line (bridgeterm-sim has no
// option for them: such a case replays with bridgeterm-fuzz --replay).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// A device failure injected while the case runs, as the typist takes line
// `line` (0 the first; at or past the last, once typing is over).
struct Injection {
  enum class What : uint8_t { Diagnosis, BridgesOff, BridgesOn };
  uint32_t line = 0;
  What what = What::Diagnosis;
  int channel = 1;       // Diagnosis: the channel whose device reports it
  uint8_t value = 0xDF;  // Diagnosis: the byte

  bool operator==(const Injection&) const = default;
};

struct Case {
  std::string input;
  unsigned char_delay_ms = 15;
  bool wait_prompt = true;
  std::array<std::optional<uint8_t>, 2> diag{};  // --bridge1-diag, --bridge2-diag
  std::array<std::optional<uint8_t>, 2> rev{};   // --bridge1-rev, --bridge2-rev
  bool bridges = true;                           // false: --no-bridges
  std::vector<Injection> later;                  // by line, in order

  bool operator==(const Case&) const = default;
};

// The bridgeterm-sim options that type the case as the fuzzer did (all but
// --input-file).
std::vector<std::string> sim_options(const Case& c);
// Whether bridgeterm-sim's options type the case whole (nothing `later`).
inline bool sim_replays(const Case& c) { return c.later.empty(); }
// The lines of the input as the typist cuts them.
std::vector<std::string> input_lines(const std::string& input);

// A small, fast, well-mixed generator whose output is the same on every
// platform and library (the standard distributions are not).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  uint32_t below(uint32_t n);     // 0 .. n-1
  bool chance(uint32_t percent);  // true percent times in 100
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

// Case `index` of the campaign with seed `seed`: the same case whatever
// ran before it and however many jobs share the campaign.
Case generate(uint64_t seed, uint64_t index);

// The grammar's parts, for mutating cases: one line as generate() makes
// them (its line end included); the words, numbers and frames it draws
// from; the bytes the line editor treats in its own way; a diagnosis byte
// as it injects them.
std::string generate_line(Rng& r);
const std::vector<std::string>& grammar_tokens();
const std::vector<uint8_t>& special_bytes();
uint8_t generate_diag(Rng& r);

}  // namespace fuzz
