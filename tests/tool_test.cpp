// The fendri tool: its parsing, its conversions, and end-to-end runs of the
// program on small generated files.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "tests/support/division_table_vector.h"
#include "tools/fendri/convert.h"
#include "tools/fendri/frames.h"
#include "tools/fendri/options.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

TEST(FramePatternTest, FindsTheFieldAndFormatsFrames) {
  struct Case {
    const char* path;
    bool found;
    const char* frame_7;
  };
  const Case cases[] = {
      {"shot.####.exr", true, "shot.0007.exr"},     {"a/b/shot.%04d.exr", true, "a/b/shot.0007.exr"},
      {"shot.%d.png", true, "shot.7.png"},          {"s#.png", true, "s7.png"},
      {"dir#1/plain.png", false, nullptr},          {"shot.%s.png", false, nullptr},
      {"plain.png", false, nullptr},                {"x_##_v2.tif", true, "x_07_v2.tif"},
  };
  for (const Case& c : cases) {
    const auto p = ParsePattern(c.path);
    ASSERT_EQ(p.has_value(), c.found) << c.path;
    if (!p) continue;
    EXPECT_EQ(FormatFrame(*p, 7), c.frame_7);
    EXPECT_EQ(MatchFrame(*p, c.frame_7), 7);
  }
  const auto p = ParsePattern("shot.####.exr");
  EXPECT_EQ(FormatFrame(*p, 12345), "shot.12345.exr");
  EXPECT_EQ(MatchFrame(*p, "shot.12345.exr"), 12345);
  EXPECT_FALSE(MatchFrame(*p, "shot.007.exr"));   // too few digits
  EXPECT_FALSE(MatchFrame(*p, "shot.00a7.exr"));
  EXPECT_FALSE(MatchFrame(*p, "shot.0007.exr.bak"));
}

TEST(FrameRangeTest, ParsesListsRangesAndSteps) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> frames;  // empty: an error
  };
  const Case cases[] = {
      {"1001-1004", {1001, 1002, 1003, 1004}}, {"7", {7}}, {"1-9x4", {1, 5, 9}},
      {"1,5,3-4,5", {1, 5, 3, 4}},            {"-3--1", {-3, -2, -1}},
      {"", {}}, {"5-1", {}}, {"1-", {}}, {"a", {}}, {"1-5x0", {}}, {"1,,2", {}},
      {"1-200000", {}}, {"99999999999", {}}, {"3x2", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ParseFrameRange(c.text, &error), c.frames) << "'" << c.text << "'";
    EXPECT_EQ(error.empty(), !c.frames.empty()) << "'" << c.text << "': " << error;
  }
}

TEST(OptionsTest, ParsesAndRejects) {
  std::string error;
  auto o = ParseOptions({"a.png", "b.exr", "--depth", "16", "--jobs", "3", "--frames", "1-2",
                         "--channels", "R,G,B,A", "--force", "--quiet", "--preview", "p.png"},
                        &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->inputs, std::vector<std::string>{"a.png"});
  EXPECT_EQ(o->output, "b.exr");
  EXPECT_EQ(o->depth, 16);
  EXPECT_EQ(o->jobs, 3u);
  EXPECT_TRUE(o->force && o->quiet);
  EXPECT_EQ(o->preview, "p.png");
  EXPECT_EQ(o->channels.size(), 4u);
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"a.png"}, {"a", "b", "--depth", "12"}, {"a", "b", "--jobs", "0"},
        {"a", "b", "--bogus"}, {"a", "b", "--depth"}, {"a", "b", "--channels", "R,G"},
        {"a", "b", "--frames", "9-1"}}) {
    error.clear();
    EXPECT_FALSE(ParseOptions(bad, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

TEST(ConvertTest, SixteenBitMappingRoundTripsEveryHostValue) {
  for (std::uint32_t h = 0; h <= 32768; ++h)
    ASSERT_EQ(FileToHost16(HostToFile16(static_cast<std::uint16_t>(h))), h) << h;
  EXPECT_EQ(FileToHost16(0), 0);
  EXPECT_EQ(FileToHost16(65535), 32768);
  EXPECT_EQ(FileToHost16(1), 1);  // 0.50001 rounds up
  EXPECT_EQ(HostToFile16(32768), 65535);
  EXPECT_EQ(HostToFile16(16384), 32768);  // a tie: rounds up
  for (std::uint32_t v = 1; v < 65536; ++v)
    ASSERT_LE(FileToHost16(static_cast<std::uint16_t>(v - 1)), FileToHost16(static_cast<std::uint16_t>(v)));
}

// ---- the program -------------------------------------------------------------

class ToolRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(FENDRI_TEST_SCRATCH) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  int Fendri(const std::string& args) const {
    const std::string cmd = std::string(FENDRI_TOOL) + " " + args + " --quiet 2>" + P("stderr.txt");
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Stderr() const {
    std::ifstream f(P("stderr.txt"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  template <typename T>
  static void Write(const std::string& path, int w, int h, int nc, TypeDesc type, const std::vector<T>& px,
                    bool unassociated = true) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    OIIO::ImageSpec layout(w, h, nc, type);
    if (nc == 4) layout.alpha_channel = 3;
    if (unassociated) layout.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path, layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<T>::value, px.data()));
    ASSERT_TRUE(out->close());
  }

  template <typename T>
  static std::vector<T> Read(const std::string& path, int* nc = nullptr) {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageSpec s;
    auto in = OIIO::ImageInput::create(path, false, &config);
    EXPECT_TRUE(in && in->open(path, s, config)) << path;
    if (!in) return {};
    std::vector<T> px(static_cast<std::size_t>(s.width) * s.height * s.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, s.nchannels, OIIO::BaseTypeFromC<T>::value, px.data()));
    if (nc) *nc = s.nchannels;
    return px;
  }

  static const std::uint8_t* Table() { return test_support::SharedDivisionTable(); }

  // The core pass over host pixels in ARGB order.
  template <typename P>
  static void Reference(std::vector<P>& px, PixelFormatTag tag) {
    RemoveBlackAt(SimdLevel::kScalar,
                  WorldView{px.data(), static_cast<std::int32_t>(px.size() * sizeof(P)),
                            static_cast<std::int32_t>(px.size()), 1},
                  Table(), tag);
  }

  fs::path dir_;
};

TEST_F(ToolRunTest, EightBitPngEqualsThePlugInsResult) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> rgba(13 * 7 * 4);
  for (auto& v : rgba) v = static_cast<std::uint8_t>(rng());
  Write(P("in.png"), 13, 7, 4, TypeDesc::UINT8, rgba);
  ASSERT_EQ(Fendri(P("in.png") + " " + P("out.png")), 0) << Stderr();
  std::vector<Pixel8> expected(13 * 7);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = {rgba[i * 4 + 3], rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]};
  Reference(expected, kTagArgb);
  const auto got = Read<std::uint8_t>(P("out.png"));
  ASSERT_EQ(got.size(), rgba.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Pixel8& e = expected[i];
    ASSERT_EQ((std::vector<int>{got[i * 4], got[i * 4 + 1], got[i * 4 + 2], got[i * 4 + 3]}),
              (std::vector<int>{e.red, e.green, e.blue, e.alpha}))
        << i;
  }
}

TEST_F(ToolRunTest, SixteenBitTiffEqualsThePlugInsResult) {
  std::mt19937 rng(2);
  std::vector<std::uint16_t> rgba(9 * 5 * 4);
  for (auto& v : rgba) v = static_cast<std::uint16_t>(rng());
  Write(P("in.tif"), 9, 5, 4, TypeDesc::UINT16, rgba);
  ASSERT_EQ(Fendri(P("in.tif") + " " + P("out.tif")), 0) << Stderr();
  std::vector<Pixel16> expected(9 * 5);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = {FileToHost16(rgba[i * 4 + 3]), FileToHost16(rgba[i * 4]),
                   FileToHost16(rgba[i * 4 + 1]), FileToHost16(rgba[i * 4 + 2])};
  Reference(expected, kTagAe16);
  const auto got = Read<std::uint16_t>(P("out.tif"));
  ASSERT_EQ(got.size(), rgba.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Pixel16& e = expected[i];
    ASSERT_EQ(got[i * 4 + 0], HostToFile16(e.red)) << i;
    ASSERT_EQ(got[i * 4 + 1], HostToFile16(e.green)) << i;
    ASSERT_EQ(got[i * 4 + 2], HostToFile16(e.blue)) << i;
    ASSERT_EQ(got[i * 4 + 3], HostToFile16(e.alpha)) << i;
  }
}

TEST_F(ToolRunTest, FloatExrEqualsThePlugInsResultAssociated) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.5f);
  std::vector<float> rgb(11 * 3 * 3);
  for (auto& v : rgb) v = u(rng);
  Write(P("in.exr"), 11, 3, 3, TypeDesc::FLOAT, rgb, false);
  ASSERT_EQ(Fendri(P("in.exr") + " " + P("out.exr")), 0) << Stderr();
  std::vector<PixelFloat> expected(11 * 3);
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = {1.0f, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
  Reference(expected, kTagAe32);
  const auto got = Read<float>(P("out.exr"));
  ASSERT_EQ(got.size(), expected.size() * 4);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const PixelFloat& e = expected[i];
    EXPECT_EQ(got[i * 4 + 3], e.alpha) << i;
    EXPECT_EQ(got[i * 4 + 0], e.red * e.alpha) << i;  // associated alpha in OpenEXR
    EXPECT_EQ(got[i * 4 + 1], e.green * e.alpha) << i;
    EXPECT_EQ(got[i * 4 + 2], e.blue * e.alpha) << i;
  }
}

// Composited over black, the output shows the input again.
TEST_F(ToolRunTest, OutputsCompositedOverBlackGiveTheInputBack) {
  std::mt19937 rng(4);
  std::vector<std::uint8_t> rgb8(32 * 8 * 3);
  for (auto& v : rgb8) v = static_cast<std::uint8_t>(rng());
  Write(P("in.png"), 32, 8, 3, TypeDesc::UINT8, rgb8);
  ASSERT_EQ(Fendri(P("in.png") + " " + P("out.png")), 0) << Stderr();
  const auto png = Read<float>(P("out.png"));
  ASSERT_EQ(png.size(), 32u * 8 * 4);
  for (std::size_t i = 0; i < rgb8.size() / 3; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(png[i * 4 + c] * png[i * 4 + 3], rgb8[i * 3 + c] / 255.0f, 2.5f / 255.0f) << i;

  std::vector<float> rgbf(32 * 8 * 3);
  for (auto& v : rgbf) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  Write(P("in.exr"), 32, 8, 3, TypeDesc::HALF, rgbf, false);
  const auto in_half = Read<float>(P("in.exr"));
  ASSERT_EQ(Fendri(P("in.exr") + " " + P("out.exr")), 0) << Stderr();
  const auto exr = Read<float>(P("out.exr"));  // associated: colour is already over black
  ASSERT_EQ(exr.size(), 32u * 8 * 4);
  for (std::size_t i = 0; i < rgbf.size() / 3; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(exr[i * 4 + c], in_half[i * 3 + c], 2e-3f * (1.0f + in_half[i * 3 + c])) << i;
}

TEST_F(ToolRunTest, ABadFrameFailsAloneAndLeavesNoPartialFile) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 200);
  for (int f = 1; f <= 4; ++f) Write(P("seq." + std::to_string(1000 + f) + ".png"), 4, 4, 3, TypeDesc::UINT8, rgb);
  std::ofstream(P("seq.1003.png"), std::ios::trunc) << "not an image";
  fs::create_directories(P("out"));
  EXPECT_EQ(Fendri(P("seq.####.png") + " " + P("out")), 1);
  EXPECT_NE(Stderr().find("seq.1003.png"), std::string::npos) << Stderr();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(P("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"seq.1001.png", "seq.1002.png", "seq.1004.png"}));

  // Explicit frames, one of them missing; outputs named by an output pattern.
  EXPECT_EQ(Fendri(P("seq.%04d.png") + " " + P("o_####.png") + " --frames 1001-1002,1009"), 1);
  EXPECT_TRUE(fs::exists(P("o_1001.png")) && fs::exists(P("o_1002.png")));
  EXPECT_FALSE(fs::exists(P("o_1009.png")));
  EXPECT_EQ(Fendri(P("nothing.####.png") + " " + P("out")), 1);
}

TEST_F(ToolRunTest, ExistingOutputsAreKeptUnlessForced) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 90);
  Write(P("in.png"), 4, 4, 3, TypeDesc::UINT8, rgb);
  std::ofstream(P("out.png")) << "precious";
  EXPECT_EQ(Fendri(P("in.png") + " " + P("out.png")), 1);
  EXPECT_NE(Stderr().find("--force"), std::string::npos);
  EXPECT_EQ(fs::file_size(P("out.png")), 8u);
  EXPECT_EQ(Fendri(P("in.png") + " " + P("in.png") + " --force"), 1);  // never over its input
  EXPECT_EQ(Read<std::uint8_t>(P("in.png")), rgb);
  EXPECT_EQ(Fendri(P("in.png") + " " + P("out.png") + " --force"), 0) << Stderr();
  EXPECT_EQ(Read<std::uint8_t>(P("out.png")).size(), 4u * 4 * 4);
}

TEST_F(ToolRunTest, ParallelJobsGiveTheSameFilesAsOne) {
  std::mt19937 rng(5);
  for (int f = 0; f < 12; ++f) {
    std::vector<std::uint16_t> rgba(16 * 9 * 4);
    for (auto& v : rgba) v = static_cast<std::uint16_t>(rng());
    Write(P("s." + std::to_string(f) + ".png"), 16, 9, 4, TypeDesc::UINT16, rgba);
  }
  ASSERT_EQ(Fendri(P("s.#.png") + " " + P("one/") + " --jobs 1"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("s.#.png") + " " + P("many/") + " --jobs 6"), 0) << Stderr();
  for (int f = 0; f < 12; ++f) {
    const std::string name = "s." + std::to_string(f) + ".png";
    EXPECT_EQ(Read<std::uint16_t>(P("one/" + name)), Read<std::uint16_t>(P("many/" + name))) << name;
  }
}

TEST_F(ToolRunTest, ChannelsBeyondFourNeedChoosing) {
  std::vector<float> px(3 * 2 * 5, 0.5f);
  Write(P("five.exr"), 3, 2, 5, TypeDesc::FLOAT, px, false);
  EXPECT_EQ(Fendri(P("five.exr") + " " + P("a.exr")), 1);
  EXPECT_NE(Stderr().find("--channels"), std::string::npos) << Stderr();
  EXPECT_EQ(Fendri(P("five.exr") + " " + P("b.exr") + " --channels 0,1,2,4"), 0) << Stderr();
  EXPECT_EQ(Fendri(P("five.exr") + " " + P("c.xyz")), 1);
  EXPECT_EQ(Fendri(P("a.png b.png c.png")), 64);  // several inputs, no folder
}

}  // namespace
}  // namespace fendri::tool
