// The OpenFX protocol: the input drives a sequence of actions through the
// plug-in's entry functions and the simulated OpenFX host, with the host's
// failures, the images it hands over and the render windows chosen by the
// input. After every step: nothing crashed, the host saw no misuse, every
// image fetched was released, no byte outside the render window or outside an
// image's pixels changed, and every status is one the action can give.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "ofx/plugin.h"
#include "ofxsim/ofx_sim_host.h"

namespace {

using fendri::ofxsim::ImageOffer;
using fendri::ofxsim::Knobs;
using fendri::ofxsim::SimHost;

// Aborting makes the fuzzer treat the input as a crash and keep it. The step name and the status
// tell which action in the sequence broke the rule.
[[noreturn]] void Fail(const char* what, const char* step, OfxStatus status) {
  std::fprintf(stderr, "invariant broken: %s (%s, status %d)\n", what, step, status);
  std::abort();
}

bool OneOf(OfxStatus s, std::initializer_list<OfxStatus> allowed) {
  for (OfxStatus a : allowed)
    if (s == a) return true;
  return false;
}

// The list must not be empty: Below(0) gives 0, and the first element is read regardless. Once the
// input has run out, the first entry is chosen, so the order of a list decides what an exhausted
// input gets.
const char* Pick(fendri::fuzz::Input& in, std::initializer_list<const char*> from) {
  const auto i = in.Below(static_cast<std::uint32_t>(from.size()));
  return *(from.begin() + i);
}

// Zero is absent, so a picked status always differs from the 0 that the checks below treat as
// success. The 7 passed to Below must follow the length of this array.
constexpr OfxStatus kStatuses[] = {1, 2, 3, 4, 8, 9, 11};
OfxStatus PickStatus(fendri::fuzz::Input& in) { return kStatuses[in.Below(7)]; }

// Knobs for failures before rendering; mostly a healthy host.
void SetupKnobs(fendri::fuzz::Input& in, Knobs& k) {
  // Starting from defaults keeps failures set for an earlier step from leaking into this one.
  k = Knobs{};
  // An even flag byte leaves all bits clear and takes no further input, as does an exhausted
  // input. The bits combine freely: 68 is 64 + 4, a missing property suite together with a failing
  // property-set call.
  const std::uint16_t bits = in.Flag() ? in.Take<std::uint16_t>() : 0;
  k.null_host = bits & 1;
  k.null_fetch_suite = bits & 2;
  if (bits & 4) k.missing_suites.insert("OfxPropertySuite");
  if (bits & 8) k.missing_suites.insert("OfxImageEffectSuite");
  if (bits & 16) k.missing_suites.insert("OfxMultiThreadSuite");
  k.null_suite_member = bits & 32;
  if (bits & 64) k.get_property_set_status = PickStatus(in);
  if (bits & 128) k.clip_define_status = PickStatus(in);
  // The right side of an assignment is evaluated first since C++17, so the status takes its input
  // bytes before the property name does.
  if (bits & 256)
    k.fail_set[Pick(in, {"OfxPropLabel", "OfxImageEffectPropSupportedPixelDepths",
                         "OfxImageEffectPropSupportedComponents",
                         "OfxImageEffectPropPreMultiplication", "OfxPropVersionLabel",
                         "OfxImageClipPropComponents_Source",
                         "OfxImageEffectPluginPropHostFrameThreading"})] = PickStatus(in);
  if (bits & 512) k.fail_get["OfxImageEffectPropContext"] = PickStatus(in);
}

// The caller passes one depth for both images so that they usually agree; about one offer in
// sixteen draws its own instead, which can be a mismatch or an invalid name.
ImageOffer MakeOffer(fendri::fuzz::Input& in, const char* depth) {
  ImageOffer s;
  s.depth = in.Below(16) == 0 ? Pick(in, {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat",
                                         "OfxBitDepthHalf", "OfxBitDepthNone", "junk"})
                             : depth;
  s.components = in.Below(16) == 0 ? Pick(in, {"OfxImageComponentRGB", "OfxImageComponentAlpha",
                                              "OfxImageComponentNone", "OfxImageComponentRGBA"})
                                  : "OfxImageComponentRGBA";
  s.premultiplication = Pick(in, {"OfxImageAlphaUnPremultiplied", "OfxImageAlphaPremultiplied",
                                  "OfxImageOpaque", "other"});
  // Origins run from -12 to 11, widths from 0 to 19 and heights from 0 to 11, so negative
  // coordinates and empty images both occur. Draws of 5 for x1 and 10 for the width give columns
  // -7 up to, but not including, 3.
  const int x1 = static_cast<int>(in.Below(24)) - 12;
  const int y1 = static_cast<int>(in.Below(24)) - 12;
  s.bounds = OfxRectI{x1, y1, x1 + static_cast<int>(in.Below(20)), y1 + static_cast<int>(in.Below(12))};
  s.top_down = in.Flag();
  s.pad_bytes = static_cast<std::int32_t>(in.Below(20));
  const std::uint8_t lies = in.Take<std::uint8_t>();
  // Values 0 to 7 pass this test, and their low three bits choose the lies, singly or together.
  // Zero passes too but tells none, so seven byte values in 256 lie and an exhausted input stays
  // honest.
  if ((lies & 0xF8) == 0) {  // now and then the host tells a lie about the image
    s.null_data = lies & 1;
    // Rows shorter than their pixels, which the plug-in must refuse. (A
    // shorter stride that still holds the pixels is a different, honest image.)
    if (lies & 2) {
      // Padding drawn above could make up for the shrink and leave rows that still hold their
      // pixels, so it is cleared first.
      s.pad_bytes = 0;
      s.rowbytes_shrink = 1 + static_cast<int>(in.Below(40));
    }
    if (lies & 4) s.missing.insert(Pick(in, {"OfxImagePropBounds", "OfxImagePropRowBytes",
                                             "OfxImageEffectPropPixelDepth",
                                             "OfxImageEffectPropComponents",
                                             "OfxImageEffectPropPreMultiplication", "OfxImagePropData"}));
  }
  return s;
}

// Every pixel byte comes off the shared input, so large images use it up and can end the sequence
// early. Bytes past its end become zero.
void FillBytes(fendri::fuzz::Input& in, fendri::sim::WorldBuffer& b) {
  for (std::int32_t y = 0; y < b.height(); ++y)
    for (std::int32_t x = 0; x < b.width(); ++x)
      for (std::size_t i = 0; i < b.bytes_per_pixel(); ++i) b.PixelAt(x, y)[i] = in.Take<std::uint8_t>();
}

// Replaces whatever knobs the previous step left. Processor count (1 to 3) and threads started (0
// to 2) are drawn separately, so they may disagree; abort_after ranges from -4 to 19.
void RenderKnobs(fendri::fuzz::Input& in, Knobs& k) {
  k = Knobs{};
  k.cpus = 1 + in.Below(3);
  k.threads_started = in.Below(3);
  k.abort_after = static_cast<int>(in.Below(24)) - 4;
  const std::uint16_t bits = in.Flag() ? in.Take<std::uint16_t>() : 0;
  // One bit fails a single clip, Source or Output, which also covers a failure on one image while
  // the other is available.
  if (bits & 1) k.clip_get_handle_status[Pick(in, {"Source", "Output"})] = PickStatus(in);
  if (bits & 2) k.get_image_status[Pick(in, {"Source", "Output"})] = PickStatus(in);
  k.get_image_gives_null = bits & 4;
  if (bits & 8) k.num_cpus_status = PickStatus(in);
  if (bits & 16) k.multi_thread_status = PickStatus(in);
  k.spawned_thread = bits & 32;
  k.omit_time = bits & 64;
  k.omit_render_window = bits & 128;
  if (bits & 256)
    k.fail_get[Pick(in, {"OfxImagePropData", "OfxImagePropBounds", "OfxImagePropRowBytes",
                         "OfxImageEffectPropPixelDepth", "OfxImageEffectPropComponents",
                         "OfxImageEffectPropPreMultiplication"})] = PickStatus(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fendri::fuzz::Input in(data, size);
  SimHost host(&OfxGetNumberOfPlugins, &OfxGetPlugin);
  bool loaded = false;
  // A step skipped with continue still counts towards the twelve, and it bypasses the checks at
  // the end of the loop.
  for (int step = 0; step < 12 && in.remaining() > 0; ++step) {
    const std::uint8_t op = in.Take<std::uint8_t>();
    const char* name = "";
    // Until the host has loaded the binary there is nothing to send to.
    if (host.plugin() == nullptr && op % 8 != 0) continue;
    OfxStatus s = 0;
    switch (op % 8) {
      case 0:
        name = "load";
        SetupKnobs(in, host.knobs());
        s = host.LoadPlugin();
        if (!OneOf(s, {0, 4})) Fail("load status", name, s);
        // Remembers whether the latest load succeeded. The host may hold a plug-in even after a
        // failed load, so a non-null plugin() is not enough to tell.
        loaded = s == 0;
        break;
      case 1:
        name = "describe";
        SetupKnobs(in, host.knobs());
        s = host.Describe();
        if (!OneOf(s, {0, 1, 4, 8, 9})) Fail("describe status", name, s);
        // After a failed load, describing must report 4 whatever other failures the knobs hold.
        // After a good load, 4 is merely one of the allowed answers.
        if (!loaded && s != 4) Fail("described without suites", name, s);
        break;
      case 2:
        name = "describe in context";
        SetupKnobs(in, host.knobs());
        s = host.DescribeInContext(Pick(in, {"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral",
                                             "OfxImageEffectContextGenerator", "nonsense"}));
        if (!OneOf(s, {0, 1, 4, 8, 9})) Fail("describe-in-context status", name, s);
        break;
      case 3:
        name = "create instance";
        // Creation gets a healthy host and must answer 14 even if the latest load failed, since
        // loaded is not consulted here.
        host.knobs() = Knobs{};
        s = host.CreateInstance();
        if (s != 14) Fail("instances need nothing", name, s);
        break;
      case 4: {
        name = "clip preferences";
        if (host.instance() == nullptr) continue;
        SetupKnobs(in, host.knobs());
        fendri::ofxsim::PropertySet prefs;
        s = host.GetClipPreferences(&prefs);
        if (!OneOf(s, {0, 1, 8, 9})) Fail("clip preferences status", name, s);
        // The preference is examined only on success; with a failing status its content is not
        // judged.
        if (s == 0 && prefs.String("OfxImageEffectPropPreMultiplication") != "OfxImageAlphaUnPremultiplied")
          Fail("output not declared straight", name, s);
        break;
      }
      case 5:
      // Rendering takes two of the eight operation values, giving it twice the share of any other
      // step.
      case 6: {
        name = "render";
        if (host.instance() == nullptr || host.InstanceClip("Source") == nullptr ||
            host.InstanceClip("Output") == nullptr)
          continue;
        const char* depth = Pick(in, {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"});
        // The output is drawn first so that the source can take over its bounds. Otherwise the two
        // rectangles are independent and may overlap partly or not at all.
        const ImageOffer output_offer = MakeOffer(in, depth);
        ImageOffer source_offer = MakeOffer(in, depth);
        if (in.Flag()) source_offer.bounds = output_offer.bounds;
        FillBytes(in, host.SetImage("Source", source_offer));
        fendri::sim::WorldBuffer& out = host.SetImage("Output", output_offer);
        FillBytes(in, out);
        // The snapshot has to follow the fill and precede the render, as it is the reference for
        // the window check below.
        const std::vector<unsigned char> before = out.PixelBytes();
        const OfxRectI b = host.InstanceClip("Output")->offer.bounds;
        OfxRectI window{};
        if (in.Below(8) != 0) {  // mostly a window inside the output, as hosts give
          const auto w = static_cast<std::uint32_t>(b.x2 - b.x1);
          const auto h = static_cast<std::uint32_t>(b.y2 - b.y1);
          // The + 1 lets an edge reach the far bound and keeps the argument of Below above zero.
          // With columns -7 to 3, a draw of 4 puts x1 at -3, leaving a width of 0 to 6.
          window.x1 = b.x1 + static_cast<int>(in.Below(w + 1));
          window.y1 = b.y1 + static_cast<int>(in.Below(h + 1));
          window.x2 = window.x1 + static_cast<int>(in.Below(static_cast<std::uint32_t>(b.x2 - window.x1) + 1));
          window.y2 = window.y1 + static_cast<int>(in.Below(static_cast<std::uint32_t>(b.y2 - window.y1) + 1));
        } else {
          // Here the window may start up to 4 before the bounds or well past them, and its width
          // or height may be as low as -2. An inverted window contains no pixel, so the whole
          // output must then stay unchanged.
          window.x1 = b.x1 + static_cast<int>(in.Below(24)) - 4;
          window.y1 = b.y1 + static_cast<int>(in.Below(16)) - 4;
          window.x2 = window.x1 + static_cast<int>(in.Below(24)) - 2;
          window.y2 = window.y1 + static_cast<int>(in.Below(16)) - 2;
        }
        RenderKnobs(in, host.knobs());
        s = host.Render(window);
        if (!OneOf(s, {0, 1, 8, 1000})) Fail("render status", name, s);
        // This and the window check run whatever status came back: a render that failed or was
        // aborted must keep to the same limits.
        if (!out.SentinelsIntact() || !host.InstanceClip("Source")->pixels->SentinelsIntact())
          Fail("wrote outside an image's pixels", name, s);
        // Pixel bytes come row by row from the lowest row up.
        const std::vector<unsigned char> after = out.PixelBytes();
        const std::size_t bpp = out.bytes_per_pixel();
        for (int y = b.y1; y < b.y2; ++y)
          for (int x = b.x1; x < b.x2; ++x) {
            const bool inside = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
            // Rows are counted from y1 and columns from x1, without padding. With columns -7 to 3
            // and y1 = 2, pixel (-5, 3) is number 1 * 10 + 2 = 12, at byte 48 for 4-byte pixels.
            const std::size_t at =
                (static_cast<std::size_t>(y - b.y1) * static_cast<std::size_t>(b.x2 - b.x1) +
                 static_cast<std::size_t>(x - b.x1)) * bpp;
            if (!inside && std::memcmp(&before[at], &after[at], bpp) != 0)
              Fail("wrote outside the render window", name, s);
          }
        break;
      }
      default:
        name = Pick(in, {"unload", "destroy", "other"});
        host.knobs() = Knobs{};
        // The first letter alone selects the branch, so names in the list above must keep distinct
        // initials.
        if (name[0] == 'u') {
          s = host.Unload();
          if (s != 0) Fail("unload status", name, s);
          loaded = false;
        } else if (name[0] == 'd') {
          if (host.instance() == nullptr) continue;
          s = host.DestroyInstance();
          if (s != 14) Fail("destroy status", name, s);
        } else {
          // These actions must be answered with 14, with or without an instance, as
          // host.instance() may be null here.
          s = host.Send(Pick(in, {"OfxImageEffectActionIsIdentity", "OfxActionPurgeCaches",
                                  "OfxImageEffectActionBeginSequenceRender", "x"}),
                        host.instance(), nullptr, nullptr);
          if (s != 14) Fail("untrapped action", name, s);
        }
    }
    const fendri::ofxsim::ImageCounts counts = host.images();
    // The counts must balance after failed steps too, so an early return in a render cannot keep
    // an image.
    if (counts.fetched != counts.released) Fail("image not released", name, s);
    const std::vector<std::string> errors = host.errors();
    if (!errors.empty()) Fail(errors.front().c_str(), name, s);
  }
  // Whatever state the sequence ended in, a last unload on a healthy host must succeed without any
  // recorded misuse.
  if (host.plugin() != nullptr) {
    host.knobs() = Knobs{};
    if (host.Unload() != 0 || !host.errors().empty()) Fail("unload", "end", 0);
  }
  return 0;
}
