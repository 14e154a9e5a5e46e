// The simulated host's detectors, each made to fire by a small stand-in
// effect that does the one thing a host must catch. Every host test relies on
// them staying quiet only when nothing is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostsim/sim_host.h"

namespace fendri::testing {
namespace {

bool Has(const std::vector<std::string>& errors, const std::string& what) {
  return std::find(errors.begin(), errors.end(), what) != errors.end();
}

// --- stray writes into a world ---------------------------------------------

// What the stand-in effect does to the output world in SMART_RENDER.
void (*g_write)(PF_EffectWorld& world, std::size_t bytes_per_pixel) = nullptr;

PF_Err WritesIntoOutput(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                        void* extra) {
  if (cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
  auto* sr = static_cast<PF_SmartRenderExtra*>(extra);
  PF_EffectWorld* out = nullptr;
  if (const PF_Err err = sr->cb->checkout_output(in->effect_ref, &out)) return err;
  g_write(*out, hostcore::BytesPerPixelForDepth(sr->input->bitdepth));
  return PF_Err_NONE;
}

unsigned char* Byte(PF_EffectWorld& w, std::int32_t row, std::size_t offset) {
  return static_cast<unsigned char*>(w.data) + static_cast<std::ptrdiff_t>(row) * w.rowbytes +
         static_cast<std::ptrdiff_t>(offset);
}

// The tests' world is a host world over its padded buffer: what the core
// hands the effect and what the test reads are the same pixels.
TEST(SimHostTest, ATestWorldIsAHostWorldOverItsBuffer) {
  for (const bool upward : {false, true}) {
    sim::SimWorld w(5, 3, 16, 24, upward, 8);
    const hostcore::HostWorld& host_world = w;
    EXPECT_EQ(host_world.world().data, w.buffer().data());
    EXPECT_EQ(host_world.world().rowbytes, w.buffer().rowbytes());
    EXPECT_EQ(host_world.buffer().PixelAt(4, 2), w.buffer().PixelAt(4, 2));
    EXPECT_EQ(w.buffer().rowbytes(), upward ? -64 : 64);
    EXPECT_TRUE(w.buffer().SentinelsIntact());
  }
}

TEST(SimHostTest, StrayWritesIntoAWorldAreFound) {
  struct Case {
    const char* name;
    void (*write)(PF_EffectWorld&, std::size_t);
    bool intact;
  };
  const Case cases[] = {
      {"every pixel byte (nothing stray)",
       [](PF_EffectWorld& w, std::size_t bpp) {
         for (std::int32_t y = 0; y < w.height; ++y)
           for (std::size_t i = 0; i < static_cast<std::size_t>(w.width) * bpp; ++i)
             *Byte(w, y, i) ^= 0xFF;
       },
       true},
      {"first byte of a row's padding",
       [](PF_EffectWorld& w, std::size_t bpp) { *Byte(w, 1, w.width * bpp) ^= 1; }, false},
      {"last byte of a row's padding",
       [](PF_EffectWorld& w, std::size_t) {
         *Byte(w, 0, static_cast<std::size_t>(std::abs(w.rowbytes)) - 1) ^= 1;
       },
       false},
      // In the direction rows are walked, whichever way that runs in memory.
      {"just past the last row",
       [](PF_EffectWorld& w, std::size_t) {
         *(Byte(w, w.height - 1, 0) + (w.rowbytes > 0 ? w.rowbytes : -1)) ^= 1;
       },
       false},
      {"just before the first row",
       [](PF_EffectWorld& w, std::size_t) {
         *(Byte(w, 0, 0) + (w.rowbytes > 0 ? -1 : -w.rowbytes)) ^= 1;
       },
       false},
  };
  g_write = nullptr;
  for (const Case& c : cases)
    for (int depth : {8, 16, 32})
      for (bool upward : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth) +
                     (upward ? ", upward" : ""));
        g_write = c.write;
        sim::SimHost host(&WritesIntoOutput);
        sim::SimWorld in(5, 3, depth), out(5, 3, depth, 12, upward);
        ASSERT_TRUE(out.buffer().SentinelsIntact());
        ASSERT_EQ(host.RenderFrame(in, out, depth).render_err, PF_Err_NONE);
        EXPECT_EQ(out.buffer().SentinelsIntact(), c.intact);
        EXPECT_TRUE(in.buffer().SentinelsIntact());
      }
}

// --- handles, suites and effect_refs ----------------------------------------

PF_ProgPtr g_saved_ref = nullptr;

PF_Err DisposesTwice(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  if (cmd == PF_Cmd_GLOBAL_SETUP) {
    PF_Handle h = in->utils->host_new_handle(16);
    in->utils->host_dispose_handle(h);
    in->utils->host_dispose_handle(h);
  }
  return PF_Err_NONE;
}

PF_Err NeverDisposes(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*,
                     void*) {
  if (cmd == PF_Cmd_GLOBAL_SETUP) out->global_data = in->utils->host_new_handle(16);
  return PF_Err_NONE;  // GLOBAL_SETDOWN forgets it
}

PF_Err WritesPastItsHandle(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                           void*) {
  if (cmd == PF_Cmd_GLOBAL_SETUP) {
    PF_Handle h = in->utils->host_new_handle(16);
    static_cast<unsigned char*>(in->utils->host_lock_handle(h))[16] ^= 1;
    in->utils->host_dispose_handle(h);
  }
  return PF_Err_NONE;
}

PF_Err DisposesAForeignHandle(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[],
                              PF_LayerDef*, void*) {
  static void* block = nullptr;
  if (cmd == PF_Cmd_GLOBAL_SETUP) in->utils->host_dispose_handle(&block);
  return PF_Err_NONE;
}

PF_Err ReleasesWhatItNeverAcquired(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[],
                                   PF_LayerDef*, void*) {
  if (cmd == PF_Cmd_ABOUT) in->pica_basicP->ReleaseSuite(kPFANSISuite, kPFANSISuiteVersion1);
  return PF_Err_NONE;
}

PF_Err ReleasesTwice(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) {
  if (cmd == PF_Cmd_ABOUT) {
    const void* suite = nullptr;
    in->pica_basicP->AcquireSuite(kPFANSISuite, kPFANSISuiteVersion1, &suite);
    in->pica_basicP->ReleaseSuite(kPFANSISuite, kPFANSISuiteVersion1);
    in->pica_basicP->ReleaseSuite(kPFANSISuite, kPFANSISuiteVersion1);
  }
  return PF_Err_NONE;
}

// Calls back with a ref that is not this frame's: made up, or kept from the
// pre-render of a frame that has ended.
PF_Err CallsBackWithAMadeUpRef(PF_Cmd cmd, PF_InData*, PF_OutData*, PF_ParamDef*[],
                               PF_LayerDef*, void* extra) {
  if (cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
  int not_a_frame = 0;
  PF_EffectWorld* out = nullptr;
  return static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_output(
      reinterpret_cast<PF_ProgPtr>(&not_a_frame), &out);
}

PF_Err CallsBackWithAnEndedFramesRef(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[],
                                     PF_LayerDef*, void* extra) {
  if (cmd == PF_Cmd_PARAMS_SETUP) g_saved_ref = in->effect_ref;
  if (cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
  PF_EffectWorld* out = nullptr;
  return static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_output(g_saved_ref, &out);
}

TEST(SimHostTest, MisusedHandlesAndSuitesAreReported) {
  struct Case {
    const char* name;
    PF_EntryPointFunc effect;
    const char* handle_error;  // null: none expected
    int live_after_unload;
    const char* suite_error;
  };
  const Case cases[] = {
      {"disposed twice", &DisposesTwice, "handle disposed twice", 0, nullptr},
      {"never disposed", &NeverDisposes, nullptr, 1, nullptr},
      {"written past its block", &WritesPastItsHandle, "handle guard bytes damaged", 0, nullptr},
      {"foreign handle disposed", &DisposesAForeignHandle, "dispose of a foreign handle", 0,
       nullptr},
      {"released, never acquired", &ReleasesWhatItNeverAcquired, nullptr, 0,
       "release of a suite not held"},
      {"released twice", &ReleasesTwice, nullptr, 0, "release of a suite not held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimHost host(c.effect);
    ASSERT_EQ(host.Load(), PF_Err_NONE);
    ASSERT_EQ(host.About(), PF_Err_NONE);
    ASSERT_EQ(host.Unload(), PF_Err_NONE);
    if (c.handle_error != nullptr)
      EXPECT_TRUE(Has(host.handles().errors, c.handle_error)) << host.handles().errors.size();
    else
      EXPECT_TRUE(host.handles().errors.empty()) << host.handles().errors.front();
    EXPECT_EQ(host.handles().live, c.live_after_unload);
    if (c.suite_error != nullptr)
      EXPECT_TRUE(Has(host.suites().errors, c.suite_error)) << host.suites().errors.size();
    else
      EXPECT_TRUE(host.suites().errors.empty()) << host.suites().errors.front();
    EXPECT_TRUE(host.callback_errors().empty());
  }
}

// Renders a frame in a second host while its own SMART_RENDER is running, and
// calls back into the second host's frame with its own ref.
PF_Err CallsBackIntoAnotherHostsFrame(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[],
                                      PF_LayerDef*, void* extra) {
  static int depth = 0;
  if (cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
  if (depth > 0) {  // inside the second host: use the first host's ref here
    PF_EffectWorld* out = nullptr;
    return static_cast<PF_SmartRenderExtra*>(extra)->cb->checkout_output(g_saved_ref, &out);
  }
  ++depth;
  g_saved_ref = in->effect_ref;
  sim::SimHost other(&CallsBackIntoAnotherHostsFrame);
  sim::SimWorld a(2, 2, 8), b(2, 2, 8);
  const sim::FrameResult r = other.RenderFrame(a, b, 8);
  --depth;
  return other.callback_errors().size() == 1 ? r.render_err : PF_Err_NONE;
}

TEST(SimHostTest, CallbacksRefuseAForeignEffectRef) {
  // A live frame of another host: the second host refuses the first host's
  // ref and records it; the first host, whose callbacks were not misused,
  // records nothing.
  {
    sim::SimHost host(&CallsBackIntoAnotherHostsFrame);
    sim::SimWorld in(2, 2, 8), out(2, 2, 8);
    EXPECT_EQ(host.RenderFrame(in, out, 8).render_err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(host.callback_errors().empty());
  }
  for (PF_EntryPointFunc effect : {&CallsBackWithAMadeUpRef, &CallsBackWithAnEndedFramesRef}) {
    sim::SimHost host(effect);
    ASSERT_EQ(host.Load(), PF_Err_NONE);
    sim::SimWorld in(2, 2, 8), out(2, 2, 8);
    const sim::FrameResult r = host.RenderFrame(in, out, 8);
    EXPECT_EQ(r.render_err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(r.log.checkout_output_calls, 0);  // refused before anything was counted
    EXPECT_EQ(host.callback_errors(),
              std::vector<std::string>{"callback with a foreign effect_ref"});
    EXPECT_TRUE(out.buffer().SentinelsIntact());
  }
}

}  // namespace
// --- the tool's frames: in place, without sentinels ------------------------

// Copies input to output through the host and adds one to every byte of the
// output, as an effect that renders from its input would.
PF_Err CopiesThenAddsOne(PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                         void* extra) {
  if (cmd != PF_Cmd_SMART_RENDER) return PF_Err_NONE;
  auto* sr = static_cast<PF_SmartRenderExtra*>(extra);
  PF_EffectWorld *src = nullptr, *dst = nullptr;
  if (const PF_Err err = sr->cb->checkout_layer_pixels(in->effect_ref, 0, &src)) return err;
  if (const PF_Err err = sr->cb->checkout_output(in->effect_ref, &dst)) return err;
  if (const PF_Err err = in->utils->copy(in->effect_ref, src, dst, nullptr, nullptr)) return err;
  for (std::int32_t y = 0; y < dst->height; ++y)
    for (std::int32_t x = 0; x < dst->width * 4; ++x) ++*Byte(*dst, y, static_cast<std::size_t>(x));
  return PF_Err_NONE;
}

TEST(SimHostTest, AWorldRendersInPlaceAsIntoAnother) {
  sim::SimHost host(&CopiesThenAddsOne);
  ASSERT_EQ(host.Load(), PF_Err_NONE);
  sim::SimWorld a(5, 3, 8, 0, false, 0, sim::WorldFill::kNone), b(5, 3, 8), c(5, 3, 8);
  EXPECT_FALSE(a.buffer().SentinelsIntact());  // none were written
  for (std::int32_t y = 0; y < 3; ++y)
    for (std::int32_t x = 0; x < 5; ++x) {
      const PF_Pixel8 p{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 9};
      a.buffer().Set(x, y, p);
      b.buffer().Set(x, y, p);
    }
  const sim::FrameResult separate = host.RenderFrame(b, c, 8);
  const sim::FrameResult in_place = host.RenderFrame(a, a, 8);
  EXPECT_EQ(separate.render_err, PF_Err_NONE);
  EXPECT_EQ(in_place.render_err, PF_Err_NONE);
  EXPECT_EQ(in_place.log.errors, std::vector<std::string>{});
  EXPECT_EQ(in_place.log.copy_calls, 1);
  EXPECT_EQ(a.buffer().PixelBytes(), c.buffer().PixelBytes());
  EXPECT_TRUE(c.buffer().SentinelsIntact());
  EXPECT_EQ(host.Unload(), PF_Err_NONE);
}

}  // namespace fendri::testing
