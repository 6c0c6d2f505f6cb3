// The files a run writes, checked against the files it reads and against
// each other before any is opened, and then opened all together or not at
// all.
//
// Two paths name the same file when they lead to the same device and inode
// once symbolic links are followed; a file not there yet is named by its
// directory's device and inode and its own name.  An output that is an
// input (the image, a script, a scenario file) would destroy it, and two
// outputs that are one file (or an output that is where stdout or stderr
// already go) would overwrite each other: both are refused.  Devices, FIFOs
// and sockets (/dev/null, a terminal, a pipe) take any number of writers
// and are left alone.
//
// Opening creates what is missing and truncates what was there only once
// every output could be opened; when one cannot, those this created are
// removed again, so that a run that could not start leaves no empty file
// behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct NamedFile {
  std::string role;  // as a message names it: "--vcd", "the image", "--input-file"
  std::string path;
};

// Empty when no output is an input, another output, stdout or stderr;
// otherwise the one-line message.
std::string clashing_outputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// An output being written: a file opened by open_outputs(), or stdout or
// stderr.  The first write that fails is kept with its reason, so that the
// run can say it and end with kExitOutput instead of losing the rest
// silently.
class Output {
 public:
  Output() = default;
  Output(std::FILE* file, std::string name, bool owned);
  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;
  ~Output();

  bool is_open() const { return file_ != nullptr; }
  // False once any write failed; nothing is written after that.
  bool write(std::string_view bytes);
  bool flush();
  // Flushes, and closes a file this owns; false when that failed.
  bool close();
  bool failed() const { return !error_.empty(); }
  // From now on a write that would take the output past `bytes` in all
  // fails, with `reason` as its reason.
  void set_limit(uint64_t bytes, std::string reason);
  // "cannot write NAME: REASON"
  const std::string& error() const { return error_; }

 private:
  void fail(int err);

  std::FILE* file_ = nullptr;
  std::string name_;
  bool owned_ = false;
  std::string error_;
  uint64_t written_ = 0;
  uint64_t limit_ = UINT64_MAX;
  std::string limit_reason_;
};

// Opens every path for writing, in order: all of them, or none and false
// with *error.
bool open_outputs(const std::vector<NamedFile>& outputs, std::vector<Output>* files, std::string* error);

}  // namespace app
