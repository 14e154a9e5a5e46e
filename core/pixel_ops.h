// Per-pixel rules of the pass, shared by the scalar rows and by the tails of
// the vector rows so that both cannot disagree.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/pixels.h"

namespace fendri::detail {

// Row kernels: `row` points at the first of `count` (> 0) pixels.
using RowFn8 = void (*)(unsigned char* row, std::int32_t count, const std::uint8_t* table);
using RowFn16 = void (*)(unsigned char* row, std::int32_t count);
using RowFnFloat = void (*)(unsigned char* row, std::int32_t count);

struct RowKernels {
  RowFn8 argb;
  RowFn16 ae16;
  RowFnFloat ae32;
};

// Vector kernels of each level; defined in their own translation units, which
// are compiled with that level's instruction-set flags.
RowKernels Sse2Kernels();
RowKernels Sse41Kernels();
RowKernels Avx2Kernels();

// Everything below has internal linkage on purpose: each translation unit,
// whatever instruction set it is compiled for, gets its own copy, so the
// linker can never hand an AVX2 build of a helper to code that runs anywhere.
namespace {

// Colours are cleared unless the float maximum is strictly above this.
inline constexpr float kFloatThreshold = 0.00001f;
static_assert(std::bit_cast<std::uint32_t>(kFloatThreshold) == 0x3727C5AC);

// Pixels are moved with memcpy: host rows carry no alignment promise.
template <typename P>
inline P LoadPixel(const unsigned char* at) {
  P p;
  std::memcpy(&p, at, sizeof p);
  return p;
}
template <typename P>
inline void StorePixel(unsigned char* at, const P& p) {
  std::memcpy(at, &p, sizeof p);
}

// The maximum is built the same way at every depth: red, replaced by green
// only if green is strictly greater, then by blue likewise. For floats this
// order decides what a NaN does.
template <typename T>
inline T ChannelMax(T red, T green, T blue) {
  T m = red;
  if (green > m) m = green;
  if (blue > m) m = blue;
  return m;
}

inline Pixel8 Apply8(Pixel8 p, const std::uint8_t* table) {
  const std::uint32_t m = ChannelMax<std::uint32_t>(p.red, p.green, p.blue);
  const std::uint8_t* row = table + (m << 8);
  // Alpha is divided by 256, not 255: full-scale opaque gives 254 on purpose.
  return Pixel8{static_cast<std::uint8_t>((p.alpha * m) >> 8), row[p.red], row[p.green],
                row[p.blue]};
}

// In-range channels (0..32768) give the host's exact results. Channels above
// 32768 cannot overflow here (every product fits in 32 unsigned bits) and the
// results are clamped to full scale; colours never exceed m, so only alpha
// can leave the range.
inline Pixel16 Apply16(Pixel16 p) {
  const std::uint32_t m = ChannelMax<std::uint32_t>(p.red, p.green, p.blue);
  std::uint32_t alpha = (static_cast<std::uint32_t>(p.alpha) * m) >> 15;
  if (alpha > kMaxChannel16) alpha = kMaxChannel16;
  Pixel16 out{static_cast<std::uint16_t>(alpha), 0, 0, 0};
  if (m != 0) {
    out.red = static_cast<std::uint16_t>((static_cast<std::uint32_t>(p.red) << 15) / m);
    out.green = static_cast<std::uint16_t>((static_cast<std::uint32_t>(p.green) << 15) / m);
    out.blue = static_cast<std::uint16_t>((static_cast<std::uint32_t>(p.blue) << 15) / m);
  }
  return out;
}

// Alpha is scaled for every pixel, unclamped; three true divisions (not a
// reciprocal) keep the last bit of each colour.
inline PixelFloat ApplyFloat(PixelFloat p) {
  const float m = ChannelMax(p.red, p.green, p.blue);
  PixelFloat out{p.alpha * m, 0.0f, 0.0f, 0.0f};
  if (m > kFloatThreshold) {
    out.red = p.red / m;
    out.green = p.green / m;
    out.blue = p.blue / m;
  }
  return out;
}

// Table reads for a batch of pixels whose indices a vector stage has already
// formed: each 64-bit group holds four 16-bit lanes (ignored, m*256+red,
// m*256+green, m*256+blue). Writes red | green << 8 | blue << 16 per pixel.
// Used by the 128-bit levels, which have no gather instruction.
inline void LookupGroups(const std::uint64_t* groups, int n, const std::uint8_t* table,
                         std::uint32_t* out) {
  for (int i = 0; i < n; ++i) {
    const std::uint64_t w = groups[i];
    out[i] = static_cast<std::uint32_t>(table[(w >> 16) & 0xFFFF]) |
             static_cast<std::uint32_t>(table[(w >> 32) & 0xFFFF]) << 8 |
             static_cast<std::uint32_t>(table[w >> 48]) << 16;
  }
}

inline void ScalarRow8(unsigned char* row, std::int32_t count, const std::uint8_t* table) {
  for (std::int32_t x = 0; x < count; ++x, row += sizeof(Pixel8))
    StorePixel(row, Apply8(LoadPixel<Pixel8>(row), table));
}
inline void ScalarRow16(unsigned char* row, std::int32_t count) {
  for (std::int32_t x = 0; x < count; ++x, row += sizeof(Pixel16))
    StorePixel(row, Apply16(LoadPixel<Pixel16>(row)));
}
inline void ScalarRowFloat(unsigned char* row, std::int32_t count) {
  for (std::int32_t x = 0; x < count; ++x, row += sizeof(PixelFloat))
    StorePixel(row, ApplyFloat(LoadPixel<PixelFloat>(row)));
}

}  // namespace
}  // namespace fendri::detail
