// bridgeterm-svd: writes the CMSIS-SVD description of the chip's
// peripherals, from the simulated board's register tables.
//   bridgeterm-svd [FILE]     (standard output without FILE)
#include <cstdio>
#include <cstring>
#include <string>

#include "svd/svd_writer.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
    std::fprintf(argc > 2 ? stderr : stdout, "usage: bridgeterm-svd [FILE]\n");
    return argc > 2 ? 2 : 0;
  }
  const std::string text = sim::svd_description();
  FILE* out = argc == 2 ? std::fopen(argv[1], "w") : stdout;
  if (!out) {
    std::fprintf(stderr, "bridgeterm-svd: cannot write %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != stdout && std::fclose(out) != 0) return 2;
  if (!ok) {
    std::fprintf(stderr, "bridgeterm-svd: short write\n");
    return 2;
  }
  return 0;
}
