// Small helpers shared by the video reader and writer.
#pragma once

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/world_buffer.h"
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
inline bool ConverterRows(const sim::WorldBuffer& buf, int bytes_per_pixel) {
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

  std::uint8_t* Ensure(int width, int height, int bytes_per_pixel) {
    const int stride = (width * bytes_per_pixel + 63) / 64 * 64 + 64;
    const std::size_t size = static_cast<std::size_t>(stride) * (height + 1);
    if (size > size_) {
      av_free(data_);
      data_ = static_cast<std::uint8_t*>(av_mallocz(size));
      size_ = data_ ? size : 0;
    }
    stride_ = stride;
    return data_;
  }
  std::uint8_t* row(int y) { return data_ + static_cast<std::ptrdiff_t>(y) * stride_; }
  std::uint8_t* data() { return data_; }
  int stride() const { return stride_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int stride_ = 0;
};

}  // namespace fendri::tool
