// The test guests built beside the tests (tests/guests/images), by name.
#pragma once

#include <string>

namespace fwtest {

inline std::string guest_image(const char* name) { return std::string(TEST_IMAGE_DIR) + "/" + name + ".elf"; }

}  // namespace fwtest
