// The fendri tool on video: clips made here with Debian's ffmpeg, run through
// the program, and read back by ffmpeg and ffprobe (a real client) and by the
// tool's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "hostsim/sim_host.h"
#include "tools/fendri/convert.h"
#include "tools/fendri/frames.h"
#include "tools/fendri/options.h"
#include "tools/fendri/timecode.h"
#include "tools/fendri/video_source.h"

#include <OpenImageIO/imageio.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

TEST(SelectFramesTest, IndicesAndTimecodes) {
  struct Case {
    const char* text;
    const char* timecode;
    std::vector<std::int64_t> frames;  // empty: an error
  };
  const Case cases[] = {
      {"0-3", "", {0, 1, 2, 3}},
      {"5,1,3-4", "", {1, 3, 4, 5}},  // presentation order
      {"01:00:00:02-01:00:00:04", "01:00:00:00", {2, 3, 4}},
      {"01:00:01:00", "01:00:00:00", {24}},
      {"00:59:59:23", "01:00:00:00", {}},  // before the clip
      {"01:00:00:02", "", {}},            // no timecode to count from
      {"01:00:00:04-01:00:00:02", "01:00:00:00", {}},
      {"-2-1", "", {}},
      {"x", "", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(SelectFrames(c.text, c.timecode, 24, 1, &error), c.frames) << c.text;
    EXPECT_EQ(error.empty(), !c.frames.empty()) << c.text << ": " << error;
  }
}

// SMPTE 12M words written out by hand from the standard's bit layout (as
// OpenImageIO writes 01:02:03:04 into a DPX header: 0x01020304).
TEST(TimecodeTest, WordsReadAtTheirRate) {
  struct Case {
    std::uint32_t smpte;
    AVRational rate;
    const char* text;  // empty: no timecode at that rate
  };
  const Case cases[] = {
      {0x01000000, {24, 1}, "01:00:00:00"},
      {0x01020304, {25, 1}, "01:02:03:04"},
      {0x23595923, {24000, 1001}, "23:59:59:23"},
      {0x01000024, {24, 1}, ""},  // frame 24 of 24
      {0x01000024, {25, 1}, "01:00:00:24"},
      {0x01000002, {30000, 1001}, "01:00:00:02"},  // non-drop at 29.97 is fine
      {0x01000042, {30000, 1001}, "01:00:00;02"},
      {0x01100040, {30000, 1001}, "01:10:00;00"},  // each tenth minute keeps ;00
      {0x01010040, {30000, 1001}, ""},             // skipped by drop-frame
      {0x01010041, {30000, 1001}, ""},
      {0x01000042, {25, 1}, ""},  // drop-frame at other rates
      {0x01000042, {30, 1}, ""},
      {0x01000042, {24000, 1001}, ""},
      {0x01008029, {60, 1}, "01:00:00:59"},  // pairs above 30/s, bit 15 the second
      {0x01000029, {60, 1}, "01:00:00:58"},
      {0x81000024, {50, 1}, "01:00:00:49"},  // at 50/s bit 31
      {0x01008069, {60000, 1001}, "01:00:00;59"},
      {0x01010042, {60000, 1001}, "01:01:00;04"},
      {0x01018041, {60000, 1001}, ""},  // ;03, skipped at 60 too
      {0x0100000a, {24, 1}, ""},  // no BCD
      {0x24000000, {24, 1}, ""},
      {0x00600000, {24, 1}, ""},
      {0x00006000, {24, 1}, ""},
      {0x01000000, {0, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.smpte << std::dec << " at " << c.rate.num << "/" << c.rate.den);
    EXPECT_EQ(TimecodeOfSmpte(c.smpte, c.rate), c.text);
  }
  EXPECT_EQ(SmpteLabel(0x01000042), "01:00:00;02");
  EXPECT_EQ(SmpteLabel(0x0100002f), "0x0100002f");
}

TEST(TimecodeTest, FramesCountFromTheStart) {
  struct Case {
    const char* start;
    AVRational rate;
    std::int64_t frames;
    std::optional<std::uint32_t> smpte;
    const char* text;
  };
  const Case cases[] = {
      {"01:00:00:00", {24, 1}, 0, 0x01000000, "01:00:00:00"},
      {"01:00:00:00", {24, 1}, 25, 0x01000101, "01:00:01:01"},
      {"01:00:00:00", {24, 1}, -1, 0x00595923, "00:59:59:23"},
      {"23:59:59:23", {24, 1}, 1, 0x00000000, "00:00:00:00"},  // round the clock
      {"00:00:00:00", {24, 1}, -1, 0x23595923, "23:59:59:23"},
      {"01:00:59;28", {30000, 1001}, 2, 0x01010042, "01:01:00;02"},
      {"01:01:00;02", {30000, 1001}, -1, 0x01005969, "01:00:59;29"},
      {"00:00:00;00", {30000, 1001}, -1, 0x23595969, "23:59:59;29"},
      {"01:00:00:00", {50, 1}, 49, 0x81000024, "01:00:00:49"},
      {"01:00:00:00", {60, 1}, 59, 0x01008029, "01:00:00:59"},
      {"01:00:00:00", {0, 1}, 0, std::nullopt, ""},
      {"1 hour", {24, 1}, 0, std::nullopt, ""},
      {"01:00:00:24", {24, 1}, 0, std::nullopt, ""},  // past the rate's count
      {"01:60:00:00", {24, 1}, 0, std::nullopt, ""},
      {"01:01:00;01", {30000, 1001}, 0, std::nullopt, ""},  // skipped by drop-frame
      {"01:00:00;00", {30, 1}, 0, std::nullopt, ""},        // drop-frame at 30/1
      {"01:00:00;00", {25, 1}, 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.frames << " at " << c.rate.num << "/" << c.rate.den);
    EXPECT_EQ(SmpteOfFrame(c.start, c.rate, c.frames), c.smpte);
    EXPECT_EQ(ShiftTimecode(c.start, c.rate, c.frames), c.text);
    // A word written is read back as the same text.
    if (c.smpte) {
      EXPECT_EQ(TimecodeOfSmpte(*c.smpte, c.rate), c.text);
    }
  }
}

TEST(VideoOptionsTest, ParsesTheVideoOptions) {
  std::string error;
  auto o = ParseOptions({"in.mp4", "out.mov", "--codec", "qtrle", "--keep-going", "--no-audio", "--frames",
                         "01:00:00:00-01:00:00:10"},
                        &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->codec, "qtrle");
  EXPECT_TRUE(o->keep_going && o->no_audio);
  EXPECT_EQ(o->frames_text, "01:00:00:00-01:00:00:10");
  EXPECT_FALSE(o->frames);  // timecodes wait for the clip's own
  o = ParseOptions({"in.mp4", "out.mov", "--frames", "3-5"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->frames, (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(o->rate_num, 0);
  o = ParseOptions({"in.####.png", "out.mov", "--frame-rate", "24000/1001"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(std::vector<int>({o->rate_num, o->rate_den}), std::vector<int>({24000, 1001}));
  o = ParseOptions({"in.mp4", "out.mov", "--stream", "2"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->stream, 2);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"a.mp4", "b.mov", "--codec"},
                                              {"a.mp4", "b.mov", "--keep-going=1"},
                                              {"a.mp4", "b.mov", "--stream", "v"}}) {
    error.clear();
    EXPECT_FALSE(ParseOptions(bad, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

const std::uint8_t* Table() {
  static std::vector<std::uint8_t> t = [] {
    std::vector<std::uint8_t> v(kDivisionTableSize);
    BuildDivisionTable(v.data());
    return v;
  }();
  return t.data();
}

// The core pass over host pixels.
template <typename P>
void Reference(std::vector<P>& px, PixelFormatTag tag) {
  RemoveBlackAt(SimdLevel::kScalar,
                WorldView{px.data(), static_cast<std::int32_t>(px.size() * sizeof(P)),
                          static_cast<std::int32_t>(px.size()), 1},
                Table(), tag);
}

// The effect on 8-bit RGBA, as 8-bit RGBA.
std::vector<std::uint8_t> Expected8(const std::vector<std::uint8_t>& rgba) {
  std::vector<Pixel8> px(rgba.size() / 4);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = {rgba[i * 4 + 3], rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]};
  Reference(px, kTagArgb);
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i < px.size(); ++i) {
    out[i * 4] = px[i].red, out[i * 4 + 1] = px[i].green, out[i * 4 + 2] = px[i].blue;
    out[i * 4 + 3] = px[i].alpha;
  }
  return out;
}

// The effect on 16-bit RGBA files values, as host values in RGBA order.
std::vector<Pixel16> ExpectedHost16(const std::vector<std::uint16_t>& rgba) {
  std::vector<Pixel16> px(rgba.size() / 4);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = {FileToHost16(rgba[i * 4 + 3]), FileToHost16(rgba[i * 4]), FileToHost16(rgba[i * 4 + 1]),
             FileToHost16(rgba[i * 4 + 2])};
  Reference(px, kTagAe16);
  return px;
}

class VideoRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(FENDRI_TEST_SCRATCH) / ("video_" + std::string(::testing::UnitTest::GetInstance()
                                                                         ->current_test_info()
                                                                         ->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  static int Sh(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  int Fendri(const std::string& args) const {
    return Sh(std::string(FENDRI_TOOL) + " " + args + " 2>" + P("stderr.txt"));
  }
  std::string Stderr() const { return Slurp(P("stderr.txt")); }

  // A clip from raw frames of `raw_format`, encoded with `args`.
  template <typename T>
  void MakeClip(const std::string& path, int w, int h, const char* raw_format, const std::vector<T>& frames,
                const std::string& args, const std::string& rate = "24") {
    std::ofstream(P("src.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * sizeof(T)));
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt " +
                            std::string(raw_format) + " -s " + std::to_string(w) + "x" + std::to_string(h) +
                            " -r " + rate + " -i " + P("src.raw") + " " + args + " " + path;
    ASSERT_EQ(Sh(cmd), 0) << cmd;
  }
  // Every frame of `path` decoded by ffmpeg to `format`.
  template <typename T>
  std::vector<T> Decode(const std::string& path, const char* format, const std::string& decoder = "") {
    const std::string out = P("decoded.raw");
    fs::remove(out);
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + decoder + " -i " + path +
                            " -f rawvideo -pix_fmt " + format + " " + out;
    EXPECT_EQ(Sh(cmd), 0) << cmd;
    const std::string bytes = Slurp(out);
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
  }
  // ffprobe's key=value lines for the first video stream, frames counted.
  std::map<std::string, std::string> Probe(const std::string& path) {
    const std::string out = P("probe.txt");
    EXPECT_EQ(Sh("ffprobe -v error -count_frames -select_streams v:0 -show_streams " + path + " >" + out), 0);
    std::map<std::string, std::string> m;
    std::istringstream lines(Slurp(out));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      m[key] = line.substr(eq + 1);
    }
    return m;
  }
  int CountStreams(const std::string& path, const char* type) {
    const std::string out = P("streams.txt");
    Sh(std::string("ffprobe -v error -select_streams ") + type + " -show_entries stream=index -of csv=p=0 " +
       path + " >" + out);
    const std::string s = Slurp(out);
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }
  // Two seconds of flat H.264 at 24 fps with AAC (packets of 1024 samples at
  // 44.1 kHz) and a timecode.
  void MakeClipWithAudio(const std::string& path) {
    ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=orange:s=32x16:r=24 -f lavfi -i "
                 "sine=d=2 -t 2 -pix_fmt yuv420p -c:v libx264 -c:a aac -timecode 01:00:00:00 " + path),
              0);
  }
  // Start and length in seconds of the first stream of `type`, from the
  // times ffprobe gives its packets (Matroska states no stream duration).
  std::pair<double, double> StartAndDuration(const std::string& path, const char* type) {
    const std::string out = P("times.txt");
    Sh(std::string("ffprobe -v error -select_streams ") + type +
       ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 " + path + " >" + out);
    std::istringstream in(Slurp(out));
    double start = 1e9, end = -1e9;
    for (std::string line; std::getline(in, line);) {
      double pts = 0, duration = 0;
      if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) != 2) continue;
      start = std::min(start, pts);
      end = std::max(end, pts + duration);
    }
    return {start, end - start};
  }
  // Nothing but the expected files: no temporary left beside the output.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.find(".fendri-") != std::string::npos) names.push_back(n);
    }
    return names;
  }

  static std::vector<std::uint8_t> Random8(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }
  // Soft light on black: what ProRes is meant for, unlike noise.
  static std::vector<std::uint8_t> Glow(int w, int h, int frames) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h * 4 * frames);
    for (int f = 0; f < frames; ++f)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double dx = x - w * (0.3 + 0.1 * f), dy = y - h * 0.5;
          const double g = std::exp(-(dx * dx + dy * dy) / (0.05 * w * w));
          std::uint8_t* p = &v[((static_cast<std::size_t>(f) * h + y) * w + x) * 4];
          p[0] = static_cast<std::uint8_t>(std::lround(255 * g));
          p[1] = static_cast<std::uint8_t>(std::lround(180 * g * g));
          p[2] = static_cast<std::uint8_t>(std::lround(90 * g * g * g));
          p[3] = static_cast<std::uint8_t>(std::lround(255 - 100 * g));
        }
    return v;
  }

  // Frames `first`.. of `P(prefix) + ".####." + ext`, 8x4 RGBA, stating
  // `rate` as the tool does (OpenEXR's framesPerSecond, DPX's frame rate)
  // and each its SMPTE 12M word from `timecodes`, where it has one.
  void MakeSequence(const std::string& prefix, const char* ext, int first, AVRational rate,
                    const std::vector<std::optional<std::uint32_t>>& timecodes) {
    fs::create_directories(fs::path(P(prefix)).parent_path());
    const int w = 8, h = 4;
    std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(static_cast<unsigned>(first));
    for (float& v : px) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    for (std::size_t i = 0; i < timecodes.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, ".%04d.", first + static_cast<int>(i));
      const std::string path = P(prefix) + name + ext;
      OIIO::ImageSpec desc(w, h, 4, std::string(ext) == "exr" ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT16);
      desc.alpha_channel = 3;
      const int fps[2] = {rate.num, rate.den};
      desc.attribute("FramesPerSecond", OIIO::TypeRational, fps);
      desc.attribute("dpx:FrameRate", static_cast<float>(av_q2d(rate)));
      if (timecodes[i]) {
        const std::uint32_t words[2] = {*timecodes[i], 0};
        desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, words);
      }
      auto out = OIIO::ImageOutput::create(path);
      ASSERT_TRUE(out && out->open(path, desc)) << OIIO::geterror();
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data())) << out->geterror();
      ASSERT_TRUE(out->close());
    }
  }
  // The SMPTE 12M word `path` states, as OpenImageIO reads it.
  static std::optional<std::uint32_t> TimecodeOf(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    OIIO::ImageSpec desc;
    if (!in || !in->seek_subimage(0, 0, desc)) return std::nullopt;
    const OIIO::ParamValue* p = desc.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
    if (!p) return std::nullopt;
    return static_cast<const std::uint32_t*>(p->data())[0];
  }
  // The word in the file's own bytes, read here apart from OpenImageIO: the
  // timeCode attribute of an OpenEXR header (little-endian), the time code of
  // a DPX television header (at byte 1920, in the file's byte order, all ones
  // for none).
  static std::optional<std::uint32_t> StoredTimecode(const std::string& path) {
    const std::string b = Slurp(path);
    auto le = [&](std::size_t at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
    };
    if (b.size() > 1924 && (b.compare(0, 4, "SDPX") == 0 || b.compare(0, 4, "XPDS") == 0)) {
      const std::uint32_t v = b[0] == 'S' ? __builtin_bswap32(le(1920)) : le(1920);
      return v == 0xffffffffu ? std::nullopt : std::optional<std::uint32_t>(v);
    }
    const std::string name("timeCode\0timecode\0", 18);
    const std::size_t at = b.find(name);
    if (at == std::string::npos || at + name.size() + 8 > b.size() || le(at + name.size()) != 8) return std::nullopt;
    return le(at + name.size() + 4);
  }
  // The clip's start timecode as ffprobe reads it, and whether MOV has its
  // timecode track.
  void ExpectTimecode(const std::string& path, const std::string& timecode) {
    EXPECT_EQ(Probe(path)["tag:timecode"], timecode) << path;
    if (fs::path(path).extension() == ".mov") {
      EXPECT_EQ(CountStreams(path, "d"), timecode.empty() ? 0 : 1) << path;
    }
  }

  fs::path dir_;
};

TEST_F(VideoRunTest, LosslessOutputsEqualThePlugInsResultAtEightBits) {
  const int w = 13, h = 7, frames = 3;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 11);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  const auto expected = Expected8(rgba);
  struct Case {
    const char* out;
    const char* codec;
    bool sixteen;  // the codec stores 16 bits
  };
  for (const Case& c : {Case{"o.mkv", "", true}, Case{"o_png.mov", "png", false}, Case{"o_png.mkv", "png", false},
                        Case{"o_rle.mov", "qtrle", false}, Case{"o_ffv1.mov", "ffv1", true}}) {
    const std::string args = P("in.mov") + " " + P(c.out) + (*c.codec ? std::string(" --codec ") + c.codec : "");
    ASSERT_EQ(Fendri(args + " --quiet"), 0) << c.out << ": " << Stderr();
    if (c.sixteen) {  // 8-bit results stored as exact multiples of 257
      const auto got = Decode<std::uint16_t>(P(c.out), "rgba64le");
      ASSERT_EQ(got.size(), expected.size()) << c.out;
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(got[i], expected[i] * 257) << c.out << " value " << i;
    } else {
      EXPECT_EQ(Decode<std::uint8_t>(P(c.out), "rgba"), expected) << c.out;
    }
  }
}

TEST_F(VideoRunTest, LosslessOutputsEqualThePlugInsResultAtSixteenBits) {
  const int w = 9, h = 5, frames = 2;
  std::mt19937 rng(12);
  std::vector<std::uint16_t> rgba(static_cast<std::size_t>(w) * h * 4 * frames);
  for (auto& v : rgba) v = static_cast<std::uint16_t>(rng());
  MakeClip(P("in.mkv"), w, h, "rgba64le", rgba, "-c:v ffv1");
  const auto expected = ExpectedHost16(rgba);
  for (const char* out : {"o.mkv", "o_png.mov"}) {
    ASSERT_EQ(Fendri(P("in.mkv") + " " + P(out) + (std::string(out) == "o_png.mov" ? " --codec png" : "") +
                     " --quiet"),
              0)
        << out << ": " << Stderr();
    const auto got = Decode<std::uint16_t>(P(out), "rgba64le");
    ASSERT_EQ(got.size(), expected.size() * 4) << out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Pixel16& e = expected[i];
      ASSERT_EQ((std::vector<int>{got[i * 4], got[i * 4 + 1], got[i * 4 + 2], got[i * 4 + 3]}),
                (std::vector<int>{HostToFile16(e.red), HostToFile16(e.green), HostToFile16(e.blue),
                                  HostToFile16(e.alpha)}))
          << out << " pixel " << i;
    }
  }
}

// ProRes 4444 is lossy in colour: the result stays within 2% everywhere and
// 0.5% on average; alpha is lossless in ProRes and only rounded to the
// 10 bits the encoder takes.
TEST_F(VideoRunTest, ProResStaysWithinItsTolerance) {
  const int w = 64, h = 36, frames = 3;
  const auto rgba = Glow(w, h, frames);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --quiet"), 0) << Stderr();
  const auto expected = Expected8(rgba);
  const auto got = Decode<std::uint16_t>(P("out.mov"), "rgba64le");
  ASSERT_EQ(got.size(), expected.size());
  double worst = 0, sum = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double e = expected[i] / 255.0, g = got[i] / 65535.0;
    if (i % 4 == 3) {
      ASSERT_NEAR(g, e, 1.5 / 1023) << "alpha " << i / 4;  // 10 bits in, widened by shifts
      continue;
    }
    worst = std::max(worst, std::abs(g - e));
    sum += std::abs(g - e);
  }
  EXPECT_LT(worst, 0.02);
  EXPECT_LT(sum / (expected.size() * 3 / 4), 0.005);
}

TEST_F(VideoRunTest, TheToolsOwnReaderGetsThePlugInsPixelsBack) {
  const int w = 11, h = 6, frames = 2;
  std::mt19937 rng(13);
  std::vector<std::uint16_t> rgba(static_cast<std::size_t>(w) * h * 4 * frames);
  for (auto& v : rgba) v = static_cast<std::uint16_t>(rng());
  MakeClip(P("in.mkv"), w, h, "rgba64le", rgba, "-c:v ffv1");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("out.mkv") + " --quiet"), 0) << Stderr();
  const auto expected = ExpectedHost16(rgba);

  std::string error;
  auto source = VideoSource::Open(P("out.mkv"), 1, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->info().file_depth, 16);
  EXPECT_TRUE(source->info().alpha);
  FrameToHost to_host(source->info(), 16);
  sim::SimWorld world(w, h, 16, 16);
  int got = 0;
  for (DecodedFrame d; source->Next(&d, &error) == VideoSource::Status::kFrame; ++got) {
    ASSERT_EQ(d.index, got);
    ASSERT_TRUE(to_host.Convert(*d.frame, world, &error)) << error;
    ASSERT_TRUE(world.buffer().SentinelsIntact());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Pixel16& e = expected[(static_cast<std::size_t>(got) * h + y) * w + x];
        const auto p = world.buffer().Get<PF_Pixel16>(x, y);
        ASSERT_EQ((std::vector<int>{p.alpha, p.red, p.green, p.blue}),
                  (std::vector<int>{e.alpha, e.red, e.green, e.blue}))
            << "frame " << got << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(got, frames);
}

// From YUV with full-height chroma the reader takes the converter's planar
// 16-bit output, which must hold the very values of its packed RGBA64 output
// (the reader's way for every other source), at 16 and 32 bits.
TEST_F(VideoRunTest, PlanarConversionKeepsThePackedConvertersValues) {
  struct Case {
    const char* file;
    const char* args;
    int depth;
  };
  const Case cases[] = {
      {"a.mov", "-pix_fmt yuva444p10le -c:v prores_ks -profile:v 4444", 16},
      {"b.mov", "-pix_fmt yuv422p10le -c:v prores_ks -profile:v 2 -colorspace bt709 -color_range tv", 16},
      {"c.mkv", "-pix_fmt yuv444p -c:v ffv1 -colorspace bt470bg -color_range pc", 32},
      {"d.mkv", "-pix_fmt yuv420p10le -c:v ffv1", 16},  // subsampled vertically: packed
  };
  const int w = 40, h = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=40x12:r=24 -frames:v 2 " +
                 std::string(c.args) + " " + P(c.file)),
              0);
    std::string error;
    auto source = VideoSource::Open(P(c.file), 1, &error);
    ASSERT_TRUE(source) << error;
    const VideoInfo& info = source->info();
    FrameToHost to_host(info, c.depth);
    sim::SimWorld world(w, h, c.depth, 16);
    int frames = 0;
    for (DecodedFrame d; source->Next(&d, &error) == VideoSource::Status::kFrame; ++frames) {
      ASSERT_TRUE(to_host.Convert(*d.frame, world, &error)) << error;
      ASSERT_TRUE(world.buffer().SentinelsIntact());
      // The packed conversion, set up as the reader sets up its converter.
      const AVFrame& f = *d.frame;
      SwsContext* sws = sws_alloc_context();
      av_opt_set_int(sws, "srcw", w, 0);
      av_opt_set_int(sws, "srch", h, 0);
      av_opt_set_int(sws, "src_format", f.format, 0);
      av_opt_set_int(sws, "dstw", w, 0);
      av_opt_set_int(sws, "dsth", h, 0);
      av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA64LE, 0);
      av_opt_set_int(sws, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, 0);
      int xpos = 0, ypos = 0;
      const AVChromaLocation loc = f.chroma_location != AVCHROMA_LOC_UNSPECIFIED ? f.chroma_location : info.chroma_location;
      if (loc != AVCHROMA_LOC_UNSPECIFIED && avcodec_enum_to_chroma_pos(&xpos, &ypos, loc) == 0) {
        av_opt_set_int(sws, "src_h_chr_pos", xpos, 0);
        av_opt_set_int(sws, "src_v_chr_pos", ypos, 0);
      }
      ASSERT_GE(sws_init_context(sws, nullptr, nullptr), 0);
      VideoInfo tagged = info;
      if (f.colorspace != AVCOL_SPC_UNSPECIFIED) tagged.matrix = f.colorspace;
      const bool full = f.color_range == AVCOL_RANGE_JPEG ||
                        (f.color_range == AVCOL_RANGE_UNSPECIFIED && info.range == AVCOL_RANGE_JPEG);
      const int* k = sws_getCoefficients(EffectiveMatrix(tagged));
      sws_setColorspaceDetails(sws, k, full ? 1 : 0, k, 1, 0, 1 << 16, 1 << 16);
      std::vector<std::uint16_t> packed(static_cast<std::size_t>(w + 16) * (h + 1) * 4);
      std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(packed.data()), nullptr, nullptr, nullptr};
      int strides[4] = {(w + 16) * 8, 0, 0, 0};
      sws_scale(sws, f.data, f.linesize, 0, h, planes, strides);
      sws_freeContext(sws);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint16_t* e = &packed[(static_cast<std::size_t>(y) * (w + 16) + x) * 4];
          std::vector<double> want, got;
          for (int ch : {3, 0, 1, 2}) want.push_back(c.depth == 16 ? FileToHost16(e[ch]) : e[ch] / 65535.0f);
          if (c.depth == 16) {
            const auto p = world.buffer().Get<PF_Pixel16>(x, y);
            got = {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
          } else {
            const auto p = world.buffer().Get<PF_PixelFloat>(x, y);
            got = {p.alpha, p.red, p.green, p.blue};
          }
          ASSERT_EQ(got, want) << "frame " << frames << " at " << x << "," << y;
        }
    }
    EXPECT_EQ(frames, 2);
  }
}

// ffprobe reads what we carried over, and ffmpeg decodes every frame cleanly.
TEST_F(VideoRunTest, FfprobeAndFfmpegReadEveryOutput) {
  const int w = 32, h = 18, frames = 5;
  MakeClip(P("in.mkv"), w, h, "rgba", Glow(w, h, frames),
           "-vf setsar=4/3 -pix_fmt yuv420p -c:v ffv1 -color_primaries bt709 -color_trc bt709 "
           "-colorspace bt709 -color_range tv -timecode 01:00:00:00 -metadata:s:v:0 timecode=01:00:00:00",
           "24000/1001");
  struct Case {
    const char* out;
    const char* codec;
    const char* codec_name;
    const char* pixel_format;  // one with alpha
    bool yuv;
  };
  const Case cases[] = {
      {"prores.mov", "", "prores", "yuva444p12le", true},
      {"qtrle.mov", "qtrle", "qtrle", "argb", false},
      {"png.mov", "png", "png", "rgba", false},
      {"png.mkv", "png", "png", "rgba", false},
      {"ffv1.mkv", "", "ffv1", "gbrap16le", false},
      {"vp9.webm", "", "vp9", "yuv420p", true},  // alpha beside the picture: alpha_mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P("in.mkv") + " " + P(c.out) + (*c.codec ? std::string(" --codec ") + c.codec : "") +
                     " --quiet"),
              0)
        << Stderr();
    auto m = Probe(P(c.out));
    EXPECT_EQ(m["codec_name"], c.codec_name);
    EXPECT_EQ(m["pix_fmt"], c.pixel_format);
    if (std::string(c.codec_name) == "vp9") {
      EXPECT_EQ(m["tag:alpha_mode"], "1");
    }
    EXPECT_EQ(m["width"], std::to_string(w));
    EXPECT_EQ(m["height"], std::to_string(h));
    EXPECT_EQ(m["r_frame_rate"], "24000/1001");
    EXPECT_EQ(m["nb_read_frames"], std::to_string(frames));
    EXPECT_EQ(m["tag:timecode"], "01:00:00:00");
    // WebM stores a display size, so 32 * 4/3 rounds to 43.
    EXPECT_EQ(m["sample_aspect_ratio"], std::string(c.codec_name) == "vp9" ? "43:32" : "4:3");
    EXPECT_EQ(m["color_primaries"], "bt709");
    EXPECT_EQ(m["color_transfer"], "bt709");
    EXPECT_EQ(m["color_space"], c.yuv ? "bt709" : "gbr");
    const std::string decoder = std::string(c.codec_name) == "vp9" ? "-c:v libvpx-vp9" : "";
    EXPECT_EQ(Sh("ffmpeg -hide_banner -v error " + decoder + " -i " + P(c.out) + " -f null - 2>" + P("ff.txt")), 0);
    EXPECT_EQ(Slurp(P("ff.txt")), "");
    // The alpha is really there: the glow's alpha is not flat.
    const auto rgba = Decode<std::uint8_t>(P(c.out), "rgba", decoder);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4 * frames);
    std::uint8_t lo = 255, hi = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4) lo = std::min(lo, rgba[i]), hi = std::max(hi, rgba[i]);
    EXPECT_LT(lo + 100, hi);
  }
}

// Raw YUV frames written here from RGBA with the textbook formulas, so that
// no converter of the libraries stands between the test and the tool.
struct YuvLayout {
  double kr, kb;      // the matrix: BT.709 0.2126/0.0722, BT.601 0.299/0.114
  bool full;          // full range, else limited
  int bits;           // 8 or 10 (little-endian 16-bit words)
  int x_shift, y_shift;  // chroma subsampling
  bool alpha;
};

std::string YuvFrames(const std::vector<std::uint8_t>& rgba, int w, int h, int frames, const YuvLayout& l) {
  std::string out;
  const double scale = (1 << (l.bits - 8));
  auto put = [&](double v) {
    const long q = std::lround(v * scale);
    const long max = (1L << l.bits) - 1;
    const long c = std::min(std::max(q, 0L), max);
    if (l.bits == 8) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  };
  const int cw = (w + (1 << l.x_shift) - 1) >> l.x_shift, ch = (h + (1 << l.y_shift) - 1) >> l.y_shift;
  for (int f = 0; f < frames; ++f) {
    auto px = [&](int x, int y) { return &rgba[((static_cast<std::size_t>(f) * h + y) * w + x) * 4]; };
    auto yuv = [&](const std::uint8_t* p, double* yy, double* cb, double* cr) {
      const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
      *yy = l.kr * r + (1 - l.kr - l.kb) * g + l.kb * b;
      *cb = (b - *yy) / (2 * (1 - l.kb));
      *cr = (r - *yy) / (2 * (1 - l.kr));
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double yy, cb, cr;
        yuv(px(x, y), &yy, &cb, &cr);
        put(l.full ? yy * 255 : 16 + 219 * yy);
      }
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          double yy, cb, cr;
          yuv(px(x << l.x_shift, y << l.y_shift), &yy, &cb, &cr);
          const double c = plane == 0 ? cb : cr;
          put(l.full ? 128 + 255 * c : 128 + 224 * c);
        }
    if (l.alpha)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double a = px(x, y)[3];
          if (l.bits == 8) put(a);
          else put(a * 1023.0 / 255.0 / scale);
        }
  }
  return out;
}

// Flat patches of saturated colour, in each way a clip arrives; the tool must
// decode each with its own matrix and range (the wrong matrix is off by 10
// levels and more here) and keep any alpha.
TEST_F(VideoRunTest, InputsDecodeWithTheirOwnMatrixRangeDepthAndAlpha) {
  const YuvLayout k709{0.2126, 0.0722, false, 8, 1, 1, false};
  const YuvLayout k601{0.299, 0.114, false, 8, 1, 1, false};
  struct Case {
    const char* name;
    int w, h;
    const char* file;
    YuvLayout yuv;         // kr 0: RGBA given as is
    const char* raw;       // ffmpeg's name for the raw frames
    const char* args;      // encoder and tags
    int tolerance;         // 8-bit levels
  };
  auto with = [](YuvLayout l, bool full, int bits, int xs, int ys, bool alpha) {
    l.full = full, l.bits = bits, l.x_shift = xs, l.y_shift = ys, l.alpha = alpha;
    return l;
  };
  const YuvLayout none{0, 0, true, 8, 0, 0, true};
  const Case cases[] = {
      {"bt709 limited", 64, 16, "a.mkv", k709, "yuv420p", "-c:v ffv1 -colorspace bt709 -color_range tv", 3},
      {"bt601 limited", 64, 16, "b.mkv", k601, "yuv420p", "-c:v ffv1 -colorspace smpte170m -color_range tv", 3},
      {"bt709 full", 64, 16, "c.mkv", with(k709, true, 8, 0, 0, false), "yuv444p",
       "-c:v ffv1 -colorspace bt709 -color_range pc", 3},
      {"bt601 full", 64, 16, "d.mkv", with(k601, true, 8, 1, 1, false), "yuv420p",
       "-c:v ffv1 -colorspace bt470bg -color_range pc", 3},
      {"10-bit FFV1", 64, 16, "e.mkv", with(k709, false, 10, 1, 1, false), "yuv420p10le",
       "-c:v ffv1 -colorspace bt709 -color_range tv", 2},
      {"10-bit ProRes 422", 64, 16, "f.mov", with(k709, false, 10, 1, 0, false), "yuv422p10le",
       "-vf setparams=colorspace=bt709:range=tv -c:v prores_ks", 4},
      {"HEVC 10-bit", 64, 16, "n.mp4", with(k709, false, 10, 1, 1, false), "yuv420p10le",
       "-c:v libx265 -x265-params log-level=none:lossless=1 -colorspace bt709 -color_range tv", 3},
      {"H.264", 64, 16, "g.mp4", k709, "yuv420p", "-c:v libx264 -qp 0 -colorspace bt709 -color_range tv", 3},
      {"ProRes 4444 alpha", 64, 16, "h.mov", with(k709, false, 10, 0, 0, true), "yuva444p10le",
       "-vf setparams=colorspace=bt709:range=tv -c:v prores_ks -profile:v 4444", 4},
      {"VP9 alpha", 64, 16, "i.webm", with(k709, false, 8, 1, 1, true), "yuva420p",
       "-c:v libvpx-vp9 -lossless 1 -colorspace bt709 -color_range tv", 3},
      {"QuickTime Animation", 64, 16, "j.mov", none, "rgba", "-pix_fmt argb -c:v qtrle", 0},
      {"PNG in MOV", 64, 16, "k.mov", none, "rgba", "-c:v png", 0},
      {"untagged SD: BT.601", 64, 16, "m.mkv", k601, "yuv420p", "-c:v ffv1", 3},
      {"odd size", 17, 9, "l.mkv", k709, "yuv420p", "-c:v ffv1 -colorspace bt709 -color_range tv", 3},
  };
  const std::uint8_t colours[4][4] = {{220, 60, 40, 255}, {40, 200, 90, 190}, {70, 80, 230, 128}, {240, 240, 240, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = 2;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(c.w) * c.h * 4 * frames);
    auto patch = [&](int x) { return c.w < 64 ? 0 : x / 16; };  // an odd picture is one colour
    for (int f = 0; f < frames; ++f)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          std::memcpy(&rgba[((static_cast<std::size_t>(f) * c.h + y) * c.w + x) * 4], colours[patch(x)], 4);
    if (c.yuv.kr == 0) {
      MakeClip(P(c.file), c.w, c.h, c.raw, rgba, c.args);
    } else {
      const std::string raw = YuvFrames(rgba, c.w, c.h, frames, c.yuv);
      MakeClip(P(c.file), c.w, c.h, c.raw, std::vector<char>(raw.begin(), raw.end()), c.args);
    }
    ASSERT_EQ(Fendri(P(c.file) + " " + P("out.mkv") + " --force --quiet"), 0) << Stderr();
    std::vector<std::uint8_t> source = rgba;
    const bool alpha = c.yuv.kr == 0 || c.yuv.alpha;
    if (!alpha)
      for (std::size_t i = 3; i < source.size(); i += 4) source[i] = 255;
    const auto expected = Expected8(source);
    const auto got = Decode<std::uint16_t>(P("out.mkv"), "rgba64le");
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (int f = 0; f < frames; ++f)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          if (c.w >= 64 && (x % 16 < 4 || x % 16 > 11)) continue;  // chroma is filtered across patch edges
          const std::size_t i = ((static_cast<std::size_t>(f) * c.h + y) * c.w + x) * 4;
          for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(static_cast<int>(std::lround(got[i + k] / 257.0)) - expected[i + k]));
        }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(VideoRunTest, VariableFrameRateKeepsItsTimestamps) {
  const int w = 16, h = 8, frames = 6;
  MakeClip(P("in.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 14),
           "-vf setpts='(N+N*N)/24/TB' -fps_mode passthrough -c:v ffv1");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("out.mov")), 0) << Stderr();
  EXPECT_NE(Stderr().find("variable frame rate"), std::string::npos) << Stderr();
  auto times = [&](const std::string& path) {
    Sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + path + " >" + P("t.txt"));
    std::vector<double> t;
    std::istringstream in(Slurp(P("t.txt")));
    for (double v; in >> v;) t.push_back(v);
    std::sort(t.begin(), t.end());
    return t;
  };
  const auto in = times(P("in.mkv")), out = times(P("out.mov"));
  ASSERT_EQ(in.size(), static_cast<std::size_t>(frames));
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 0.0015) << i;
}

TEST_F(VideoRunTest, FramesByIndexOrTimecodeShiftTheTimecode) {
  const int w = 16, h = 8, frames = 8;
  MakeClip(P("in.mov"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 15),
           "-c:v png -timecode 01:00:00:00");
  struct Case {
    const char* frames;
    const char* timecode;
    int count;
  };
  for (const Case& c : {Case{"3-5", "01:00:00:03", 3}, Case{"01:00:00:02-01:00:00:04", "01:00:00:02", 3},
                        Case{"0,7", "01:00:00:00", 2}}) {
    SCOPED_TRACE(c.frames);
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --force --quiet --frames " + c.frames), 0) << Stderr();
    auto m = Probe(P("out.mov"));
    EXPECT_EQ(m["tag:timecode"], c.timecode);
    EXPECT_EQ(m["nb_read_frames"], std::to_string(c.count));
  }
  // The selected frames are those frames.
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 15);
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("sel.mkv") + " --quiet --frames 3-5"), 0) << Stderr();
  const auto got = Decode<std::uint16_t>(P("sel.mkv"), "rgba64le");
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  const auto expected = Expected8(std::vector<std::uint8_t>(rgba.begin() + 3 * frame_bytes, rgba.begin() + 6 * frame_bytes));
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i] * 257) << i;
}

TEST_F(VideoRunTest, ImageSequenceOutputHoldsEveryFrame) {
  const int w = 12, h = 6, frames = 3;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 16);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("seq/f.####.png") + " --quiet"), 0) << Stderr();
  const auto expected = Expected8(rgba);
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  for (int f = 0; f < frames; ++f) {
    const std::string name = P("seq/f.000" + std::to_string(f) + ".png");
    ASSERT_TRUE(fs::exists(name)) << name;
    const auto got = Decode<std::uint8_t>(name, "rgba");
    ASSERT_EQ(got.size(), frame_bytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + f * frame_bytes)) << name;
  }
  EXPECT_FALSE(fs::exists(P("seq/f.0003.png")));
}

// An image sequence into a clip: the same pixels as the plug-in gives each
// frame, in order, at 8 and 16 bits, through both lossless codecs.
TEST_F(VideoRunTest, ImageSequencesBecomeClipsWithThePlugInsPixels) {
  const int w = 13, h = 7, frames = 4;
  const std::size_t values = static_cast<std::size_t>(w) * h * 4;
  const auto rgba8 = Random8(values * frames, 22);
  std::mt19937 rng(23);
  std::vector<std::uint16_t> rgba16(values * frames);
  for (auto& v : rgba16) v = static_cast<std::uint16_t>(rng());
  fs::create_directories(P("s8"));
  fs::create_directories(P("s16"));
  MakeClip(P("s8/in.%04d.png"), w, h, "rgba", rgba8, "-start_number 1");
  MakeClip(P("s16/in.%04d.png"), w, h, "rgba64le", rgba16, "-start_number 1 -pix_fmt rgba64be");
  const auto expected8 = Expected8(rgba8);
  std::vector<std::uint16_t> expected16;
  for (const Pixel16& e : ExpectedHost16(rgba16))
    for (std::uint16_t v : {e.red, e.green, e.blue, e.alpha}) expected16.push_back(HostToFile16(v));
  struct Case {
    const char* input;
    const char* out;
    const char* extra;
    bool sixteen_in;
    bool eight_out;    // the output stores 8 bits
    int first, count;  // of the input frames, from 0
  };
  const Case cases[] = {
      {"s8/in.####.png", "a.mkv", "", false, false, 0, 4},
      {"s8/in.%04d.png", "a_png.mov", " --codec png", false, true, 0, 4},
      {"s8/in.####.png", "part.mkv", " --frames 2-3", false, false, 1, 2},
      {"s16/in.####.png", "b.mkv", "", true, false, 0, 4},
      {"s16/in.%04d.png", "b_png.mov", " --codec png", true, false, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P(c.input) + " " + P(c.out) + c.extra + " --frame-rate 24 --quiet"), 0) << Stderr();
    EXPECT_EQ(Stderr(), "");
    EXPECT_EQ(Probe(P(c.out))["nb_read_frames"], std::to_string(c.count));
    if (c.eight_out) {
      const auto got = Decode<std::uint8_t>(P(c.out), "rgba");
      ASSERT_EQ(got.size(), values * c.count);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), expected8.begin() + c.first * values));
      continue;
    }
    const auto got = Decode<std::uint16_t>(P(c.out), "rgba64le");
    ASSERT_EQ(got.size(), values * c.count);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::size_t at = c.first * values + i;
      // 8-bit results are stored as exact multiples of 257 at 16 bits.
      ASSERT_EQ(got[i], c.sixteen_in ? expected16[at] : expected8[at] * 257) << "value " << i;
    }
  }
}

// The rate of a sequence made into a clip: what the files state (OpenEXR's
// framesPerSecond and DPX's frame rate, as the tool writes them from a
// clip), else --frame-rate, else 24 with a note; --frame-rate also wins
// over what the files state, with a note.
TEST_F(VideoRunTest, ImageSequencesCarryTheirFrameRate) {
  const int w = 8, h = 4;
  MakeClip(P("in.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * 3, 24), "-c:v ffv1",
           "30000/1001");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("exr/f.####.exr") + " --quiet"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("dpx/f.####.dpx") + " --quiet"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("png/f.####.png") + " --quiet"), 0) << Stderr();
  struct Case {
    const char* input;
    const char* extra;
    const char* rate;
    const char* note;  // empty: none
  };
  const Case cases[] = {
      {"exr/f.####.exr", "", "30000/1001", ""},
      {"dpx/f.####.dpx", "", "30000/1001", ""},
      {"png/f.####.png", "", "24/1", "the image sequence states no frame rate: 24 frames/s"},
      {"png/f.####.png", " --frame-rate 24000/1001", "24000/1001", ""},
      {"png/f.%04d.png", " --frame-rate 25", "25/1", ""},
      {"exr/f.####.exr", " --frame-rate=25", "25/1", "f.0000.exr states 30000/1001 frames/s; --frame-rate 25 is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + c.extra);
    ASSERT_EQ(Fendri(P(c.input) + " " + P("out.mkv") + c.extra + " --depth 16 --force --quiet"), 0) << Stderr();
    const std::string err = Stderr();
    if (*c.note) {
      EXPECT_NE(err.find(std::string("note: ") + (c.note[0] == 'f' ? P("exr/") : "") + c.note), std::string::npos)
          << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err.find("note:"), std::string::npos) << err;
    }
    auto m = Probe(P("out.mkv"));
    EXPECT_EQ(m["r_frame_rate"], c.rate);
    EXPECT_EQ(m["nb_read_frames"], "3");
  }
  EXPECT_EQ(Fendri(P("in.mkv") + " " + P("out.mov") + " --frame-rate 25"), 64);  // a clip keeps its rate
  EXPECT_EQ(Fendri(P("png/f.####.png") + " " + P("o/f.####.png") + " --frame-rate 25"), 64);  // images have none
  for (const char* bad : {"0", "25/0", "23.976", "x", "-24"}) {
    EXPECT_EQ(Fendri(P("png/f.####.png") + " " + P("out.mov") + " --frame-rate " + bad), 64) << bad;
    EXPECT_NE(Stderr().find("--frame-rate takes"), std::string::npos) << bad << ": " << Stderr();
  }
}

// A sequence's timecode is the first selected file's own, in MOV and MKV as
// a clip's is; one that its rate cannot count is dropped with one note.
TEST_F(VideoRunTest, ImageSequencesCarryTheirTimecode) {
  const AVRational ntsc{30000, 1001};
  MakeSequence("a/f", "exr", 1001, {24, 1}, {0x10000000, 0x12345600, 0x10000002});
  MakeSequence("b/f", "dpx", 1, {25, 1}, {0x01020304, 0x01020305});
  MakeSequence("df/f", "exr", 1, ntsc, {0x01005968, 0x01005969, 0x01010042});
  MakeSequence("dfdpx/f", "dpx", 1, ntsc, {0x01005968, 0x01005969, 0x01010042});
  MakeSequence("df25/f", "dpx", 1, {25, 1}, {0x01000042, 0x01000043});
  MakeSequence("past/f", "exr", 1, {24, 1}, {0x01000029, 0x01000100});
  MakeSequence("none/f", "exr", 1, {24, 1}, {std::nullopt, std::nullopt});
  MakeSequence("later/f", "exr", 1, {24, 1}, {std::nullopt, 0x01000001});
  struct Case {
    const char* input;
    const char* out;
    const char* extra;
    const char* timecode;  // empty: none
    std::string note;      // empty: none
  };
  const std::string dropped = "the timecode is dropped: ";
  const Case cases[] = {
      {"a/f.####.exr", "a.mov", "", "10:00:00:00", ""},
      {"a/f.####.exr", "a.mkv", "", "10:00:00:00", ""},
      {"a/f.####.exr", "a2.mov", " --frames 1002-1003", "12:34:56:00", ""},  // the file's own
      {"b/f.####.dpx", "b.mov", "", "01:02:03:04", ""},
      {"b/f.####.dpx", "b.mkv", " --codec png", "01:02:03:04", ""},
      {"df/f.####.exr", "df.mov", "", "01:00:59;28", ""},
      {"df/f.####.exr", "df.mkv", "", "01:00:59;28", ""},
      {"dfdpx/f.####.dpx", "dfdpx.mov", " --frames 3", "01:01:00;02", ""},
      {"df25/f.####.dpx", "df25.mov", "", "", dropped + P("df25/f.0001.dpx") +
                                                 " states 01:00:00;02, which is no timecode at 25 frames/s"},
      {"past/f.####.exr", "past.mkv", "", "", dropped + P("past/f.0001.exr") +
                                                 " states 01:00:00:29, which is no timecode at 24 frames/s"},
      {"past/f.####.exr", "past2.mkv", " --frame-rate 30", "01:00:00:29", ""},
      {"none/f.####.exr", "none.mov", "", "", ""},
      {"later/f.####.exr", "later.mov", "", "", ""},
      // A missing first frame keeps its time, so the clip starts a frame earlier.
      {"a/f.####.exr", "gap.mov", " --frames 1000-1002 --keep-going", "09:59:59:23", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + c.extra + " -> " + c.out);
    const int status = Fendri(P(c.input) + " " + P(c.out) + c.extra + " --depth 16 --quiet");
    const std::string err = Stderr();
    EXPECT_EQ(status, std::string(c.extra).find("--keep-going") == std::string::npos ? 0 : 1) << err;
    if (!c.note.empty()) {
      EXPECT_NE(err.find("fendri: note: " + c.note + "\n"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err.find(dropped), std::string::npos) << err;
    }
    ExpectTimecode(P(c.out), c.timecode);
  }
}

// Frames of a clip written as OpenEXR or DPX each state their own timecode,
// the clip's first counted on by the frame's index, so that the sequence made
// into a clip again starts where the clip did. Formats with no timecode say
// nothing of it.
TEST_F(VideoRunTest, ClipFramesCarryTheirTimecode) {
  const int w = 8, h = 4, frames = 4;
  struct Case {
    const char* rate;
    const char* timecode;  // of the clip; empty: none
    const char* out;       // the sequence
    const char* extra;
    int first;
    std::vector<std::optional<std::uint32_t>> words;  // of frames first, first + 1, ...
    const char* back;  // the sequence made into a clip again; null: not
    const char* back_timecode;
  };
  const Case cases[] = {
      {"24", "01:00:00:00", "a/f.####.exr", "", 0, {0x01000000, 0x01000001, 0x01000002, 0x01000003}, "a.mov",
       "01:00:00:00"},
      {"25", "10:00:00:24", "b/f.####.dpx", "", 0, {0x10000024, 0x10000100, 0x10000101, 0x10000102}, "b.mov",
       "10:00:00:24"},
      {"30000/1001", "01:00:59;28", "df/f.####.dpx", "", 0, {0x01005968, 0x01005969, 0x01010042, 0x01010043},
       "df.mkv", "01:00:59;28"},
      {"30000/1001", "01:00:59;28", "dfexr/f.####.exr", "", 0, {0x01005968, 0x01005969, 0x01010042, 0x01010043},
       "dfexr.mov", "01:00:59;28"},
      {"30000/1001", "01:00:59;28", "part/f.####.exr", " --frames 1-2", 1, {0x01005969, 0x01010042}, "part.mov",
       "01:00:59;29"},
      {"24", "", "none/f.####.exr", "", 0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "none.mov", ""},
      {"24", "01:00:00:00", "png/f.####.png", "", 0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.timecode + " -> " + c.out + c.extra);
    const std::string clip = P(std::string("in_") + fs::path(c.out).parent_path().string() + ".mov");
    MakeClip(clip, w, h, "rgba", Glow(w, h, frames),
             std::string("-c:v png") + (*c.timecode ? std::string(" -timecode '") + c.timecode + "'" : ""), c.rate);
    ASSERT_EQ(Probe(clip)["tag:timecode"], c.timecode);
    ASSERT_EQ(Fendri(clip + " " + P(c.out) + c.extra + " --quiet"), 0) << Stderr();
    EXPECT_EQ(Stderr(), "");
    const auto pattern = ParsePattern(P(c.out));
    ASSERT_TRUE(pattern);
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      const std::string frame = FormatFrame(*pattern, c.first + static_cast<std::int64_t>(i));
      ASSERT_TRUE(fs::exists(frame)) << frame;
      EXPECT_EQ(TimecodeOf(frame), c.words[i]) << frame;
      if (!std::string(c.out).ends_with(".png")) {
        EXPECT_EQ(StoredTimecode(frame), c.words[i]) << frame;
      }
    }
    if (!c.back) continue;
    ASSERT_EQ(Fendri(P(c.out) + " " + P(c.back) + " --depth 16 --quiet"), 0) << Stderr();
    EXPECT_EQ(Stderr().find("note:"), std::string::npos) << Stderr();
    ExpectTimecode(P(c.back), c.back_timecode);
  }
}

// Frames of a clip written as OpenEXR or DPX keep its pixel aspect, and the
// sequence made into a clip again has it back; PNG and TIFF would make it a
// print resolution and keep none.
TEST_F(VideoRunTest, ClipFramesCarryTheirPixelAspect) {
  const int w = 8, h = 4, frames = 2;
  MakeClip(P("in.mov"), w, h, "rgba", Glow(w, h, frames), "-vf setsar=4/3 -c:v png");
  ASSERT_EQ(Probe(P("in.mov"))["sample_aspect_ratio"], "4:3");
  struct Case {
    const char* out;
    float aspect;  // as OpenImageIO reads the first frame
    const char* back;  // the clip's again
    const char* format;  // one that keeps none, named in the note
  };
  for (const Case& c : {Case{"exr/f.####.exr", 4.0f / 3, "4:3", ""}, Case{"dpx/f.####.dpx", 4.0f / 3, "4:3", ""},
                        Case{"png/f.####.png", 1.0f, "N/A", "png"}, Case{"tif/f.####.tif", 1.0f, "N/A", "tiff"}}) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P("in.mov") + " " + P(c.out) + " --quiet"), 0) << Stderr();
    EXPECT_EQ(Stderr(), *c.format ? std::string("fendri: note: the pixel aspect 4:3 is dropped: ") + c.format +
                                        " files carry none (OpenEXR and DPX do)\n"
                                  : "");
    const std::string first = FormatFrame(*ParsePattern(P(c.out)), 0);
    auto in = OIIO::ImageInput::open(first);
    OIIO::ImageSpec desc;
    ASSERT_TRUE(in && in->seek_subimage(0, 0, desc)) << OIIO::geterror();
    EXPECT_NEAR(desc.get_float_attribute("PixelAspectRatio", 1.0f), c.aspect, 1e-5);
    EXPECT_EQ(desc.get_float_attribute("XResolution", 0), 0.0f);
    ASSERT_EQ(Fendri(P(c.out) + " " + P("back.mkv") + " --frame-rate 24 --depth 16 --force --quiet"), 0) << Stderr();
    EXPECT_EQ(Probe(P("back.mkv"))["sample_aspect_ratio"], c.back);
  }
}

// Frames keep the clip's values, but no image file states which primaries
// and transfer they are in: one note says the tags are gone, and a clip
// without tags gets none.
TEST_F(VideoRunTest, ClipFramesSayTheColourTagsAreDropped) {
  const int w = 8, h = 4, frames = 2;
  MakeClip(P("tagged.mkv"), w, h, "rgba", Glow(w, h, frames),
           "-c:v ffv1 -color_primaries bt709 -color_trc smpte2084 -colorspace bt709");
  MakeClip(P("plain.mkv"), w, h, "rgba", Glow(w, h, frames), "-c:v ffv1");
  ASSERT_EQ(Probe(P("plain.mkv"))["color_primaries"], "unknown");
  struct Case {
    const char* in;
    const char* out;
    const char* note;  // empty: none
  };
  const std::string tags = "note: the colour tags are dropped (primaries bt709, transfer smpte2084): "
                           "image sequences carry none\n";
  for (const Case& c : {Case{"tagged.mkv", "a/f.####.exr", tags.c_str()}, Case{"tagged.mkv", "b/f.####.png", tags.c_str()},
                        Case{"plain.mkv", "c/f.####.exr", ""}, Case{"tagged.mkv", "d.mov", ""}}) {
    SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
    ASSERT_EQ(Fendri(P(c.in) + " " + P(c.out) + " --quiet"), 0) << Stderr();
    EXPECT_EQ(Stderr(), *c.note ? "fendri: " + std::string(c.note) : "");
  }
}

// A clip's timecode that its own rate cannot count (drop-frame at 25) goes
// into no output, each time with one note: MOV would drop it unsaid, MKV keep
// text no reader can count.
TEST_F(VideoRunTest, ATimecodeTheRateCannotCountIsDropped) {
  const int w = 8, h = 4, frames = 2;
  MakeClip(P("in.mkv"), w, h, "rgba", Glow(w, h, frames), "-c:v ffv1 -timecode '01:00:00;00'", "25");
  // ffmpeg keeps the text as a tag of the file, where the tool reads it too.
  Sh("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " + P("in.mkv") + " >" + P("tags.txt"));
  ASSERT_EQ(Slurp(P("tags.txt")), "01:00:00;00\n");
  for (const char* out : {"out.mov", "out.mkv", "seq/f.####.exr"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Fendri(P("in.mkv") + " " + P(out) + " --depth 16 --quiet"), 0) << Stderr();
    const std::string err = Stderr();
    EXPECT_EQ(err, "fendri: note: the timecode is dropped: 01:00:00;00 is no timecode at 25 frames/s\n");
    if (ParsePattern(out)) {
      EXPECT_EQ(TimecodeOf(P("seq/f.0000.exr")), std::nullopt);
    } else {
      ExpectTimecode(P(out), "");
    }
  }
}

// A frame missing from the range, or one that differs from the first in
// size or channels, stops the run with one line naming it and leaves nothing;
// --keep-going skips missing frames and counts them.
TEST_F(VideoRunTest, ImageSequenceGapsAndMismatchesAreNamed) {
  const int w = 8, h = 4, frames = 5;
  fs::create_directories(P("s"));
  MakeClip(P("s/f.%04d.png"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 25),
           "-start_number 1");
  auto run = [&](const std::string& input, const std::string& extra) {
    fs::remove(P("out.mov"));
    return Fendri(P(input) + " " + P("out.mov") + " --frame-rate 24 --quiet" + extra);
  };
  fs::create_directories(P("gap"));
  for (int f : {1, 2, 4, 5})
    fs::copy_file(P("s/f.000" + std::to_string(f) + ".png"), P("gap/f.000" + std::to_string(f) + ".png"));
  fs::create_directories(P("size"));
  fs::create_directories(P("rgb"));
  for (int f = 1; f <= frames; ++f) {
    const std::string n = "f.000" + std::to_string(f) + ".png";
    fs::copy_file(P("s/" + n), P("size/" + n));
    fs::copy_file(P("s/" + n), P("rgb/" + n));
  }
  MakeClip(P("size/f.0004.png"), w + 1, h, "rgba", Random8(static_cast<std::size_t>(w + 1) * h * 4, 26), "-y");
  MakeClip(P("size/f.0005.png"), w + 2, h, "rgba", Random8(static_cast<std::size_t>(w + 2) * h * 4, 27), "-y");
  MakeClip(P("rgb/f.0003.png"), w, h, "rgb24", Random8(static_cast<std::size_t>(w) * h * 3, 28), "-y");
  struct Case {
    const char* input;
    const char* extra;
    std::string message;
  };
  const Case cases[] = {
      {"gap/f.####.png", "", P("gap/f.0003.png") + ": missing (the sequence is 1-5); --keep-going skips it"},
      {"s/f.####.png", " --frames 4-7", P("s/f.0006.png") + ": missing (the sequence is 4-7)"},
      {"size/f.####.png", " --keep-going",
       P("size/f.0004.png") + ": 9x4, channels R,G,B,A, 8-bit differs from " + P("size/f.0001.png") +
           " (8x4, channels R,G,B,A, 8-bit)"},
      {"rgb/f.####.png", "", P("rgb/f.0003.png") + ": 8x4, channels R,G,B, 8-bit differs from"},
      {"none/f.####.png", "", "no frame matches this pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(c.input, c.extra), 1);
    const std::string err = Stderr();
    EXPECT_NE(err.find("fendri: error: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(P("out.mov")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  // Skipped and counted in the exit status; the frames after it keep their time.
  EXPECT_EQ(Fendri(P("gap/f.####.png") + " " + P("kept.mov") + " --keep-going --frame-rate 24"), 1);
  EXPECT_NE(Stderr().find("warning: " + P("gap/f.0003.png") + ": missing"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("4 frames, 1 skipped"), std::string::npos) << Stderr();
  EXPECT_EQ(Probe(P("kept.mov"))["nb_read_frames"], "4");
  Sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + P("kept.mov") + " >" +
     P("t.txt"));
  std::istringstream times(Slurp(P("t.txt")));
  std::vector<double> t;
  for (double v; times >> v;) t.push_back(v);
  std::sort(t.begin(), t.end());
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NEAR(t[3], 4 / 24.0, 1e-3);
}

// Frames moving from one to the next come out the same and in order at any
// thread count, whether the decoder takes a frame per thread (H.264) or the
// slices of one frame (ProRes), and with the muxer on a thread of its own.
TEST_F(VideoRunTest, ParallelJobsGiveTheSameFrames) {
  const int w = 64, h = 40, frames = 12;
  struct Case {
    const char* input;
    const char* args;
  };
  const Case cases[] = {
      {"in.mp4", "-c:v libx264 -pix_fmt yuv420p"},
      {"in.mov", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string one = P(std::string(c.input) + ".one.mkv"), many = P(std::string(c.input) + ".many.mkv");
    MakeClip(P(c.input), w, h, "rgba", Glow(w, h, frames), c.args);
    ASSERT_EQ(Fendri(P(c.input) + " " + one + " --jobs 1 --quiet"), 0) << Stderr();
    ASSERT_EQ(Fendri(P(c.input) + " " + many + " --jobs 5 --quiet"), 0) << Stderr();
    const auto first = Decode<std::uint16_t>(one, "rgba64le");
    const std::size_t frame = static_cast<std::size_t>(w) * h * 4;
    ASSERT_EQ(first.size(), frame * frames);
    for (int f = 1; f < frames; ++f)  // each frame differs from the one before
      EXPECT_FALSE(std::equal(first.begin() + f * frame, first.begin() + (f + 1) * frame,
                              first.begin() + (f - 1) * frame))
          << f;
    EXPECT_EQ(first, Decode<std::uint16_t>(many, "rgba64le"));
  }
}

// A write that fails while the muxer's thread writes fails the run, and
// leaves no output and no temporary file.
TEST_F(VideoRunTest, AFailedWriteLeavesNothingBehind) {
  if (Sh("/bin/sh -c 'trap \"\" XFSZ; ulimit -f 64' 2>/dev/null") != 0)
    GTEST_SKIP() << "no file-size limit is available";
  const int w = 256, h = 128, frames = 24;
  MakeClip(P("in.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 5), "-c:v ffv1");
  const std::string cmd = "trap \"\" XFSZ; ulimit -f 64; " + std::string(FENDRI_TOOL) + " " + P("in.mkv") +
                          " " + P("out.mkv") + " --jobs 3 --quiet 2>" + P("stderr.txt");
  EXPECT_EQ(Sh("/bin/sh -c '" + cmd + "'"), 1) << Stderr();
  EXPECT_NE(Stderr().find("cannot write to the output"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("no output written"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(P("out.mkv")));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// --max-memory bounds the frames in flight: with room for a single one the
// frames are the same; with room for none the run refuses to start.
TEST_F(VideoRunTest, MemoryLimitBoundsTheFramesInFlight) {
  const int w = 256, h = 128, frames = 6;  // a worker needs 640 KiB, a frame in flight 512 KiB
  MakeClip(P("in.mkv"), w, h, "rgba", Glow(w, h, frames), "-c:v ffv1");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("free.mkv") + " --jobs 1 --quiet"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("tight.mkv") + " --jobs 3 --max-memory 2M --quiet"), 0) << Stderr();
  EXPECT_EQ(Decode<std::uint16_t>(P("free.mkv"), "rgba64le"), Decode<std::uint16_t>(P("tight.mkv"), "rgba64le"));
  EXPECT_EQ(Fendri(P("in.mkv") + " " + P("none.mkv") + " --jobs 1 --max-memory 1M --quiet"), 1);
  EXPECT_NE(Stderr().find("raise --max-memory"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(P("none.mkv")));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The budget bounds what the tool itself holds, whatever --jobs says: eight
// jobs with room for one renderer and one frame peak no higher than one job
// with its three frames in flight, give or take the codecs' threads (before,
// every job kept its own world and conversion buffers: 50 MiB more here),
// and give the same frames. The sanitizers' quarantine of freed blocks would
// blur the peaks.
TEST_F(VideoRunTest, MemoryLimitBoundsThePeakWhateverTheJobs) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is not the tool's own under AddressSanitizer";
#endif
  // 8-bit: a renderer needs 20 MiB, a frame in flight 16 MiB.
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1024x1024:r=24 -frames:v 40 "
               "-pix_fmt rgba -c:v ffv1 " + P("in.mkv")),
            0);
  auto peak_kib = [&](const std::string& args, const std::string& out) {
    const std::string cmd = "/usr/bin/time -f %M -o " + P("peak.txt") + " " + FENDRI_TOOL + " " + P("in.mkv") +
                            " " + P(out) + " --quiet " + args + " 2>" + P("stderr.txt");
    EXPECT_EQ(Sh(cmd), 0) << Stderr();
    return std::stol(Slurp(P("peak.txt")));
  };
  const long one = peak_kib("--jobs 1", "one.mkv");
  const long tight = peak_kib("--jobs 8 --max-memory 40M", "tight.mkv");
  EXPECT_LT(tight, one + 24 * 1024) << "peaks: " << tight << " KiB with the budget, " << one << " KiB with one job";
  EXPECT_EQ(Decode<std::uint8_t>(P("one.mkv"), "rgba"), Decode<std::uint8_t>(P("tight.mkv"), "rgba"));
}

// MOV and MP4 keep the rotation as a tag; Matroska, which cannot state it,
// gets the pixels turned as FFmpeg's players turn them, exactly.
TEST_F(VideoRunTest, RotationIsCarriedOrApplied) {
  MakeClip(P("plain.mov"), 16, 8, "rgba", Random8(16 * 8 * 4 * 2, 20), "-c:v png");
  auto rotation = [&](const std::string& path) {
    Sh("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 " + path + " >" +
       P("r.txt"));
    std::string r = Slurp(P("r.txt"));
    r.erase(std::remove(r.begin(), r.end(), '\n'), r.end());
    return r;
  };
  for (const char* angle : {"90", "180", "270"}) {
    SCOPED_TRACE(angle);
    ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -i " + P("plain.mov") + " -c copy -metadata:s:v:0 rotate=" +
                 angle + " " + P("in.mov")),
              0);
    ASSERT_NE(rotation(P("in.mov")), "");
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --codec png --force"), 0) << Stderr();
    EXPECT_EQ(rotation(P("out.mov")), rotation(P("in.mov")));
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mkv") + " --codec png --force"), 0) << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find("note: the rotation ("), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // the note and the summary
    EXPECT_EQ(rotation(P("out.mkv")), "");
    // ffmpeg turns the tagged MOV as it decodes it.
    const auto turned = Decode<std::uint16_t>(P("out.mkv"), "rgba64le");
    EXPECT_EQ(turned, Decode<std::uint16_t>(P("out.mov"), "rgba64le"));
    EXPECT_EQ(turned.size(), 16u * 8 * 4 * 2);
  }
}

TEST_F(VideoRunTest, AudioIsCopiedWhereTheContainerTakesIt) {
  MakeClipWithAudio(P("in.mp4"));
  ASSERT_EQ(Fendri(P("in.mp4") + " " + P("out.mov")), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("out.mov"), "a"), 1);
  EXPECT_EQ(Fendri(P("in.mp4") + " " + P("out.webm")), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("out.webm"), "a"), 0);
  EXPECT_NE(Stderr().find("note: the audio (aac) is dropped"), std::string::npos) << Stderr();
  EXPECT_EQ(Fendri(P("in.mp4") + " " + P("quiet.mov") + " --no-audio"), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("quiet.mov"), "a"), 0);
  EXPECT_EQ(CountStreams(P("quiet.mov"), "v"), 1);
}

// One run of frames keeps the audio under it, cut at packet precision and in
// step with the picture; a selection of several runs drops it with a note.
TEST_F(VideoRunTest, FramesCutTheAudioOfOneRun) {
  MakeClipWithAudio(P("in.mp4"));
  const double packet = 1024.0 / 44100;
  struct Case {
    const char* frames;
    const char* out;
    double seconds;  // of the picture
  };
  for (const Case& c : {Case{"10-20", "a.mov", 11 / 24.0}, Case{"10-20", "a.mkv", 11 / 24.0},
                        Case{"01:00:00:12-01:00:00:23", "tc.mov", 12 / 24.0},
                        Case{"40-47", "end.mov", 8 / 24.0}}) {  // up to the clip's last frame
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P("in.mp4") + " " + P(c.out) + " --quiet --frames " + c.frames), 0) << Stderr();
    EXPECT_EQ(Stderr(), "");
    ASSERT_EQ(CountStreams(P(c.out), "a"), 1);
    const auto [video_start, video_duration] = StartAndDuration(P(c.out), "v");
    const auto [audio_start, audio_duration] = StartAndDuration(P(c.out), "a");
    // Matroska holds no time before 0: there the audio's lead shifts both.
    EXPECT_NEAR(video_start, 0.0, std::string(c.out).ends_with(".mkv") ? packet : 1e-3);
    EXPECT_NEAR(video_duration, c.seconds, 1e-3);
    // Each end overlaps the picture's by less than one packet.
    EXPECT_NEAR(audio_start, video_start, packet);
    EXPECT_NEAR(audio_start + audio_duration, video_start + video_duration, packet);
  }
  ASSERT_EQ(Fendri(P("in.mp4") + " " + P("several.mov") + " --frames 5,7,10-20"), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("several.mov"), "a"), 0);
  const std::string err = Stderr();
  EXPECT_NE(err.find("note: the audio is dropped: --frames 5,7,10-20 is not one run of frames\n"), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // the note and the summary
}

TEST_F(VideoRunTest, ExistingOutputsAndInputsAreKept) {
  MakeClip(P("in.mov"), 8, 4, "rgba", Random8(8 * 4 * 4 * 2, 17), "-c:v png");
  std::ofstream(P("out.mov")) << "precious";
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --quiet"), 1);
  EXPECT_NE(Stderr().find("--force"), std::string::npos) << Stderr();
  EXPECT_EQ(Slurp(P("out.mov")), "precious");
  const std::string before = Slurp(P("in.mov"));
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("in.mov") + " --force --quiet"), 1);
  EXPECT_EQ(Slurp(P("in.mov")), before);
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --force --quiet"), 0) << Stderr();
  EXPECT_NE(Slurp(P("out.mov")), "precious");
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.mp4") + " --quiet"), 64);  // no alpha codec for .mp4
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.webm") + " --codec prores --quiet"), 64);
}

// --skip-existing resumes: a finished clip is skipped with one note, a
// temporary file left by a stopped run is no finished clip, and frames of an
// image sequence that are there already are kept as they are.
TEST_F(VideoRunTest, SkipExistingKeepsFinishedOutputsOnly) {
  const int w = 8, h = 4, frames = 3;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 21);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  std::ofstream(P("done.mov")) << "finished";
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("done.mov") + " --skip-existing --quiet"), 0);
  EXPECT_EQ(Slurp(P("done.mov")), "finished");
  const std::string err = Stderr();
  EXPECT_NE(err.find("note: " + P("done.mov") + " is there already; skipped (--skip-existing)"), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  std::ofstream(P(".next.fendri-1-0.mov")) << "partial";
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("next.mov") + " --skip-existing --quiet"), 0) << Stderr();
  EXPECT_EQ(Probe(P("next.mov"))["nb_read_frames"], std::to_string(frames));

  fs::create_directories(P("seq"));
  std::ofstream(P("seq/f.0001.png")) << "kept";
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("seq/f.####.png") + " --skip-existing"), 0) << Stderr();
  EXPECT_NE(Stderr().find("3 frames, 0 skipped, 1 already there"), std::string::npos) << Stderr();
  EXPECT_EQ(Slurp(P("seq/f.0001.png")), "kept");
  const auto expected = Expected8(rgba);
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  for (int f : {0, 2}) {
    const auto got = Decode<std::uint8_t>(P("seq/f.000" + std::to_string(f) + ".png"), "rgba");
    EXPECT_TRUE(got.size() == frame_bytes && std::equal(got.begin(), got.end(), expected.begin() + f * frame_bytes))
        << f;
  }
  // Without it, a frame that is there stops the run and only this run's frames go.
  fs::remove(P("seq/f.0000.png"));
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("seq/f.####.png") + " --jobs 1 --quiet"), 1);
  EXPECT_NE(Stderr().find("--force"), std::string::npos) << Stderr();
  EXPECT_EQ(Slurp(P("seq/f.0001.png")), "kept");
  EXPECT_TRUE(fs::exists(P("seq/f.0002.png")));
}

// A clip whose name has a #, as a take or a shot number often does, is that
// clip, as it is for images: a name is a pattern only when no file has it.
TEST_F(VideoRunTest, AClipNamedWithAHashIsThatClip) {
  MakeClip(P("take.mov"), 8, 4, "rgba", Random8(8 * 4 * 4 * 2, 31), "-c:v png");
  fs::rename(P("take.mov"), P("take#1"));  // known by its content, with no extension to go by
  EXPECT_EQ(Fendri(P("take#1") + " " + P("out.mkv") + " --quiet"), 0) << Stderr();
  EXPECT_EQ(Probe(P("out.mkv"))["nb_read_frames"], "2");
}

// The program loads the image libraries only for runs with image files: a
// copy of it without its image module still turns clips into clips, and says
// in one line what it lacks for the rest.
TEST_F(VideoRunTest, ClipToClipNeedsNoImageModule) {
  MakeClip(P("in.mov"), 8, 4, "rgba", Random8(8 * 4 * 4 * 2, 29), "-c:v png");
  fs::create_directories(P("alone"));
  fs::copy_file(FENDRI_TOOL, P("alone/fendri"));
  const std::string alone = P("alone/fendri");
  EXPECT_EQ(Sh(alone + " " + P("in.mov") + " " + P("out.mkv") + " --quiet 2>" + P("stderr.txt")), 0) << Stderr();
  EXPECT_EQ(Probe(P("out.mkv"))["nb_read_frames"], "2");
  for (const std::string& args : {P("in.mov") + " " + P("seq/f.####.png"), P("a.png") + " " + P("b.png")}) {
    EXPECT_EQ(Sh(alone + " " + args + " 2>" + P("stderr.txt")), 1) << args;
    const std::string err = Stderr();
    EXPECT_NE(err.find("fendri: error: cannot load the image module"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_FALSE(fs::exists(P("seq")));
}

// Stopped by SIGINT midway, the run leaves neither the output nor a temporary
// file, and says so in its exit status.
TEST_F(VideoRunTest, AStopSignalLeavesNothingBehind) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=640x360:r=24 -frames:v 600 "
               "-c:v libx264 -preset ultrafast " + P("long.mp4")),
            0);
  const std::string cmd = std::string(FENDRI_TOOL) + " " + P("long.mp4") + " " + P("out.mov") +
                          " --jobs 1 --quiet 2>" + P("stderr.txt") + " & pid=$!; sleep 1; kill -INT $pid; wait $pid";
  const int status = Sh("sh -c '" + cmd + "'");
  EXPECT_EQ(status, 128 + 2) << Stderr();
  EXPECT_FALSE(fs::exists(P("out.mov")));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Each bad input stops the run with one line naming the problem, and leaves no
// output and no temporary file.
TEST_F(VideoRunTest, BadInputsFailCleanly) {
  const int w = 16, h = 8, frames = 12;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 18);
  MakeClip(P("fast.mov"), w, h, "rgba", rgba, "-c:v png -movflags +faststart");
  MakeClip(P("plain.mov"), w, h, "rgba", rgba, "-c:v png");
  MakeClip(P("whole.mkv"), w, h, "rgba", rgba, "-c:v ffv1");
  auto cut = [&](const std::string& from, const std::string& to, double keep) {
    const std::string bytes = Slurp(P(from));
    std::ofstream(P(to), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * keep));
  };
  cut("fast.mov", "trunc_fast.mov", 0.6);
  cut("plain.mov", "trunc_plain.mov", 0.6);
  cut("whole.mkv", "trunc.mkv", 0.6);
  std::ofstream(P("garbage.mov"), std::ios::binary) << std::string(4000, '\x5a') << "moov";
  std::ofstream(P("garbage"), std::ios::binary) << std::string(4000, '\x5a');
  {  // a codec this build cannot decode: PNG's tag in the sample table renamed
    std::string bytes = Slurp(P("plain.mov"));
    const std::size_t at = bytes.find("png ");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, "zq9x");
    std::ofstream(P("unknown.mov"), std::ios::binary) << bytes;
  }
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=s=16x8 -frames:v 0 -c:v ffv1 " + P("empty.mkv")), 0);
  struct Case {
    const char* input;
    const char* extra;
    const char* message;
  };
  const Case cases[] = {
      {"trunc_fast.mov", "", "packet"},
      {"trunc_plain.mov", "", "cannot read"},
      {"trunc.mkv", "", "ends early: about 6 frames from frame 6"},
      {"garbage.mov", "", "cannot read"},
      {"garbage", "", "no clip: FFmpeg's probe knows no format in it"},
      {"unknown.mov", "", "no decoder in this build for its video codec 'zq9x'"},  // the sample entry's name
      {"empty.mkv", "", "has no video frames"},
      {"plain.mov", " --frames 10-20", "asks for frame 20 but the clip has 12 frames"},
      {"plain.mov", " --stream 3", "--stream 3: the file's stream 3 is no video stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const int status = Fendri(P(c.input) + " " + P("out.mov") + c.extra + " --quiet");
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 64);
    const std::string err = Stderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(P("out.mov")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A file that neither library reads says so once, naming both.
TEST_F(VideoRunTest, AFileNeitherLibraryReadsIsNamedOnce) {
  std::ofstream(P("noise"), std::ios::binary) << std::string(4000, '\x5a');
  EXPECT_EQ(Fendri(P("noise") + " " + P("out.png")), 1);
  const std::string err = Stderr();
  EXPECT_NE(err.find("neither a clip nor an image: FFmpeg's probe knows no format in it, and OpenImageIO: "),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(P("out.png")));
}

TEST_F(VideoRunTest, KeepGoingSkipsAndCountsBadFrames) {
  const int w = 16, h = 8, frames = 12;
  MakeClip(P("whole.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 19), "-c:v ffv1");
  const std::string bytes = Slurp(P("whole.mkv"));
  std::ofstream(P("trunc.mkv"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 0.6));
  const int status = Fendri(P("trunc.mkv") + " " + P("out.mov") + " --keep-going");
  const int written = std::stoi(Probe(P("out.mov"))["nb_read_frames"]);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, frames);
  EXPECT_EQ(status, frames - written) << Stderr();  // the exit status counts the frames lost
  EXPECT_NE(Stderr().find(std::to_string(frames - written) + " skipped"), std::string::npos) << Stderr();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Tables of small clips, run a few cases side by side: each lane works in a
// folder of its own.
class ClipTableTest : public VideoRunTest {
 protected:
  static constexpr const char* kFf = "ffmpeg -hide_banner -loglevel error -y ";
  struct Lane {
    fs::path dir;
    std::string P(const std::string& name) const { return (dir / name).string(); }
    int Fendri(const std::string& args) const {
      return Sh(std::string(FENDRI_TOOL) + " " + args + " 2>" + P("stderr.txt"));
    }
    std::string Stderr() const { return Slurp(P("stderr.txt")); }
    // ffprobe's key=value pairs of each stream (and packet) that `entries` asks for.
    std::vector<std::map<std::string, std::string>> Probe(const std::string& path, const std::string& entries) const {
      Sh("ffprobe -v error -show_entries " + entries + " -of compact " + path + " >" + P("probe.txt") + " 2>&1");
      std::vector<std::map<std::string, std::string>> sections;
      std::istringstream lines(Slurp(P("probe.txt")));
      for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> m;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, '|');)
          if (const std::size_t eq = f.find('='); eq != std::string::npos) m[f.substr(0, eq)] = f.substr(eq + 1);
        if (line.starts_with("stream") || line.starts_with("packet")) sections.push_back(m);
      }
      return sections;
    }
  };
  // Runs `body` for every index below `count`, on a few lanes at once.
  void RunLanes(std::size_t count, const std::function<void(const Lane&, std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> lanes;
    for (int l = 0; l < 4; ++l) {
      Lane lane{dir_ / ("lane" + std::to_string(l))};
      fs::create_directories(lane.dir);
      lanes.emplace_back([&, lane] {
        for (std::size_t i; (i = next++) < count;) body(lane, i);
      });
    }
    for (std::thread& t : lanes) t.join();
  }
  static double Seconds(const std::string& v) { return v.empty() || v == "N/A" ? std::nan("") : std::stod(v); }
};

// Clips as cameras, packagers and discs make them, each made here with
// ffmpeg: every one that ffmpeg converts goes through with ffmpeg's own
// number of frames, its streams' starts kept relative to each other and its
// field order kept; a truncated one still fails.
TEST_F(ClipTableTest, EveryClipFfmpegReadsGoesThrough) {
  const std::string src = std::string(kFf) + "-f lavfi -i testsrc2=s=32x16:r=25 -frames:v ";
  // Shared parts: 12 frames of H.264 with a keyframe every 4, and half a second of AAC.
  ASSERT_EQ(Sh(src + "12 -g 4 -pix_fmt yuv420p -c:v libx264 " + P("v.mp4")), 0);
  ASSERT_EQ(Sh(kFf + std::string("-f lavfi -i sine=d=0.5 -c:a aac ") + P("a.m4a")), 0);
  ASSERT_EQ(Sh(src + "10 -pix_fmt yuv420p -c:v libx264 " + P("raw.h264")), 0);
  ASSERT_EQ(Sh(src + "1 -pix_fmt yuv420p -c:v libx264 " + P("still.mp4")), 0);
  std::ofstream(P("sub.srt")) << "1\n00:00:00,000 --> 00:00:00,200\nhello\n";
  // An AVI whose headers count more frames than its index holds.
  ASSERT_EQ(Sh(src + "10 -c:v mpeg4 " + P("long.avi")), 0);
  {
    std::string bytes = Slurp(P("long.avi"));
    auto put = [&](std::size_t at, std::uint32_t v) {
      ASSERT_LT(at + 4, bytes.size());
      for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>(v >> (8 * b));
    };
    put(bytes.find("avih") + 8 + 16, 40);  // dwTotalFrames
    put(bytes.find("strh") + 8 + 32, 40);  // the stream's dwLength
    std::ofstream(P("long.avi"), std::ios::binary) << bytes;
  }
  const std::string interlaced = "-pix_fmt yuv420p -c:v mpeg2video -flags +ilme+ildct -field_order tt ";
  // A one-frame still before the moving track, marked the default, and a
  // subtitle track.
  const std::string two = kFf + ("-i " + P("still.mp4") + " -i " + P("v.mp4") + " -i " + P("sub.srt") +
                                 " -map 0:v -map 1:v -map 2 -c copy -c:s mov_text -disposition:v:0 default "
                                 "-disposition:v:1 0 ");
  struct Case {
    const char* name;
    std::string make;       // a shell command that makes the clip, OUT for its path
    const char* extra;      // fendri's options
    const char* video;      // the video stream read (ffprobe's specifier)
    const char* message;    // in stderr
    bool fails = false;
  };
  const Case cases[] = {
      {"edit.mp4", kFf + ("-ss 0.2 -i " + P("v.mp4") + " -c copy OUT"), "", "v:0", ""},
      {"coarse.mkv", src + "10 -r 30000/1001 -pix_fmt yuv420p -c:v libx264 OUT", "", "v:0", ""},
      {"coarse.flv", src + "10 -r 30000/1001 -pix_fmt yuv420p -c:v libx264 OUT", "", "v:0", ""},
      {"offset.mp4", kFf + ("-itsoffset 0.067 -i " + P("v.mp4") + " -i " + P("a.m4a") + " -c copy OUT"), "", "v:0", ""},
      {"frag.mp4", kFf + ("-i " + P("v.mp4") + " -c copy -movflags frag_keyframe+empty_moov OUT"), "", "v:0", ""},
      {"clip.avi", "cp " + P("long.avi") + " OUT", "", "v:0", ""},
      {"fields.mkv", src + "6 " + interlaced + "OUT", "", "v:0", ""},
      {"fields.ts", src + "6 " + interlaced + "OUT", "", "v:0", ""},
      {"disc.vob", src + "6 -c:v mpeg2video -f vob OUT", "", "v:0", ""},
      {"stream.m2v", src + "6 -c:v mpeg2video OUT", "", "v:0", ""},
      {"raw.h264", "cp " + P("raw.h264") + " OUT", "", "v:0", ""},
      {"noname", "cp " + P("raw.h264") + " OUT", "", "v:0", ""},
      {"two.mp4", two + "OUT", "", "1", "of its 2 video streams, #1"},
      {"two.mp4", two + "OUT", " --stream 0", "0", "streams left out: #2 subtitle (mov_text)"},
      {"cut.mkv", src + "12 -c:v ffv1 OUT.whole.mkv && head -c 3000 OUT.whole.mkv >OUT", "", "v:0",
       "the file ends early", true},
      {"cut.ts", src + "12 -pix_fmt yuv420p -c:v libx264 OUT.whole.ts && head -c $(($(stat -c%s OUT.whole.ts) / 2 + 77)) OUT.whole.ts >OUT", "", "v:0",
       "the file ends early", true},
  };
  RunLanes(std::size(cases), [&](const Lane& lane, std::size_t i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + c.extra);
    const std::string in = lane.P(c.name), out = lane.P("out.mov");
    std::string make = c.make;
    for (std::size_t at; (at = make.find("OUT")) != std::string::npos;) make.replace(at, 3, in);
    ASSERT_EQ(Sh(make), 0) << make;
    fs::remove(out);
    // A complete clip loses no frame, so --keep-going has none to count.
    const int status = lane.Fendri(in + " " + out + " --jobs 2" + c.extra + (c.fails ? "" : " --keep-going"));
    const std::string err = lane.Stderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (c.fails) {
      EXPECT_EQ(status, 1) << err;
      EXPECT_FALSE(fs::exists(out));
      return;
    }
    ASSERT_EQ(status, 0) << err;
    // ffmpeg's own transcode of the same video stream.
    const std::string ref = lane.P("ref.mkv");
    ASSERT_EQ(Sh(kFf + ("-i " + in + " -map 0:" + c.video + " -c:v ffv1 " + ref)), 0);
    const std::string streams = "stream=codec_type,start_time,field_order,nb_read_frames -count_frames";
    const auto ref_streams = lane.Probe(ref, streams);
    const auto in_streams = lane.Probe(in, "stream=index,codec_type,start_time,field_order");
    const auto out_streams = lane.Probe(out, streams);
    ASSERT_EQ(ref_streams.size(), 1u);
    auto first = [](const auto& list, const std::string& type) {
      const auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.at("codec_type") == type; });
      return it == list.end() ? std::map<std::string, std::string>{} : *it;
    };
    const std::string index = c.video[0] == 'v' ? "" : c.video;
    auto in_video = index.empty() ? first(in_streams, "video") : std::map<std::string, std::string>{};
    for (const auto& m : in_streams)
      if (!index.empty() && m.at("index") == index) in_video = m;
    const auto out_video = first(out_streams, "video");
    EXPECT_EQ(out_video.at("nb_read_frames"), ref_streams[0].at("nb_read_frames"));
    // The earliest stream starts at 0, the other as far after it as before.
    const double in_audio = Seconds(first(in_streams, "audio")["start_time"]);
    const double out_audio = Seconds(first(out_streams, "audio")["start_time"]);
    const double out_start = Seconds(out_video.at("start_time"));
    EXPECT_EQ(std::isnan(out_audio), std::isnan(in_audio));
    if (std::isnan(in_audio)) {
      EXPECT_NEAR(out_start, 0.0, 1e-3);
    } else {
      EXPECT_NEAR(std::min(out_start, out_audio), 0.0, 1e-3);
      EXPECT_NEAR(out_start - out_audio, Seconds(in_video["start_time"]) - in_audio, 1e-3);
    }
    const std::string order = in_video["field_order"];
    if (order == "tt" || order == "bb" || order == "tb" || order == "bt") {
      EXPECT_EQ(out_video.at("field_order"), order);
    }
  });
}

// Interlaced 4:2:0 holds each field's chroma in its own lines: a field of
// red lines over one of blue comes out red and blue, not purple.
TEST_F(ClipTableTest, InterlacedChromaStaysWithItsField) {
  const int w = 16, h = 8;
  std::string frame;
  for (int y = 0; y < h; ++y) frame += std::string(w, static_cast<char>(y % 2 ? 41 : 81));  // BT.601 blue, red
  for (int plane = 0; plane < 2; ++plane)
    for (int y = 0; y < h / 2; ++y)
      frame += std::string(w / 2, static_cast<char>(plane == 0 ? (y % 2 ? 240 : 90) : (y % 2 ? 110 : 240)));
  std::ofstream(P("fields.yuv"), std::ios::binary) << frame << frame;
  ASSERT_EQ(Sh(std::string(kFf) + "-f rawvideo -pix_fmt yuv420p -s 16x8 -r 25 -i " + P("fields.yuv") +
               " -c:v ffv1 -field_order tt " + P("fields.mkv")),
            0);
  for (const char* out : {"out.mkv", "out.mov"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Fendri(P("fields.mkv") + " " + P(out) + " --codec ffv1 --depth 8 --quiet"), 0) << Stderr();
    EXPECT_EQ(Lane{dir_}.Probe(P(out), "stream=field_order")[0]["field_order"], "tt");
    const auto rgba = Decode<std::uint8_t>(P(out), "rgba");
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4 * 2);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const bool blue = (i / 4 / w) % 2 == 1;
      EXPECT_GE(rgba[i + (blue ? 2 : 0)], 250) << i;
      EXPECT_LE(rgba[i + (blue ? 0 : 2)], 5) << i;
    }
  }
  ASSERT_EQ(Fendri(P("fields.mkv") + " " + P("out.webm")), 0) << Stderr();
  EXPECT_NE(Stderr().find("note: the field order (top field first) is dropped: webm files cannot state it"),
            std::string::npos)
      << Stderr();
}

// A constant rate comes out exact whatever the container's ticks: MOV gets
// whole durations of one frame and the rate itself, Matroska and WebM the
// millisecond nearest to each frame's time.
TEST_F(ClipTableTest, ConstantRatesGetExactTimesInEveryContainer) {
  const AVRational rates[] = {{24000, 1001}, {25, 1}, {30000, 1001}, {60, 1}};
  const std::pair<const char*, const char*> inputs[] = {{"mov", "-pix_fmt yuv420p -c:v libx264"},
                                                        {"mp4", "-pix_fmt yuv420p -c:v libx264"},
                                                        {"mkv", "-c:v ffv1"},
                                                        {"webm", "-c:v libvpx -deadline realtime"}};
  RunLanes(std::size(rates) * std::size(inputs), [&](const Lane& lane, std::size_t i) {
    const AVRational rate = rates[i / std::size(inputs)];
    const auto& [in_ext, codec] = inputs[i % std::size(inputs)];
    const std::string r = std::to_string(rate.num) + "/" + std::to_string(rate.den);
    const std::string in = lane.P(std::string("in.") + in_ext);
    ASSERT_EQ(Sh(std::string(kFf) + "-f lavfi -i testsrc2=s=16x8:r=" + r + " -frames:v 5 " + codec + " " + in), 0);
    for (const char* out_ext : {"mov", "mkv", "webm"}) {
      SCOPED_TRACE(r + " " + in_ext + " -> " + out_ext);
      const std::string out = lane.P(std::string("out.") + out_ext);
      ASSERT_EQ(lane.Fendri(in + " " + out + " --force --quiet --jobs 2"), 0) << lane.Stderr();
      const auto probed = lane.Probe(out, "stream=r_frame_rate,time_base:packet=pts,duration -select_streams v:0");
      std::map<std::string, std::string> stream;
      std::vector<std::pair<std::int64_t, std::int64_t>> packets;
      for (const auto& m : probed) {
        if (m.count("r_frame_rate")) stream = m;
        else packets.emplace_back(std::stoll(m.at("pts")), std::stoll(m.at("duration")));
      }
      ASSERT_EQ(packets.size(), 5u);
      EXPECT_EQ(stream["r_frame_rate"], r);
      AVRational tb{0, 1};
      ASSERT_EQ(std::sscanf(stream["time_base"].c_str(), "%d/%d", &tb.num, &tb.den), 2);
      std::sort(packets.begin(), packets.end());
      for (std::size_t k = 0; k < packets.size(); ++k) {
        // The frame's time k/rate and the packet's, in units of 1/(rate.num * tb.den) s.
        const std::int64_t exact = static_cast<std::int64_t>(k) * rate.den * tb.den;
        const std::int64_t got = (packets[k].first - packets[0].first) * tb.num * rate.num;
        if (std::string(out_ext) == "mov") {
          EXPECT_EQ(got, exact) << k;
          EXPECT_EQ(packets[k].second * tb.num * rate.num, static_cast<std::int64_t>(rate.den) * tb.den) << k;
        } else {  // within half a tick
          EXPECT_LE(2 * std::abs(got - exact), static_cast<std::int64_t>(tb.num) * rate.num) << k;
        }
      }
    }
  });
}

// Copied audio is the source's, packet for packet: the encoder's priming
// before 0 and the edit list that hides it included, so the samples decode
// the same (as ffmpeg -c:a copy has them).
TEST_F(ClipTableTest, AudioIsCopiedWithItsPriming) {
  MakeClipWithAudio(P("in.mp4"));
  ASSERT_EQ(Fendri(P("in.mp4") + " " + P("out.mov") + " --quiet"), 0) << Stderr();
  const std::string packets = "stream=nb_read_packets -count_packets -select_streams a:0";
  EXPECT_EQ(Lane{dir_}.Probe(P("out.mov"), packets).at(0)["nb_read_packets"],
            Lane{dir_}.Probe(P("in.mp4"), packets).at(0)["nb_read_packets"]);
  auto samples = [&](const std::string& path) {
    fs::remove(P("audio.raw"));
    EXPECT_EQ(Sh(std::string(kFf) + "-i " + path + " -vn -f s16le " + P("audio.raw")), 0);
    return Slurp(P("audio.raw"));
  };
  const std::string in = samples(P("in.mp4"));
  EXPECT_GT(in.size(), 80000u);
  EXPECT_TRUE(in == samples(P("out.mov")));
}

}  // namespace
}  // namespace fendri::tool
