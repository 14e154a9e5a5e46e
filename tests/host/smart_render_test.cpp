/*
 * Renders frames through the simulated host and compares the output byte for byte with the scalar
 * reference pass, then checks what the effect asks of the host and how it fails. FillRandom makes
 * repeatable input and Expected converts a packed copy of it, so the worlds under test are never
 * touched by the reference. SmartRenderTest loads the effect before each test, since 8-bit frames
 * need the table built at setup. Knobs and in_data belong to host_ and last from frame to frame,
 * so a loop that changes them must set them anew for each case.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "host/world_view.h"
#include "tests/host/host_fixture.h"
#include "tests/support/division_table_vector.h"

namespace fendri::testing {
namespace {

// Random pixels, biased towards the values that matter at each depth.
void FillRandom(sim::SimWorld& w, unsigned seed) {
  std::mt19937 rng(seed);
  for (std::int32_t y = 0; y < w.buffer().height(); ++y)
    for (std::int32_t x = 0; x < w.buffer().width(); ++x) {
      unsigned char* p = w.buffer().PixelAt(x, y);
      if (w.bitdepth() == 16) {
        std::uint16_t ch[4];
        // The remainder runs from 0 to 32768 inclusive, both ends of the 16-bit channel range.
        for (auto& c : ch) c = static_cast<std::uint16_t>(rng() % 32769);
        std::memcpy(p, ch, sizeof ch);
      } else if (w.bitdepth() == 8) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(rng());
      } else {
        float ch[4];
        // Reaches below 0 and above 1, so float values outside the nominal range are covered.
        for (auto& c : ch) c = std::uniform_real_distribution<float>(-0.25f, 1.5f)(rng);
        // About one pixel in seven gets a zero in one of channels 1 to 3; channel 0 is left as
        // drawn.
        if (rng() % 7 == 0) ch[1 + rng() % 3] = 0.0f;
        std::memcpy(p, ch, sizeof ch);
      }
    }
}

// What the frame must look like: the input, converted by the reference pass
// in the format the effect's own rule picks for the depth.
std::vector<unsigned char> Expected(sim::SimWorld& input, int bitdepth) {
  const PixelFormatTag tag = TagForBitDepth(static_cast<A_short>(bitdepth));
  const std::vector<std::uint8_t> table = test_support::DivisionTableVector();
  // No row padding and rows running downwards, so the packed pixel bytes go in with a single
  // memcpy.
  sim::WorldBuffer copy({input.buffer().width(), input.buffer().height(),
                         input.buffer().bytes_per_pixel(), 0, false, 0});
  const auto bytes = input.buffer().PixelBytes();
  std::memcpy(copy.data(), bytes.data(), bytes.size());
  // The scalar level is the yardstick: the effect must match it exactly, whichever level it runs
  // at itself.
  RemoveBlackAt(SimdLevel::kScalar,
                WorldView{copy.data(), copy.rowbytes(), copy.width(), copy.height()}, table.data(),
                tag);
  return copy.PixelBytes();
}

class SmartRenderTest : public HostTest {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test renders with an
  // effect that did not load.
  void SetUp() override { ASSERT_EQ(host_.Load(), PF_Err_NONE); }
};

TEST_F(SmartRenderTest, EachDepthRendersTheReferenceResult) {
  struct Case {
    int bitdepth;
    const char format[5];
    int storage_depth;
    std::int32_t width, height;
    bool upward;
  };
  // Any depth other than 8 and 16 is rendered as float.
  const Case cases[] = {{8, "argb", 8, 33, 7, false},  {16, "ae16", 16, 17, 5, true},
                        {32, "ae32", 32, 9, 6, false}, {0, "ae32", 32, 3, 2, false},
                        {1, "ae32", 32, 3, 2, true},   {24, "ae32", 32, 4, 1, false},
                        {-8, "ae32", 32, 2, 2, false}, {0x7FFF, "ae32", 32, 1, 1, false}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("bitdepth " + std::to_string(c.bitdepth));
    EXPECT_EQ(TagForBitDepth(static_cast<A_short>(c.bitdepth)), FourCC(c.format));
    // Input and output differ in padding and in row direction, so using one world's stride for the
    // other shows up. In the first case a row holds 33 * 4 = 132 bytes, which makes the strides
    // 140 for the input and -156 for the output.
    sim::SimWorld in(c.width, c.height, c.storage_depth, 8, c.upward, 2);
    sim::SimWorld out(c.width, c.height, c.storage_depth, 24, !c.upward, 0);
    // A new seed for each case, so a result left over from an earlier one cannot match.
    FillRandom(in, seed++);
    const auto in_before = in.buffer().PixelBytes();
    const sim::FrameResult r = host_.RenderFrame(in, out, c.bitdepth);
    ASSERT_EQ(r.pre_render_err, PF_Err_NONE);
    ASSERT_EQ(r.render_err, PF_Err_NONE);
    // Float frames get no tolerance either.
    EXPECT_EQ(out.buffer().PixelBytes(), Expected(in, c.bitdepth));
    EXPECT_EQ(in.buffer().PixelBytes(), in_before);
    EXPECT_TRUE(out.buffer().SentinelsIntact());
    EXPECT_TRUE(in.buffer().SentinelsIntact());
    // The pixels must come over in one host copy between the two whole worlds.
    EXPECT_EQ(r.log.copy_calls, 1);
    EXPECT_TRUE(r.log.copy_whole_worlds);
    EXPECT_TRUE(r.log.copy_right_worlds);
    EXPECT_EQ(r.log.checkout_layer_pixels_id, 0);
    EXPECT_EQ(r.log.checkin_layer_pixels_calls, 0);
    EXPECT_TRUE(r.log.errors.empty()) << r.log.errors.front();
  }
}

// The depth is a 16-bit field: whatever the host left in the padding after it
// is not part of it.
TEST_F(SmartRenderTest, BitDepthIsReadAsSixteenBits) {
  for (unsigned char padding : {0x00, 0x01, 0xFF}) {
    // The plus promotes the byte to int, so the trace shows a number and not a character.
    SCOPED_TRACE(+padding);
    // A depth of 8 followed by two bytes of 0x01 would read as 0x01010008 in 32 bits, and the
    // frame would be taken for float.
    host_.knobs().bitdepth_padding = padding;
    sim::SimWorld in(4, 2, 8), out(4, 2, 8);
    FillRandom(in, 9);
    ASSERT_EQ(host_.RenderFrame(in, out, 8).render_err, PF_Err_NONE);
    EXPECT_EQ(out.buffer().PixelBytes(), Expected(in, 8));
  }
}

TEST_F(SmartRenderTest, PreRenderForwardsTheRequestWithColourUnderZeroAlphaKept) {
  sim::SimWorld in(64, 48, 8), out(64, 48, 8);
  PF_RenderRequest req{};
  // Lies inside the 64 by 48 layer, so clipping leaves it unchanged and the same numbers are
  // expected in result_rect.
  req.rect = PF_LRect{3, 4, 40, 30};
  req.field = 2;
  req.channel_mask = 0x0E;
  // The one field the effect must change; it has to arrive at the host as 1.
  req.preserve_rgb_of_zero_alpha = 0;
  std::memcpy(req.unused, "\x11\x22\x33", 3);
  // Gives four different words, 0x01020304, 0x02040608 and so on, so a dropped or swapped one is
  // noticed.
  for (int i = 0; i < 4; ++i) req.reserved[i] = 0x01020304 * (i + 1);
  host_.in_data().current_time = 1234;
  host_.in_data().time_step = 25;
  host_.in_data().time_scale = 600;
  // Fills the output before the call, so bytes the effect does not write can be told from those it
  // does.
  host_.knobs().pre_render_output_fill = 0x3C;

  const sim::FrameResult r = host_.RenderFrame(in, out, 8, req);
  ASSERT_EQ(r.pre_render_err, PF_Err_NONE);
  const sim::CallLog& log = r.log;
  ASSERT_EQ(log.checkout_layer_calls, 1);
  PF_RenderRequest expected = req;
  expected.preserve_rgb_of_zero_alpha = 1;
  // Compared as bytes so that the unused and reserved fields count as well.
  EXPECT_EQ(BytesOf(log.checkout_layer_request), BytesOf(expected));
  EXPECT_EQ(log.checkout_layer_index, 0);
  EXPECT_EQ(log.checkout_layer_id, 0);
  EXPECT_EQ(log.checkout_layer_time, 1234);
  EXPECT_EQ(log.checkout_layer_time_step, 25);
  EXPECT_EQ(log.checkout_layer_time_scale, 600u);
  // The host's checkout clips to the layer; its rectangles become ours.
  EXPECT_EQ(BytesOf(r.pre_render_output.result_rect), BytesOf(PF_LRect{3, 4, 40, 30}));
  EXPECT_EQ(BytesOf(r.pre_render_output.max_result_rect), BytesOf(PF_LRect{0, 0, 64, 48}));
  // Nothing else in the output is set.
  const auto after = BytesOf(r.pre_render_output);
  // Starting at solid skips the two rectangles checked above, the only fields that may differ from
  // the fill.
  for (std::size_t i = offsetof(PF_PreRenderOutput, solid); i < after.size(); ++i)
    EXPECT_EQ(after[i], 0x3C) << "byte " << i;
}

TEST_F(SmartRenderTest, FailedCheckoutInPreRenderIsReturnedAndWritesNothing) {
  host_.knobs().checkout_layer_error = PF_Err_OUT_OF_MEMORY;
  host_.knobs().pre_render_output_fill = 0x3C;
  sim::SimWorld in(4, 4, 8), out(4, 4, 8);
  const sim::FrameResult r = host_.RenderFrame(in, out, 8);
  EXPECT_EQ(r.pre_render_err, PF_Err_OUT_OF_MEMORY);
  EXPECT_FALSE(r.rendered);
  // Here the rectangles must keep the fill too, unlike after a successful checkout.
  for (unsigned char b : BytesOf(r.pre_render_output)) ASSERT_EQ(b, 0x3C);
}

// One fault in the host, with the error the render must return and how many calls of each kind it
// may have made by then. The setters capture nothing, so they convert to plain function pointers.
struct RenderFailure {
  const char* name;
  void (*set)(sim::Knobs&);
  int bitdepth;
  PF_Err expected;
  int pixels_calls, output_calls, copy_calls;
};

// The counts pin the order input checkout, output checkout, copy: a bad input stops at 1, 0, 0, a
// bad output at 1, 1, 0 and a failed copy at 1, 1, 1. Error codes from the host come back
// unchanged, while a missing world or address, where the host reports no error, gives 516.
const RenderFailure kRenderFailures[] = {
    {"input checkout fails", [](sim::Knobs& k) { k.checkout_layer_pixels_error = 4; }, 8, 4, 1, 0, 0},
    {"output checkout fails", [](sim::Knobs& k) { k.checkout_output_error = 515; }, 16, 515, 1, 1, 0},
    {"copy fails", [](sim::Knobs& k) { k.copy_error = 4; }, 32, 4, 1, 1, 1},
    {"no input world", [](sim::Knobs& k) { k.input_world_missing = true; }, 8, 516, 1, 0, 0},
    {"no output world", [](sim::Knobs& k) { k.output_world_missing = true; }, 16, 516, 1, 1, 0},
    {"input without pixels", [](sim::Knobs& k) { k.input_world_null_data = true; }, 32, 516, 1, 0, 0},
    {"output without pixels", [](sim::Knobs& k) { k.output_world_null_data = true; }, 8, 516, 1, 1, 0},
};

TEST_F(SmartRenderTest, RenderFailuresAreReturnedWithTheOutputUntouched) {
  for (const RenderFailure& f : kRenderFailures) {
    SCOPED_TRACE(f.name);
    // Clears the previous case's fault, which would otherwise add to this one.
    host_.knobs() = sim::Knobs{};
    f.set(host_.knobs());
    const int storage = f.bitdepth;
    sim::SimWorld in(6, 3, storage), out(6, 3, storage);
    FillRandom(in, 3);
    // A different seed from the input's, so a copy that did go through would change the output.
    FillRandom(out, 4);
    const auto out_before = out.buffer().PixelBytes();
    const sim::FrameResult r = host_.RenderFrame(in, out, f.bitdepth);
    ASSERT_EQ(r.pre_render_err, PF_Err_NONE);
    EXPECT_EQ(r.render_err, f.expected);
    EXPECT_EQ(r.log.checkout_layer_pixels_calls, f.pixels_calls);
    EXPECT_EQ(r.log.checkout_output_calls, f.output_calls);
    EXPECT_EQ(r.log.copy_calls, f.copy_calls);
    EXPECT_EQ(out.buffer().PixelBytes(), out_before);
    EXPECT_TRUE(out.buffer().SentinelsIntact());
  }
}

// A host that hands out 8-bit worlds for a float render describes rows too
// short for their pixels; the effect refuses rather than run past them.
TEST_F(SmartRenderTest, WorldsWithRowsShorterThanTheirPixelsAreRefused) {
  // Each row has 6 * 4 + 4 = 28 bytes, but six pixels need 48 bytes at 16 bits and 96 as float.
  for (int claimed : {16, 32}) {
    SCOPED_TRACE(claimed);
    sim::SimWorld in(6, 3, 8, 4), out(6, 3, 8, 4);
    FillRandom(out, 5);
    const auto before = out.buffer().PixelBytes();
    const sim::FrameResult r = host_.RenderFrame(in, out, claimed);
    EXPECT_EQ(r.render_err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(r.log.copy_calls, 0);
    EXPECT_EQ(out.buffer().PixelBytes(), before);
    EXPECT_TRUE(out.buffer().SentinelsIntact());
  }
}

TEST_F(SmartRenderTest, EmptyWorldsRenderAsNothing) {
  sim::SimWorld in(0, 0, 8), out(0, 0, 8);
  // The same knob on a 6 by 3 world is an error in kRenderFailures; only the empty size makes a
  // null address acceptable.
  host_.knobs().output_world_null_data = true;  // no pixels and no address is fine
  const sim::FrameResult r = host_.RenderFrame(in, out, 8);
  EXPECT_EQ(r.render_err, PF_Err_NONE);
}

TEST_F(SmartRenderTest, EightBitsNeedTheTableOtherDepthsDoNot) {
  const PF_Handle table = host_.in_data().global_data;
  host_.in_data().global_data = nullptr;
  for (int depth : {8, 16, 32}) {
    SCOPED_TRACE(depth);
    sim::SimWorld in(5, 2, depth), out(5, 2, depth);
    FillRandom(in, 11);
    const auto out_before = out.buffer().PixelBytes();
    const sim::FrameResult r = host_.RenderFrame(in, out, depth);
    if (depth == 8) {
      EXPECT_EQ(r.render_err, PF_Err_INTERNAL_STRUCT_DAMAGED);
      // The missing table must be noticed before the input is checked out or anything is copied.
      EXPECT_EQ(r.log.checkout_layer_pixels_calls + r.log.copy_calls, 0);
      EXPECT_EQ(out.buffer().PixelBytes(), out_before);
    } else {
      EXPECT_EQ(r.render_err, PF_Err_NONE);
      EXPECT_EQ(out.buffer().PixelBytes(), Expected(in, depth));
    }
  }
  // A handle whose master pointer is null holds no table either.
  void* no_block = nullptr;
  host_.in_data().global_data = &no_block;
  sim::SimWorld in(2, 2, 8), out(2, 2, 8);
  EXPECT_EQ(host_.RenderFrame(in, out, 8).render_err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  // Must be restored before TearDown, which would otherwise unload with the address of a local
  // variable.
  host_.in_data().global_data = table;
}

TEST_F(SmartRenderTest, MissingExtraOrCallbacksAreRefused) {
  PF_PreRenderExtra pre{};
  PF_SmartRenderExtra sr{};
  EXPECT_EQ(host_.Send(PF_Cmd_SMART_PRE_RENDER, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.Send(PF_Cmd_SMART_PRE_RENDER, &pre), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.Send(PF_Cmd_SMART_RENDER, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host_.Send(PF_Cmd_SMART_RENDER, &sr), PF_Err_BAD_CALLBACK_PARAM);
  PF_SmartRenderInput input{};
  PF_SmartRenderCallbacks cb{};
  // Both pointers are set now, but the callbacks inside cb are still null.
  sr = {&input, &cb};
  EXPECT_EQ(host_.Send(PF_Cmd_SMART_RENDER, &sr), PF_Err_BAD_CALLBACK_PARAM);
  // TearDown resets the knobs before it unloads, so setdown has its callbacks again.
  host_.knobs().null_utils = true;
  sim::SimWorld in(2, 2, 16), out(2, 2, 16);
  EXPECT_EQ(host_.RenderFrame(in, out, 16).render_err, PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
}  // namespace fendri::testing
