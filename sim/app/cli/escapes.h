// C escapes in the texts given on the command line (--input, --expect,
// --fail-text), and bytes shown the same way in messages.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Resolves C escapes: \r \n \t \b \a \e \f \v \0 \\ \' \" \? \xHH and octal
// \NNN.  False with a message for an unknown escape or a lone backslash.
bool unescape(std::string_view text, std::string* out, std::string* error);

// Shows bytes the way they would be written with the escapes above.
std::string escape(std::string_view bytes);

}  // namespace app
