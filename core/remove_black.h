// The black-removal pass: every pixel's largest colour channel scales its
// alpha and divides its colours. In place over a module world, or from one
// image into another in any layout.
//
// At 8 bits every form gives exactly the bytes that reading `table` gives.
// When the table is the one BuildDivisionTable writes (checked, all 65,536
// bytes, on every call large enough to repay it) the vector levels compute
// the same quotients instead of reading them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixels.h"

namespace fendri {

// The four fields of a host pixel world that the pass reads. The host side
// fills it from its own world record; the core knows no host type.
struct WorldView {
  void* data;              // first pixel of the first row
  std::int32_t rowbytes;   // signed distance between row starts
  std::int32_t width;      // pixels per row
  std::int32_t height;     // rows
};

// Instruction-set levels the pass is built for. kScalar is the reference every
// other level must match bit for bit.
enum class SimdLevel { kScalar, kSse2, kSse41, kAvx2, kAvx512 };
inline constexpr SimdLevel kAllSimdLevels[] = {SimdLevel::kScalar, SimdLevel::kSse2,
                                               SimdLevel::kSse41, SimdLevel::kAvx2,
                                               SimdLevel::kAvx512};

const char* SimdLevelName(SimdLevel level);
// True when the level was built in and this processor and OS can run it.
bool SimdLevelSupported(SimdLevel level);
// The fastest supported level; decided once per process.
SimdLevel BestSimdLevel();

// The pass at the fastest supported level. `table` is the 65,536-byte division
// table and is read only for kTagArgb; any tag other than the three known ones
// leaves the world untouched.
void RemoveBlack(WorldView world, const std::uint8_t* table, PixelFormatTag tag);

// The pass at one given level, for tests and benchmarks. An unsupported level
// falls back to the scalar pass.
void RemoveBlackAt(SimdLevel level, WorldView world, const std::uint8_t* table,
                   PixelFormatTag tag);

// A read-only image and a writable one. `data` is the first pixel of row 0;
// `rowbytes` the signed distance from one row to the next (negative for
// images stored bottom-up).
struct ConstImageView {
  const void* data;
  std::ptrdiff_t rowbytes;
  std::int32_t width;
  std::int32_t height;
};
struct ImageView {
  void* data;
  std::ptrdiff_t rowbytes;
  std::int32_t width;
  std::int32_t height;
};

// Columns x0..x1-1 of rows y0..y1-1, in the pixel coordinates both views share.
struct PixelRect {
  std::int32_t x0, y0, x1, y1;
};

// Reads each pixel of `rect` (clipped to both images) from `src` and writes
// the result to the same place in `dst`; nothing else in `dst` is touched.
// `src` may be `dst` itself (in place) but must not overlap it otherwise.
// `table` is read only for the 8-bit layouts; without it they write nothing.
void RemoveBlackCopy(PixelLayout layout, ConstImageView src, ImageView dst, PixelRect rect,
                     const std::uint8_t* table);
void RemoveBlackCopyAt(SimdLevel level, PixelLayout layout, ConstImageView src, ImageView dst,
                       PixelRect rect, const std::uint8_t* table);

}  // namespace fendri
