// Pixel layouts of the three depths the effect renders. Channel order in
// memory is alpha, red, green, blue at every depth.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fendri {

struct Pixel8 {
  std::uint8_t alpha, red, green, blue;
};

// 16-bit full scale is 32768, not 65535: the host keeps one spare bit so that
// half-way values and blends stay exact.
struct Pixel16 {
  std::uint16_t alpha, red, green, blue;
};

struct PixelFloat {
  float alpha, red, green, blue;
};

inline constexpr std::uint16_t kMaxChannel16 = 32768;

static_assert(sizeof(Pixel8) == 4 && alignof(Pixel8) == 1);
static_assert(offsetof(Pixel8, alpha) == 0 && offsetof(Pixel8, red) == 1 &&
              offsetof(Pixel8, green) == 2 && offsetof(Pixel8, blue) == 3);
static_assert(sizeof(Pixel16) == 8 && alignof(Pixel16) == 2);
static_assert(offsetof(Pixel16, alpha) == 0 && offsetof(Pixel16, red) == 2 &&
              offsetof(Pixel16, green) == 4 && offsetof(Pixel16, blue) == 6);
static_assert(sizeof(PixelFloat) == 16 && alignof(PixelFloat) == 4);
static_assert(offsetof(PixelFloat, alpha) == 0 && offsetof(PixelFloat, red) == 4 &&
              offsetof(PixelFloat, green) == 8 && offsetof(PixelFloat, blue) == 12);

// Four-character pixel-format codes, first character in the lowest byte.
using PixelFormatTag = std::uint32_t;
inline constexpr PixelFormatTag kTagArgb = 0x62677261;  // "argb": Pixel8
inline constexpr PixelFormatTag kTagAe16 = 0x36316561;  // "ae16": Pixel16
inline constexpr PixelFormatTag kTagAe32 = 0x32336561;  // "ae32": PixelFloat

constexpr PixelFormatTag FourCC(const char (&s)[5]) {
  return static_cast<PixelFormatTag>(static_cast<unsigned char>(s[0])) |
         static_cast<PixelFormatTag>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<PixelFormatTag>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<PixelFormatTag>(static_cast<unsigned char>(s[3])) << 24;
}
static_assert(FourCC("argb") == kTagArgb && FourCC("ae16") == kTagAe16 &&
              FourCC("ae32") == kTagAe32);

// Bytes per pixel for a recognised tag, 0 for any other value.
constexpr std::size_t BytesPerPixel(PixelFormatTag tag) {
  return tag == kTagArgb ? sizeof(Pixel8)
         : tag == kTagAe16 ? sizeof(Pixel16)
         : tag == kTagAe32 ? sizeof(PixelFloat)
                           : 0;
}

}  // namespace fendri
