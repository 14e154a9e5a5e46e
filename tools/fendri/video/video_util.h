// Small helpers shared by the video reader and writer.
#pragma once

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "hostcore/world_pixels.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {

inline std::string AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// True when the converter may read and write the rows of `buf` itself, at
// `bytes_per_pixel`: rows on 64-byte boundaries with 64 bytes to spare after
// each, as NewFrameWorld makes them (its vector loops run past a row's end).
inline bool ConverterRows(const hostcore::WorldPixels& buf, int bytes_per_pixel) {
  const std::int64_t used = static_cast<std::int64_t>(buf.width()) * bytes_per_pixel;
  return buf.rowbytes() > 0 && buf.rowbytes() % 64 == 0 && buf.rowbytes() >= used + 64 &&
         reinterpret_cast<std::uintptr_t>(buf.data()) % 64 == 0;
}

// Packed pixels for the converter where a world's rows are not fit for it
// (ConverterRows): rows here have room to spare, and so does the end.
class ScratchImage {
 public:
  ScratchImage() = default;
  ~ScratchImage() { av_free(data_); }
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;

  static int Stride(int width, int bytes_per_pixel) { return (width * bytes_per_pixel + 63) / 64 * 64 + 64; }
  static std::size_t Bytes(int width, int height, int bytes_per_pixel) {
    return static_cast<std::size_t>(Stride(width, bytes_per_pixel)) * (static_cast<std::size_t>(height) + 1);
  }

  std::uint8_t* Ensure(int width, int height, int bytes_per_pixel) {
    const std::size_t size = Bytes(width, height, bytes_per_pixel);
    if (size > size_) {
      av_free(data_);
      data_ = static_cast<std::uint8_t*>(av_mallocz(size));
      size_ = data_ ? size : 0;
    }
    stride_ = Stride(width, bytes_per_pixel);
    rows_ = data_;
    return rows_;
  }
  // The same rows in `bytes` at `memory` that the caller lends until the next
  // call (a buffer about to be overwritten anyway), so that no buffer of its
  // own is kept; its own when the loan is too small.
  std::uint8_t* Borrow(std::uint8_t* memory, std::size_t bytes, int width, int height, int bytes_per_pixel) {
    if (!memory || bytes < Bytes(width, height, bytes_per_pixel) ||
        reinterpret_cast<std::uintptr_t>(memory) % 64 != 0)
      return Ensure(width, height, bytes_per_pixel);
    stride_ = Stride(width, bytes_per_pixel);
    rows_ = memory;
    return rows_;
  }
  std::uint8_t* row(int y) { return rows_ + static_cast<std::ptrdiff_t>(y) * stride_; }
  std::uint8_t* data() { return rows_; }
  int stride() const { return stride_; }

 private:
  std::uint8_t* data_ = nullptr;  // its own
  std::size_t size_ = 0;
  std::uint8_t* rows_ = nullptr;  // its own or lent
  int stride_ = 0;
};

}  // namespace fendri::tool
