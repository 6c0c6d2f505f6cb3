// Snapshot files: the board's whole state in a file, to start a session
// from or to restore mid-session (`--snapshot FILE`, `monitor snapshot
// save|restore FILE`).
//
// The file, version 1, all numbers little endian:
//   offset 0   "bridgeterm-snapshot\n" (20 bytes)
//   offset 20  the format's version, 4 bytes
//   offset 24  the image's hash (Board::image_hash()): its length, 8
//              bytes, and its 64 hex digits
//   then       the snapshot's bytes (Board::write_snapshot()): their
//              length, 8 bytes, and the bytes
//   then       the SHA-256 of everything before it, 32 bytes: the file's end
// A file is read whole and checked before anything of it reaches the
// board, so a file that is refused changes nothing.
#pragma once

#include <string>

#include "board/board.h"

namespace app {

inline constexpr uint32_t kSnapshotFormatVersion = 1;

// Writes the board's snapshot to `path` (an output checked against
// `image`, the file it reads); false with a one-line message.
bool save_snapshot_file(const sim::Board& board, const sim::Board::Snapshot& snapshot, const std::string& path,
                        const std::string& image, std::string* error);
// Reads the snapshot of `path` for `board` (the image loaded now): false
// with a one-line message naming the file and the offset of what is wrong
// (not a snapshot file, another version, another image's, cut short,
// damaged).
bool load_snapshot_file(const sim::Board& board, const std::string& path, sim::Board::Snapshot* out,
                        std::string* error);
// The SHA-256 of a file's bytes, as a recording names it.
std::string file_hash(const std::string& path);

}  // namespace app
