/*
 * Finds out whether output paths collide, opens them as a group and wraps each in an Output.
 * clashing_outputs() compares file identities and not path text, so it sees through links and
 * different spellings. open_outputs() works in two passes, opening first and truncating
 * afterwards, and then hands each descriptor to an Output that owns it. From there Output keeps
 * its first error: later writes are refused, and the callers read failed() and error() to end the
 * run.
 */
#include "output/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace app {

namespace {

// A file as the kernel knows it, or, for one not there yet, its directory
// and name.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;     // empty for a file that exists
  bool shared = false;  // a device, FIFO or socket: writers do not destroy each other
  // The name takes part, so a missing file "d/x" (d's inode, name "x") differs from the directory
  // d itself, whose name is empty.
  bool operator==(const FileId&) const = default;
};

std::string dir_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/x" must give "/", since cutting at the slash would leave an empty path; "a/b" gives "a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileId id_of(const struct stat& st) {
  FileId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.shared = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  return id;
}

// Follows symbolic links, also one that leads to a file not there yet
// (opening it would create the file at its end).
std::optional<FileId> file_id(std::string path) {
  // The bound ends a circle of symbolic links, which then has no identity.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return id_of(st);
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      // readlink() adds no terminator, so one byte is kept back for it.
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n <= 0) return std::nullopt;
      target[n] = 0;
      // A relative target counts from the link's own directory: "/a/l" pointing to "b" becomes
      // "/a/b".
      path = target[0] == '/' ? std::string(target) : dir_of(path) + "/" + target;
      continue;
    }
    if (stat(dir_of(path).c_str(), &st) != 0) return std::nullopt;  // opening it will fail and say why
    FileId id = id_of(st);
    id.name = base_of(path);
    id.shared = false;
    return id;
  }
  return std::nullopt;
}

// Only a regular file gets an identity here, so a terminal or pipe on stdout never clashes with an
// output.
std::optional<FileId> fd_id(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return id_of(st);
}

std::string described(const NamedFile& f) { return f.path.empty() ? f.role : f.role + " " + f.path; }

}  // namespace

std::string clashing_outputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
  struct Known {
    NamedFile file;
    FileId id;
  };
  std::vector<Known> taken;  // inputs, the standard streams, the outputs so far
  for (const NamedFile& in : inputs)
    if (const auto id = file_id(in.path)) taken.push_back({in, *id});
  if (const auto id = fd_id(STDOUT_FILENO)) taken.push_back({{"stdout", ""}, *id});
  if (const auto id = fd_id(STDERR_FILENO)) taken.push_back({{"stderr", ""}, *id});
  for (const NamedFile& out : outputs) {
    const auto id = file_id(out.path);
    // A path that cannot be resolved is left for open_outputs() to report.
    if (!id) continue;
    if (!id->shared)
      for (const Known& k : taken)
        if (k.id == *id) return described(out) + " is the same file as " + described(k.file);
    taken.push_back({out, *id});
  }
  return {};
}

bool open_outputs(const std::vector<NamedFile>& outputs, std::vector<Output>* files, std::string* error) {
  std::vector<int> fds;
  std::vector<std::string> created;
  // Only paths in `created` are unlinked; a file that was there before is merely closed.
  auto undo = [&] {
    for (int fd : fds) ::close(fd);
    for (const std::string& p : created) ::unlink(p.c_str());
  };
  for (const NamedFile& out : outputs) {
    // Made here, or there before: only what this made is removed again.
    int fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created.push_back(out.path);
    } else if (errno == EEXIST) {
      // Non-blocking: a FIFO nobody reads is refused instead of waited for.
      fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
      // The flag was wanted for the open alone; left on, a full FIFO would fail writes with EAGAIN
      // instead of making them wait.
      if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd < 0) {
      *error = "cannot write " + out.path + ": " + (errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno));
      undo();
      return false;
    }
    fds.push_back(fd);
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    struct stat st;
    // Devices and FIFOs have no length to cut, so they skip ftruncate().
    if (fstat(fds[i], &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fds[i], 0) != 0) {
      *error = "cannot write " + outputs[i].path + ": " + std::strerror(errno);
      undo();
      return false;
    }
  }
  files->clear();
  for (size_t i = 0; i < fds.size(); ++i) files->emplace_back(fdopen(fds[i], "w"), outputs[i].path, true);
  return true;
}

// --- Output ----------------------------------------------------------------------

Output::Output(std::FILE* file, std::string name, bool owned) : file_(file), name_(std::move(name)), owned_(owned) {}

// The members' defaults leave file_ null, so the close() inside the assignment has nothing to
// close.
Output::Output(Output&& o) noexcept { *this = std::move(o); }

Output& Output::operator=(Output&& o) noexcept {
  if (this != &o) {
    close();
    // The source must lose the pointer, or both destructors would close the same FILE.
    file_ = std::exchange(o.file_, nullptr);
    name_ = std::move(o.name_);
    owned_ = o.owned_;
    error_ = std::move(o.error_);
    written_ = o.written_;
    limit_ = o.limit_;
    limit_reason_ = std::move(o.limit_reason_);
  }
  return *this;
}

Output::~Output() { close(); }

void Output::fail(int err) {
  // The first reason stays. A zero errno, possible when stdio fails without setting it, is
  // reported as EIO.
  if (error_.empty()) error_ = "cannot write " + name_ + ": " + std::strerror(err ? err : EIO);
}

void Output::set_limit(uint64_t bytes, std::string reason) {
  limit_ = bytes;
  limit_reason_ = std::move(reason);
}

bool Output::write(std::string_view bytes) {
  if (!file_ || failed()) return false;
  // min() keeps the unsigned subtraction from wrapping when the limit is set below what was
  // already written. With limit 100 and 90 written, 10 bytes pass and 11 fail; with 120 written
  // the room is 0.
  if (bytes.size() > limit_ - std::min(written_, limit_)) {
    error_ = "cannot write " + name_ + ": " + limit_reason_;
    return false;
  }
  written_ += bytes.size();
  // Cleared so that fail() cannot report an error left by an earlier call.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(errno);
  return !failed();
}

bool Output::flush() {
  if (!file_ || failed()) return !failed();
  errno = 0;
  if (std::fflush(file_) != 0) fail(errno);
  return !failed();
}

bool Output::close() {
  if (!file_) return !failed();
  flush();
  // stdout and stderr are flushed but stay open for others. An owned file is closed even after a
  // failed write, which releases its descriptor.
  if (owned_) {
    errno = 0;
    if (std::fclose(file_) != 0) fail(errno);
  }
  // Makes a repeated close(), such as the destructor's, return the earlier result without touching
  // the file.
  file_ = nullptr;
  return !failed();
}

}  // namespace app
