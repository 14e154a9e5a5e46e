// Every vector level against the scalar pass, bit for bit: exhaustively where
// it is cheap, on random edge-heavy frames of awkward shapes elsewhere.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/pass_test_support.h"

namespace fendri {
namespace {

// Empty when only the scalar level can run here; each test's loop then compares nothing and still
// passes.
std::vector<SimdLevel> VectorLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel l : RunnableLevels())
    if (l != SimdLevel::kScalar) levels.push_back(l);
  return levels;
}

// Runs `level` and the scalar pass over copies of `pixels` laid out as a
// world of the given shape, and compares every pixel and every other byte.
template <typename P>
void ExpectSameAsScalar(SimdLevel level, const std::vector<P>& pixels, std::int32_t width,
                        PixelFormatTag tag, bool upward = false, std::size_t misalign = 0,
                        std::int32_t pad = 8) {
  // Integer division drops a partial last row, so callers pass a pixel count that is a multiple of
  // width.
  const std::int32_t height = static_cast<std::int32_t>(pixels.size()) / width;
  auto fill = [&](sim::WorldBuffer& w) {
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) w.Set<P>(x, y, pixels[y * width + x]);
  };
  // The pass works in place, so each side needs its own world; equal shape and misalignment leave
  // the level as the only difference.
  sim::WorldBuffer want({width, height, sizeof(P), pad, upward, misalign});
  sim::WorldBuffer got({width, height, sizeof(P), pad, upward, misalign});
  fill(want);
  fill(got);
  RemoveBlackAt(SimdLevel::kScalar, ViewOf(want), SharedTable(), tag);
  RemoveBlackAt(level, ViewOf(got), SharedTable(), tag);
  int reported = 0;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const P a = got.Get<P>(x, y), b = want.Get<P>(x, y);
      // The counter moves only on a mismatch: the first five are printed, the rest just counted,
      // so a broken level doesn't flood the log.
      if (!SamePixel(a, b) && reported++ < 5)
        ADD_FAILURE() << SimdLevelName(level) << " in " << pixels[y * width + x] << " got " << a
                      << " scalar " << b;
    }
  EXPECT_EQ(reported, 0);
  EXPECT_TRUE(got.SentinelsIntact()) << SimdLevelName(level) << " wrote outside the pixels";
}

TEST(SimdExactnessTest, EightBitsEveryMaximumAgainstEveryChannelAndAlpha) {
  // For each position of the maximum: pixel (m, c) over all 65,536 pairs, with
  // alpha c too, so every table entry and every alpha product is met.
  for (int where = 0; where < 3; ++where) {
    std::vector<Pixel8> px;
    for (int m = 0; m < 256; ++m)
      for (int c = 0; c < 256; ++c) {
        // No channel exceeds m, so m stays the maximum. When c is above m the channel is clamped,
        // yet alpha still takes the full c.
        std::uint8_t ch[3] = {static_cast<std::uint8_t>(c <= m ? c : m),
                              static_cast<std::uint8_t>((c * 7) & m), 0};
        ch[2] = static_cast<std::uint8_t>(m);
        std::uint8_t rgb[3];
        // Puts m at index `where` and the other two after it, wrapping. With where 1, m 100, c 30:
        // ch is {30, 64, 100}, as 210 & 100 is 64, and rgb becomes {64, 100, 30}.
        for (int k = 0; k < 3; ++k) rgb[(where + k) % 3] = ch[(k + 2) % 3];
        px.push_back(Pixel8{static_cast<std::uint8_t>(c), rgb[0], rgb[1], rgb[2]});
      }
    for (SimdLevel level : VectorLevels()) ExpectSameAsScalar(level, px, 256, kTagArgb);
  }
}

TEST(SimdExactnessTest, SixteenBitsEveryMaximumWithSampledChannels) {
  std::mt19937 rng(16);
  std::vector<Pixel16> px;
  for (std::uint32_t m = 0; m < 65536; ++m) {
    // Draws from 0 to m inclusive; m is 32 bits wide, so m + 1 cannot wrap to a zero divisor at
    // 65535.
    const auto below = [&] { return static_cast<std::uint32_t>(rng() % (m + 1)); };
    // The ternaries keep m = 0 valid: m - 1 would wrap, and 1 would exceed the maximum. Braced
    // initialisers run left to right, so the fixed seed gives the same draws each run.
    const std::uint32_t cs[] = {m, m ? m - 1 : 0u, 0u, m ? 1u : 0u, m / 2, m / 3, below(), below()};
    for (std::uint32_t c : cs) {
      // About a third of the alphas span all 16 bits; the others stay within 0 to 32768.
      const auto a = static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() % 65536 : rng() % 32769);
      const auto mm = static_cast<std::uint16_t>(m), cc = static_cast<std::uint16_t>(c);
      const auto other = static_cast<std::uint16_t>(rng() % (m + 1));
      switch (rng() % 3) {
        case 0: px.push_back({a, mm, cc, other}); break;
        case 1: px.push_back({a, cc, mm, other}); break;
        default: px.push_back({a, other, cc, mm}); break;
      }
    }
  }
  // Eight pixels for each of 65,536 maxima make 524,288, or 1024 full rows of 512.
  for (SimdLevel level : VectorLevels()) ExpectSameAsScalar(level, px, 512, kTagAe16);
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
  // A quarter of the values are specials, 3/32 are raw bit patterns (which may be NaN or
  // infinite), and the remaining 21/32 are ordinary values, some negative.
  if (rng() % 4 == 0) return specials[rng() % std::size(specials)];
  if (rng() % 8 == 0) return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
  return std::uniform_real_distribution<float>(-0.5f, 4.0f)(rng);
}

std::vector<PixelFloat> RandomFloats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<PixelFloat> px(n);
  // Alpha is drawn like the colours, so it too can be NaN, infinite or negative.
  for (auto& p : px) p = {RandomEdgeFloat(rng), RandomEdgeFloat(rng), RandomEdgeFloat(rng),
                          RandomEdgeFloat(rng)};
  return px;
}

TEST(SimdExactnessTest, FloatEdgeValues) {
  const auto px = RandomFloats(200000, 32);
  for (SimdLevel level : VectorLevels()) ExpectSameAsScalar(level, px, 1000, kTagAe32);
}

// Widths around every vector length, misaligned rows, padding and upward rows.
TEST(SimdExactnessTest, AwkwardShapesAtEveryDepth) {
  // Shared across levels, so each level gets different integer pixels; the float frames are seeded
  // by width and repeat for every level.
  std::mt19937 rng(7);
  for (SimdLevel level : VectorLevels()) {
    for (std::int32_t width = 1; width <= 37; ++width) {
      const bool upward = width % 2 == 0;
      // 5 and 16 share no factor, so widths 1 to 16 meet every offset from 0 to 15 once. Width 7
      // gives misalign 3, pad 10 and a downward world.
      const std::size_t misalign = static_cast<std::size_t>(width * 5) % 16;
      // Runs from 0 to 10; widths 11, 22 and 33 have no padding, so their rows touch.
      const std::int32_t pad = (width * 3) % 11;
      // Three rows, so there is a middle row with neighbours on both sides.
      const std::size_t n = static_cast<std::size_t>(width) * 3;
      std::vector<Pixel8> p8(n);
      std::vector<Pixel16> p16(n);
      for (auto& p : p8) {
        const std::uint32_t v = rng();
        std::memcpy(&p, &v, sizeof p);
      }
      for (auto& p : p16)
        p = {static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng() % 32769),
             static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng() % 32769)};
      ExpectSameAsScalar(level, p8, width, kTagArgb, upward, misalign, pad);
      ExpectSameAsScalar(level, p16, width, kTagAe16, upward, misalign, pad);
      ExpectSameAsScalar(level, RandomFloats(n, static_cast<unsigned>(width)), width, kTagAe32,
                         upward, misalign, pad);
    }
  }
}

}  // namespace
}  // namespace fendri
