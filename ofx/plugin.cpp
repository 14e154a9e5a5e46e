/*
 * Gives an OpenFX host one image effect plug-in. The host takes the struct at index 0, passes its
 * own struct through setHost, then sends each request as an action string to a single entry point.
 * That entry point maps the string to an enum, calls the matching handler and turns anything
 * thrown into a status code, the only form of failure the host's C interface can carry.
 */
#include "ofx/plugin.h"

#include <cstring>
#include <new>

#include "ofx/handlers.h"
#include "ofx/identity.h"
#include "ofx/suites.h"

namespace fendri::ofx {
namespace {

enum class Action {
  kUnknown,
  kLoad,
  kUnload,
  kDescribe,
  kDescribeInContext,
  kGetClipPreferences,
  kRender,
};

// Compares by content, since the host's string need not share its address with the constant. A
// null or unlisted name gives kUnknown, which MainEntry answers with the default reply.
Action ActionNamed(const char* name) {
  struct Entry {
    const char* name;
    Action action;
  };
  static constexpr Entry kActions[] = {
      {kOfxActionLoad, Action::kLoad},
      {kOfxActionUnload, Action::kUnload},
      {kOfxActionDescribe, Action::kDescribe},
      {kOfxImageEffectActionDescribeInContext, Action::kDescribeInContext},
      {kOfxImageEffectActionGetClipPreferences, Action::kGetClipPreferences},
      {kOfxImageEffectActionRender, Action::kRender},
  };
  if (name == nullptr) return Action::kUnknown;
  for (const Entry& e : kActions)
    if (std::strcmp(name, e.name) == 0) return e.action;
  return Action::kUnknown;
}

OfxStatus MainEntry(const char* action, const void* handle, OfxPropertySetHandle in_args,
                    OfxPropertySetHandle out_args) {
  // The host hands every effect handle over as const void*.
  auto* effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  try {
    switch (ActionNamed(action)) {
      case Action::kLoad: return Load();
      case Action::kUnload: return Unload();
      case Action::kDescribe: return Describe(effect);
      case Action::kDescribeInContext: return DescribeInContext(effect, in_args);
      case Action::kGetClipPreferences: return GetClipPreferences(effect, out_args);
      case Action::kRender: return Render(effect, in_args);
      case Action::kUnknown:
        // Instances keep no data and every other action has a default that
        // suits a per-pixel filter: region of definition and interest,
        // identity, sequence brackets, instance changes.
        return kOfxStatReplyDefault;
    }
    // Reached only by an enum value outside the list, as each case above returns; it gives the
    // function a result on that path too.
    return kOfxStatReplyDefault;
  } catch (const PropertyError& e) {
    return e.status;
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (...) {
    // Nothing may unwind into the host.
    return kOfxStatErrFatal;
  }
}

void SetHostEntry(OfxHost* host) { SetHost(host); }

OfxPlugin g_plugin = {
    kOfxImageEffectPluginApi,
    kOfxImageEffectPluginApiVersion,
    kIdentifier,
    static_cast<unsigned int>(kVersion[0]),
    static_cast<unsigned int>(kVersion[1]),
    &SetHostEntry,
    &MainEntry,
};

}  // namespace
}  // namespace fendri::ofx

extern "C" int OfxGetNumberOfPlugins(void) { return 1; }

// Must agree with the count above: index 0 is the only one that exists, and any other, negative
// ones included, gives null.
extern "C" OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &fendri::ofx::g_plugin : nullptr; }
