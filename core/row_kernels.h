// The interface between the dispatch and the row kernels of each level.
#pragma once

#include <cstdint>

#include "pixel_ops.h"
#include "pixels.h"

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

// Vector kernels of each level; defined in their own translation units, which
// are compiled with that level's instruction-set flags.
RowKernels Sse2Kernels();
RowKernels Sse41Kernels();
RowKernels Avx2Kernels();
RowKernels Avx512Kernels();

namespace {

template <typename P>
inline void ScalarRow(const unsigned char* src, unsigned char* dst, std::int32_t count,
                      const std::uint8_t* table) {
  for (std::int32_t x = 0; x < count; ++x, src += sizeof(P), dst += sizeof(P))
    StorePixel(dst, ApplyPixel(LoadPixel<P>(src), table));
}

}  // namespace
}  // namespace fendri::detail
