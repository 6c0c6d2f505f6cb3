/*
 * Turns a board snapshot into a checksummed file and back. Saving builds the whole file in memory
 * and opens the output only once the bytes are complete. Loading checks the magic, version, image
 * hash, length and checksum in that order, and only then hands the body to Board::read_snapshot().
 * Both directions must agree on the order of the fields, since nothing in the file names them.
 */
#include "record/snapshot_file.h"

#include <cstring>

#include "base/byte_form.h"
#include "base/regular_file.h"
#include "base/sha256.h"
#include "output/output_files.h"

namespace app {

namespace {

constexpr std::string_view kMagic = "bridgeterm-snapshot\n";
constexpr size_t kChecksum = 32;

std::string at_offset(const std::string& path, size_t offset, const std::string& what) {
  return path + ": offset " + std::to_string(offset) + ": " + what;
}

}  // namespace

bool save_snapshot_file(const sim::Board& board, const sim::Board::Snapshot& snapshot, const std::string& path,
                        const std::string& image, std::string* error) {
  sim::ByteWriter body;
  // Done before any output is opened, so a snapshot that cannot be written leaves the file at
  // `path` alone.
  if (!board.write_snapshot(snapshot, body)) {
    *error = "cannot save a snapshot here: an event pending has no byte form";
    return false;
  }
  sim::ByteWriter w;
  w.raw(kMagic.data(), kMagic.size());
  w.number<uint32_t>(kSnapshotFormatVersion);
  // A hash of any other length is replaced by 64 filler digits, which keeps the field at 8 + 64
  // bytes: the body's length then lies at 24 + 72 = 96.
  put(w, board.image_hash().size() == 64 ? board.image_hash() : std::string(64, '0'));
  put(w, body.bytes());
  sim::Sha256 sum;
  // Covers all that was written so far, magic included, so it must be taken before the digest
  // itself is appended.
  sum.add(w.bytes());
  const std::array<uint8_t, 32> digest = sum.finish();
  w.raw(digest.data(), digest.size());

  const std::vector<NamedFile> outputs{{"the snapshot file", path}};
  if (*error = clashing_outputs({{"the image", image}}, outputs); !error->empty()) return false;
  std::vector<Output> files;
  if (!open_outputs(outputs, &files, error)) return false;
  if (!files[0].write(w.bytes()) || !files[0].close()) {
    *error = files[0].error();
    return false;
  }
  return true;
}

bool load_snapshot_file(const sim::Board& board, const std::string& path, sim::Board::Snapshot* out,
                        std::string* error) {
  std::string bytes;
  if (!sim::read_regular_file(path, "a snapshot file", sim::kNoSizeLimit, &bytes, error)) return false;
  if (bytes.compare(0, kMagic.size(), kMagic) != 0) {
    *error = at_offset(path, 0, "not a snapshot file (it does not start with \"bridgeterm-snapshot\")");
    return false;
  }
  // The second argument makes the reader's offsets count from the start of the file, so the
  // version is reported at 20, not 0.
  sim::ByteReader head(std::string_view(bytes).substr(kMagic.size()), kMagic.size());
  const uint32_t version = head.number<uint32_t>();
  // A read past the end is not reported here or at the hash; it falls through to the length check,
  // which calls the file cut short.
  if (!head.failed() && version != kSnapshotFormatVersion) {
    *error = at_offset(path, kMagic.size(),
                       "version " + std::to_string(version) + " of the snapshot format; this program reads version " +
                           std::to_string(kSnapshotFormatVersion));
    return false;
  }
  const size_t hash_at = head.offset();
  std::string hash;
  get(head, hash);
  if (!head.failed() && hash != board.image_hash()) {
    *error = at_offset(path, hash_at,
                       "the snapshot of another image (its loadable contents have SHA-256 " + hash.substr(0, 16) +
                           "..., the image loaded " + board.image_hash().substr(0, 16) + "...)");
    return false;
  }
  const size_t body_at = head.offset();
  const uint64_t length = head.number<uint64_t>();
  // The order matters: once the head was read, body_at + 8 is within the file and the subtraction
  // cannot wrap, and a length no larger than the file cannot overflow when kChecksum is added.
  // With body_at 96 and a length of 1000, the file needs 96 + 8 + 1000 + 32 = 1136 bytes.
  if (head.failed() || length > bytes.size() || bytes.size() - (body_at + 8) < length + kChecksum) {
    *error = at_offset(path, head.failed() ? head.error_offset() : bytes.size(),
                       "the file ends early: it was cut short (" + std::to_string(bytes.size()) + " bytes)");
    return false;
  }
  const size_t sum_at = body_at + 8 + static_cast<size_t>(length);
  sim::Sha256 sum;
  sum.add(bytes.data(), sum_at);
  const std::array<uint8_t, 32> digest = sum.finish();
  if (bytes.size() != sum_at + kChecksum || std::memcmp(digest.data(), bytes.data() + sum_at, kChecksum) != 0) {
    *error =
        at_offset(path, sum_at,
                  bytes.size() != sum_at + kChecksum ? "bytes after the checksum"
                                                     : "the checksum does not match the contents: the file is damaged");
    return false;
  }
  sim::ByteReader body(std::string_view(bytes).substr(body_at + 8, static_cast<size_t>(length)), body_at + 8);
  if (!board.read_snapshot(body, out)) {
    *error = at_offset(path, body.error_offset(), body.error());
    return false;
  }
  return true;
}

// An unreadable file gives an empty string, and the reason is dropped.
std::string file_hash(const std::string& path) {
  std::string bytes, error;
  if (!sim::read_regular_file(path, "a snapshot file", sim::kNoSizeLimit, &bytes, &error)) return "";
  return sim::sha256_hex(bytes);
}

}  // namespace app
