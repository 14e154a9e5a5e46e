// Loading, describing the effect and its clips, and the clip preferences.
#include <cstring>

#include "ofx/handlers.h"
#include "ofx/identity.h"
#include "ofx/suites.h"

namespace fendri::ofx {
namespace {

// Each clip takes RGBA only: a host converts RGB and alpha-only inputs to
// RGBA before they reach the effect.
OfxStatus DefineClip(OfxImageEffectHandle descriptor, const char* name) {
  OfxPropertySetHandle clip = nullptr;
  const OfxStatus s = Suites().effects->clipDefine(descriptor, name, &clip);
  if (s != kOfxStatOK) return s == kOfxStatErrMemory ? kOfxStatErrMemory : kOfxStatFailed;
  if (clip == nullptr) return kOfxStatFailed;
  SetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  TrySetInt(clip, kOfxImageEffectPropSupportsTiles, 0, 1);
  TrySetInt(clip, kOfxImageClipPropOptional, 0, 0);
  return kOfxStatOK;
}

// A suite is usable when every member the effect calls is there.
bool Usable(const OfxPropertySuiteV1* p) {
  return p != nullptr && p->propSetString != nullptr && p->propSetInt != nullptr &&
         p->propGetPointer != nullptr && p->propGetString != nullptr &&
         p->propGetDouble != nullptr && p->propGetInt != nullptr && p->propGetIntN != nullptr;
}
bool Usable(const OfxImageEffectSuiteV1* e) {
  return e != nullptr && e->getPropertySet != nullptr && e->clipDefine != nullptr &&
         e->clipGetHandle != nullptr && e->clipGetImage != nullptr &&
         e->clipReleaseImage != nullptr && e->abort != nullptr;
}
bool Usable(const OfxMultiThreadSuiteV1* t) {
  return t != nullptr && t->multiThread != nullptr && t->multiThreadNumCPUs != nullptr &&
         t->multiThreadIsSpawnedThread != nullptr;
}

}  // namespace

void SetHost(OfxHost* host) {
  // Calling into the host is not allowed here; the suites are fetched at Load.
  Suites().host = host;
}

OfxStatus Load() {
  HostSuites& s = Suites();
  s.props = nullptr;
  s.effects = nullptr;
  s.threads = nullptr;
  if (s.host == nullptr || s.host->fetchSuite == nullptr) return kOfxStatErrMissingHostFeature;
  const auto* props =
      static_cast<const OfxPropertySuiteV1*>(s.host->fetchSuite(s.host->host, kOfxPropertySuite, 1));
  const auto* effects = static_cast<const OfxImageEffectSuiteV1*>(
      s.host->fetchSuite(s.host->host, kOfxImageEffectSuite, 1));
  if (!Usable(props) || !Usable(effects)) return kOfxStatErrMissingHostFeature;
  s.props = props;
  s.effects = effects;
  // Without this suite every render runs on the host's own render thread.
  const auto* threads = static_cast<const OfxMultiThreadSuiteV1*>(
      s.host->fetchSuite(s.host->host, kOfxMultiThreadSuite, 1));
  s.threads = Usable(threads) ? threads : nullptr;
  (void)DivisionTable();
  return kOfxStatOK;
}

OfxStatus Unload() {
  // The host may Load again later, with setHost or without.
  HostSuites& s = Suites();
  s.props = nullptr;
  s.effects = nullptr;
  s.threads = nullptr;
  return kOfxStatOK;
}

OfxStatus Describe(OfxImageEffectHandle descriptor) {
  if (!HaveCoreSuites()) return kOfxStatErrMissingHostFeature;
  if (descriptor == nullptr) return kOfxStatErrBadHandle;
  OfxPropertySetHandle props = nullptr;
  const OfxStatus got = Suites().effects->getPropertySet(descriptor, &props);
  if (got != kOfxStatOK || props == nullptr) return got == kOfxStatErrMemory ? got : kOfxStatFailed;

  SetString(props, kOfxPropLabel, 0, kLabel);
  SetString(props, kOfxImageEffectPluginPropGrouping, 0, kGrouping);
  SetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  SetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
  SetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
  SetString(props, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
  SetString(props, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthFloat);
  // Render keeps no state of its own, so any number may run at once.
  SetString(props, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
  SetInt(props, kOfxImageEffectPropSupportsTiles, 0, 1);
  SetInt(props, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
  SetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 0);
  SetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
  SetInt(props, kOfxImageEffectPropSupportsMultipleClipPARs, 0, 0);
  SetInt(props, kOfxImageEffectPluginPropSingleInstance, 0, 0);
  // Each pixel depends on itself only: fields need no separate renders.
  SetInt(props, kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0, 0);
  // Where the host offers threads the effect splits each frame itself, so
  // the host should not split it as well.
  SetInt(props, kOfxImageEffectPluginPropHostFrameThreading, 0,
         Suites().threads != nullptr ? 0 : 1);

  TrySetString(props, kOfxPropShortLabel, 0, kLabel);
  TrySetString(props, kOfxPropLongLabel, 0, kLabel);
  TrySetString(props, kOfxPropPluginDescription, 0, kDescription);
  for (int i = 0; i < 3; ++i) TrySetInt(props, kOfxPropVersion, i, kVersion[i]);
  TrySetString(props, kOfxPropVersionLabel, 0, kVersionLabel);
  return kOfxStatOK;
}

OfxStatus DescribeInContext(OfxImageEffectHandle descriptor, OfxPropertySetHandle in_args) {
  if (!HaveCoreSuites()) return kOfxStatErrMissingHostFeature;
  if (descriptor == nullptr) return kOfxStatErrBadHandle;
  char* context = nullptr;
  if (in_args == nullptr ||
      Suites().props->propGetString(in_args, kOfxImageEffectPropContext, 0, &context) !=
          kOfxStatOK ||
      context == nullptr)
    return kOfxStatFailed;
  if (std::strcmp(context, kOfxImageEffectContextFilter) != 0 &&
      std::strcmp(context, kOfxImageEffectContextGeneral) != 0)
    return kOfxStatErrMissingHostFeature;
  const OfxStatus s = DefineClip(descriptor, kOfxImageEffectSimpleSourceClipName);
  if (s != kOfxStatOK) return s;
  return DefineClip(descriptor, kOfxImageEffectOutputClipName);
}

OfxStatus GetClipPreferences(OfxImageEffectHandle instance, OfxPropertySetHandle out_args) {
  if (!HaveCoreSuites()) return kOfxStatFailed;
  if (instance == nullptr) return kOfxStatErrBadHandle;
  if (out_args == nullptr) return kOfxStatFailed;
  // The output holds straight colour under the new alpha: colour divided by
  // the largest channel, alpha multiplied by it. Declared so, a host that
  // composites it over black multiplies them back into the source's colour.
  // Left to the host's default, an opaque source would make the output
  // opaque and a premultiplied one would be read as already multiplied.
  const OfxStatus s = Suites().props->propSetString(out_args, kOfxImageEffectPropPreMultiplication,
                                                    0, kOfxImageUnPreMultiplied);
  if (s != kOfxStatOK) return s == kOfxStatErrMemory ? s : kOfxStatFailed;
  // Ask for RGBA; where a host cannot remap a clip it converts instead.
  TrySetString(out_args, kOfxImageClipPropComponentsSource, 0, kOfxImageComponentRGBA);
  TrySetString(out_args, kOfxImageClipPropComponentsOutput, 0, kOfxImageComponentRGBA);
  return kOfxStatOK;
}

}  // namespace fendri::ofx
