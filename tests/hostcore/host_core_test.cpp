// The lean host core that the fendri tool renders through, on its own: no
// books, no knobs. The simulated host's tests cover the protocol; these check
// what the core alone must get right (a leak of a handle block shows under the
// sanitizer build's leak checker).
#include "hostcore/host_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "host/entry_point.h"

namespace fendri::testing {
namespace {

struct DepthCase {
  int bitdepth;
  PixelFormatTag tag;
};

class HostCoreTest : public ::testing::TestWithParam<DepthCase> {};

void FillRandom(hostcore::HostWorld& w, unsigned seed) {
  std::mt19937 rng(seed);
  auto& b = w.buffer();
  const std::size_t bytes = static_cast<std::size_t>(b.width()) * b.bytes_per_pixel();
  for (std::int32_t y = 0; y < b.height(); ++y) {
    unsigned char* row = b.PixelAt(0, y);
    if (w.bitdepth() == 32) {
      // Floats from 0 to 1.5, so that none is a NaN by chance.
      auto* f = reinterpret_cast<float*>(row);
      for (std::size_t i = 0; i < bytes / sizeof(float); ++i) f[i] = static_cast<float>(rng() % 1537) / 1024.0f;
    } else if (w.bitdepth() == 16) {
      auto* h = reinterpret_cast<std::uint16_t*>(row);
      for (std::size_t i = 0; i < bytes / 2; ++i) h[i] = static_cast<std::uint16_t>(rng() % 32769);
    } else {
      for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<unsigned char>(rng());
    }
  }
}

std::vector<unsigned char> Pixels(const hostcore::HostWorld& w) { return w.buffer().PixelBytes(); }

// Into another world and in place, the plug-in through the core gives the
// scalar pass's pixels, and the effect's global data goes back at unload.
TEST_P(HostCoreTest, RendersThePassPixels) {
  const DepthCase c = GetParam();
  hostcore::HostCore host(&EntryPointFunc);
  ASSERT_EQ(host.Load(), PF_Err_NONE);
  hostcore::HostWorld input(37, 11, c.bitdepth);
  hostcore::HostWorld output(37, 11, c.bitdepth);
  hostcore::HostWorld expected(37, 11, c.bitdepth);
  FillRandom(input, 7);
  FillRandom(expected, 7);
  std::vector<std::uint8_t> table(kDivisionTableSize);
  BuildDivisionTable(table.data());
  const PF_EffectWorld& e = expected.world();
  RemoveBlackAt(SimdLevel::kScalar, WorldView{e.data, e.rowbytes, e.width, e.height}, table.data(), c.tag);

  hostcore::RenderResult r =
      host.RenderFrame(input, output, c.bitdepth, hostcore::HostCore::WholeFrameRequest(output));
  EXPECT_EQ(r.pre_render_err, PF_Err_NONE);
  EXPECT_EQ(r.render_err, PF_Err_NONE);
  EXPECT_TRUE(r.rendered);
  EXPECT_EQ(Pixels(output), Pixels(expected));

  r = host.RenderFrame(input, input, c.bitdepth, hostcore::HostCore::WholeFrameRequest(input));
  EXPECT_EQ(r.render_err, PF_Err_NONE);
  EXPECT_EQ(Pixels(input), Pixels(expected));
  EXPECT_EQ(host.Unload(), PF_Err_NONE);
}

// The world the host makes: rows end to end unless padding is asked for, the
// first on a 64-byte boundary, and the effect's record describing the same
// pixels.
TEST(HostWorld, LaysOutRowsAsAsked) {
  struct Case {
    int bitdepth;
    std::int32_t width, height, padding, rowbytes;
  };
  for (const Case c : {Case{8, 5, 3, 0, 20}, Case{16, 5, 3, 0, 40}, Case{32, 5, 3, 0, 80}, Case{8, 5, 3, 76, 96},
                       Case{32, 1, 1, 0, 16}, Case{8, 0, 0, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.bitdepth << "-bit " << c.width << "x" << c.height << " + " << c.padding);
    hostcore::HostWorld w(c.width, c.height, c.bitdepth, c.padding);
    const PF_EffectWorld& e = w.world();
    EXPECT_EQ(e.rowbytes, c.rowbytes);
    EXPECT_EQ(w.buffer().rowbytes(), c.rowbytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e.data) % 64, 0u);
    EXPECT_EQ(e.data, w.buffer().data());
    EXPECT_EQ(e.width, c.width);
    EXPECT_EQ(e.height, c.height);
    EXPECT_EQ(e.extent_hint.right, c.width);
    EXPECT_EQ(e.extent_hint.bottom, c.height);
    EXPECT_EQ(w.buffer().PixelBytes().size(), static_cast<std::size_t>(c.width * c.height) * w.buffer().bytes_per_pixel());
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, HostCoreTest,
                         ::testing::Values(DepthCase{8, kTagArgb}, DepthCase{16, kTagAe16},
                                           DepthCase{32, kTagAe32}),
                         [](const auto& info) { return "depth" + std::to_string(info.param.bitdepth); });

// The frame callbacks hand out the frame's own worlds and copy only between
// them; a suite the core does not have is refused.
class CoreProbe : public hostcore::HostCore {
 public:
  using HostCore::HostCore;
  PF_Err copy_foreign = -1, copy_handed = -1, missing_suite = -1;

 protected:
  PF_Err Dispatch(PF_Cmd, PF_InData* in, void*) override {
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    CheckoutLayerPixels(in->effect_ref, 0, &input);
    CheckoutOutput(in->effect_ref, &output);
    PF_EffectWorld stranger = *output;
    copy_foreign = in->utils->copy(in->effect_ref, input, &stranger, nullptr, nullptr);
    copy_handed = in->utils->copy(in->effect_ref, input, output, nullptr, nullptr);
    const void* suite = nullptr;
    missing_suite = in->pica_basicP->AcquireSuite("no such suite", 1, &suite);
    return PF_Err_NONE;
  }
};

TEST(HostCoreCallbacks, CopyOnlyBetweenTheFramesWorlds) {
  CoreProbe host(&EntryPointFunc);
  hostcore::HostWorld input(4, 3, 8);
  hostcore::HostWorld output(4, 3, 8);
  input.buffer().Set(3, 2, PF_Pixel8{9, 8, 7, 6});
  EXPECT_EQ(host.SendFrameCommand(PF_Cmd_SMART_RENDER, nullptr, &input, &output, nullptr), PF_Err_NONE);
  EXPECT_EQ(host.copy_foreign, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.copy_handed, PF_Err_NONE);
  EXPECT_EQ(std::memcmp(output.buffer().PixelAt(3, 2), input.buffer().PixelAt(3, 2), 4), 0);
  EXPECT_NE(host.missing_suite, 0);
}

}  // namespace
}  // namespace fendri::testing
