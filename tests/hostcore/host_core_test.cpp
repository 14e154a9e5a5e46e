// The lean host core that the fendri tool renders through, on its own: no
// books, no knobs. The simulated host's tests cover the protocol; these check
// what the core alone must get right (a leak of a handle block shows under the
// sanitizer build's leak checker).
#include "hostsim/host_core.h"

#include <gtest/gtest.h>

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

void FillRandom(sim::SimWorld& w, unsigned seed) {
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

std::vector<unsigned char> Pixels(sim::SimWorld& w) {
  auto& b = w.buffer();
  const std::size_t bytes = static_cast<std::size_t>(b.width()) * b.bytes_per_pixel();
  std::vector<unsigned char> out;
  for (std::int32_t y = 0; y < b.height(); ++y) out.insert(out.end(), b.PixelAt(0, y), b.PixelAt(0, y) + bytes);
  return out;
}

// Into another world and in place, the plug-in through the core gives the
// scalar pass's pixels, and the effect's global data goes back at unload.
TEST_P(HostCoreTest, RendersThePassPixels) {
  const DepthCase c = GetParam();
  sim::HostCore host(&EntryPointFunc);
  ASSERT_EQ(host.Load(), PF_Err_NONE);
  sim::SimWorld input(37, 11, c.bitdepth, 0, false, 0, sim::WorldFill::kNone);
  sim::SimWorld output(37, 11, c.bitdepth, 0, false, 0, sim::WorldFill::kNone);
  sim::SimWorld expected(37, 11, c.bitdepth, 0, false, 0, sim::WorldFill::kNone);
  FillRandom(input, 7);
  FillRandom(expected, 7);
  std::vector<std::uint8_t> table(kDivisionTableSize);
  BuildDivisionTable(table.data());
  const PF_EffectWorld& e = expected.world();
  RemoveBlackAt(SimdLevel::kScalar, WorldView{e.data, e.rowbytes, e.width, e.height}, table.data(), c.tag);

  sim::CoreFrameResult r =
      host.RenderFrame(input, output, c.bitdepth, sim::HostCore::WholeFrameRequest(output));
  EXPECT_EQ(r.pre_render_err, PF_Err_NONE);
  EXPECT_EQ(r.render_err, PF_Err_NONE);
  EXPECT_TRUE(r.rendered);
  EXPECT_EQ(Pixels(output), Pixels(expected));

  r = host.RenderFrame(input, input, c.bitdepth, sim::HostCore::WholeFrameRequest(input));
  EXPECT_EQ(r.render_err, PF_Err_NONE);
  EXPECT_EQ(Pixels(input), Pixels(expected));
  EXPECT_EQ(host.Unload(), PF_Err_NONE);
}

INSTANTIATE_TEST_SUITE_P(Depths, HostCoreTest,
                         ::testing::Values(DepthCase{8, kTagArgb}, DepthCase{16, kTagAe16},
                                           DepthCase{32, kTagAe32}),
                         [](const auto& info) { return "depth" + std::to_string(info.param.bitdepth); });

// The frame callbacks hand out the frame's own worlds and copy only between
// them; a suite the core does not have is refused.
class CoreProbe : public sim::HostCore {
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
  sim::SimWorld input(4, 3, 8, 0, false, 0, sim::WorldFill::kNone);
  sim::SimWorld output(4, 3, 8, 0, false, 0, sim::WorldFill::kNone);
  input.buffer().Set(3, 2, PF_Pixel8{9, 8, 7, 6});
  EXPECT_EQ(host.SendFrameCommand(PF_Cmd_SMART_RENDER, nullptr, &input, &output, nullptr), PF_Err_NONE);
  EXPECT_EQ(host.copy_foreign, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.copy_handed, PF_Err_NONE);
  EXPECT_EQ(std::memcmp(output.buffer().PixelAt(3, 2), input.buffer().PixelAt(3, 2), 4), 0);
  EXPECT_NE(host.missing_suite, 0);
}

}  // namespace
}  // namespace fendri::testing
