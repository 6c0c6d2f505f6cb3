// The board view's static files: the built page (index.html and its assets)
// from one directory, never anything outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace app::web {

// The file a request target names inside `root` (an absolute, canonical
// directory), or nothing.  The query is ignored; percent escapes are
// decoded; "/" and a directory name "index.html".  Refused: a target not
// starting with '/', an escape that is not two hex digits or decodes to NUL
// or '/', a ".." or "." segment, a backslash, and anything that resolves
// (symbolic links followed) outside `root` or is not a regular file.
std::optional<std::filesystem::path> resolve_asset(const std::filesystem::path& root, std::string_view target);

// Content type by the file name's extension; application/octet-stream when unknown.
std::string_view mime_type(const std::filesystem::path& file);

// The directory of the built page: $BRIDGETERM_WEB_DIR, else web/ in the
// build tree next to the program (build/bin/../web).  Canonical; nothing
// when there is no index.html there.
std::optional<std::filesystem::path> default_asset_dir();

}  // namespace app::web
