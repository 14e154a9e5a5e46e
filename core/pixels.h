// Pixel layouts of every host the effect serves. The module's host stores
// alpha, red, green, blue at every depth; the other hosts red, green, blue,
// alpha.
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

// Red, green, blue, alpha in memory; 16-bit full scale is 65535.
struct PixelRgba8 {
  std::uint8_t red, green, blue, alpha;
};
struct PixelRgba16 {
  std::uint16_t red, green, blue, alpha;
};
struct PixelRgbaFloat {
  float red, green, blue, alpha;
};

inline constexpr std::uint16_t kMaxChannelRgba16 = 65535;

static_assert(sizeof(Pixel8) == 4 && alignof(Pixel8) == 1);
static_assert(offsetof(Pixel8, alpha) == 0 && offsetof(Pixel8, red) == 1 &&
              offsetof(Pixel8, green) == 2 && offsetof(Pixel8, blue) == 3);
static_assert(sizeof(Pixel16) == 8 && alignof(Pixel16) == 2);
static_assert(offsetof(Pixel16, alpha) == 0 && offsetof(Pixel16, red) == 2 &&
              offsetof(Pixel16, green) == 4 && offsetof(Pixel16, blue) == 6);
static_assert(sizeof(PixelFloat) == 16 && alignof(PixelFloat) == 4);
static_assert(offsetof(PixelFloat, alpha) == 0 && offsetof(PixelFloat, red) == 4 &&
              offsetof(PixelFloat, green) == 8 && offsetof(PixelFloat, blue) == 12);

static_assert(sizeof(PixelRgba8) == 4 && offsetof(PixelRgba8, alpha) == 3);
static_assert(sizeof(PixelRgba16) == 8 && offsetof(PixelRgba16, alpha) == 6);
static_assert(sizeof(PixelRgbaFloat) == 16 && offsetof(PixelRgbaFloat, alpha) == 12);

// Every layout the pass handles. The rules are the same in all: 8 bits
// through the division table, 16 bits alpha = a*m/F and colour = c*F/m (both
// truncated, F the layout's full scale), float as the module's float pass.
enum class PixelLayout : std::uint8_t {
  kArgb8,      // = kTagArgb
  kArgb16,     // = kTagAe16, F = 32768
  kArgbFloat,  // = kTagAe32
  kRgba8,
  kRgba16,     // F = 65535
  kRgbaFloat,
};
inline constexpr int kPixelLayoutCount = 6;

// The pixel type of each layout.
template <PixelLayout L>
struct LayoutTraits;
template <>
struct LayoutTraits<PixelLayout::kArgb8> {
  using Pixel = Pixel8;
};
template <>
struct LayoutTraits<PixelLayout::kArgb16> {
  using Pixel = Pixel16;
};
template <>
struct LayoutTraits<PixelLayout::kArgbFloat> {
  using Pixel = PixelFloat;
};
template <>
struct LayoutTraits<PixelLayout::kRgba8> {
  using Pixel = PixelRgba8;
};
template <>
struct LayoutTraits<PixelLayout::kRgba16> {
  using Pixel = PixelRgba16;
};
template <>
struct LayoutTraits<PixelLayout::kRgbaFloat> {
  using Pixel = PixelRgbaFloat;
};
template <PixelLayout L>
using LayoutPixel = typename LayoutTraits<L>::Pixel;

constexpr std::size_t BytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kArgb8:
    case PixelLayout::kRgba8: return 4;
    case PixelLayout::kArgb16:
    case PixelLayout::kRgba16: return 8;
    case PixelLayout::kArgbFloat:
    case PixelLayout::kRgbaFloat: return 16;
  }
  return 0;
}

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
