// The bytes of a double-quoted text in a scenario file, read from the file
// itself rather than as YAML resolves it, so that a text means the same
// bytes however it is quoted and on the command line.
//
// YAML takes `\xE9` for the character U+00E9 and writes it as UTF-8 (C3
// A9), and `\012` for a NUL and "12"; --input, plain texts and
// single-quoted ones take both as C does, for one byte (E9, a line feed).
// Here the escapes that C has (\r \n \t \b \a \e \f \v \\ \' \" \xHH and
// octal \NNN) mean what they mean in --input, and those only YAML has
// (\u, \U, \N, \_, \L, \P, \/, an escaped space, tab or line break) what
// YAML says, as UTF-8.  Line breaks fold as YAML folds them in a
// double-quoted scalar: one break is a space, each further one a line
// feed, and the white space around them is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app::scenario {

// `source` starts at the opening quote of a double-quoted scalar that YAML
// has read.  Its bytes, or nothing with *error for an escape this does not
// know or a scalar without its closing quote.
std::optional<std::string> double_quoted_text(std::string_view source, std::string* error);

}  // namespace app::scenario
