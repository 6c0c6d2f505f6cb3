// replace_text IN OUT FIND REPLACE: a copy of the file IN as OUT with the
// one place that holds the bytes FIND overwritten by REPLACE, of the same
// length (an image with one message changed, every address as it was).
// Status 1, with the reason, when FIND is not there exactly once.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: replace_text IN OUT FIND REPLACE\n");
    return 2;
  }
  const std::string find = argv[3], replace = argv[4];
  if (find.empty() || find.size() != replace.size()) {
    std::fprintf(stderr, "replace_text: FIND and REPLACE need the same length\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string bytes = text.str();
  const size_t at = bytes.find(find);
  if (!in || at == std::string::npos || bytes.find(find, at + 1) != std::string::npos) {
    std::fprintf(stderr, "replace_text: %s holds \"%s\" %s\n", argv[1], argv[3],
                 at == std::string::npos ? "nowhere" : "more than once");
    return 1;
  }
  bytes.replace(at, find.size(), replace);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << bytes;
  return out.flush() ? 0 : 1;
}
