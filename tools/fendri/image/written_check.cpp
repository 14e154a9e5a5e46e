/*
 * Judges from a TIFF's tables alone, without decoding a pixel, whether its image data is all
 * there. The header gives the byte order and the width of offsets; then directories are followed
 * from one to the next, and each strip or tile they list must have bytes that end within the file.
 * Numbers go through one bounds-checked reader, whose byte order has to be set before the first of
 * them. A separate probe tries a write to learn why writing fails.
 */
#include "tools/fendri/image/written_check.h"

#include <vector>

namespace fendri::tool {
namespace {

// A TIFF's bytes in its own byte order, every read checked against the file.
class TiffBytes {
 public:
  TiffBytes(const ByteReader& read, std::uint64_t size) : read_(read), size_(size) {}
  bool big_endian = false;
  bool Read(std::uint64_t offset, void* data, std::size_t n) {
    // Subtracting after the first test avoids the wrap that offset + n could have; a short read
    // counts as a failure.
    return offset <= size_ && n <= size_ - offset && read_(data, n, offset) == n;
  }
  // An unsigned value of `bytes` (2, 4 or 8) at `offset`.
  bool Uint(std::uint64_t offset, int bytes, std::uint64_t* v) {
    unsigned char b[8];
    if (!Read(offset, b, static_cast<std::size_t>(bytes))) return false;
    *v = 0;
    // Builds the value from its lowest byte up: big-endian 00 2A takes b[1], then b[0], giving 42.
    for (int k = 0; k < bytes; ++k) *v |= static_cast<std::uint64_t>(b[big_endian ? bytes - 1 - k : k]) << (8 * k);
    return true;
  }
  std::uint64_t size() const { return size_; }

 private:
  const ByteReader& read_;
  std::uint64_t size_;
};

// Stays at zero when a directory lacks the tag, and a zero type or count makes Values() fail.
struct Entry {
  std::uint64_t type = 0, count = 0, value_at = 0;  // value_at: where the values lie
};

int TypeBytes(std::uint64_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0; }

// The values of an entry of offsets or byte counts.
bool Values(TiffBytes& t, const Entry& e, std::vector<std::uint64_t>* v) {
  const int bytes = TypeBytes(e.type);
  // The count is held to what the file could contain before memory is taken: 1000 bytes allow at
  // most 250 4-byte values.
  if (bytes == 0 || e.count == 0 || e.count > t.size() / static_cast<std::uint64_t>(bytes)) return false;
  v->resize(static_cast<std::size_t>(e.count));
  for (std::uint64_t i = 0; i < e.count; ++i)
    if (!t.Uint(e.value_at + i * static_cast<std::uint64_t>(bytes), bytes, &(*v)[static_cast<std::size_t>(i)]))
      return false;
  return true;
}

// One directory at `at`: its strips or tiles whole; the next one's offset.
bool DirectoryWhole(TiffBytes& t, bool big, std::uint64_t at, std::uint64_t* next, std::string* why) {
  const int count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, word = big ? 8 : 4;
  std::uint64_t n = 0;
  if (!t.Uint(at, count_bytes, &n) || n == 0 || n > 4096) {
    *why = "a directory is missing";
    return false;
  }
  Entry offsets, counts;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t e = at + static_cast<std::uint64_t>(count_bytes) + i * static_cast<std::uint64_t>(entry_bytes);
    std::uint64_t tag = 0, type = 0, count = 0;
    if (!t.Uint(e, 2, &tag) || !t.Uint(e + 2, 2, &type) || !t.Uint(e + 4, word, &count)) {
      *why = "a directory is cut short";
      return false;
    }
    Entry entry{type, count, e + 4 + static_cast<std::uint64_t>(word)};
    const int bytes = TypeBytes(type);
    // Values that fit in the entry's last field lie there; otherwise it holds their offset. A
    // classic TIFF's 4 bytes take two 2-byte values, while three make value_at the offset read
    // from the field.
    if (bytes != 0 && count > static_cast<std::uint64_t>(word / bytes) && !t.Uint(entry.value_at, word, &entry.value_at)) {
      *why = "a directory is cut short";
      return false;
    }
    if (tag == 273 || tag == 324) offsets = entry;
    if (tag == 279 || tag == 325) counts = entry;
  }
  std::vector<std::uint64_t> off, len;
  if (!Values(t, offsets, &off) || !Values(t, counts, &len) || off.size() != len.size()) {
    *why = "the table of strips or tiles is missing";
    return false;
  }
  for (std::size_t k = 0; k < off.size(); ++k) {
    if (len[k] == 0) {
      *why = "strip or tile " + std::to_string(k) + " has no bytes";
      return false;
    }
    // In a file of 1000 bytes, 100 bytes from 900 pass and 101 do not.
    if (off[k] > t.size() || len[k] > t.size() - off[k]) {
      *why = "strip or tile " + std::to_string(k) + " lies past the end of the file (bytes " +
             std::to_string(off[k]) + " to " + std::to_string(off[k] + len[k]) + " of " +
             std::to_string(t.size()) + ")";
      return false;
    }
  }
  // The link follows the last entry: a classic directory at 8 with 10 entries has it at 8 + 2 +
  // 120 = 130.
  const std::uint64_t next_at = at + static_cast<std::uint64_t>(count_bytes) + n * static_cast<std::uint64_t>(entry_bytes);
  if (!t.Uint(next_at, word, next)) {
    *why = "a directory is cut short";
    return false;
  }
  return true;
}

}  // namespace

bool TiffTablesWhole(OutputFile& file, std::uint64_t file_size, int images, std::string* why) {
  const ByteReader read = [&file](void* data, std::size_t n, std::uint64_t offset) { return file.ReadAt(data, n, offset); };
  return TiffTablesWhole(read, file_size, images, why);
}

// With `images` above 0 that many directories must follow one another, and later ones are not
// looked at. With 0 the chain runs to its zero link or for `max_images` directories, which also
// ends a chain that loops.
bool TiffTablesWhole(const ByteReader& read, std::uint64_t file_size, int images, std::string* why, int max_images) {
  TiffBytes t(read, file_size);
  unsigned char order[2];
  std::uint64_t magic = 0, first = 0;
  if (!t.Read(0, order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M')) {
    *why = "the header is missing";
    return false;
  }
  t.big_endian = order[0] == 'M';
  if (!t.Uint(2, 2, &magic) || (magic != 42 && magic != 43)) {
    *why = "the header is missing";
    return false;
  }
  const bool big = magic == 43;
  if (!t.Uint(big ? 8 : 4, big ? 8 : 4, &first)) {
    *why = "the header is missing";
    return false;
  }
  std::uint64_t at = first;
  for (int k = 0; k < (images > 0 ? images : max_images); ++k) {
    if (at == 0 && images == 0) return true;
    if (at == 0) {
      *why = "image " + std::to_string(k + 1) + " of " + std::to_string(images) + " is missing";
      return false;
    }
    std::uint64_t next = 0;
    if (!DirectoryWhole(t, big, at, &next, why)) {
      if (images == 0 && k > 0) *why = "image " + std::to_string(k + 1) + ": " + *why;
      return false;
    }
    at = next;
  }
  return true;
}

// Writes 64 KiB of zeros at `file_size` and returns the error this brings, or an empty string if
// it succeeds. The zeros are not removed afterwards.
std::string WriteFailureCause(OutputFile& file, std::uint64_t file_size) {
  const std::vector<char> block(64 * 1024, 0);
  std::string error;
  if (file.WriteAt(block.data(), block.size(), file_size, &error)) return "";
  return error;
}

}  // namespace fendri::tool
