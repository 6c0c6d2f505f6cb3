// Helpers for the CLI11 command lines of the programs: the help text in
// their own layout, and the option probably meant by a mistyped one.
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

// `text` wrapped into lines of at most `width` columns, each but the first
// starting with `indent` spaces; "\n" in `text` breaks a line.
std::string wrap(const std::string& text, size_t indent, size_t first_column, size_t width);

}  // namespace app
