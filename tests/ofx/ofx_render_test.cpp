// Rendering through the OpenFX entry point: every depth against the rules
// written out independently, image layouts and windows, threads, abort, and
// the status for each failure a host can produce while rendering.
#include <gtest/gtest.h>

#include <string>

#include "tests/ofx/ofx_fixture.h"

namespace fendri::testing {
namespace {

using ofxsim::ImageOffer;

// One render: the shapes of both images, the window, and how the host runs
// threads.
struct Layout {
  // The rows of kLayouts fill these members by position and leave off the tail, so a new member
  // belongs at the end; put in the middle, it would shift the meaning of the values in the
  // existing rows.
  const char* name;
  OfxRectI source_bounds;
  OfxRectI output_bounds;
  OfxRectI window;
  bool source_top_down = false;
  bool output_top_down = false;
  unsigned int cpus = 1;
  unsigned int threads_started = 0;
  bool without_thread_suite = false;
  bool spawned_thread = false;
  OfxStatus multi_thread_status = 0;
};

// Tests further down pick rows by index (0, 4, 9, 10, 12 and 13), so add new rows at the end.
// Rectangles are half open: {20, 8, 21, 9} is the single pixel (20, 8).
const Layout kLayouts[] = {
    {"whole_image", {0, 0, 13, 7}, {0, 0, 13, 7}, {0, 0, 13, 7}},
    {"source_top_down", {0, 0, 13, 7}, {0, 0, 13, 7}, {0, 0, 13, 7}, true},
    {"both_top_down", {0, 0, 13, 7}, {0, 0, 13, 7}, {0, 0, 13, 7}, true, true},
    {"output_top_down", {0, 0, 13, 7}, {0, 0, 13, 7}, {0, 0, 13, 7}, false, true},
    {"window_inside", {0, 0, 21, 9}, {0, 0, 21, 9}, {3, 2, 17, 6}},
    {"window_one_pixel", {0, 0, 21, 9}, {0, 0, 21, 9}, {20, 8, 21, 9}},
    {"offset_origins", {-5, 3, 16, 12}, {-8, 1, 12, 14}, {-4, 4, 11, 10}, true},
    {"source_smaller_than_window", {2, 3, 9, 6}, {0, 0, 12, 8}, {0, 0, 12, 8}},
    {"source_left_of_window", {-9, 0, 2, 8}, {0, 0, 12, 8}, {3, 1, 10, 7}},
    {"threads", {0, 0, 37, 23}, {0, 0, 37, 23}, {1, 1, 36, 22}, false, true, 4},
    {"fewer_threads_than_asked", {0, 0, 37, 23}, {0, 0, 37, 23}, {0, 0, 37, 23}, false, false, 8, 3},
    {"more_cpus_than_rows", {0, 0, 9, 3}, {0, 0, 9, 3}, {0, 0, 9, 3}, false, false, 16},
    {"no_thread_suite", {0, 0, 17, 9}, {0, 0, 17, 9}, {0, 0, 17, 9}, false, false, 4, 0, true},
    {"already_on_a_spawned_thread", {0, 0, 17, 9}, {0, 0, 17, 9}, {0, 0, 17, 9}, false, false, 4, 0,
     false, true},
    {"threads_refused", {0, 0, 17, 9}, {0, 0, 17, 9}, {0, 0, 17, 9}, false, false, 4, 0, false, false,
     1},
};

// D describes one pixel depth: its channel type T, its host name kDepth, its maximum kFull and the
// rule Expected. A test reads the same for the three depths, and only D changes.
template <typename D>
class OfxRenderTest : public OfxTest {
 protected:
  using T = typename D::T;

  // Brings the host to the point where Render can be called. The missing suite is set before the
  // instance is started and the thread knobs after it. An ASSERT that fails here ends only this
  // helper, not the test that called it.
  void Arrange(const Layout& l, const char* premultiplication = "OfxImageAlphaUnPremultiplied") {
    if (l.without_thread_suite) host().knobs().missing_suites = {"OfxMultiThreadSuite"};
    ASSERT_EQ(host().StartInstance(), 0);
    host().knobs().cpus = l.cpus;
    host().knobs().threads_started = l.threads_started;
    host().knobs().spawned_thread = l.spawned_thread;
    host().knobs().multi_thread_status = l.multi_thread_status;
    ImageOffer src;
    src.depth = D::kDepth;
    src.bounds = l.source_bounds;
    src.top_down = l.source_top_down;
    src.premultiplication = premultiplication;
    // The reference is used up before the output is offered, so nothing here depends on it
    // outliving a later SetImage.
    sim::WorldBuffer& in = host().SetImage("Source", src);
    // Pixels are addressed in the image's own coordinates, so bounds of {-5, 3, 16, 12} start at
    // pixel (-5, 3). Their values depend on x and y alone, which lets ExpectRendered work them out
    // again later.
    for (int y = src.bounds.y1; y < src.bounds.y2; ++y)
      for (int x = src.bounds.x1; x < src.bounds.x2; ++x)
        SetPixel(in, src.bounds, x, y, SourcePixel<D>(x, y));
    ImageOffer dst;
    dst.depth = D::kDepth;
    dst.bounds = l.output_bounds;
    dst.top_down = l.output_top_down;
    dst.pad_bytes = 20;
    host().SetImage("Output", dst);
    FillOutputWithMarker();
  }

  // Takes the bounds from the clip's present offer, not from a Layout, so it also fits an output
  // that a failure case has offered again with other bounds.
  void FillOutputWithMarker() {
    const OfxRectI& b = host().InstanceClip("Output")->offer.bounds;
    for (int y = b.y1; y < b.y2; ++y)
      for (int x = b.x1; x < b.x2; ++x) SetPixel(Output(), b, x, y, Marker<D>());
  }

  // Looks the buffer up on each call, so the result follows an image that has been replaced. Both
  // clips need an image before these are used.
  sim::WorldBuffer& Output() { return *host().InstanceClip("Output")->pixels; }
  sim::WorldBuffer& Source() { return *host().InstanceClip("Source")->pixels; }

  // Left and lower edges belong to the rectangle, right and upper ones do not: for {3, 2, 17, 6},
  // x = 16 is inside and x = 17 is outside.
  static bool Inside(const OfxRectI& r, int x, int y) {
    return x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2;
  }

  // Inside the window: the rule applied to the source pixel, or transparent
  // black where the source has none. Outside: the marker, untouched.
  void ExpectRendered(const Layout& l, bool full_alpha = false) {
    // The expectation is built from SourcePixel and not read back from the source buffer, so an
    // effect that wrote over its input could not move the expected values along with its own
    // result.
    const OfxRectI& b = l.output_bounds;
    int wrong = 0;
    for (int y = b.y1; y < b.y2; ++y)
      for (int x = b.x1; x < b.x2; ++x) {
        std::array<T, 4> expected = Marker<D>();
        if (Inside(l.window, x, y)) {
          // Value initialisation gives four zeros. In source_left_of_window the source ends before
          // x = 2 and the window starts at x = 3, so its 7 x 6 = 42 pixels must all come out this
          // way.
          expected = {};
          if (Inside(l.source_bounds, x, y)) {
            std::array<T, 4> in = SourcePixel<D>(x, y);
            // The alpha is replaced before the rule is applied, because the rule's colour result
            // may depend on it.
            if (full_alpha) in[3] = D::kFull;
            expected = D::Expected(in);
          }
        }
        // The order of the operands matters: wrong is raised only after a mismatch. With 50 bad
        // pixels the first three are described, and the check after the loop still sees the full
        // 50.
        if (!SameBits(PixelOf<T>(Output(), b, x, y), expected) && ++wrong <= 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " of " << l.name;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(Output().SentinelsIntact()) << "wrote outside the output's pixels";
    EXPECT_TRUE(Source().SentinelsIntact());
  }

  // Rows of the output in which any pixel lost the marker.
  int RowsTouched() {
    const OfxRectI& b = host().InstanceClip("Output")->offer.bounds;
    int rows = 0;
    for (int y = b.y1; y < b.y2; ++y)
      for (int x = b.x1; x < b.x2; ++x)
        if (!SameBits(PixelOf<T>(Output(), b, x, y), Marker<D>())) {
          // One changed pixel is enough, and leaving the inner loop here keeps a row from being
          // counted more than once.
          ++rows;
          break;
        }
    return rows;
  }
};

using Depths = ::testing::Types<Byte, Short, Float>;
class DepthNames {
 public:
  // Replaces the plain index that gtest would put in the test names. A depth added to Depths needs
  // a branch of its own, since whatever is neither Byte nor Short is called float.
  template <typename D>
  static std::string GetName(int) {
    return std::is_same_v<D, Byte> ? "byte" : std::is_same_v<D, Short> ? "short" : "float";
  }
};
TYPED_TEST_SUITE(OfxRenderTest, Depths, DepthNames);

// The fixture is a dependent base class in a typed test, so its members are reached through
// this->.
TYPED_TEST(OfxRenderTest, EveryLayoutGivesTheRuleInsideTheWindowOnly) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.name);
    // gtest has run SetUp before the body and runs TearDown after it. Tearing down first and
    // setting up second keeps the calls paired and gives each layout a fresh start.
    this->TearDown();
    this->SetUp();
    this->Arrange(l);
    // A failure here leaves the whole test, so the layouts after this one are not tried; the trace
    // names the one that failed.
    ASSERT_EQ(this->host().Render(l.window), 0);
    this->ExpectRendered(l);
  }
}

TYPED_TEST(OfxRenderTest, RowsAreSplitOverTheThreadsTheHostStarted) {
  const Layout& l = kLayouts[10];  // fewer_threads_than_asked
  this->Arrange(l);
  // The comparison below wants exactly one request, for 8 threads. A second request, or one sized
  // by the 23 rows or the 3 threads started, would fail it.
  ASSERT_EQ(this->host().Render(l.window), 0);
  // Asked for as many threads as CPUs; got three, which shared the rows.
  EXPECT_EQ(this->host().thread_requests(), std::vector<unsigned int>{8});
  this->ExpectRendered(l);
}

TYPED_TEST(OfxRenderTest, NoThreadsRequestedWhereTheyCannotBeHad) {
  // In both rows cpus is 4, so the missing suite or the spawned thread is what has to hold the
  // effect back, not a lack of processors.
  for (std::size_t i : {12u, 13u}) {  // no suite, already spawned
    this->TearDown();
    this->SetUp();
    this->Arrange(kLayouts[i]);
    ASSERT_EQ(this->host().Render(kLayouts[i].window), 0);
    EXPECT_TRUE(this->host().thread_requests().empty()) << kLayouts[i].name;
    this->ExpectRendered(kLayouts[i]);
  }
}

// A premultiplied or opaque source shows its stored colour over black; the
// effect takes that colour with full alpha.
TYPED_TEST(OfxRenderTest, PremultipliedAndOpaqueSourcesTakeFullAlpha) {
  // Only the declared state differs between the passes. The stored pixels are the same as for a
  // straight source, so an effect that ignored the declaration would use their own alpha and be
  // caught.
  for (const char* state : {"OfxImageAlphaPremultiplied", "OfxImageOpaque"}) {
    SCOPED_TRACE(state);
    this->TearDown();
    this->SetUp();
    this->Arrange(kLayouts[4], state);
    ASSERT_EQ(this->host().Render(kLayouts[4].window), 0);
    this->ExpectRendered(kLayouts[4], true);
  }
}

TYPED_TEST(OfxRenderTest, AbortBeforeTheFirstRowWritesNothing) {
  const Layout& l = kLayouts[0];
  this->Arrange(l);
  // The host asks for a stop at the very first question. The render must still answer 0, as an
  // abort is not a failure, and with one CPU in this layout the question is put only once.
  this->host().knobs().abort_after = 0;
  EXPECT_EQ(this->host().Render(l.window), 0);
  EXPECT_EQ(this->RowsTouched(), 0);
  EXPECT_EQ(this->host().abort_calls(), 1);
}

TYPED_TEST(OfxRenderTest, AbortStopsBetweenRows) {
  for (unsigned int cpus : {1u, 3u}) {
    this->TearDown();
    this->SetUp();
    // A copy, because the table is const and the CPU count is overridden. The window runs from y =
    // 1 to y = 22, which leaves 16 rows undone after five.
    Layout l = kLayouts[9];  // threads, 21 rows
    l.cpus = cpus;
    this->Arrange(l);
    this->host().knobs().abort_after = 5;
    EXPECT_EQ(this->host().Render(l.window), 0);
    // Each thread asks before each row; after the fifth "go on" no new row
    // starts anywhere.
    EXPECT_EQ(this->RowsTouched(), 5) << cpus << " threads";
    EXPECT_TRUE(this->Output().SentinelsIntact());
  }
}

// Over black, the output composited as straight alpha is the source again
// (the source composited as it is declared), up to the rounding of each depth.
TYPED_TEST(OfxRenderTest, OverBlackTheOutputShowsTheSource) {
  using T = typename TypeParam::T;
  for (const char* state : {"OfxImageAlphaUnPremultiplied", "OfxImageAlphaPremultiplied"}) {
    this->TearDown();
    this->SetUp();
    Layout l = kLayouts[0];
    this->Arrange(l, state);
    ASSERT_EQ(this->host().Render(l.window), 0);
    // A premultiplied source shows its stored colour as it is, while a straight one is first
    // multiplied by its alpha. With bytes, colour 128 and alpha 128 show as 128/255 = 0.502 in the
    // first case and 0.252 in the second.
    const bool premultiplied = std::string(state) == "OfxImageAlphaPremultiplied";
    const double full = static_cast<double>(TypeParam::kFull);
    // 7 and 13 are the height and width of kLayouts[0] and have to change with it.
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        const std::array<T, 4> in = SourcePixel<TypeParam>(x, y);
        const std::array<T, 4> out = PixelOf<T>(this->Output(), l.output_bounds, x, y);
        if constexpr (std::is_same_v<T, float>) {
          // The float source can hold negative channels, for which the round trip through colour
          // and alpha is not expected to hold.
          if (in[0] < 0 || in[1] < 0 || in[2] < 0 || in[3] < 0) continue;  // no light to show
        }
        for (int c = 0; c < 3; ++c) {
          const double shown_in = premultiplied ? in[c] / full : in[c] / full * (in[3] / full);
          const double shown_out = out[c] / full * (out[3] / full);
          // 8 bits: alpha is truncated by 1/256 of the maximum and the
          // quotient by one step; 16 bits and float are far tighter.
          const double tolerance = std::is_same_v<T, std::uint8_t> ? 3.0 / 255 : 1e-4 * (1 + shown_in);
          EXPECT_NEAR(shown_out, shown_in, tolerance) << state << " pixel " << x << "," << y;
        }
      }
  }
}

// One host failure during a render and the status the effect answers with.
struct RenderFailure {
  // The arrange function runs after Arrange, on a started instance that already has both images,
  // so each case spoils one thing in a setup that otherwise renders.
  const char* name;
  void (*arrange)(ofxsim::SimHost&);
  OfxStatus expected;
  bool writes_black = false;  // the window is filled with transparent black
};

ImageOffer OfferOf(ofxsim::SimHost& h, const char* clip) { return h.InstanceClip(clip)->offer; }
// Changes what the host says about a clip's images; the pixels keep their size.
void ChangeOffer(ofxsim::SimHost& h, const char* clip, void (*change)(ImageOffer&)) {
  // The offer is copied, changed and set anew. The storage size is taken from the old depth before
  // the change runs, so a case that renames the depth alters the description only; a case may
  // still override it, as source_depth_differs does.
  ImageOffer s = OfferOf(h, clip);
  s.storage_bytes_per_pixel = ofxsim::RgbaBytesPerPixel(s.depth);
  change(s);
  h.SetImage(clip, s);
}

// Status 8 for an image is passed on, other refusals become 1, and a format the effect does not
// take gives 1000. The exception is status 1 for the source: the render succeeds and the window
// turns black, while the same status for the output fails.
const RenderFailure kRenderFailures[] = {
    {"no_time", [](ofxsim::SimHost& h) { h.knobs().omit_time = true; }, 1},
    {"no_render_window", [](ofxsim::SimHost& h) { h.knobs().omit_render_window = true; }, 1},
    {"no_output_clip",
     [](ofxsim::SimHost& h) { h.knobs().clip_get_handle_status = {{"Output", 3}}; }, 1},
    {"no_source_clip",
     [](ofxsim::SimHost& h) { h.knobs().clip_get_handle_status = {{"Source", 9}}; }, 1},
    {"no_output_image", [](ofxsim::SimHost& h) { h.knobs().get_image_status = {{"Output", 1}}; }, 1},
    {"output_out_of_memory",
     [](ofxsim::SimHost& h) { h.knobs().get_image_status = {{"Output", 8}}; }, 8},
    {"output_bad_handle", [](ofxsim::SimHost& h) { h.knobs().get_image_status = {{"Output", 9}}; }, 1},
    {"no_source_image_is_black",
     [](ofxsim::SimHost& h) { h.knobs().get_image_status = {{"Source", 1}}; }, 0, true},
    {"source_out_of_memory",
     [](ofxsim::SimHost& h) { h.knobs().get_image_status = {{"Source", 8}}; }, 8},
    {"source_bad_handle", [](ofxsim::SimHost& h) { h.knobs().get_image_status = {{"Source", 9}}; }, 1},
    {"image_ok_but_null", [](ofxsim::SimHost& h) { h.knobs().get_image_gives_null = true; }, 1},
    {"output_half_depth",
     [](ofxsim::SimHost& h) { ChangeOffer(h, "Output", [](ImageOffer& s) { s.depth = "OfxBitDepthHalf"; }); },
     1000},
    {"source_depth_differs",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Source", [](ImageOffer& s) {
         // Chooses a depth unlike the present one in each typed run: float turns to byte, and byte
         // and short turn to float.
         s.depth = s.depth == "OfxBitDepthFloat" ? "OfxBitDepthByte" : "OfxBitDepthFloat";
         s.storage_bytes_per_pixel = 0;  // a whole image of the other depth
       });
     },
     1000},
    {"source_rgb",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Source", [](ImageOffer& s) { s.components = "OfxImageComponentRGB"; });
     },
     1000},
    {"output_alpha_only",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Output", [](ImageOffer& s) { s.components = "OfxImageComponentAlpha"; });
     },
     1000},
    {"source_depth_none",
     [](ofxsim::SimHost& h) { ChangeOffer(h, "Source", [](ImageOffer& s) { s.depth = "OfxBitDepthNone"; }); },
     1000},
    {"output_null_data",
     [](ofxsim::SimHost& h) { ChangeOffer(h, "Output", [](ImageOffer& s) { s.null_data = true; }); }, 1},
    {"source_null_data",
     [](ofxsim::SimHost& h) { ChangeOffer(h, "Source", [](ImageOffer& s) { s.null_data = true; }); }, 1},
    {"source_rows_overlap",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Source", [](ImageOffer& s) {
         s.pad_bytes = 0;
         s.rowbytes_shrink = 1;
       });
     },
     1},
    {"output_rows_overlap_top_down",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Output", [](ImageOffer& s) {
         // Arrange gave the output 20 pad bytes. If they stayed, taking 4 away would still leave
         // room for the pixels and no rows would overlap.
         s.pad_bytes = 0;
         s.top_down = true;
         s.rowbytes_shrink = 4;
       });
     },
     1},
    {"output_rows_shrunk_to_nothing",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Output", [](ImageOffer& s) {
         s.pad_bytes = 0;
         // More than a row at any tested depth: 21 RGBA pixels take 84 bytes as byte, 168 as short
         // and 336 as float.
         s.rowbytes_shrink = 1000;
       });
     },
     1},
    {"output_smaller_than_window",
     [](ofxsim::SimHost& h) { ChangeOffer(h, "Output", [](ImageOffer& s) { s.bounds.x2 = 16; }); }, 1},
    {"no_bounds",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Source", [](ImageOffer& s) { s.missing = {"OfxImagePropBounds"}; });
     },
     1},
    {"no_row_bytes", [](ofxsim::SimHost& h) { h.knobs().fail_get = {{"OfxImagePropRowBytes", 3}}; }, 1},
    {"no_depth",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Output", [](ImageOffer& s) { s.missing = {"OfxImageEffectPropPixelDepth"}; });
     },
     1},
    {"no_components",
     [](ofxsim::SimHost& h) {
       ChangeOffer(h, "Source", [](ImageOffer& s) { s.missing = {"OfxImageEffectPropComponents"}; });
     },
     1},
    {"no_data", [](ofxsim::SimHost& h) { h.knobs().fail_get = {{"OfxImagePropData", 3}}; }, 1},
};

// Adds nothing to the fixture; the separate name gives the failure cases a suite of their own.
template <typename D>
class OfxRenderFailureTest : public OfxRenderTest<D> {};
TYPED_TEST_SUITE(OfxRenderFailureTest, Depths, DepthNames);

TYPED_TEST(OfxRenderFailureTest, EachFailureHasItsStatusAndReleasesEverything) {
  using T = typename TypeParam::T;
  const Layout& l = kLayouts[4];  // window inside the image
  for (const RenderFailure& f : kRenderFailures) {
    SCOPED_TRACE(f.name);
    this->TearDown();
    this->SetUp();
    this->Arrange(l);
    f.arrange(this->host());
    // A case that offers the output again goes through SetImage after Arrange painted the marker.
    // Painting it again right before the render makes sure that RowsTouched counts only what the
    // render wrote.
    this->FillOutputWithMarker();
    EXPECT_EQ(this->host().Render(l.window), f.expected);
    if (f.writes_black) {
      // Reading with the layout's bounds is right here because the one case that writes black
      // leaves the output's offer alone.
      for (int y = l.window.y1; y < l.window.y2; ++y)
        for (int x = l.window.x1; x < l.window.x2; ++x)
          EXPECT_TRUE(SameBits(PixelOf<T>(this->Output(), l.output_bounds, x, y), std::array<T, 4>{}));
    } else {
      EXPECT_EQ(this->RowsTouched(), 0) << "wrote after a failure";
    }
    EXPECT_TRUE(this->Output().SentinelsIntact());
    // Checked for successes and failures alike, so an early return that forgets an image already
    // fetched shows up here.
    EXPECT_EQ(this->host().images().live(), 0);
  }
}

TEST_F(OfxTest, AnEmptyWindowFetchesNothing) {
  ASSERT_EQ(host().StartInstance(), 0);
  // The first window has no width (x1 equals x2) and the second is inverted (y1 = 2, y2 = 1). Both
  // must succeed without an image being asked for; this test offers none.
  for (const OfxRectI w : {OfxRectI{3, 0, 3, 4}, OfxRectI{0, 2, 8, 1}})
    EXPECT_EQ(host().Render(w), 0);
  EXPECT_EQ(host().images().fetched, 0);
}

TEST_F(OfxTest, RenderBeforeLoadFails) {
  ASSERT_EQ(host().StartInstance(), 0);
  // The unloaded state is reached by starting and then unloading, so a render that leaned on
  // anything left from the load would be noticed.
  ASSERT_EQ(host().Unload(), 0);
  EXPECT_EQ(host().Render({0, 0, 8, 4}), 1);
  EXPECT_EQ(host().images().fetched, 0);
}

}  // namespace
}  // namespace fendri::testing
