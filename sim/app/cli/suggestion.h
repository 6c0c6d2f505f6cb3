// The name probably meant by a mistyped one, for "did you mean" in the
// messages of the command lines and of the scenario files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The one of `names` that `typed` most probably meant: the only one that it
// begins (when it is longer than two characters), or else the nearest within
// a few edits (a quarter of its length, at least two); empty for none.
std::string suggestion(const std::vector<std::string>& names, std::string_view typed);

// Edits (a character inserted, deleted or replaced) that turn `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace app
