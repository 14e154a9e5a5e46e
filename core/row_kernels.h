// The interface between the dispatch and the row kernels of each level.
#pragma once

#include <cstdint>

#include "pixel_ops.h"
#include "pixels.h"
#include "remove_black.h"

namespace fendri::detail {

// Reads `count` (> 0) pixels from `src` and writes their results to `dst`;
// `src` is either `dst` itself or does not overlap it. `table` is the
// division table for the 8-bit layouts and unused by the others.
using RowFn = void (*)(const unsigned char* src, unsigned char* dst, std::int32_t count,
                       const std::uint8_t* table);

struct RowKernels {
  RowFn rows[kPixelLayoutCount];  // indexed by PixelLayout
  // The 8-bit layouts (argb, rgba) for the standard table: the quotients are
  // computed, not read, with the same results. Null where a level has none.
  RowFn exact8[2];
};

// Frames of fewer pixels than this read the table even when it is the
// standard one: comparing its 64 KiB would cost more than computing saves.
inline constexpr std::int64_t kExact8MinPixels = 16384;

// The kernels the pass runs at `level` (the scalar ones where it is not
// supported); for tests, which hold every level against the scalar rows.
RowKernels KernelsAt(SimdLevel level);

// Vector kernels of each level; defined in their own translation units, which
// are compiled with that level's instruction-set flags.
RowKernels Sse2Kernels();
RowKernels Sse41Kernels();
RowKernels Avx2Kernels();
RowKernels Avx512Kernels();

namespace {

// F / m times this, F / m rounded to float and the product rounded again,
// is above F / m: the three roundings together lose less than 3 * 2^-24,
// under the 2^-21 added. Estimates c * scale, rounded once more, are then
// never below the quotient c * F / m and, the excess being under 2^-20 of at
// most 65535, less than one above it: they truncate to the quotient or one
// more.
inline constexpr float kScaleUp16 = 1.0f + 0x1p-21f;

template <typename P>
inline void ScalarRow(const unsigned char* src, unsigned char* dst, std::int32_t count,
                      const std::uint8_t* table) {
  for (std::int32_t x = 0; x < count; ++x, src += sizeof(P), dst += sizeof(P))
    StorePixel(dst, ApplyPixel(LoadPixel<P>(src), table));
}

}  // namespace
}  // namespace fendri::detail
