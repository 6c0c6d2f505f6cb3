// The board view's file server never reads outside its directory, and its
// loopback checks refuse other hosts and origins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"
#include "web/web_connections.h"
#include "web/web_files.h"

namespace {

namespace fs = std::filesystem;
using app::web::resolve_asset;

// Lays out a temporary tree with files inside a web directory, beside it and linked out of it,
// then asks resolve_asset which request targets lead to a file. A served target must give the full
// path under root_, a refused one an empty result. The loopback checks at the end work on strings
// alone and need no fixture.
class AssetDir : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "web" / "assets");
    write(base_ / "web" / "index.html");
    write(base_ / "web" / "assets" / "index-1.js");
    write(base_ / "web" / "a b.txt");
    write(base_ / "secret.txt");           // beside the directory, never served
    write(base_ / "web-other" / "x.txt");  // a sibling whose name starts the same
    fs::create_symlink(base_ / "secret.txt", base_ / "web" / "link.txt");
    fs::create_directories(base_ / "web" / "docs");
    // canonical() throws on a missing path, so the tree must exist by now.
    root_ = fs::canonical(base_ / "web");
  }
  static void write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  // Declared before base_, which is initialised from it.
  const fwtest::TempDir temp_;
  const fs::path base_ = temp_.path();
  fs::path root_;
};

TEST_F(AssetDir, ServesTheFilesOfItsDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-1.js", "assets/index-1.js"},
      {"/assets/index-1.js?v=3", "assets/index-1.js"},
      {"//assets//index-1.js", "assets/index-1.js"},
      {"/a%20b.txt", "a b.txt"},
  };
  // The query is cut off, doubled slashes count as one, and %20 becomes the space in the file's
  // name.
  for (const auto& [target, file] : cases) {
    const auto got = resolve_asset(root_, target);
    ASSERT_TRUE(got) << target;
    EXPECT_EQ(*got, root_ / file) << target;
  }
}

TEST_F(AssetDir, NeverReadsOutsideItsDirectory) {
  // Escapes count as what they decode to: %2e is a dot, %2f a slash, %5c a backslash. Malformed
  // ones (%zz, %2) are refused, and so is /./index.html, although it would stay inside.
  for (const char* target : {
           "/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
           "/assets/..%2f..%2fsecret.txt", "/..%5csecret.txt", "/assets\\..\\..\\secret.txt", "/../web-other/x.txt",
           "/link.txt",  // a symbolic link out of the directory
           "/index.html%00.js", "/%zz", "/%2", "/./index.html",
           "index.html",  // not an origin-form target
           "", "/nosuch.js",
           "/docs",  // a directory without an index.html
       })
    EXPECT_FALSE(resolve_asset(root_, target)) << target;
}

TEST(WebLoopback, HostAndOriginMustNameThisMachineAndPort) {
  using app::web::loopback_host;
  using app::web::loopback_origin;
  for (const char* h : {"127.0.0.1:8080", "localhost:8080", "[::1]:8080"}) EXPECT_TRUE(loopback_host(h, 8080)) << h;
  // 127.0.0.1.evil.example begins with the loopback address, so comparing prefixes would not do.
  for (const char* h : {"127.0.0.1:8081", "evil.example:8080", "127.0.0.1.evil.example:8080", "",
                        "127.0.0.1:", "127.0.0.1:8080x", "[::1:8080", "localhost"})
    EXPECT_FALSE(loopback_host(h, 8080)) << h;
  // Without a port the host means HTTP's default, 80; hence bare localhost fails above for 8080.
  EXPECT_TRUE(loopback_host("localhost", 80));
  EXPECT_TRUE(loopback_origin("http://127.0.0.1:8080", 8080));
  EXPECT_TRUE(loopback_origin("http://localhost:8080", 8080));
  for (const char* o : {"http://evil.example:8080", "https://127.0.0.1:8080", "null", "file://", "http://127.0.0.1:9"})
    EXPECT_FALSE(loopback_origin(o, 8080)) << o;
}

}  // namespace
