/*
 * Checks the in-place pass at 8 bits, 16 bits and float against hand-worked pixels. Each depth
 * picks its table through CasesOf, and the typed tests fill a world from it, run the pass and
 * compare every pixel, along with the sentinels around them. Because the pass overwrites its
 * input, expected values are found again from the coordinates, and each run needs a freshly filled
 * world. The remaining tests cover views, tags and a null table for which some or all pixels must
 * stay as they were.
 */
#include "core/remove_black.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <vector>

#include "tests/core/pass_test_support.h"

namespace fendri {
namespace {

// Holds whole pixels of one depth, so the braces follow the pixel type's own member order, alpha
// first.
template <typename P>
struct Case {
  P in, expected;
};

float Bits(std::uint32_t b) { return std::bit_cast<float>(b); }
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const Case<Pixel8> kCases8[] = {
    {{255, 255, 0, 0}, {254, 255, 0, 0}},       {{255, 1, 0, 0}, {0, 255, 0, 0}},
    {{255, 128, 64, 0}, {127, 255, 128, 0}},    {{255, 0, 0, 0}, {0, 0, 0, 0}},
    {{128, 200, 100, 50}, {100, 255, 128, 64}}, {{255, 255, 255, 255}, {254, 255, 255, 255}},
    {{0, 0, 0, 0}, {0, 0, 0, 0}},               {{200, 10, 30, 20}, {23, 85, 255, 170}},
};

// In the last row blue is the maximum: 40000 * 32768 / 65535 truncates to 20000, and alpha 50000 *
// 65535 / 32768 would be 99998, so it is clamped to 32768. The product 65535 * 65535 fits in 32
// unsigned bits but not in signed ones.
const Case<Pixel16> kCases16[] = {
    {{32768, 16384, 8192, 0}, {16384, 32768, 16384, 0}},
    {{32768, 0, 0, 0}, {0, 0, 0, 0}},
    {{32768, 32768, 32768, 32768}, {32768, 32768, 32768, 32768}},
    {{1000, 3, 2, 1}, {0, 32768, 21845, 10922}},
    {{32768, 1, 0, 1}, {1, 32768, 0, 32768}},
    // Outside the host's range: no overflow, results clamped to full scale.
    {{65535, 65535, 0, 0}, {32768, 32768, 0, 0}},
    {{65535, 32768, 0, 0}, {32768, 32768, 0, 0}},
    {{40000, 100, 0, 0}, {122, 32768, 0, 0}},
    {{50000, 40000, 20000, 65535}, {32768, 20000, 10000, 32768}},
};

// The quotient 0.1f / 0.3f must be rounded correctly: 0x3EAAAAAA is one step below the float
// nearest to a third.
const Case<PixelFloat> kCasesFloat[] = {
    {{1, 0.5f, 0.25f, 0}, {0.5f, 1, 0.5f, 0}},
    {{1, 0.3f, 0.1f, 0}, {0.3f, 1, Bits(0x3EAAAAAA), 0}},
    {{1, 2, 1, 0.5f}, {2, 1, 0.5f, 0.25f}},
    {{1, 0.000001f, 0, 0}, {0.000001f, 0, 0, 0}},
    {{0.5f, -1, -2, -3}, {-0.5f, 0, 0, 0}},
    {{1, Bits(0x3727C5AC), 0, 0}, {Bits(0x3727C5AC), 0, 0, 0}},  // at the threshold
    {{1, Bits(0x3727C5AD), 0, 0}, {Bits(0x3727C5AD), 1, 0, 0}},  // just above it
    {{1, kNaN, 0.5f, 0.2f}, {kNaN, 0, 0, 0}},                    // NaN red becomes m
    {{1, 0.5f, kNaN, 0.2f}, {0.5f, 1, kNaN, 0.2f / 0.5f}},       // NaN green never does
    {{1, 0.5f, 0.2f, kNaN}, {0.5f, 1, 0.2f / 0.5f, kNaN}},
    {{1, -0.0f, 0, 0}, {-0.0f, 0, 0, 0}},
};

// Left undefined on purpose of the language rule that an incomplete type cannot be used: a depth
// without a specialization fails to compile instead of running with no cases.
template <typename D>
struct CasesOf;
template <>
struct CasesOf<Depth8> {
  static const auto& Get() { return kCases8; }
};
template <>
struct CasesOf<Depth16> {
  static const auto& Get() { return kCases16; }
};
template <>
struct CasesOf<DepthFloat> {
  static const auto& Get() { return kCasesFloat; }
};

template <typename D>
class RemoveBlackTest : public ::testing::Test {
 protected:
  using P = typename D::Pixel;
  static sim::WorldBuffer MakeWorld(std::int32_t w, std::int32_t h, bool upward = false,
                                    std::size_t misalign = 0, std::int32_t pad = 12) {
    return sim::WorldBuffer({w, h, sizeof(P), pad, upward, misalign});
  }
};
using Depths = ::testing::Types<Depth8, Depth16, DepthFloat>;
TYPED_TEST_SUITE(RemoveBlackTest, Depths, DepthNames);

// Every case at every pixel position of an odd-sized world, so vector bodies
// and their tails both see each case; rows run downward and upward.
TYPED_TEST(RemoveBlackTest, ExamplePixelsAtEveryLevelAndPosition) {
  using P = typename TypeParam::Pixel;
  const auto& cases = CasesOf<TypeParam>::Get();
  const std::int32_t n = static_cast<std::int32_t>(std::size(cases));
  for (SimdLevel level : RunnableLevels()) {
    for (bool upward : {false, true}) {
      SCOPED_TRACE(std::string(SimdLevelName(level)) + (upward ? " upward" : " downward"));
      auto world = TestFixture::MakeWorld(37, 5, upward, 4);
      // The sum moves each case one column to the left on every row, so it meets several vector
      // lanes. The 37 pixels of a row split as 32 + 4 + 1.
      for (std::int32_t y = 0; y < world.height(); ++y)
        for (std::int32_t x = 0; x < world.width(); ++x)
          world.template Set<P>(x, y, cases[(x + y) % n].in);
      RemoveBlackAt(level, ViewOf(world), SharedTable(), TypeParam::kTag);
      for (std::int32_t y = 0; y < world.height(); ++y)
        for (std::int32_t x = 0; x < world.width(); ++x) {
          // The input pixel is gone by now, so the case is looked up again with the same formula
          // as in the filling loop; the two must change together.
          const auto& k = cases[(x + y) % n];
          const P got = world.template Get<P>(x, y);
          ASSERT_TRUE(SamePixel(got, k.expected))
              << "in " << k.in << " got " << got << " expected " << k.expected << " at " << x
              << "," << y;
        }
      EXPECT_TRUE(world.SentinelsIntact());
    }
  }
}

TYPED_TEST(RemoveBlackTest, WritesNothingForEmptyWorldsOrUnknownTags) {
  using P = typename TypeParam::Pixel;
  struct Shape {
    std::int32_t width, height;
    PixelFormatTag tag;
  };
  // The first four shapes pair a valid tag with a zero or negative size, the last three a real
  // size with a tag that does not match.
  const Shape shapes[] = {{0, 4, TypeParam::kTag},  {4, 0, TypeParam::kTag},
                          {-3, 4, TypeParam::kTag}, {4, -1, TypeParam::kTag},
                          {4, 4, 0},                {4, 4, FourCC("ARGB")},
                          {4, 4, TypeParam::kTag + 1}};
  for (const Shape& s : shapes) {
    // The buffer is always a real 4 x 4 image and only the view's size is changed below, so a
    // wrong write would land on pixels that are compared.
    auto world = TestFixture::MakeWorld(4, 4);
    for (std::int32_t y = 0; y < 4; ++y)
      for (std::int32_t x = 0; x < 4; ++x) world.template Set<P>(x, y, CasesOf<TypeParam>::Get()[0].in);
    const auto before = world.PixelBytes();
    WorldView view = ViewOf(world);
    view.width = s.width;
    view.height = s.height;
    RemoveBlack(view, SharedTable(), s.tag);
    EXPECT_EQ(world.PixelBytes(), before) << s.width << "x" << s.height << " tag " << s.tag;
    EXPECT_TRUE(world.SentinelsIntact());
  }
}

// The pass must reach exactly the rows the view describes: a view that starts
// at row 1 of a taller buffer, with upward rows, leaves row 0 and the rest alone.
TYPED_TEST(RemoveBlackTest, WalksExactlyTheRowsOfTheView) {
  using P = typename TypeParam::Pixel;
  // Case 0 differs from its result at every depth, so a skipped pixel and a processed one cannot
  // be confused.
  const P in = CasesOf<TypeParam>::Get()[0].in;
  const P out = CasesOf<TypeParam>::Get()[0].expected;
  auto world = TestFixture::MakeWorld(9, 4, /*upward=*/true, 0, /*pad=*/20);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 9; ++x) world.template Set<P>(x, y, in);
  // The step is taken from the buffer, which keeps its row direction and the 20 bytes of padding;
  // a step computed from the view's 7 pixels would land inside the wrong row.
  WorldView view{world.PixelAt(0, 1), world.rowbytes(), 7, 2};  // rows 1 and 2, 7 pixels
  RemoveBlack(view, SharedTable(), TypeParam::kTag);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 9; ++x) {
      const bool inside = (y == 1 || y == 2) && x < 7;
      EXPECT_TRUE(SamePixel(world.template Get<P>(x, y), inside ? out : in)) << x << "," << y;
    }
  EXPECT_TRUE(world.SentinelsIntact());
}

TEST(RemoveBlack8Test, WritesNothingWithoutTheTable) {
  sim::WorldBuffer world({3, 1, sizeof(Pixel8), 4, false, 0});
  // With a table this pixel would become alpha 254, so an unchanged 255 shows that the pass did
  // not run.
  world.Set<Pixel8>(0, 0, {255, 255, 0, 0});
  RemoveBlack(ViewOf(world), nullptr, kTagArgb);
  EXPECT_TRUE(SamePixel(world.Get<Pixel8>(0, 0), Pixel8{255, 255, 0, 0}));
}

}  // namespace
}  // namespace fendri
