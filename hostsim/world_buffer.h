// Pixel storage for the tests' worlds: padded rows, optional upward rows and
// misalignment, and a sentinel pattern in every byte that is not a pixel so
// that any stray write is found afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hostcore/world_pixels.h"

namespace fendri::sim {

// What fills a new buffer: sentinels outside the pixels and cleared pixels,
// or nothing (for a test that writes every pixel before the effect reads it).
enum class WorldFill { kSentinels, kNone };

class WorldBuffer : public hostcore::WorldPixels {
 public:
  struct Shape {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t bytes_per_pixel = 4;
    std::int32_t pad_bytes = 12;  // bytes after each row's pixels
    bool upward = false;          // negative rowbytes: row 0 is highest in memory
    std::size_t misalign = 0;     // offset of the pixels from a 64-byte boundary
    WorldFill fill = WorldFill::kSentinels;
  };

  explicit WorldBuffer(const Shape& shape);

  // True when every byte outside the pixels still holds the sentinel pattern
  // (always false for a buffer made without sentinels).
  bool SentinelsIntact() const;

  // Calls f(first, last) for every span [first, last) of storage that holds
  // no pixel: before the lowest row, each row's padding, after the last row.
  template <typename F>
  void ForEachGap(F f) const {
    const unsigned char* base = storage_.get();
    const bool has_pixels = shape_.width > 0 && shape_.height > 0;
    if (!has_pixels) return f(base, base + storage_size_);
    const std::size_t row_bytes = static_cast<std::size_t>(rowbytes() < 0 ? -rowbytes() : rowbytes());
    const std::size_t pixel_bytes = static_cast<std::size_t>(shape_.width) * shape_.bytes_per_pixel;
    const std::size_t rows = static_cast<std::size_t>(shape_.height);
    f(base, base + first_row_offset_);
    for (std::size_t y = 0; y < rows; ++y) {
      const std::size_t start = first_row_offset_ + y * row_bytes;
      f(base + start + pixel_bytes, base + start + row_bytes);
    }
    f(base + first_row_offset_ + rows * row_bytes, base + storage_size_);
  }
  static unsigned char Sentinel(std::size_t offset) {
    return static_cast<unsigned char>((offset * 131u + 0x5Bu) & 0xFFu);
  }

 private:
  Shape shape_;
  std::unique_ptr<unsigned char[]> storage_;
  std::size_t storage_size_ = 0;
  std::size_t first_row_offset_ = 0;  // offset of the lowest row in memory
};

}  // namespace fendri::sim
