/*
 * Makes a uniquely named directory with mkdtemp() and removes its whole tree on destruction.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fwtest {

TempDir::TempDir() {
  path_ = (std::filesystem::temp_directory_path() / "bridgeterm-test-XXXXXX").string();
  if (mkdtemp(path_.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + path_);
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload reports failure without throwing, which would terminate from a
  // destructor.
  std::filesystem::remove_all(path_, error);
  if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
}

}  // namespace fwtest
