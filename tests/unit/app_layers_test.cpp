// The program's folders are layers: a unit includes its own folder and the
// folders below it, never one above or beside it.  From the bottom: cli/,
// loop/, output/, record/, console/, then gdb/, web/ and scenario/ side by side,
// then the program's own units at the top of sim/app/ (which alone include
// each other).  The simulated board's folders are below them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kApp = fs::path(BRIDGETERM_SOURCE_DIR) / "sim" / "app";

// A folder's layer; the program's units ("") are the top.
const std::map<std::string, int> kLayer = {
    {"cli", 0}, {"loop", 1}, {"output", 2},   {"record", 3}, {"console", 4},
    {"gdb", 5}, {"web", 5},  {"scenario", 5}, {"", 6},
};
// The board's layers, which any unit of the program may include.
const char* const kBoard[] = {"base", "arch", "chip", "board"};

// "loop/loop.h" -> "loop"; "options.h" -> "".
std::string folder_of(const std::string& include) {
  const size_t slash = include.find('/');
  return slash == std::string::npos ? "" : include.substr(0, slash);
}

bool allowed(const std::string& from, const std::string& to) {
  for (const char* b : kBoard)
    if (to == b) return true;
  const auto f = kLayer.find(from), t = kLayer.find(to);
  if (f == kLayer.end() || t == kLayer.end()) return false;
  return from == to || t->second < f->second;
}

TEST(AppLayers, EveryIncludeGoesToItsOwnFolderOrBelow) {
  std::vector<std::string> wrong;
  size_t includes = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(kApp)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const fs::path rel = fs::relative(e.path(), kApp);
    const std::string from = rel.has_parent_path() ? rel.begin()->string() : "";
    std::ifstream in(e.path());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      if (!line.starts_with("#include \"")) continue;
      const std::string include = line.substr(10, line.find('"', 10) - 10);
      ++includes;
      if (!allowed(from, folder_of(include))) wrong.push_back(rel.string() + ":" + std::to_string(n) + ": " + include);
    }
  }
  EXPECT_GT(includes, 100u) << "no sources under " << kApp;
  for (const std::string& w : wrong) ADD_FAILURE() << w << " (a layer above or beside)";
}

}  // namespace
