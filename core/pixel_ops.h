// Per-pixel rules of the pass, shared by the scalar rows and by the tails of
// the vector rows so that both cannot disagree.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pixels.h"

namespace fendri::detail {

// Everything here has internal linkage on purpose: each translation unit,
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

// 16-bit full scale of each layout.
template <typename P>
inline constexpr std::uint32_t kFullScale16 =
    std::is_same_v<P, Pixel16> ? kMaxChannel16 : kMaxChannelRgba16;

template <typename P>
inline P Apply8(P p, const std::uint8_t* table) {
  const std::uint32_t m = ChannelMax<std::uint32_t>(p.red, p.green, p.blue);
  const std::uint8_t* row = table + (m << 8);
  P out;
  // Alpha is divided by 256, not 255: full-scale opaque gives 254 on purpose.
  out.alpha = static_cast<std::uint8_t>((p.alpha * m) >> 8);
  out.red = row[p.red];
  out.green = row[p.green];
  out.blue = row[p.blue];
  return out;
}

// alpha = a * m / F and colour = c * F / m, truncated. Every product fits in
// 32 unsigned bits for any 16-bit input. In-range channels (0..F) give
// results in 0..F; at F = 32768 channels above full scale lie outside the
// host's range, and alpha (the only result that can leave it, since colours
// never exceed m) is clamped to full scale.
template <typename P>
inline P Apply16(P p) {
  constexpr std::uint32_t kF = kFullScale16<P>;
  const std::uint32_t m = ChannelMax<std::uint32_t>(p.red, p.green, p.blue);
  std::uint32_t alpha = static_cast<std::uint32_t>(p.alpha) * m / kF;
  if (alpha > kF) alpha = kF;
  P out;
  out.alpha = static_cast<std::uint16_t>(alpha);
  out.red = out.green = out.blue = 0;
  if (m != 0) {
    out.red = static_cast<std::uint16_t>(static_cast<std::uint32_t>(p.red) * kF / m);
    out.green = static_cast<std::uint16_t>(static_cast<std::uint32_t>(p.green) * kF / m);
    out.blue = static_cast<std::uint16_t>(static_cast<std::uint32_t>(p.blue) * kF / m);
  }
  return out;
}

// Alpha is scaled for every pixel, unclamped; three true divisions (not a
// reciprocal) keep the last bit of each colour.
template <typename P>
inline P ApplyFloat(P p) {
  const float m = ChannelMax(p.red, p.green, p.blue);
  P out;
  out.alpha = p.alpha * m;
  out.red = out.green = out.blue = 0.0f;
  if (m > kFloatThreshold) {
    out.red = p.red / m;
    out.green = p.green / m;
    out.blue = p.blue / m;
  }
  return out;
}

// The rule of the pixel's depth; `table` is read only at 8 bits.
template <typename P>
inline P ApplyPixel(P p, const std::uint8_t* table) {
  using Channel = decltype(p.red);
  if constexpr (std::is_same_v<Channel, std::uint8_t>) {
    return Apply8(p, table);
  } else if constexpr (std::is_same_v<Channel, std::uint16_t>) {
    return Apply16(p);
  } else {
    return ApplyFloat(p);
  }
}

}  // namespace
}  // namespace fendri::detail
