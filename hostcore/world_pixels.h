// Where a world's pixels are: row 0, the step from one row to the next
// (negative when rows run upward in memory) and the size. It owns nothing:
// a world keeps the storage and hands this out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fendri::hostcore {

class WorldPixels {
 public:
  WorldPixels() = default;
  WorldPixels(unsigned char* data, std::int32_t rowbytes, std::int32_t width, std::int32_t height,
              std::size_t bytes_per_pixel)
      : data_(data), rowbytes_(rowbytes), width_(width), height_(height), bytes_per_pixel_(bytes_per_pixel) {}

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::int32_t rowbytes() const { return rowbytes_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::size_t bytes_per_pixel() const { return bytes_per_pixel_; }

  unsigned char* PixelAt(std::int32_t x, std::int32_t y) {
    return data_ + static_cast<std::ptrdiff_t>(y) * rowbytes_ +
           static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(bytes_per_pixel_);
  }
  const unsigned char* PixelAt(std::int32_t x, std::int32_t y) const {
    return const_cast<WorldPixels*>(this)->PixelAt(x, y);
  }

  template <typename P>
  P Get(std::int32_t x, std::int32_t y) const {
    P p;
    std::memcpy(&p, PixelAt(x, y), sizeof p);
    return p;
  }
  template <typename P>
  void Set(std::int32_t x, std::int32_t y, const P& p) {
    std::memcpy(PixelAt(x, y), &p, sizeof p);
  }

  // Copies of the pixel bytes only, row by row, for comparisons.
  std::vector<unsigned char> PixelBytes() const {
    std::vector<unsigned char> out;
    if (width_ <= 0) return out;
    const std::size_t n = static_cast<std::size_t>(width_) * bytes_per_pixel_;
    for (std::int32_t y = 0; y < height_; ++y) {
      const unsigned char* row = PixelAt(0, y);
      out.insert(out.end(), row, row + n);
    }
    return out;
  }

 private:
  unsigned char* data_ = nullptr;
  std::int32_t rowbytes_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t bytes_per_pixel_ = 4;
};

}  // namespace fendri::hostcore
