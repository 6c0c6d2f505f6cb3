// C escapes in the texts given on the command line (--input, --expect,
// --fail-text), and bytes shown the same way in messages; and bytes as the
// code points U+0000..U+00FF of a JSON string (the board view's messages,
// a recording's console input).
#pragma once

#include <string>
#include <string_view>

namespace app {

// Resolves C escapes: \r \n \t \b \a \e \f \v \0 \\ \' \" \? \xHH and octal
// \NNN.  False with a message for an unknown escape or a lone backslash.
bool unescape(std::string_view text, std::string* out, std::string* error);

// Shows bytes the way they would be written with the escapes above.
std::string escape(std::string_view bytes);

// Bytes as a string of code points U+0000..U+00FF in UTF-8, and back (false
// for text that is not UTF-8 or holds a code point above U+00FF).
std::string bytes_to_utf8(std::string_view bytes);
bool utf8_to_bytes(std::string_view text, std::string* bytes);

}  // namespace app
