// Headers checked against the file before a library reads them: a damaged length
// or attribute size would otherwise have the library allocate what the file
// claims.
#include "tools/fendri/image/image_io.h"

#include <OpenImageIO/filesystem.h>
#include <webp/decode.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include "host/ae_abi.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/image/library_output.h"
#include "tools/fendri/pixels/rows.h"
#include "tools/fendri/base/carried.h"
#include "tools/fendri/image/webp_output.h"
#include "tools/fendri/image/written_check.h"
#include "tools/fendri/image/image_detail.h"

namespace fendri::tool {

using namespace image_detail;

namespace {

std::string Claims(const std::string& what, std::uint64_t claimed, std::uint64_t file) {
  return "damaged header: " + what + " claims " + std::to_string(claimed) + " bytes, more than the file's " +
         std::to_string(file);
}

std::string SideLimit() {
  return "; the largest image is " + std::to_string(kMaxSide) + "x" + std::to_string(kMaxSide);
}

// Walks chunk by chunk from just past the 8-byte signature, reading only the headers and the IHDR
// sides, never the data. A file that ends before IEND still passes: only a chunk that runs past
// the end, or too large a side, is refused.
bool CheckPngHeader(HeaderWalk& f, std::string* error) {
  std::uint64_t at = 8;
  for (unsigned char head[8]; f.Bytes(at, head, 8);) {
    // PNG lengths are big-endian. The top byte is widened first, since shifted by 24 as an int it
    // could reach the sign bit.
    const std::uint64_t length = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    const std::string type = Printable(std::string(reinterpret_cast<char*>(head + 4), 4));
    // The 12 is the chunk's length, type and CRC, 4 bytes each. An IHDR at 8 with 13 bytes of data
    // ends at 33, where the next chunk starts.
    if (at + 12 + length > f.size()) {
      *error = Claims("the PNG chunk " + type, length, f.size());
      return false;
    }
    unsigned char wh[8];
    if (type == "IHDR" && length >= 8 && f.Bytes(at + 8, wh, 8)) {
      const std::uint64_t w = (std::uint64_t{wh[0]} << 24) | (wh[1] << 16) | (wh[2] << 8) | wh[3];
      const std::uint64_t h = (std::uint64_t{wh[4]} << 24) | (wh[5] << 16) | (wh[6] << 8) | wh[7];
      if (w > kMaxSide || h > kMaxSide) {
        *error = "unsupported size " + std::to_string(w) + "x" + std::to_string(h) + SideLimit();
        return false;
      }
    }
    if (type == "IEND") break;
    at += 12 + length;
  }
  return true;
}

// Each attribute is a name, a type, a 4-byte size and the value, and an empty name closes a part's
// header. Running out of bytes between these returns true, which leaves the refusal to the
// library.
bool CheckExrHeader(HeaderWalk& f, std::string* error) {
  unsigned char version[4];
  if (!f.Bytes(4, version, 4)) return true;  // the library says what is wrong
  // Bit 12 of the little-endian version word, so 0x10 in its second byte: the file holds several
  // parts.
  const bool multipart = (version[1] & 0x10) != 0;
  std::uint64_t at = 8;
  for (int part = 0; part < kMaxParts; ++part) {
    std::string name, type;
    for (int n = 0;; ++n) {
      if (!f.Name(&at, &name)) return true;
      if (name.empty()) break;  // the end of this header
      std::int32_t size = 0;
      if (!f.Name(&at, &type) || !f.Bytes(at, &size, 4)) return true;
      at += 4;
      // The sign is tested first, because a negative size cast to 64 bits would wrap the sum. The
      // message shows it unsigned: -1 is reported as 4294967295 bytes.
      if (size < 0 || at + static_cast<std::uint64_t>(size) > f.size()) {
        *error = Claims("the OpenEXR attribute " + Printable(name), static_cast<std::uint32_t>(size), f.size());
        return false;
      }
      std::int32_t box[4];
      if ((name == "dataWindow" || name == "displayWindow") && type == "box2i" && size == 16 &&
          f.Bytes(at, box, 16)) {
        // Both corners are inclusive, so 0 to 1919 is 1920 wide. The sum is in 64 bits because
        // corners far apart would overflow 32.
        const std::int64_t w = std::int64_t{box[2]} - box[0] + 1, h = std::int64_t{box[3]} - box[1] + 1;
        if (w > kMaxSide || h > kMaxSide) {
          *error = "unsupported size " + std::to_string(w) + "x" + std::to_string(h) + " (" + name + ")" + SideLimit();
          return false;
        }
      }
      at += static_cast<std::uint64_t>(size);
    }
    if (!multipart) break;
    unsigned char next;
    // Only peeked at, without moving `at`: a byte other than 0 is the first letter of the next
    // part's first attribute name.
    if (!f.Bytes(at, &next, 1) || next == 0) break;  // an empty header ends the list
  }
  return true;
}

// Every strip and tile of every directory whole in the file, before libtiff
// decodes: a byte count of 0 or a strip past the end has it read outside its
// buffers.
bool CheckTiffHeader(HeaderWalk& f, std::string* error) {
  // All or nothing: a read that would pass the end counts as 0 bytes, never as a part of `n`.
  const ByteReader read = [&f](void* data, std::size_t n, std::uint64_t at) { return f.Bytes(at, data, n) ? n : 0; };
  std::string why;
  if (TiffTablesWhole(read, f.size(), 0, &why, kMaxParts)) return true;
  *error = "damaged TIFF: " + why;
  return false;
}

}  // namespace

namespace image_detail {

// True means only that nothing was found to refuse: a file under 8 bytes or of another format
// passes unchecked.
bool CheckDeclaredHeader(const std::string& path, std::string* error) {
  HeaderWalk f(path);
  unsigned char magic[8];
  if (!f.Bytes(0, magic, 8)) return true;
  if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return CheckPngHeader(f, error);
  if (std::memcmp(magic, "\x76\x2f\x31\x01", 4) == 0) return CheckExrHeader(f, error);
  static const unsigned char kTiff[4][4] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42},   // classic
                                             {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};  // BigTIFF
  for (const auto& tiff : kTiff)
    if (std::memcmp(magic, tiff, 4) == 0) return CheckTiffHeader(f, error);
  return true;
}

}  // namespace image_detail



}  // namespace fendri::tool
