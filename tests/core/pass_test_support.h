// Helpers shared by the pass tests: depth traits, pixel comparison that treats
// every NaN as equal, and running one level over a buffer.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <vector>

#include "core/division_table.h"
#include "core/pixels.h"
#include "core/remove_black.h"
#include "hostsim/world_buffer.h"
#include "tests/support/division_table_vector.h"

namespace fendri {

// The unary plus promotes each byte to int; without it the stream would print characters instead
// of numbers.
inline std::ostream& operator<<(std::ostream& os, const Pixel8& p) {
  return os << "(" << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << ")";
}
inline std::ostream& operator<<(std::ostream& os, const Pixel16& p) {
  return os << "(" << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ")";
}
inline std::ostream& operator<<(std::ostream& os, const PixelFloat& p) {
  return os << "(" << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ")";
}
// The rgba layouts print in the same (alpha, red, green, blue) order.
inline std::ostream& operator<<(std::ostream& os, const PixelRgba8& p) {
  return os << Pixel8{p.alpha, p.red, p.green, p.blue};
}
inline std::ostream& operator<<(std::ostream& os, const PixelRgba16& p) {
  return os << Pixel16{p.alpha, p.red, p.green, p.blue};
}
inline std::ostream& operator<<(std::ostream& os, const PixelRgbaFloat& p) {
  return os << PixelFloat{p.alpha, p.red, p.green, p.blue};
}

inline bool SameChannel(std::uint8_t a, std::uint8_t b) { return a == b; }
inline bool SameChannel(std::uint16_t a, std::uint16_t b) { return a == b; }
// Bit-exact, except that any NaN matches any NaN.
inline bool SameChannel(float a, float b) {
  // A NaN against a number is a mismatch; two NaNs match whatever their sign and payload bits.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Comparing the bits tells 0.0 from -0.0, which `==` would call equal.
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
// Compares by member name, so one template serves the argb and rgba structs alike; the channel
// type picks the SameChannel overload.
template <typename P>
bool SamePixel(const P& a, const P& b) {
  return SameChannel(a.alpha, b.alpha) && SameChannel(a.red, b.red) &&
         SameChannel(a.green, b.green) && SameChannel(a.blue, b.blue);
}

// This and the two structs below are used as type parameters: each ties a pixel struct to the
// format tag of the same depth.
struct Depth8 {
  using Pixel = Pixel8;
  static constexpr PixelFormatTag kTag = kTagArgb;
};
struct Depth16 {
  using Pixel = Pixel16;
  static constexpr PixelFormatTag kTag = kTagAe16;
};
struct DepthFloat {
  using Pixel = PixelFloat;
  static constexpr PixelFormatTag kTag = kTagAe32;
};

// Has the form GoogleTest expects of a name generator for typed suites, so that reports show these
// names in place of an index. Any type other than the first two is named ae32.
struct DepthNames {
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, Depth8>) return "argb";
    if (std::is_same_v<T, Depth16>) return "ae16";
    return "ae32";
  }
};

inline const std::uint8_t* SharedTable() { return test_support::SharedDivisionTable(); }

// The three view helpers only point into the buffer, which has to outlive what they return.
inline WorldView ViewOf(sim::WorldBuffer& b) {
  return WorldView{b.data(), b.rowbytes(), b.width(), b.height()};
}
inline ConstImageView ConstViewOf(sim::WorldBuffer& b) {
  return ConstImageView{b.data(), b.rowbytes(), b.width(), b.height()};
}
inline ImageView ImageViewOf(sim::WorldBuffer& b) {
  return ImageView{b.data(), b.rowbytes(), b.width(), b.height()};
}

// The argb layouts carry the same names as in DepthNames, so messages from both kinds of test read
// alike.
inline const char* LayoutName(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kArgb8: return "argb";
    case PixelLayout::kArgb16: return "ae16";
    case PixelLayout::kArgbFloat: return "ae32";
    case PixelLayout::kRgba8: return "rgba8";
    case PixelLayout::kRgba16: return "rgba16";
    case PixelLayout::kRgbaFloat: return "rgba32f";
  }
  // With no default case in the switch, a compiler that checks enum switches can point out a
  // layout added without a name.
  return "unknown";
}

// The levels this machine can run; the others are reported as skipped once.
inline std::vector<SimdLevel> RunnableLevels() {
  // Levels keep the order of kAllSimdLevels.
  std::vector<SimdLevel> levels;
  for (SimdLevel level : kAllSimdLevels) {
    if (SimdLevelSupported(level)) {
      levels.push_back(level);
    } else {
      // A static in an inline function is one object for the whole program, so the note appears
      // once per level however many tests call this. The level's value is the index, so the values
      // have to run from 0 and stay below the number of levels.
      static bool told[std::size(kAllSimdLevels)] = {};
      if (!told[static_cast<int>(level)]) {
        told[static_cast<int>(level)] = true;
        std::printf("[  NOTE    ] level %s not supported here: skipped\n", SimdLevelName(level));
      }
    }
  }
  return levels;
}

}  // namespace fendri
