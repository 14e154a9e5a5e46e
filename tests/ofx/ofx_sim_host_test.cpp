// The simulated OpenFX host's detectors, each made to fire by a stand-in
// plug-in that does the one thing a host must catch. The plug-in's tests rely
// on them staying quiet only when nothing is wrong.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ofxsim/ofx_sim_host.h"

namespace fendri::testing {
namespace {

const OfxHost* g_host = nullptr;
const OfxPropertySuiteV1* g_props = nullptr;
const OfxImageEffectSuiteV1* g_fx = nullptr;
const OfxMultiThreadSuiteV1* g_mt = nullptr;
// What the stand-in does when asked to render or for its clip preferences.
void (*g_misdeed)(OfxImageEffectHandle instance, OfxPropertySetHandle args) = nullptr;

void StandInSetHost(OfxHost* host) { g_host = host; }

OfxStatus StandInMain(const char* action, const void* handle, OfxPropertySetHandle in_args,
                      OfxPropertySetHandle out_args) {
  const std::string a = action;
  // Actions receive a const untyped handle, while the suite functions want a mutable effect
  // handle. The cast is harmless for actions that have no effect, as they do not use it.
  auto* effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  if (a == "OfxActionLoad") {
    g_props = static_cast<const OfxPropertySuiteV1*>(g_host->fetchSuite(g_host->host, "OfxPropertySuite", 1));
    g_fx = static_cast<const OfxImageEffectSuiteV1*>(g_host->fetchSuite(g_host->host, "OfxImageEffectSuite", 1));
    g_mt = static_cast<const OfxMultiThreadSuiteV1*>(g_host->fetchSuite(g_host->host, "OfxMultiThreadSuite", 1));
    return 0;
  }
  if (a == "OfxActionDescribe") return 0;
  if (a == "OfxImageEffectActionDescribeInContext") {
    OfxPropertySetHandle clip = nullptr;
    g_fx->clipDefine(effect, "Source", &clip);
    g_fx->clipDefine(effect, "Output", &clip);
    return 0;
  }
  if (a == "OfxImageEffectActionRender") {
    // Render passes on its input arguments, and the clip preferences below their output arguments,
    // the set a plug-in writes to. There is no null test: a test has to set g_misdeed before it
    // makes the host act.
    g_misdeed(effect, in_args);
    return 0;
  }
  if (a == "OfxImageEffectActionGetClipPreferences") {
    g_misdeed(effect, out_args);
    return 0;
  }
  return 14;
}

OfxPlugin g_stand_in = {"OfxImageEffectPluginAPI", 1, "test.stand-in", 1, 0, &StandInSetHost,
                        &StandInMain};
int StandInCount() { return 1; }
OfxPlugin* StandInGet(int n) { return n == 0 ? &g_stand_in : nullptr; }

// Statuses are dropped on purpose of the callers here: after a refusal they get whatever the host
// left in the handle, which release_after_failed_fetch then hands back.
OfxPropertySetHandle FetchOutput(OfxImageEffectHandle instance) {
  OfxImageClipHandle clip = nullptr;
  OfxPropertySetHandle image = nullptr;
  g_fx->clipGetHandle(instance, "Output", &clip, nullptr);
  g_fx->clipGetImage(clip, 0, nullptr, &image);
  return image;
}

// The inner request must be refused. A host that ran it would start Worker again, which would ask
// again, without end.
void Worker(unsigned int, unsigned int, void*) {
  g_mt->multiThread(&Worker, 1, nullptr);
}

// in_clip_preferences decides which of the two actions the test triggers, and so which argument
// set the misdeed receives.
struct Misdeed {
  const char* name;
  bool in_clip_preferences;
  void (*misdeed)(OfxImageEffectHandle, OfxPropertySetHandle);
  const char* error;  // start of the host's complaint; empty: none
};

const Misdeed kMisdeeds[] = {
    {"nothing_wrong", false,
     [](OfxImageEffectHandle i, OfxPropertySetHandle) { g_fx->clipReleaseImage(FetchOutput(i)); },
     ""},
    {"image_kept", false, [](OfxImageEffectHandle i, OfxPropertySetHandle) { FetchOutput(i); },
     "render returned with images still out"},
    {"image_released_twice", false,
     [](OfxImageEffectHandle i, OfxPropertySetHandle) {
       OfxPropertySetHandle image = FetchOutput(i);
       g_fx->clipReleaseImage(image);
       g_fx->clipReleaseImage(image);
     },
     "released an image that is not out"},
    {"release_after_failed_fetch", false,
     [](OfxImageEffectHandle i, OfxPropertySetHandle) {
       // The host is set to refuse the output; what it left in the handle
       // was never an image.
       g_fx->clipReleaseImage(FetchOutput(i));
     },
     "released an image that is not out"},
    {"image_property_written", false,
     [](OfxImageEffectHandle i, OfxPropertySetHandle) {
       OfxPropertySetHandle image = FetchOutput(i);
       // The image is still released afterwards, so that the forbidden write is the only thing to
       // complain about.
       g_props->propSetInt(image, "OfxImagePropRowBytes", 0, 4);
       g_fx->clipReleaseImage(image);
     },
     "wrote read-only property OfxImagePropRowBytes"},
    {"wrong_type_read", false,
     [](OfxImageEffectHandle, OfxPropertySetHandle args) {
       int t = 0;
       g_props->propGetInt(args, "OfxPropTime", 0, &t);
     },
     "read OfxPropTime as int"},
    {"unknown_property_set", false,
     [](OfxImageEffectHandle, OfxPropertySetHandle) {
       // The address of a plain int poses as a property set. The host has to recognise its own
       // handles by comparing them, because there is no property set to read at this address.
       int v = 0;
       g_props->propGetInt(reinterpret_cast<OfxPropertySetHandle>(&v), "OfxPropTime", 0, &v);
     },
     "propGetInt on an unknown property set"},
    {"nested_multi_thread", false,
     [](OfxImageEffectHandle, OfxPropertySetHandle) { g_mt->multiThread(&Worker, 2, nullptr); },
     "multiThread called from inside a worker"},
    {"abort_on_no_instance", false,
     [](OfxImageEffectHandle, OfxPropertySetHandle) { g_fx->abort(nullptr); },
     "abort without an instance"},
    {"unknown_clip_preference", true,
     [](OfxImageEffectHandle, OfxPropertySetHandle out) {
       g_props->propSetString(out, "OfxImageClipPropComponents_Sauce", 0, "OfxImageComponentRGBA");
     },
     "set unknown property OfxImageClipPropComponents_Sauce"},
};

// gtest finds this by argument lookup, so it must stay in the namespace of Misdeed. Without it the
// parameter would be printed as raw bytes.
void PrintTo(const Misdeed& m, std::ostream* os) { *os << m.name; }

class OfxSimHostTest : public ::testing::TestWithParam<Misdeed> {};

TEST_P(OfxSimHostTest, EachMisdeedIsReported) {
  const Misdeed& m = GetParam();
  g_misdeed = m.misdeed;
  ofxsim::SimHost host(&StandInCount, &StandInGet);
  ASSERT_EQ(host.StartInstance(), 0);
  // Here the row's name works as a key: if the row is renamed, this line must follow, or the fetch
  // succeeds and the release is a proper one.
  if (std::string(m.name) == "release_after_failed_fetch") host.knobs().get_image_status = {{"Output", 1}};
  if (m.in_clip_preferences) {
    ofxsim::PropertySet prefs;
    host.GetClipPreferences(&prefs);
  } else {
    host.Render({0, 0, 8, 4});
  }
  const std::vector<std::string> errors = host.errors();
  if (*m.error == '\0') {
    // The streamed part is evaluated only when the expectation fails, that is when there is at
    // least one error, so front() is not called on an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    return;
  }
  bool found = false;
  // rfind with position 0 can match only at the start, which makes this a prefix test. Complaints
  // beyond the expected one are allowed.
  for (const std::string& e : errors) found = found || e.rfind(m.error, 0) == 0;
  EXPECT_TRUE(found) << "no complaint starting \"" << m.error << "\"";
}
// The row names become part of the test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Misdeeds, OfxSimHostTest, ::testing::ValuesIn(kMisdeeds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OfxSimHostCountsTest, ImagesAreCountedPerFetchAndRelease) {
  g_misdeed = [](OfxImageEffectHandle i, OfxPropertySetHandle) {
    // Both images of the same clip are out at once and go back in the order they came, so a host
    // that kept just one image per clip would miscount.
    OfxPropertySetHandle a = FetchOutput(i);
    OfxPropertySetHandle b = FetchOutput(i);
    g_fx->clipReleaseImage(a);
    g_fx->clipReleaseImage(b);
  };
  ofxsim::SimHost host(&StandInCount, &StandInGet);
  ASSERT_EQ(host.StartInstance(), 0);
  host.Render({0, 0, 8, 4});
  EXPECT_EQ(host.images().fetched, 2);
  EXPECT_EQ(host.images().released, 2);
  EXPECT_EQ(host.CallCount("clipGetImage Output"), 2);
  EXPECT_TRUE(host.errors().empty());
}

}  // namespace
}  // namespace fendri::testing
