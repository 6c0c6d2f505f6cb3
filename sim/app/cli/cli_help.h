// Helpers for the CLI11 command lines of the programs: the help text in
// their own layout, the option probably meant by a mistyped one, file
// names that are no forgotten value, --help and --version.
//
// The help text of a CLI11 command line in the program's own layout:
//
//   usage: NAME [OPTIONS] [POSITIONAL]
//
//   description
//
//   Group:
//     --option VALUE        what it does, wrapped at 79 columns and indented
//                           to the second column
//
//   footer
//
// Groups come in the order of their first option; a description's "\n"
// starts a new line.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace app {

class HelpFormat : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
};

// The option meant by a mistyped one (`typed`, "--name"): suggestion()
// (suggestion.h) among the long names; empty for none.
std::string suggestion(const CLI::App& app, const std::string& typed);

// The message of a failed parse of `app` in the programs' words: a
// validator's own text, and for an unknown option the one probably meant.
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& e);

// Why `value` is no file name for the option `name` ("--vcd"): it is empty,
// or it looks like an option -- a value forgotten, so that --vcd --stats
// would write a file named "--stats".  A file whose name starts with '-'
// is named ./-x.  Empty when it is a file name.
std::string file_name_error(const std::string& name, const std::string& value);
// The same as a check of a CLI11 option.
CLI::Validator file_name(const std::string& name);

// -h, --help and -V, --version on the command line of a program that uses
// parse_command_line(); --version prints `version` and a line end.
void add_help_and_version(CLI::App& app, const std::string& version);
// Parses the command line: nothing when the program goes on; its exit
// status when it is done with it: 0 after --help or --version (on stdout),
// 2 after a usage error (one line on stderr, "PROGRAM: what (see --help)").
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// `text` wrapped into lines of at most `width` columns, each but the first
// starting with `indent` spaces; "\n" in `text` breaks a line.
std::string wrap(const std::string& text, size_t indent, size_t first_column, size_t width);

}  // namespace app
