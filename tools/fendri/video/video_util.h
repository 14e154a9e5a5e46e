// Small helpers shared by the video reader and writer.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "hostcore/world_pixels.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {

// FFmpeg's I/O gives up once a stop signal has come, so that a stop is not
// held up by a slow disk or a muxer that rewrites its file at the end.
inline int InterruptOnStop(void*) { return StopRequested() ? 1 : 0; }
inline constexpr AVIOInterruptCB kStopInterrupt{&InterruptOnStop, nullptr};

// FFmpeg stores whatever number a file states in its colour enum fields, so
// they are read as plain integers and anything FFmpeg does not name becomes
// "unspecified": no enum value outside its range is ever formed.
template <typename E>
E Named(const E& field, int count, E unspecified) {
  static_assert(sizeof(E) == sizeof(int));
  int v;
  std::memcpy(&v, &field, sizeof v);
  return v >= 0 && v < count ? static_cast<E>(v) : unspecified;
}
inline AVColorPrimaries Named(const AVColorPrimaries& f) { return Named(f, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED); }
inline AVColorTransferCharacteristic Named(const AVColorTransferCharacteristic& f) {
  return Named(f, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
}
inline AVColorSpace Named(const AVColorSpace& f) { return Named(f, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED); }
inline AVColorRange Named(const AVColorRange& f) { return Named(f, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED); }
inline AVChromaLocation Named(const AVChromaLocation& f) {
  return Named(f, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}
inline AVPixelFormat PixelFormatOf(int format) {
  return format >= 0 && format < AV_PIX_FMT_NB ? static_cast<AVPixelFormat>(format) : AV_PIX_FMT_NONE;
}

// JPEG-range YUV formats are the plain ones with full range.
inline AVPixelFormat PlainFormat(AVPixelFormat f, bool* full) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: *full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}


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
