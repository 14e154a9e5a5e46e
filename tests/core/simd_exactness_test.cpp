// Every vector kernel of every level against the scalar rows, bit for bit:
// exhaustively where it is cheap, on random edge-heavy rows of awkward shapes
// elsewhere; then the choice between computing and reading 8-bit quotients.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/row_kernels.h"
#include "tests/core/pass_test_support.h"

namespace fendri {
namespace {

std::vector<SimdLevel> VectorLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel l : RunnableLevels())
    if (l != SimdLevel::kScalar) levels.push_back(l);
  return levels;
}

template <typename P>
P Argb(decltype(P{}.red) a, decltype(P{}.red) r, decltype(P{}.red) g, decltype(P{}.red) b) {
  P p;
  p.alpha = a;
  p.red = r;
  p.green = g;
  p.blue = b;
  return p;
}

// One kernel under test: a level's row for a layout, or its computed 8-bit row.
struct Kernel {
  SimdLevel level;
  PixelLayout layout;
  bool exact8;
  std::string Name() const {
    return std::string(SimdLevelName(level)) + "/" + LayoutName(layout) +
           (exact8 ? "/computed" : "/table");
  }
  detail::RowFn Fn() const {
    const detail::RowKernels k = detail::KernelsAt(level);
    if (exact8) return k.exact8[layout == PixelLayout::kArgb8 ? 0 : 1];
    return k.rows[static_cast<int>(layout)];
  }
};

// Every vector kernel for a layout: the table rows and, at 8 bits, the
// computed ones, which every vector level must have.
std::vector<Kernel> KernelsFor(PixelLayout layout) {
  std::vector<Kernel> out;
  const bool eight = layout == PixelLayout::kArgb8 || layout == PixelLayout::kRgba8;
  for (SimdLevel level : VectorLevels()) {
    out.push_back({level, layout, false});
    if (eight) out.push_back({level, layout, true});
  }
  return out;
}

void RunRows(detail::RowFn fn, sim::WorldBuffer& src, sim::WorldBuffer& dst,
             const std::uint8_t* table) {
  for (std::int32_t y = 0; y < src.height(); ++y)
    fn(src.PixelAt(0, y), dst.PixelAt(0, y), src.width(), table);
}

struct Shape {
  bool upward = false;
  std::size_t misalign = 0;
  std::int32_t pad = 8;
};

// Runs `k` and the scalar row over `pixels` laid out `width` to a row, both
// from a source into a separate destination and in place, and compares every
// pixel and every byte around them.
template <typename P>
void ExpectSameAsScalar(const Kernel& k, const std::vector<P>& pixels, std::int32_t width,
                        Shape shape = {}) {
  ASSERT_NE(k.Fn(), nullptr) << k.Name() << " missing";
  const std::int32_t height = static_cast<std::int32_t>(pixels.size()) / width;
  auto make = [&](bool upward, std::size_t misalign) {
    sim::WorldBuffer w({width, height, sizeof(P), shape.pad, upward, misalign});
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) w.Set<P>(x, y, pixels[y * width + x]);
    return w;
  };
  sim::WorldBuffer src = make(shape.upward, shape.misalign);
  sim::WorldBuffer want = make(!shape.upward, (shape.misalign + 3) % 16);
  sim::WorldBuffer got = make(!shape.upward, (shape.misalign + 3) % 16);
  sim::WorldBuffer in_place = make(shape.upward, shape.misalign);
  const detail::RowFn scalar = detail::KernelsAt(SimdLevel::kScalar).rows[static_cast<int>(k.layout)];
  RunRows(scalar, src, want, SharedTable());
  RunRows(k.Fn(), src, got, SharedTable());
  RunRows(k.Fn(), in_place, in_place, SharedTable());
  int reported = 0;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const P a = got.Get<P>(x, y), b = want.Get<P>(x, y), c = in_place.Get<P>(x, y);
      if ((!SamePixel(a, b) || !SamePixel(c, b)) && reported++ < 5)
        ADD_FAILURE() << k.Name() << " in " << pixels[y * width + x] << " got " << a
                      << " in place " << c << " scalar " << b << " at " << x << "," << y;
    }
  EXPECT_EQ(reported, 0) << k.Name();
  EXPECT_TRUE(got.SentinelsIntact()) << k.Name() << " wrote outside the pixels";
  EXPECT_TRUE(in_place.SentinelsIntact()) << k.Name() << " wrote outside the pixels";
}

// Pixel (alpha c, maximum m, channel c, another channel below m) for all
// 65,536 pairs (m, c), with the maximum in each of the three colour places:
// every table entry a pass can read and every alpha product is met.
template <typename P>
std::vector<P> EveryMaximumAndChannel8() {
  std::vector<P> px;
  for (int where = 0; where < 3; ++where)
    for (int m = 0; m < 256; ++m)
      for (int c = 0; c < 256; ++c) {
        const auto cc = static_cast<std::uint8_t>(c <= m ? c : m);
        const std::uint8_t ch[3] = {static_cast<std::uint8_t>(m), cc,
                                    static_cast<std::uint8_t>((c * 7) & m)};
        std::uint8_t rgb[3];
        for (int k = 0; k < 3; ++k) rgb[(where + k) % 3] = ch[k];
        px.push_back(Argb<P>(static_cast<std::uint8_t>(c), rgb[0], rgb[1], rgb[2]));
      }
  return px;
}

TEST(SimdExactnessTest, EightBitsEveryMaximumAgainstEveryChannelAndAlpha) {
  const auto argb = EveryMaximumAndChannel8<Pixel8>();
  const auto rgba = EveryMaximumAndChannel8<PixelRgba8>();
  for (const Kernel& k : KernelsFor(PixelLayout::kArgb8)) ExpectSameAsScalar(k, argb, 256);
  for (const Kernel& k : KernelsFor(PixelLayout::kRgba8)) ExpectSameAsScalar(k, rgba, 256);
}

// Runs every kernel of `kernels` and the scalar row over `pixels`, in rows of
// an awkward width, and reports the first few pixels where they differ. For
// inputs too large to lay out in world buffers; the shapes are
// ExpectSameAsScalar's business.
template <typename P>
void ExpectRowsSameAsScalar(const std::vector<Kernel>& kernels, const std::vector<P>& pixels) {
  if (kernels.empty()) return;
  const PixelLayout layout = kernels.front().layout;
  const detail::RowFn scalar = detail::KernelsAt(SimdLevel::kScalar).rows[static_cast<int>(layout)];
  constexpr std::size_t kWidth = 4093;
  std::vector<P> want(kWidth), got(kWidth);
  std::vector<int> reported(kernels.size());
  for (std::size_t y = 0; y < pixels.size(); y += kWidth) {
    const auto n = static_cast<std::int32_t>(std::min(kWidth, pixels.size() - y));
    const auto* in = reinterpret_cast<const unsigned char*>(&pixels[y]);
    scalar(in, reinterpret_cast<unsigned char*>(want.data()), n, SharedTable());
    for (std::size_t i = 0; i < kernels.size(); ++i) {
      ASSERT_NE(kernels[i].Fn(), nullptr) << kernels[i].Name() << " missing";
      kernels[i].Fn()(in, reinterpret_cast<unsigned char*>(got.data()), n, SharedTable());
      for (std::int32_t x = 0; x < n; ++x)
        if (!SamePixel(got[x], want[x]) && reported[i]++ < 5)
          ADD_FAILURE() << kernels[i].Name() << " in " << pixels[y + x] << " got " << got[x]
                        << " scalar " << want[x];
    }
  }
  for (std::size_t i = 0; i < kernels.size(); ++i)
    EXPECT_EQ(reported[i], 0) << kernels[i].Name();
}

// Every (maximum, channel, alpha) combination, the channel at or below the
// maximum, the places of both turning with the channel and the third colour
// wandering below the maximum: every quotient and alpha product meets every
// multiplier.
template <typename P>
std::vector<P> EveryMaximumChannelAndAlpha8() {
  std::vector<P> px;
  px.reserve(256u * 257u / 2u * 256u);
  for (std::uint32_t m = 0; m < 256; ++m)
    for (std::uint32_t c = 0; c <= m; ++c)
      for (std::uint32_t a = 0; a < 256; ++a) {
        const std::uint8_t ch[3] = {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(c),
                                    static_cast<std::uint8_t>((c * 7 + a) % (m + 1))};
        const std::uint32_t where = (c + a) % 3;
        std::uint8_t rgb[3];
        for (std::uint32_t i = 0; i < 3; ++i) rgb[(where + i) % 3] = ch[i];
        px.push_back(Argb<P>(static_cast<std::uint8_t>(a), rgb[0], rgb[1], rgb[2]));
      }
  return px;
}

TEST(SimdExactnessTest, EightBitsEveryMaximumChannelAndAlphaTogether) {
  const auto argb = EveryMaximumChannelAndAlpha8<Pixel8>();
  const auto rgba = EveryMaximumChannelAndAlpha8<PixelRgba8>();
  ExpectRowsSameAsScalar(KernelsFor(PixelLayout::kArgb8), argb);
  ExpectRowsSameAsScalar(KernelsFor(PixelLayout::kRgba8), rgba);
}

// Pixels holding the maximum m and two channels c and c + 1 (at most m) for
// every m from `m0` to `m1` and every c from 0 to m in steps of `step`, with
// the maximum's place and alpha turning.
template <typename P>
std::vector<P> MaximaWithChannels16(std::uint32_t m0, std::uint32_t m1, std::uint32_t step) {
  std::vector<P> px;
  for (std::uint32_t m = m0; m <= m1; ++m)
    for (std::uint32_t c = 0; c <= m; c += step) {
      const auto mm = static_cast<std::uint16_t>(m), cc = static_cast<std::uint16_t>(c);
      const auto next = static_cast<std::uint16_t>(std::min(c + 1, m));
      const auto a = static_cast<std::uint16_t>((c * 13 + m) % (m + 1));
      switch ((c / step) % 3) {
        case 0: px.push_back(Argb<P>(a, mm, cc, next)); break;
        case 1: px.push_back(Argb<P>(a, cc, mm, next)); break;
        default: px.push_back(Argb<P>(a, next, cc, mm)); break;
      }
    }
  return px;
}

// At full scale 32768 every channel against every maximum up to full scale,
// each (c, m) once, in slices so that the pixels never fill much memory. The
// quarter of a billion pixels take seconds optimized; unoptimized builds
// (which sanitize, and add nothing to arithmetic) take every 31st channel.
TEST(SimdExactnessTest, SixteenBitsEveryChannelAgainstEveryMaximumUpToFullScale) {
#ifdef NDEBUG
  constexpr std::uint32_t kStep = 2;
#else
  constexpr std::uint32_t kStep = 31;
#endif
  constexpr std::uint32_t kSlice = 1024;
  for (std::uint32_t m0 = 0; m0 <= 32768; m0 += kSlice) {
    const auto px = MaximaWithChannels16<Pixel16>(m0, std::min(m0 + kSlice - 1, 32768u), kStep);
    ExpectRowsSameAsScalar(KernelsFor(PixelLayout::kArgb16), px);
    if (HasFailure()) return;
  }
}

// Above full scale 32768, and at full scale 65535: every maximum with its
// channels in steps, which also meet the quotients just above and below each
// multiple of the step.
TEST(SimdExactnessTest, SixteenBitsEveryMaximumBeyondFullScaleAndAt65535) {
  for (std::uint32_t m0 = 0; m0 < 65536; m0 += 4096) {
    const std::uint32_t m1 = m0 + 4095;
    if (m0 > 32768) {
      const auto argb = MaximaWithChannels16<Pixel16>(m0, m1, 97);
      ExpectRowsSameAsScalar(KernelsFor(PixelLayout::kArgb16), argb);
    }
    ExpectRowsSameAsScalar(KernelsFor(PixelLayout::kRgba16),
                           MaximaWithChannels16<PixelRgba16>(m0, m1, 97));
  }
}

// Every alpha against maxima at and around the places where its product
// with them crosses full scale, at both full scales, in and beyond range.
TEST(SimdExactnessTest, SixteenBitsEveryAlphaAgainstEdgeMaxima) {
  const std::uint32_t maxima[] = {0,     1,     2,     3,     255,   256,   257,   12345,
                                  32767, 32768, 32769, 40000, 65533, 65534, 65535};
  std::vector<Pixel16> argb;
  std::vector<PixelRgba16> rgba;
  for (std::uint32_t a = 0; a < 65536; ++a)
    for (std::uint32_t m : maxima) {
      const auto aa = static_cast<std::uint16_t>(a), mm = static_cast<std::uint16_t>(m);
      const auto half = static_cast<std::uint16_t>(m / 2);
      argb.push_back(Argb<Pixel16>(aa, half, mm, 0));
      rgba.push_back(Argb<PixelRgba16>(aa, mm, 0, half));
    }
  ExpectRowsSameAsScalar(KernelsFor(PixelLayout::kArgb16), argb);
  ExpectRowsSameAsScalar(KernelsFor(PixelLayout::kRgba16), rgba);
}

// Every maximum with channels sampled at and around the places where a
// quotient is exact or truncation is closest, and alphas across the range.
template <typename P>
std::vector<P> EveryMaximumSampled16(std::uint32_t full) {
  std::mt19937 rng(16);
  std::vector<P> px;
  for (std::uint32_t m = 0; m < 65536; ++m) {
    const auto below = [&] { return static_cast<std::uint32_t>(rng() % (m + 1)); };
    const std::uint32_t cs[] = {m, m ? m - 1 : 0u, 0u, m ? 1u : 0u, m / 2, m / 3, below(), below()};
    const std::uint32_t alphas[] = {full, full - 1, m, 65535 - m, 1, 0,
                                    static_cast<std::uint32_t>(rng() % 65536),
                                    static_cast<std::uint32_t>(rng() % (full + 1))};
    int i = 0;
    for (std::uint32_t c : cs) {
      const auto a = static_cast<std::uint16_t>(alphas[i++]);
      const auto mm = static_cast<std::uint16_t>(m), cc = static_cast<std::uint16_t>(c);
      const auto other = static_cast<std::uint16_t>(below());
      switch (rng() % 3) {
        case 0: px.push_back(Argb<P>(a, mm, cc, other)); break;
        case 1: px.push_back(Argb<P>(a, cc, mm, other)); break;
        default: px.push_back(Argb<P>(a, other, cc, mm)); break;
      }
    }
  }
  return px;
}

TEST(SimdExactnessTest, SixteenBitsEveryMaximumWithSampledChannels) {
  const auto argb = EveryMaximumSampled16<Pixel16>(32768);
  const auto rgba = EveryMaximumSampled16<PixelRgba16>(65535);
  for (const Kernel& k : KernelsFor(PixelLayout::kArgb16)) ExpectSameAsScalar(k, argb, 512);
  for (const Kernel& k : KernelsFor(PixelLayout::kRgba16)) ExpectSameAsScalar(k, rgba, 512);
}

// The exact division of a 32-bit alpha product by 65535, over every maximum
// against the extreme alphas and a few random ones, each also as (m, a).
TEST(SimdExactnessTest, SixteenBitsFullScale65535AlphaProducts) {
  std::mt19937 rng(65535);
  std::vector<PixelRgba16> px;
  for (std::uint32_t m = 0; m < 65536; ++m)
    for (int i = 0; i < 8; ++i) {
      const std::uint32_t a = i < 3   ? 65535u - i
                              : i < 5 ? i - 3u
                                      : static_cast<std::uint32_t>(rng() % 65536);
      const auto mm = static_cast<std::uint16_t>(m), aa = static_cast<std::uint16_t>(a);
      px.push_back({mm, 0, 0, aa});
      px.push_back({0, 0, aa, mm});
    }
  for (const Kernel& k : KernelsFor(PixelLayout::kRgba16)) ExpectSameAsScalar(k, px, 1024);
}

float RandomEdgeFloat(std::mt19937& rng) {
  static const float specials[] = {
      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
      1e-39f, 0.0f, -0.0f, 1.0f, 2.0f, 1e30f, -1.0f,
      std::bit_cast<float>(0x3727C5ABu), std::bit_cast<float>(0x3727C5ACu),
      std::bit_cast<float>(0x3727C5ADu), std::numeric_limits<float>::max(),
      std::numeric_limits<float>::min()};
  if (rng() % 4 == 0) return specials[rng() % std::size(specials)];
  if (rng() % 8 == 0) return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  return std::uniform_real_distribution<float>(-0.5f, 4.0f)(rng);
}

template <typename P>
std::vector<P> RandomFloats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<P> px(n);
  for (auto& p : px)
    p = Argb<P>(RandomEdgeFloat(rng), RandomEdgeFloat(rng), RandomEdgeFloat(rng),
                RandomEdgeFloat(rng));
  return px;
}

TEST(SimdExactnessTest, FloatEdgeValues) {
  const auto argb = RandomFloats<PixelFloat>(200000, 32);
  const auto rgba = RandomFloats<PixelRgbaFloat>(200000, 33);
  for (const Kernel& k : KernelsFor(PixelLayout::kArgbFloat)) ExpectSameAsScalar(k, argb, 1000);
  for (const Kernel& k : KernelsFor(PixelLayout::kRgbaFloat)) ExpectSameAsScalar(k, rgba, 1000);
}

template <typename P>
std::vector<P> RandomPixels(std::size_t n, std::mt19937& rng) {
  std::vector<P> px(n);
  for (auto& p : px) {
    if constexpr (sizeof(p.red) == 4) {
      p = Argb<P>(RandomEdgeFloat(rng), RandomEdgeFloat(rng), RandomEdgeFloat(rng),
                  RandomEdgeFloat(rng));
    } else if constexpr (sizeof(p.red) == 2) {
      // In range for the layout, and at 32768 full scale also beyond it.
      const std::uint32_t limit = std::is_same_v<P, Pixel16> && rng() % 2 ? 65536 : 32769;
      const std::uint32_t range = std::is_same_v<P, Pixel16> ? limit : 65536;
      p = Argb<P>(static_cast<std::uint16_t>(rng() % range), static_cast<std::uint16_t>(rng() % range),
                  static_cast<std::uint16_t>(rng() % range), static_cast<std::uint16_t>(rng() % range));
    } else {
      const std::uint32_t v = rng();
      std::memcpy(&p, &v, sizeof p);
    }
  }
  return px;
}

// Widths around every vector length of every level, misaligned rows, padding
// and upward rows, for every layout.
TEST(SimdExactnessTest, AwkwardShapesAtEveryLayout) {
  std::mt19937 rng(7);
  for (std::int32_t width = 1; width <= 70; ++width) {
    const Shape shape{width % 2 == 0, static_cast<std::size_t>(width * 5) % 16, (width * 3) % 11};
    const std::size_t n = static_cast<std::size_t>(width) * 3;
    const auto argb8 = RandomPixels<Pixel8>(n, rng);
    const auto rgba8 = RandomPixels<PixelRgba8>(n, rng);
    const auto argb16 = RandomPixels<Pixel16>(n, rng);
    const auto rgba16 = RandomPixels<PixelRgba16>(n, rng);
    const auto argbf = RandomPixels<PixelFloat>(n, rng);
    const auto rgbaf = RandomPixels<PixelRgbaFloat>(n, rng);
    for (const Kernel& k : KernelsFor(PixelLayout::kArgb8)) ExpectSameAsScalar(k, argb8, width, shape);
    for (const Kernel& k : KernelsFor(PixelLayout::kRgba8)) ExpectSameAsScalar(k, rgba8, width, shape);
    for (const Kernel& k : KernelsFor(PixelLayout::kArgb16)) ExpectSameAsScalar(k, argb16, width, shape);
    for (const Kernel& k : KernelsFor(PixelLayout::kRgba16)) ExpectSameAsScalar(k, rgba16, width, shape);
    for (const Kernel& k : KernelsFor(PixelLayout::kArgbFloat)) ExpectSameAsScalar(k, argbf, width, shape);
    for (const Kernel& k : KernelsFor(PixelLayout::kRgbaFloat)) ExpectSameAsScalar(k, rgbaf, width, shape);
  }
}

// ---- which 8-bit path runs ------------------------------------------------

TEST(StandardTableTest, EveryAlteredByteIsSeen) {
  std::vector<std::uint8_t> table = test_support::DivisionTableVector();
  EXPECT_TRUE(IsStandardDivisionTable(table.data()));
  EXPECT_FALSE(IsStandardDivisionTable(nullptr));
  int missed = 0;
  for (std::size_t i = 0; i < kDivisionTableSize; ++i) {
    const std::uint8_t keep = table[i];
    table[i] = static_cast<std::uint8_t>(keep ^ (1u << (i % 8)));
    if (IsStandardDivisionTable(table.data()) && missed++ < 5) ADD_FAILURE() << "index " << i;
    table[i] = keep;
  }
  EXPECT_EQ(missed, 0);
}

// A frame large enough for the computed quotients, holding the pixel (alpha
// 255, m, c, 0) at every fourth place between others: with a table altered at
// (m, c), the pass must read it and give the altered byte, at every level, in
// both 8-bit layouts, in place and as a copy.
TEST(StandardTableTest, AnAlteredTableIsReadAtEveryLevel) {
  const std::int32_t width = 256, height = static_cast<std::int32_t>(detail::kExact8MinPixels / 256);
  std::vector<std::uint8_t> table = test_support::DivisionTableVector();
  const std::uint32_t places[][2] = {{1, 1}, {2, 1}, {255, 255}, {255, 128}, {200, 7},
                                     {128, 64}, {3, 0}, {77, 76}, {254, 253}, {0, 0}};
  for (const auto& place : places) {
    const std::uint32_t m = place[0], c = place[1];
    const std::size_t index = m * 256 + c;
    table[index] = static_cast<std::uint8_t>(table[index] + 101);
    const std::uint8_t want = table[index];
    for (SimdLevel level : RunnableLevels()) {
      SCOPED_TRACE(std::string(SimdLevelName(level)) + " m=" + std::to_string(m) +
                   " c=" + std::to_string(c));
      sim::WorldBuffer argb({width, height, 4, 4, false, 0}), rgba({width, height, 4, 4, true, 0});
      sim::WorldBuffer argb_copy({width, height, 4, 4, true, 0});
      for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
          const std::uint8_t mm = static_cast<std::uint8_t>(m), cc = static_cast<std::uint8_t>(c);
          const Pixel8 p = x % 4 == 1 ? Pixel8{255, mm, cc, 0} : Pixel8{200, 250, 100, 3};
          argb.Set(x, y, p);
          rgba.Set(x, y, PixelRgba8{p.red, p.green, p.blue, p.alpha});
        }
      RemoveBlackCopyAt(level, PixelLayout::kArgb8, ConstViewOf(argb), ImageViewOf(argb_copy),
                        {0, 0, width, height}, table.data());
      RemoveBlackAt(level, ViewOf(argb), table.data(), kTagArgb);
      RemoveBlackCopyAt(level, PixelLayout::kRgba8, ConstViewOf(rgba), ImageViewOf(rgba),
                        {0, 0, width, height}, table.data());
      for (std::int32_t y = 0; y < height; y += 7) {
        ASSERT_EQ(argb.Get<Pixel8>(1, y).green, want);
        ASSERT_EQ(argb_copy.Get<Pixel8>(1, y).green, want);
        ASSERT_EQ(rgba.Get<PixelRgba8>(width - 3, y).green, want);
      }
    }
    table[index] = DivisionTableEntry(static_cast<std::uint32_t>(index));
  }
}

// Black pixels read row 0 of the table, whatever it holds, at every width
// that reaches a vector body and its tail at every level.
TEST(StandardTableTest, BlackPixelsReadRowZero) {
  std::vector<std::uint8_t> table = test_support::DivisionTableVector();
  table[0] = 7;
  for (SimdLevel level : RunnableLevels()) {
    for (std::int32_t width : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 129}) {
      SCOPED_TRACE(std::string(SimdLevelName(level)) + " width " + std::to_string(width));
      sim::WorldBuffer argb({width, 2, 4, 4, false, 0}), rgba({width, 2, 4, 4, true, 1});
      for (std::int32_t y = 0; y < 2; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
          argb.Set(x, y, Pixel8{255, 0, 0, 0});
          rgba.Set(x, y, PixelRgba8{0, 0, 0, 255});
        }
      RemoveBlackAt(level, ViewOf(argb), table.data(), kTagArgb);
      RemoveBlackCopyAt(level, PixelLayout::kRgba8, ConstViewOf(rgba), ImageViewOf(rgba),
                        {0, 0, width, 2}, table.data());
      for (std::int32_t y = 0; y < 2; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
          ASSERT_TRUE(SamePixel(argb.Get<Pixel8>(x, y), Pixel8{0, 7, 7, 7})) << x << "," << y;
          ASSERT_TRUE(SamePixel(rgba.Get<PixelRgba8>(x, y), PixelRgba8{7, 7, 7, 0})) << x << "," << y;
        }
    }
  }
}

}  // namespace
}  // namespace fendri
