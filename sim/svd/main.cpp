// bridgeterm-svd: writes the CMSIS-SVD description of the chip's
// peripherals, from the simulated board's register tables.
//   bridgeterm-svd [FILE]     (standard output without FILE)
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/cli_help.h"
#include "svd/svd_writer.h"

int main(int argc, char** argv) {
  std::string file;
  CLI::App cli("", "bridgeterm-svd");
  cli.formatter(std::make_shared<app::HelpFormat>());
  cli.description(
      "Writes the CMSIS-SVD description of the VEK1302's peripherals, made from the simulated board's register "
      "tables, to FILE, or to standard output without FILE. A FILE whose name starts with '-' goes after --.");
  cli.footer("Exit status: 0 when written, 2 for a usage error or a file that cannot be written.");
  // Set before the options are added, since CLI11 copies these defaults into each option as it is
  // created.
  cli.option_defaults()->group("Options");
  app::add_help_and_version(cli, "bridgeterm-svd " BRIDGETERM_VERSION " (the VEK1302's SVD description)");
  // The check returns an empty string to accept. An empty name is refused because the code below
  // takes an empty file to mean standard output.
  cli.add_option("file", file)
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& v) { return v.empty() ? std::string("the file needs a name, not an empty one") : ""; }, "",
          "FILE"));
  // A value here is the exit status to end with at once, before a file is opened.
  if (const std::optional<int> done = app::parse_command_line(cli, argc, argv)) return *done;

  const std::string text = sim::svd_description();
  FILE* out = file.empty() ? stdout : std::fopen(file.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "bridgeterm-svd: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
    return 2;
  }
  // The flush brings out errors that buffering would hide, which matters for stdout as it is not
  // closed here.
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
  // Kept now because fclose() may overwrite errno.
  const int error = errno;
  // fclose() is tested first so that the file is closed even after a failed write; if only the
  // close failed, errno is its own.
  if ((out != stdout && std::fclose(out) != 0) || !written) {
    std::fprintf(stderr, "bridgeterm-svd: cannot write %s: %s\n", file.empty() ? "to stdout" : file.c_str(),
                 std::strerror(written ? errno : error));
    return 2;
  }
  return 0;
}
