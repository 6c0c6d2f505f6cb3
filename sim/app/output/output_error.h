// What a failed write of an output does to the loop's run: it ends at once
// with kExitOutput and the reason on stderr, or, when the run was already
// ending, the reason is said at its end and a status of 0 becomes
// kExitOutput (a worse ending stays).
#pragma once

#include "loop/attachment.h"
#include "loop/loop.h"
#include "output/output_files.h"

namespace app {

// From after_slice() or a board listener.
void end_on_write_error(Loop& loop, const Output& out);
// From finish(); `said` keeps the reason from being said twice by an
// attachment that finishes more than one loop.
void finish_on_write_error(Ending& ending, const Output& out, bool* said);

}  // namespace app
