// The OpenFX protocol from load to unload: what the effect declares, how it
// answers each action, and the status it returns for each host failure
// outside rendering.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "resources/fendri_identity.h"
#include "tests/ofx/ofx_fixture.h"

namespace fendri::testing {
namespace {

using ofxsim::PropertySet;

// A property that was not set reads as an empty list, so a missing declaration shows up as a
// failed comparison instead of a null dereference.
std::vector<std::string> Strings(const PropertySet& set, const std::string& name) {
  const ofxsim::Property* p = set.Find(name);
  return p == nullptr ? std::vector<std::string>{} : p->strings;
}
std::vector<int> Ints(const PropertySet& set, const std::string& name) {
  const ofxsim::Property* p = set.Find(name);
  return p == nullptr ? std::vector<int>{} : p->ints;
}

// Runs one instance through its whole life on a host with no failures arranged. Status 0 means the
// effect handled the action; 14 is OpenFX's default reply, given here for the sequence brackets
// and for destroying the instance, where the effect has nothing of its own to do.
TEST_F(OfxTest, WholeProtocolFromLoadToUnload) {
  ASSERT_EQ(host().StartInstance(), 0);
  PropertySet prefs;
  EXPECT_EQ(host().GetClipPreferences(&prefs), 0);
  EXPECT_EQ(host().BeginSequenceRender(), 14);
  host().SetImage("Source", ofxsim::ImageOffer{});
  host().SetImage("Output", ofxsim::ImageOffer{});
  EXPECT_EQ(host().Render({0, 0, 8, 4}), 0);
  EXPECT_EQ(host().Render({0, 0, 8, 2}), 0);
  EXPECT_EQ(host().EndSequenceRender(), 14);
  EXPECT_EQ(host().DestroyInstance(), 14);
  EXPECT_EQ(host().Unload(), 0);
  // Two renders, each fetching one Source and one Output image, make 4. The fixture's TearDown
  // then checks that as many were released.
  EXPECT_EQ(host().images().fetched, 4);
  // Suites are fetched in Load, nowhere else; three of them.
  EXPECT_EQ(host().CallCount("fetchSuite"), 3);
  // A set hides repeats, but three distinct names together with exactly three calls prove that
  // each suite was fetched once.
  EXPECT_EQ(host().fetched_suites(),
            (std::set<std::string>{"OfxPropertySuite", "OfxImageEffectSuite", "OfxMultiThreadSuite"}));
}

TEST_F(OfxTest, PluginRecordCarriesTheIdentity) {
  const OfxPlugin* p = LoadedOfxBinary().get(0);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->pluginApi, "OfxImageEffectPluginAPI");
  EXPECT_EQ(p->apiVersion, 1);
  EXPECT_STREQ(p->pluginIdentifier, FENDRI_IDENTIFIER);
  EXPECT_EQ(p->pluginVersionMajor, static_cast<unsigned>(FENDRI_VERSION_MAJOR));
  EXPECT_EQ(p->pluginVersionMinor, static_cast<unsigned>(FENDRI_VERSION_MINOR));
  EXPECT_EQ(LoadedOfxBinary().count(), 1);
  // Indexes just past the end and below zero must both give null, as the count above is 1 and so 0
  // is the only valid index.
  EXPECT_EQ(LoadedOfxBinary().get(1), nullptr);
  EXPECT_EQ(LoadedOfxBinary().get(-1), nullptr);
  // The record stays the same however often it is asked for.
  EXPECT_EQ(LoadedOfxBinary().get(0), p);
}

TEST_F(OfxTest, DescribeDeclaresTheEffect) {
  ASSERT_EQ(host().LoadPlugin(), 0);
  ASSERT_EQ(host().Describe(), 0);
  const PropertySet& d = host().descriptor()->props;
  EXPECT_EQ(d.String("OfxPropLabel"), FENDRI_NAME);
  EXPECT_EQ(d.String("OfxImageEffectPluginPropGrouping"), FENDRI_CATEGORY);
  EXPECT_EQ(d.String("OfxPropPluginDescription"), FENDRI_DESCRIPTION);
  EXPECT_EQ(d.String("OfxPropVersionLabel"), std::to_string(FENDRI_VERSION_MAJOR) + "." +
                                                 std::to_string(FENDRI_VERSION_MINOR) + "." +
                                                 std::to_string(FENDRI_VERSION_BUGFIX));
  EXPECT_EQ(Ints(d, "OfxPropVersion"),
            (std::vector<int>{FENDRI_VERSION_MAJOR, FENDRI_VERSION_MINOR, FENDRI_VERSION_BUGFIX}));
  EXPECT_EQ(Strings(d, "OfxImageEffectPropSupportedContexts"),
            (std::vector<std::string>{kFilter, kGeneral}));
  EXPECT_EQ(Strings(d, "OfxImageEffectPropSupportedPixelDepths"),
            (std::vector<std::string>{"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"}));
  EXPECT_EQ(d.String("OfxImageEffectPluginRenderThreadSafety"), "OfxImageEffectRenderFullySafe");
  // 0 holds while the host offers its multi-thread suite, since the effect then splits the frame
  // itself; the next test covers the host without that suite, where the value is 1.
  EXPECT_EQ(d.Int("OfxImageEffectPluginPropHostFrameThreading"), 0);
  EXPECT_EQ(d.Int("OfxImageEffectPropSupportsTiles"), 1);
  EXPECT_EQ(d.Int("OfxImageEffectPropSupportsMultiResolution"), 1);
  EXPECT_EQ(d.Int("OfxImageEffectPropTemporalClipAccess"), 0);
  EXPECT_EQ(d.Int("OfxImageEffectPropMultipleClipDepths"), 0);
  EXPECT_EQ(d.Int("OfxImageEffectPluginPropFieldRenderTwiceAlways"), 0);
  EXPECT_EQ(host().Unload(), 0);
}

TEST_F(OfxTest, WithoutHostThreadsTheHostMaySplitFrames) {
  // The suite has to be taken away before LoadPlugin, because suites are fetched during Load and a
  // later change would not be noticed.
  host().knobs().missing_suites = {"OfxMultiThreadSuite"};
  ASSERT_EQ(host().LoadPlugin(), 0);
  ASSERT_EQ(host().Describe(), 0);
  EXPECT_EQ(host().descriptor()->props.Int("OfxImageEffectPluginPropHostFrameThreading"), 1);
}

// Describing must be repeatable, both within one load and after an unload.
TEST_F(OfxTest, LoadAgainAfterUnloadAndDescribeTwice) {
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(host().LoadPlugin(), 0);
    ASSERT_EQ(host().Describe(), 0);
    ASSERT_EQ(host().Describe(), 0);
    ASSERT_EQ(host().Unload(), 0);
  }
  // The depths are set by index, so four Describe calls in total must still leave three entries;
  // appending would make the list grow with each call.
  EXPECT_EQ(Strings(host().descriptor()->props, "OfxImageEffectPropSupportedPixelDepths").size(), 3u);
}

class OfxContextTest : public OfxTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OfxContextTest, DefinesSourceAndOutputTakingRgba) {
  ASSERT_EQ(host().LoadPlugin(), 0);
  ASSERT_EQ(host().Describe(), 0);
  ASSERT_EQ(host().DescribeInContext(GetParam()), 0);
  const auto& clips = host().context()->clips;
  // The exact count rules out extra clips, and the check by name inside the loop guards the at()
  // calls, which would throw for a clip that is absent.
  ASSERT_EQ(clips.size(), 2u);
  for (const char* name : {"Source", "Output"}) {
    ASSERT_EQ(clips.count(name), 1u) << name;
    EXPECT_EQ(Strings(clips.at(name)->props, "OfxImageEffectPropSupportedComponents"),
              std::vector<std::string>{"OfxImageComponentRGBA"});
  }
  EXPECT_EQ(clips.at("Source")->props.Int("OfxImageClipPropOptional"), 0);
}
INSTANTIATE_TEST_SUITE_P(Contexts, OfxContextTest, ::testing::Values(kFilter, kGeneral));

// Only the filter and general contexts are supported. Any of these must be answered with 4,
// OpenFX's missing host feature status, and must be refused before a clip is defined, which the
// empty clip list confirms.
TEST_F(OfxTest, OtherContextsAreRefused) {
  ASSERT_EQ(host().LoadPlugin(), 0);
  ASSERT_EQ(host().Describe(), 0);
  for (const char* context : {"OfxImageEffectContextGenerator", "OfxImageEffectContextTransition",
                              "OfxImageEffectContextPaint", "OfxImageEffectContextRetimer"})
    EXPECT_EQ(host().DescribeInContext(context), 4) << context;
  EXPECT_TRUE(host().context()->clips.empty());
}

// Whatever the source's state, the output is declared straight, and both
// clips are asked for in RGBA.
class OfxClipPreferencesTest
    : public OfxTest,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(OfxClipPreferencesTest, OutputIsStraightAndRgba) {
  ASSERT_EQ(host().StartInstance(), 0);
  ofxsim::ImageOffer offer;
  offer.premultiplication = GetParam().first;
  offer.components = GetParam().second;
  // The offer must be in place before the preferences are asked for, so that the effect could see
  // the source's state if it looked; the expected answers below are the same for every parameter.
  host().SetImage("Source", offer);
  PropertySet prefs;
  ASSERT_EQ(host().GetClipPreferences(&prefs), 0);
  EXPECT_EQ(prefs.String("OfxImageEffectPropPreMultiplication"), "OfxImageAlphaUnPremultiplied");
  EXPECT_EQ(prefs.String("OfxImageClipPropComponents_Source"), "OfxImageComponentRGBA");
  EXPECT_EQ(prefs.String("OfxImageClipPropComponents_Output"), "OfxImageComponentRGBA");
}
INSTANTIATE_TEST_SUITE_P(
    Sources, OfxClipPreferencesTest,
    ::testing::Values(std::pair{"OfxImageOpaque", "OfxImageComponentRGB"},
                      std::pair{"OfxImageAlphaPremultiplied", "OfxImageComponentRGBA"},
                      std::pair{"OfxImageAlphaUnPremultiplied", "OfxImageComponentRGBA"},
                      std::pair{"OfxImageOpaque", "OfxImageComponentAlpha"}),
    [](const auto& info) {
      // "OfxImageAlphaPremultiplied" + "OfxImageComponentRGBA" -> AlphaPremultiplied_RGBA
      const std::string premult = info.param.first;
      const std::string components = info.param.second;
      // Cuts the 8 characters of "OfxImage" and the 17 of "OfxImageComponent". Test names must be
      // unique, and the two opaque sources stay apart as Opaque_RGB and Opaque_Alpha.
      return premult.substr(8) + "_" + components.substr(17);
    });

// Actions the effect does not handle, including an unknown name and an empty one, must get the
// default reply 14 rather than an error, so that the host falls back to its own behaviour.
TEST_F(OfxTest, UntrappedActionsGetTheDefault) {
  ASSERT_EQ(host().StartInstance(), 0);
  for (const char* action :
       {"OfxImageEffectActionGetRegionOfDefinition", "OfxImageEffectActionGetRegionsOfInterest",
        "OfxImageEffectActionIsIdentity", "OfxActionPurgeCaches", "OfxActionInstanceChanged",
        "OfxActionSomethingNew", ""})
    EXPECT_EQ(host().Send(action, host().instance(), nullptr, nullptr), 14) << action;
  // A null action name must be answered too, not compared as a string.
  EXPECT_EQ(host().Send(nullptr, host().instance(), nullptr, nullptr), 14);
  // None of the actions above may touch an image; the identity query in particular is answered
  // without looking at pixels.
  EXPECT_EQ(host().CallCount("clipGetImage"), 0);
}

// One host failure before rendering, and the status the effect answers with.
struct SetupFailure {
  const char* name;
  // Changes the host's knobs just before the failing step; a plain function pointer is enough
  // because the lambdas in the table capture nothing.
  void (*arrange)(ofxsim::Knobs&);
  // The steps before this one run on an untouched host and must succeed.
  const char* failing_step;  // "load", "describe", "context" or "prefs"
  OfxStatus expected;
};

// The effect does not simply pass the host's status on. Out of memory, 8, stays 8, and an unknown
// property, 3, becomes 4 for the label and the clip components. Other refusals become a plain
// failure: 11 for thread safety gives 1, and so does 3 when reading the context or setting the
// premultiplication.
const SetupFailure kSetupFailures[] = {
    {"no_host", [](ofxsim::Knobs& k) { k.null_host = true; }, "load", 4},
    {"no_fetch_suite", [](ofxsim::Knobs& k) { k.null_fetch_suite = true; }, "load", 4},
    {"no_property_suite", [](ofxsim::Knobs& k) { k.missing_suites = {"OfxPropertySuite"}; }, "load", 4},
    {"no_image_effect_suite", [](ofxsim::Knobs& k) { k.missing_suites = {"OfxImageEffectSuite"}; },
     "load", 4},
    {"suites_lack_members", [](ofxsim::Knobs& k) { k.null_suite_member = true; }, "load", 4},
    {"no_descriptor_properties", [](ofxsim::Knobs& k) { k.get_property_set_status = 9; }, "describe", 1},
    {"label_unknown", [](ofxsim::Knobs& k) { k.fail_set = {{"OfxPropLabel", 3}}; }, "describe", 4},
    {"depths_out_of_memory",
     [](ofxsim::Knobs& k) { k.fail_set = {{"OfxImageEffectPropSupportedPixelDepths", 8}}; },
     "describe", 8},
    {"thread_safety_refused",
     [](ofxsim::Knobs& k) { k.fail_set = {{"OfxImageEffectPluginRenderThreadSafety", 11}}; },
     "describe", 1},
    {"clip_define_fails", [](ofxsim::Knobs& k) { k.clip_define_status = 1; }, "context", 1},
    {"clip_define_out_of_memory", [](ofxsim::Knobs& k) { k.clip_define_status = 8; }, "context", 8},
    {"clip_components_unknown",
     [](ofxsim::Knobs& k) { k.fail_set = {{"OfxImageEffectPropSupportedComponents", 3}}; },
     "context", 4},
    {"no_context_argument", [](ofxsim::Knobs& k) { k.fail_get = {{"OfxImageEffectPropContext", 3}}; },
     "context", 1},
    {"premultiplication_refused",
     [](ofxsim::Knobs& k) { k.fail_set = {{"OfxImageEffectPropPreMultiplication", 3}}; }, "prefs", 1},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const SetupFailure& f, std::ostream* os) { *os << f.name; }

class OfxSetupFailureTest : public OfxTest, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(OfxSetupFailureTest, ReturnsTheStatusForTheFailure) {
  const SetupFailure& f = GetParam();
  const std::string step = f.failing_step;
  if (step != "load") {
    ASSERT_EQ(host().LoadPlugin(), 0);
  }
  if (step != "load" && step != "describe") {
    ASSERT_EQ(host().Describe(), 0);
  }
  if (step == "prefs") {
    ASSERT_EQ(host().StartInstance(), 0);
  }
  // Arranged only now, so the failure hits the step under test and not the setup before it; for
  // "load" nothing has run yet.
  f.arrange(host().knobs());
  PropertySet prefs;
  OfxStatus s = 0;
  if (step == "load") s = host().LoadPlugin();
  if (step == "describe") s = host().Describe();
  if (step == "context") s = host().DescribeInContext(kFilter);
  if (step == "prefs") s = host().GetClipPreferences(&prefs);
  EXPECT_EQ(s, f.expected);
  // After a failed Load nothing else gets through to the host.
  if (step == "load") {
    // Describe must answer 4 without asking the host for a property set, since a failed Load
    // leaves no usable suites to call through.
    EXPECT_EQ(host().Describe(), 4);
    EXPECT_EQ(host().CallCount("getPropertySet"), 0);
  }
}
INSTANTIATE_TEST_SUITE_P(Failures, OfxSetupFailureTest, ::testing::ValuesIn(kSetupFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OfxTest, OptionalDescriptorPropertiesMayBeUnknown) {
  ASSERT_EQ(host().LoadPlugin(), 0);
  // Set after Load, so only Describe meets the refusals. OfxPropLabel is left out on purpose: it
  // is required, and the "label_unknown" case above expects 4 when it is refused.
  host().knobs().fail_set = {{"OfxPropVersionLabel", 3}, {"OfxPropVersion", 3},
                             {"OfxPropPluginDescription", 3}, {"OfxPropShortLabel", 3},
                             {"OfxPropLongLabel", 3}};
  EXPECT_EQ(host().Describe(), 0);
  EXPECT_EQ(host().descriptor()->props.String("OfxPropLabel"), FENDRI_NAME);
}

// The component requests are optional, unlike the premultiplication: refusing both still gives 0,
// while the "premultiplication_refused" case gives 1. The straight alpha declaration must arrive
// even though the component settings failed.
TEST_F(OfxTest, ClipPreferenceComponentsMayBeRefused) {
  ASSERT_EQ(host().StartInstance(), 0);
  host().knobs().fail_set = {{"OfxImageClipPropComponents_Source", 3},
                             {"OfxImageClipPropComponents_Output", 3}};
  PropertySet prefs;
  EXPECT_EQ(host().GetClipPreferences(&prefs), 0);
  EXPECT_EQ(prefs.String("OfxImageEffectPropPreMultiplication"), "OfxImageAlphaUnPremultiplied");
}

}  // namespace
}  // namespace fendri::testing
