// Reading the user's input files; see regular_file.h.
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

const char* kind_of(mode_t mode) {
  return S_ISDIR(mode) ? "a directory" : S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket" : "a device";
}

// Shared body of both read_regular_file() overloads. Every failure goes through `fail`, which
// empties *bytes, so a caller never sees a partial read; `error` may be null, `bytes` may not.
template <class Bytes>
bool read_into(const std::string& path, std::string_view what, size_t limit, Bytes* bytes, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    bytes->clear();
    return false;
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved first, since close() may change errno before the message is built.
    const int err = errno;
    close(fd);
    return fail("cannot read " + path + ": " + std::strerror(err));
  }
  // Checked on the open descriptor rather than the path, so the file tested is the one read even
  // if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail(path + " is " + kind_of(st.st_mode) + ", not " + std::string(what));
  }
  const auto too_large = [&](size_t size) {
    return fail(path + " is too large for " + std::string(what) + ": " + std::to_string(size) + " bytes, at most " +
                size_text(limit));
  };
  // Refuses an oversized file before reading; the loop checks again because st_size may be out of
  // date.
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    close(fd);
    return too_large(static_cast<size_t>(st.st_size));
  }
  // To the end, not to the size fstat gave: a file may grow or shrink while
  // it is read, and some (in /proc) give no size at all.
  bytes->clear();
  std::string problem;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      problem = std::strerror(errno);
      break;
    }
    // The size never exceeds the limit here, so the subtraction cannot wrap, whereas adding n to
    // the size could with kNoSizeLimit. With limit 100 and 60 bytes held, 40 more pass and 41
    // fail.
    if (static_cast<size_t>(n) > limit - bytes->size()) {
      close(fd);
      return too_large(bytes->size() + static_cast<size_t>(n));
    }
    bytes->insert(bytes->end(), buf, buf + n);
  }
  close(fd);
  if (!problem.empty()) return fail("cannot read " + path + ": " + problem);
  return true;
}

}  // namespace

bool read_regular_file(const std::string& path, std::string_view what, size_t limit, std::string* bytes,
                       std::string* error) {
  return read_into(path, what, limit, bytes, error);
}

bool read_regular_file(const std::string& path, std::string_view what, size_t limit, std::vector<char>* bytes,
                       std::string* error) {
  return read_into(path, what, limit, bytes, error);
}

std::string size_text(size_t bytes) {
  // A larger unit is used only when it divides exactly, so no size is rounded: 1536 stays "1536
  // bytes", 2048 becomes "2 KiB".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace sim
