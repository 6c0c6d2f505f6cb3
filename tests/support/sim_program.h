// bridgeterm-sim as the end-to-end tests run it: in the foreground with
// its output collected, or in the background while a client talks to its
// console; and the small text helpers those tests read its output with.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace fwtest {

// bridgeterm-sim with `args`, `input` on stdin (or /dev/null).
Outcome run_sim(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt);
Outcome run_shell(const std::string& command);

std::string read_file(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> lines_matching(const std::string& text, const std::string& pattern);
bool contains(const std::string& hay, const std::string& needle);

// bridgeterm-sim in the background; stdin /dev/null, stdout and stderr
// into files of its own directory.
struct Background {
  pid_t pid = -1;
  TempDir dir;
  std::string err_file;
  std::string out_file;

  Background(std::vector<std::string> args, const std::string& name);
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // Waits (bounded) until stderr (or stdout) holds a line matching
  // `pattern`; returns its first group.
  std::string wait_for(const std::string& pattern, bool on_stdout = false);
  // Sends `sig` and waits (bounded) for the program to end; its status.
  int stop(int sig);
  // Waits (bounded) for the program to end by itself; its status.
  int wait_end();
};

}  // namespace fwtest
