// Reading a file the user names as an input (an image, a script, a
// scenario): a regular file only, and only up to a stated size.
//
// A FIFO nobody writes would block the open for ever, a device such as
// /dev/zero never ends, and a directory reads as nothing at all: each is
// refused before a byte is read, by what it is ("PATH is a directory, not a
// scenario file").  A regular file larger than the limit is refused with
// its size and the limit; one that grows while it is read is cut off there
// and refused the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// No limit but memory's.
inline constexpr size_t kNoSizeLimit = static_cast<size_t>(-1);

// The bytes of the regular file at `path`, at most `limit` of them.  False
// with a one-line message naming the path in *error; `what` names what the
// file should have been ("an image file").
bool read_regular_file(const std::string& path, std::string_view what, size_t limit, std::string* bytes,
                       std::string* error);
bool read_regular_file(const std::string& path, std::string_view what, size_t limit, std::vector<char>* bytes,
                       std::string* error);

// "16 MiB", "512 KiB", "100 bytes".
std::string size_text(size_t bytes);

}  // namespace sim
