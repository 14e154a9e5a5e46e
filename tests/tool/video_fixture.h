// What the video tests share: clips made here with Debian's ffmpeg, run
// through the program, and read back by ffmpeg and ffprobe (a real client)
// and by the tool's own reader; the plug-in's expected pixels.
#pragma once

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

#include "core/remove_black.h"
#include "hostsim/sim_host.h"
#include "tests/support/reference_pass.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/base/frames.h"
#include "tools/fendri/cli/options.h"
#include "tools/fendri/base/timecode.h"
#include "tools/fendri/video/video_source.h"

#include <OpenImageIO/imageio.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace fendri::tool::video_testing {

namespace fs = std::filesystem;

using test_support::Reference;  // the core's scalar pass over host pixels

// The effect on 8-bit RGBA, as 8-bit RGBA.
inline std::vector<std::uint8_t> Expected8(const std::vector<std::uint8_t>& rgba) {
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
inline std::vector<Pixel16> ExpectedHost16(const std::vector<std::uint16_t>& rgba) {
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
  // The tool's peak resident size in KiB, from `in` to `out` with `args`.
  long PeakKib(const std::string& in, const std::string& out, const std::string& args) {
    const std::string cmd = "/usr/bin/time -f %M -o " + P("peak.txt") + " " + FENDRI_TOOL + " " + P(in) + " " +
                            P(out) + " --quiet " + args + " 2>" + P("stderr.txt");
    EXPECT_EQ(Sh(cmd), 0) << Stderr();
    return std::stol(Slurp(P("peak.txt")));
  }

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

  template <typename T = std::uint8_t>
  static std::vector<T> Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (auto& b : v) b = static_cast<T>(rng());
    return v;
  }
  static std::vector<std::uint8_t> Random8(std::size_t n, unsigned seed) { return Random(n, seed); }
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

}  // namespace fendri::tool::video_testing
