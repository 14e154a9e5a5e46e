// The pass over pixels laid out as an array library describes them: any byte
// distance between rows, pixels and channels, and the four channels in any
// order. No Python type appears here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixels.h"

namespace fendri::python {

// How an image's pixels go through the core: the layout they take there and,
// for each of that layout's four channels in memory order, which of the
// image's channels it is.
struct StridedPlan {
  PixelLayout layout;
  int image_channel[4];
  std::int32_t width;
  std::int32_t height;
};

// Channel 0 of pixel (0, 0) and the signed byte distances from one row,
// pixel and channel to the next.
struct StridedImage {
  unsigned char* data;
  std::ptrdiff_t row_stride;
  std::ptrdiff_t pixel_stride;
  std::ptrdiff_t channel_stride;
};

// True when the core can read or write the image's rows as they are: pixels
// packed in the layout's own channel order.
bool CoreTakesRows(const StridedPlan& plan, const StridedImage& image);

// Reads every pixel of `src` and writes its result to the same pixel of
// `dst`, over at most `threads` bands of rows. `dst` may be `src` itself
// (same data and strides) but must not overlap it otherwise, nor itself.
// Images the core cannot take as rows go through one row of the layout per
// band, gathered, processed there and scattered back.
void RunStrided(const StridedPlan& plan, StridedImage src, StridedImage dst,
                unsigned threads);

}  // namespace fendri::python
