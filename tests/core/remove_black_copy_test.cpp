// The source-to-destination form of the pass over every layout: the rules at
// each layout's channel order and full scale, sub-rectangles, clipping,
// bottom-up images and in place.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/pass_test_support.h"

namespace fendri {
namespace {

// Builds a float from its exact bit pattern, so that two neighbours such as 0x3727C5AC and
// 0x3727C5AD can be told apart without trusting a decimal literal to round the right way.
float Bits(std::uint32_t b) { return std::bit_cast<float>(b); }
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Cases written as (alpha, red, green, blue) for every layout, whatever its
// channel order in memory.
template <typename T>
struct Case {
  // Both arrays start with alpha. LayoutCase::Make relies on that order, so a row typed in a
  // layout's memory order would silently test other channels.
  T in[4], expected[4];
};

// With m the largest colour, alpha becomes alpha * m / 256, truncated: 200 * 30 / 256 gives 23,
// and opaque white drops to 254 because 255 * 255 / 256 is just above 254. A colour equal to m
// becomes 255, and black gives all zeros instead of dividing by zero.
const Case<std::uint8_t> kCases8[] = {
    {{255, 255, 0, 0}, {254, 255, 0, 0}},       {{255, 1, 0, 0}, {0, 255, 0, 0}},
    {{255, 128, 64, 0}, {127, 255, 128, 0}},    {{255, 0, 0, 0}, {0, 0, 0, 0}},
    {{128, 200, 100, 50}, {100, 255, 128, 64}}, {{255, 255, 255, 255}, {254, 255, 255, 255}},
    {{200, 10, 30, 20}, {23, 85, 255, 170}},    {{9, 3, 3, 1}, {0, 255, 255, 85}},
};

// Colours become c * 32768 / m, truncated: 2 * 32768 / 3 gives 21845. Alpha becomes alpha * m /
// 32768, so 1000 * 3 gives 0.
const Case<std::uint16_t> kCasesArgb16[] = {
    {{32768, 16384, 8192, 0}, {16384, 32768, 16384, 0}},
    {{32768, 0, 0, 0}, {0, 0, 0, 0}},
    {{32768, 32768, 32768, 32768}, {32768, 32768, 32768, 32768}},
    {{1000, 3, 2, 1}, {0, 32768, 21845, 10922}},
    {{65535, 65535, 0, 0}, {32768, 32768, 0, 0}},  // above full scale: alpha clamped
};

// Full scale 65535: opaque white stays 65535; divisions by 65535, not 65536.
const Case<std::uint16_t> kCasesRgba16[] = {
    {{65535, 65535, 65535, 65535}, {65535, 65535, 65535, 65535}},
    {{65535, 32768, 16384, 0}, {32768, 65535, 32767, 0}},
    {{65535, 0, 0, 0}, {0, 0, 0, 0}},
    {{1000, 3, 2, 1}, {0, 65535, 43690, 21845}},
    {{65535, 1, 0, 0}, {1, 65535, 0, 0}},
    {{65535, 65534, 0, 65534}, {65534, 65535, 0, 65535}},
    {{40000, 20000, 50000, 0}, {30518, 26214, 65535, 0}},
    {{65534, 1, 1, 1}, {0, 65535, 65535, 65535}},
};

// Alpha is multiplied by m without a clamp, so m = 2 gives alpha 2. Colours are divided only when
// m lies above the threshold; at it, or below it as with negative colours, they become 0 while
// alpha still takes the product. A NaN red acts as m, which zeroes the colours, but a NaN green
// leaves m alone and comes out as NaN.
const Case<float> kCasesFloat[] = {
    {{1, 0.5f, 0.25f, 0}, {0.5f, 1, 0.5f, 0}},
    {{1, 0.3f, 0.1f, 0}, {0.3f, 1, Bits(0x3EAAAAAA), 0}},
    {{1, 2, 1, 0.5f}, {2, 1, 0.5f, 0.25f}},
    {{0.5f, -1, -2, -3}, {-0.5f, 0, 0, 0}},
    {{1, Bits(0x3727C5AC), 0, 0}, {Bits(0x3727C5AC), 0, 0, 0}},
    {{1, Bits(0x3727C5AD), 0, 0}, {Bits(0x3727C5AD), 1, 0, 0}},
    {{1, kNaN, 0.5f, 0.2f}, {kNaN, 0, 0, 0}},
    {{1, 0.5f, kNaN, 0.2f}, {0.5f, 1, kNaN, 0.2f / 0.5f}},
};

// Binds a layout to its channel type and case table. The table is a template argument taken by
// reference, so it must have static storage, and it keeps its array type, which std::size needs
// later.
template <PixelLayout L, typename T, const auto& kCases>
struct LayoutCase {
  static constexpr PixelLayout kLayout = L;
  using Pixel = LayoutPixel<L>;
  static const auto& Cases() { return kCases; }
  // Assigns by member name, not by position, so one table serves layouts with different channel
  // orders.
  static Pixel Make(const T (&c)[4]) {
    Pixel p;
    p.alpha = c[0];
    p.red = c[1];
    p.green = c[2];
    p.blue = c[3];
    return p;
  }
};

using Argb8 = LayoutCase<PixelLayout::kArgb8, std::uint8_t, kCases8>;
using Argb16 = LayoutCase<PixelLayout::kArgb16, std::uint16_t, kCasesArgb16>;
using ArgbFloat = LayoutCase<PixelLayout::kArgbFloat, float, kCasesFloat>;
using Rgba8 = LayoutCase<PixelLayout::kRgba8, std::uint8_t, kCases8>;
using Rgba16 = LayoutCase<PixelLayout::kRgba16, std::uint16_t, kCasesRgba16>;
using RgbaFloat = LayoutCase<PixelLayout::kRgbaFloat, float, kCasesFloat>;

struct LayoutNames {
  template <typename T>
  static std::string GetName(int) {
    // GoogleTest passes the type's index, which is ignored; the layout's own name labels the tests
    // instead.
    return LayoutName(T::kLayout);
  }
};

// Shared helpers for each layout. What a pixel should hold is worked out again from its
// coordinates through Case, so no test has to keep a copy of the input.
template <typename C>
class RemoveBlackCopyTest : public ::testing::Test {
 protected:
  using P = typename C::Pixel;
  static sim::WorldBuffer Make(std::int32_t w, std::int32_t h, bool upward, std::size_t misalign) {
    return sim::WorldBuffer({w, h, sizeof(P), 12, upward, misalign});
  }
  static const auto& Case(std::int32_t x, std::int32_t y) {
    const auto& cases = C::Cases();
    // Each row starts three cases further on, so a case does not stay in the same vector lane on
    // every row: with eight cases, (5, 2) picks 11 % 8 = 3. Coordinates must not be negative,
    // since the sum is cast to an unsigned type.
    return cases[static_cast<std::size_t>(x + 3 * y) % std::size(cases)];
  }
  // The source holds the cases; the destination a marker pixel everywhere.
  static void Fill(sim::WorldBuffer& src, sim::WorldBuffer& dst) {
    // Each loop uses its own image's size, so the two may differ, and a size of zero or less fills
    // nothing. The images must be separate buffers, or the markers would overwrite the cases.
    for (std::int32_t y = 0; y < src.height(); ++y)
      for (std::int32_t x = 0; x < src.width(); ++x) src.template Set<P>(x, y, C::Make(Case(x, y).in));
    for (std::int32_t y = 0; y < dst.height(); ++y)
      for (std::int32_t x = 0; x < dst.width(); ++x) dst.template Set<P>(x, y, Marker());
  }
  // No expected pixel in the tables equals this pattern, so both a skipped pixel inside the
  // rectangle and a stray write outside it show up. Zeros would not do, because black pixels yield
  // them.
  static P Marker() {
    P p;
    std::memset(&p, 0x3C, sizeof p);
    return p;
  }
};
using Layouts = ::testing::Types<Argb8, Argb16, ArgbFloat, Rgba8, Rgba16, RgbaFloat>;
TYPED_TEST_SUITE(RemoveBlackCopyTest, Layouts, LayoutNames);

// Every case at every position of a sub-rectangle wide enough for every
// vector body and its tail; source and destination run each way in memory.
TYPED_TEST(RemoveBlackCopyTest, WritesTheRectangleAndNothingElse) {
  using P = typename TypeParam::Pixel;
  const std::int32_t w = 45, h = 6;
  // The right and bottom edges are exclusive. The 37 columns split as 32 + 4 + 1, and untouched
  // pixels remain on all four sides: 3 left, 5 right, and one row above and below.
  const PixelRect rect{3, 1, 3 + 37, 5};
  for (SimdLevel level : RunnableLevels()) {
    for (int dirs = 0; dirs < 4; ++dirs) {
      // Bit 0 turns the source and bit 1 the destination, so dirs = 2 means source down,
      // destination up.
      const bool src_up = dirs & 1, dst_up = dirs & 2;
      SCOPED_TRACE(std::string(SimdLevelName(level)) + (src_up ? " src up" : " src down") +
                   (dst_up ? " dst up" : " dst down"));
      auto src = TestFixture::Make(w, h, src_up, 4);
      auto dst = TestFixture::Make(w, h, dst_up, 8);
      TestFixture::Fill(src, dst);
      const auto src_before = src.PixelBytes();
      RemoveBlackCopyAt(level, TypeParam::kLayout, ConstViewOf(src), ImageViewOf(dst), rect,
                        SharedTable());
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
          const bool inside = x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
          // The expected case uses the image coordinates, not an offset into the rectangle: the
          // copy takes each pixel from the same place in the source.
          const P want = inside ? TypeParam::Make(TestFixture::Case(x, y).expected)
                                : TestFixture::Marker();
          const P got = dst.template Get<P>(x, y);
          ASSERT_TRUE(SamePixel(got, want))
              << "got " << got << " expected " << want << " at " << x << "," << y;
        }
      EXPECT_EQ(src.PixelBytes(), src_before) << "the source was written";
      EXPECT_TRUE(dst.SentinelsIntact());
      EXPECT_TRUE(src.SentinelsIntact());
    }
  }
}

// The rectangle is clipped to both images; empty or inverted ones write nothing.
TYPED_TEST(RemoveBlackCopyTest, ClipsTheRectangleToBothImages) {
  using P = typename TypeParam::Pixel;
  struct Clip {
    PixelRect rect;
    std::int32_t src_w, src_h;
    PixelRect written;  // expected, in destination coordinates (12 x 5)
  };
  // Clipping the left or top edge must not shift the source: for (-5, -2) to (4, 2), destination
  // (0, 0) still receives source (0, 0). The rectangle starting at x = 12 begins on the exclusive
  // edge and so covers nothing.
  const Clip clips[] = {
      {{-5, -2, 4, 2}, 12, 5, {0, 0, 4, 2}},
      {{8, 3, 100, 100}, 12, 5, {8, 3, 12, 5}},
      {{0, 0, 12, 5}, 7, 3, {0, 0, 7, 3}},  // smaller source
      {{5, 1, 5, 4}, 12, 5, {0, 0, 0, 0}},  // empty
      {{6, 4, 2, 1}, 12, 5, {0, 0, 0, 0}},  // inverted
      {{12, 0, 20, 5}, 12, 5, {0, 0, 0, 0}},
      {{0, 0, 12, 5}, 0, 5, {0, 0, 0, 0}},
      {{0, 0, 12, 5}, 12, -1, {0, 0, 0, 0}},
  };
  for (const Clip& c : clips) {
    auto src = TestFixture::Make(c.src_w, c.src_h, false, 0);
    auto dst = TestFixture::Make(12, 5, true, 0);
    TestFixture::Fill(src, dst);
    RemoveBlackCopy(TypeParam::kLayout, ConstViewOf(src), ImageViewOf(dst), c.rect,
                    SharedTable());
    for (std::int32_t y = 0; y < 5; ++y)
      for (std::int32_t x = 0; x < 12; ++x) {
        const PixelRect& r = c.written;
        // For an all-zero rectangle this is false everywhere, so the whole destination must still
        // hold markers.
        const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
        const P want =
            inside ? TypeParam::Make(TestFixture::Case(x, y).expected) : TestFixture::Marker();
        EXPECT_TRUE(SamePixel(dst.template Get<P>(x, y), want))
            << "rect " << c.rect.x0 << "," << c.rect.y0 << "-" << c.rect.x1 << "," << c.rect.y1
            << " at " << x << "," << y;
      }
    EXPECT_TRUE(dst.SentinelsIntact());
    EXPECT_TRUE(src.SentinelsIntact());
  }
}

// In place (source and destination the same image) gives the copy's result.
TYPED_TEST(RemoveBlackCopyTest, InPlaceMatchesTheCopy) {
  using P = typename TypeParam::Pixel;
  for (SimdLevel level : RunnableLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    // Filled anew for each level because the pass changes its own result: alpha 255 with red 255
    // becomes 254, and a second run would make it 253.
    auto img = TestFixture::Make(40, 3, true, 4);
    // Fill needs a destination to mark; passing img for both would wipe out the cases.
    auto unused = TestFixture::Make(1, 1, false, 0);
    TestFixture::Fill(img, unused);
    const ImageView view = ImageViewOf(img);
    // Both views cover the same memory, so a kernel must load each pixel before storing over it; a
    // tail that went back over finished pixels would process them twice.
    RemoveBlackCopyAt(level, TypeParam::kLayout, ConstViewOf(img), view, {0, 0, 40, 3},
                      SharedTable());
    for (std::int32_t y = 0; y < 3; ++y)
      for (std::int32_t x = 0; x < 40; ++x)
        ASSERT_TRUE(
            SamePixel(img.template Get<P>(x, y), TypeParam::Make(TestFixture::Case(x, y).expected)))
            << x << "," << y;
    EXPECT_TRUE(img.SentinelsIntact());
  }
}

TYPED_TEST(RemoveBlackCopyTest, WritesNothingWithoutImagesOrAtEightBitsWithoutTable) {
  auto src = TestFixture::Make(9, 2, false, 0);
  auto dst = TestFixture::Make(9, 2, false, 0);
  TestFixture::Fill(src, dst);
  const auto before = dst.PixelBytes();
  const PixelRect all{0, 0, 9, 2};
  ConstImageView no_src = ConstViewOf(src);
  // Only the pointer is cleared. The size stays valid, so an empty clip cannot be what prevents
  // the writing.
  no_src.data = nullptr;
  RemoveBlackCopy(TypeParam::kLayout, no_src, ImageViewOf(dst), all, SharedTable());
  EXPECT_EQ(dst.PixelBytes(), before);
  // Four one-byte channels make 4 bytes, against 8 and 16 for the wider layouts.
  const bool eight_bits = sizeof(typename TypeParam::Pixel) == 4;
  RemoveBlackCopy(TypeParam::kLayout, ConstViewOf(src), ImageViewOf(dst), all, nullptr);
  // Checks both directions: 8-bit layouts must leave the markers alone, while the others must
  // write even without a table. It has to follow the null-source check, which needs an untouched
  // destination.
  EXPECT_EQ(dst.PixelBytes() == before, eight_bits);
  EXPECT_TRUE(dst.SentinelsIntact());
}

// The copy form at the module's layouts gives the module's pass byte for byte,
// and the rgba layouts at 8 bits and float give the same channels.
TEST(RemoveBlackCopyLayoutsTest, AgreeWithTheModulePassAcrossChannelOrders) {
  // The fixed seed gives every run the same pixels, so a failure can be repeated.
  std::mt19937 rng(5);
  const std::int32_t w = 67, h = 3;
  sim::WorldBuffer argb({w, h, 4, 8, false, 0});
  sim::WorldBuffer rgba_in({w, h, 4, 8, true, 0}), rgba_out({w, h, 4, 8, false, 3});
  sim::WorldBuffer argb_out({w, h, 4, 8, false, 1});
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      // Braced initializers are evaluated left to right, so the four draws reach the channels in a
      // fixed order; parentheses would not promise that.
      const Pixel8 p{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                     static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
      argb.Set(x, y, p);
      rgba_in.Set(x, y, PixelRgba8{p.red, p.green, p.blue, p.alpha});
    }
  for (SimdLevel level : RunnableLevels()) {
    SCOPED_TRACE(SimdLevelName(level));
    RemoveBlackCopyAt(level, PixelLayout::kArgb8, ConstViewOf(argb), ImageViewOf(argb_out),
                      {0, 0, w, h}, SharedTable());
    RemoveBlackCopyAt(level, PixelLayout::kRgba8, ConstViewOf(rgba_in), ImageViewOf(rgba_out),
                      {0, 0, w, h}, SharedTable());
    // The module's pass overwrites its input, so each level starts from a fresh copy of argb.
    sim::WorldBuffer module({w, h, 4, 8, true, 2});
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) module.Set(x, y, argb.Get<Pixel8>(x, y));
    RemoveBlackAt(level, ViewOf(module), SharedTable(), kTagArgb);
    // The two buffers differ in row direction and misalignment, so what must agree is the pixels
    // and not their placement in memory.
    EXPECT_EQ(argb_out.PixelBytes(), module.PixelBytes());
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const Pixel8 a = argb_out.Get<Pixel8>(x, y);
        const PixelRgba8 r = rgba_out.Get<PixelRgba8>(x, y);
        // Puts the rgba result back into argb order before comparing, so that only channel values
        // count.
        ASSERT_TRUE(SamePixel(a, Pixel8{r.alpha, r.red, r.green, r.blue})) << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace fendri
