/*
 * Runs the simulator to its end through run_process(), or forks it as a Background whose output
 * goes to files. wait_for() polls those files for a pattern, and stop() or wait_end() then reaps
 * the child and decodes its status. A child still unreaped when its Background goes is killed.
 */
#include "sim_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fwtest {

Outcome run_sim(std::vector<std::string> args, const std::optional<std::string>& input) {
  args.insert(args.begin(), BRIDGETERM_SIM);
  return run_process(args, input);
}

Outcome run_shell(const std::string& command) { return run_process({"/bin/sh", "-c", command}); }

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened reads as empty, so wait_for() can poll before the child has
  // created its own.
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream ss(text);
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> lines_matching(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (const auto& l : lines_of(text))
    if (std::regex_search(l, re)) found.push_back(l);
  return found;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// `dir` is declared before both file names, so it exists when they are built from it.
Background::Background(std::vector<std::string> args, const std::string& name)
    : err_file(dir.file(name + ".err")), out_file(dir.file(name + ".out")) {
  args.insert(args.begin(), BRIDGETERM_SIM);
  pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv() fails; _exit() skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
}

std::string Background::wait_for(const std::string& pattern, bool on_stdout) {
  const std::regex re(pattern);
  const std::string& file = on_stdout ? out_file : err_file;
  // 1000 rounds of 10 ms, about 10 s; each rereads the whole file, so text written before the call
  // matches too.
  for (int i = 0; i < 1000; ++i) {
    std::smatch m;
    const std::string text = read_file(file);
    if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "bridgeterm-sim never said /" << pattern << "/: " << read_file(file);
  return "";
}

int Background::stop(int sig) {
  kill(pid, sig);
  return wait_end();
}

int Background::wait_end() {
  int w = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &w, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "bridgeterm-sim did not end; killed";
      kill(pid, SIGKILL);
      waitpid(pid, &w, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The pid is reaped and may be reused, so the destructor must not signal it.
  pid = -1;
  return decode_status(w);
}

Background::~Background() {
  // Runs before the members go, so the child has ended when `dir` is removed.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace fwtest
