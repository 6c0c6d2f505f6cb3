// A directory of one test's own under $TMPDIR (or /tmp), made when the
// object is and removed, with everything in it, when it goes: a test that
// stops half-way leaves nothing behind either, and two runs at once (two
// checkouts, two ctest jobs) never share a file.  Every file a test writes
// outside the build tree goes into one.
#pragma once

#include <string>
#include <string_view>

namespace fwtest {

class TempDir {
 public:
  TempDir();  // $TMPDIR/bridgeterm-test-XXXXXX; throws when it cannot be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A name in the directory (nothing is made).
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace fwtest
