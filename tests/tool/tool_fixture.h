// What the tool's tests share: the program run on small files they make,
// read back with OpenImageIO, against the plug-in's own pixels.
#pragma once

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "tests/support/reference_pass.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/base/frames.h"
#include "tools/fendri/cli/options.h"
#include "tools/fendri/cli/plan.h"
#include "tools/fendri/base/progress.h"

namespace fendri::tool::tool_testing {

namespace fs = std::filesystem;
using OIIO::TypeDesc;
using test_support::Reference;  // the core's scalar pass over host pixels

// Declared ahead because CheckDepth's declaration names it by reference; its definition follows
// the class.
struct DepthCase;

// Each test works in a folder named after it under the scratch root. Paths from P() go unquoted
// into shell commands, so the names given to it must hold no spaces or shell metacharacters.
class ToolRunTest : public ::testing::Test {
 protected:
  // T is the sample type written to and read from the files, Px the host pixel the expected result
  // is worked out in. The generator comes by reference, so successive cases draw different pixels
  // from one seed.
  template <typename T, typename Px>
  void CheckDepth(const DepthCase& c, PixelFormatTag tag, std::mt19937& rng);

  void SetUp() override {
    dir_ = fs::path(FENDRI_TEST_SCRATCH) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Must follow the line that sets dir_, from which Unmount builds a path, and come before
    // remove_all, which would throw on a folder that is still a mount point.
    Unmount();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Files stay behind after the test; the next SetUp of the same test clears them.
  void TearDown() override { Unmount(); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // The program under test; another build can be named in the environment.
  static std::string Tool() {
    // A variable that is set but empty counts as unset.
    const char* other = std::getenv("FENDRI_TOOL_UNDER_TEST");
    return other && *other ? other : FENDRI_TOOL;
  }
  // Exit status, or 1000 + the signal that ended the program.
  static int StatusOf(int status) {
    // Exit statuses end at 255, so the two ranges cannot meet: an exit with 1 gives 1, a death by
    // SIGKILL (9) gives 1009. Anything else, such as the -1 of a failed system(), gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
  }
  int Fendri(const std::string& args, const std::string& shell_prefix = "") const {
    // The prefix runs in the shell that then becomes the program, so limits or variables it sets
    // hold for the program too. The whole command is wrapped in single quotes below, so neither
    // argument may contain one. Each run overwrites stderr.txt.
    const std::string cmd =
        shell_prefix + "exec " + Tool() + " " + args + " --no-progress 2>" + P("stderr.txt");
    return StatusOf(std::system(("/bin/sh -c '" + cmd + "'").c_str()));
  }
  // Starts the program (with progress lines and summary) and returns its pid.
  pid_t Spawn(const std::string& args, const std::string& exec_prefix = "") const {
    // Through exec the shell's process becomes the program, so the pid returned is the program's
    // own and a signal sent to it does not stop at a shell. Here the prefix stands after exec and
    // so has to be a command that runs the rest of the line.
    const std::string cmd = "exec " + exec_prefix + Tool() + " " + args + " 2>" + P("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      // Reached when execl fails. _exit skips the exit handlers and stream buffers that the child
      // copied from the test process, which exit would run and flush a second time.
      _exit(127);
    }
    return pid;
  }
  // Blocks until the child ends and reaps it, so it is called once for each pid from Spawn.
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return StatusOf(status);
  }
  // Reads the file afresh at each call, so it can be polled while a spawned program is still
  // writing; the last line may then be incomplete.
  std::vector<std::string> StderrLines(const std::string& containing) const {
    std::vector<std::string> lines;
    std::istringstream in(Stderr());
    for (std::string line; std::getline(in, line);)
      if (line.find(containing) != std::string::npos) lines.push_back(line);
    return lines;
  }
  // Names in a folder, hidden ones included, sorted.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // Takes the error of opening the folder, so a missing folder gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> names = Names(folder);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; }),
                names.end());
    return names;
  }
  // A small file system of its own, to fill up.
  bool MountTmpfs(const std::string& folder, const char* size) {
    fs::create_directories(folder);
    const std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + " fendri-test " + folder + " 2>/dev/null";
    // One path is remembered, so a second mount before Unmount would replace the record of the
    // first. Mounting usually needs privileges; the caller learns from the false result that there
    // is no such file system.
    mounted_ = std::system(cmd.c_str()) == 0 ? folder : "";
    return !mounted_.empty();
  }
  void Unmount() {
    if (!mounted_.empty()) std::system(("umount " + mounted_ + " 2>/dev/null").c_str());
    mounted_.clear();
    // Catches a mount at "disk" left by an earlier process, which mounted_ knows nothing of.
    // Usually nothing is mounted there, hence the muted error.
    std::system(("umount " + (dir_ / "disk").string() + " 2>/dev/null").c_str());
  }
  // The same seed gives the same bytes on every platform, as the standard fixes this generator's
  // output; each byte is the low eight bits of one draw.
  static std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
  }
  // A file that cannot be opened gives a default spec, of width 0, without failing the test
  // itself.
  static OIIO::ImageSpec DescOf(const std::string& path, int subimage = 0) {
    auto in = OIIO::ImageInput::open(path);
    OIIO::ImageSpec s;
    if (in) in->seek_subimage(subimage, 0, s);
    return s;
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
    // Tells the writer that the colours are already straight. Without it OpenImageIO takes them as
    // multiplied by alpha and divides them for formats that store straight alpha, such as PNG.
    if (unassociated) layout.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path, layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<T>::value, px.data()));
    ASSERT_TRUE(out->close());
  }

  // A file of several subimages (pages, parts, frames), each of `descs` from
  // its floats.
  static void WriteImages(const std::string& path, const std::vector<OIIO::ImageSpec>& descs,
                          const std::vector<std::vector<float>>& values) {
    auto o = OIIO::ImageOutput::create(path);
    // All the specs are passed at the first open because formats such as multi-part OpenEXR write
    // every header before any pixels. This open also starts subimage 0, so the loop appends from
    // the second on.
    ASSERT_TRUE(o && o->open(path, static_cast<int>(descs.size()), descs.data())) << OIIO::geterror();
    for (std::size_t k = 0; k < descs.size(); ++k) {
      if (k) {
        ASSERT_TRUE(o->open(path, descs[k], OIIO::ImageOutput::AppendSubimage)) << o->geterror();
      }
      ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, values[k].data())) << o->geterror();
    }
    ASSERT_TRUE(o->close());
  }

  template <typename T>
  static std::vector<T> Read(const std::string& path, int* nc = nullptr) {
    OIIO::ImageSpec config;
    // Asks for straight colours as the file stores them; by default OpenImageIO multiplies them by
    // alpha, and the rounding would spoil an exact comparison.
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

  fs::path dir_;
  std::string mounted_;
};

// One format and depth for CheckDepth. The extension of `file` picks the format, and the output
// takes the same name behind "out_".
struct DepthCase {
  const char* file;
  int nc;
  TypeDesc type;
  bool unassociated;  // the file's alpha; OpenEXR's is associated
};

// Host pixels (alpha first) from file values (RGB or RGBA), and back.
template <typename P, typename T>
P ToHost(const T* s, int nc) {
  // Three-channel files get an opaque alpha, in each depth's own full value: 255, 32768 or 1.0.
  // Full in 16-bit host pixels is 32768, not the file's 65535, hence the conversion of each
  // channel.
  if constexpr (std::is_same_v<P, Pixel8>)
    return {nc == 4 ? s[3] : std::uint8_t{255}, s[0], s[1], s[2]};
  else if constexpr (std::is_same_v<P, Pixel16>)
    return {nc == 4 ? FileToHost16(s[3]) : std::uint16_t{32768}, FileToHost16(s[0]),
            FileToHost16(s[1]), FileToHost16(s[2])};
  else
    return {nc == 4 ? s[3] : 1.0f, s[0], s[1], s[2]};
}
template <typename P>
std::vector<double> ToFile(const P& p, bool associated) {
  // This branch does not look at `associated`, so 16-bit cases must have straight alpha.
  if constexpr (std::is_same_v<P, Pixel16>)
    return {double(HostToFile16(p.red)), double(HostToFile16(p.green)), double(HostToFile16(p.blue)),
            double(HostToFile16(p.alpha))};
  // The product is taken in float and widened afterwards, so it rounds as the file's float does.
  // Red 0.5 under alpha 0.5 becomes 0.25 in an associated file and stays 0.5 in a straight one.
  const float k = associated ? static_cast<float>(p.alpha) : 1.0f;  // as the file holds it
  return {double(p.red * k), double(p.green * k), double(p.blue * k), double(p.alpha)};
}

template <typename T, typename Px>
void ToolRunTest::CheckDepth(const DepthCase& c, PixelFormatTag tag, std::mt19937& rng) {
  SCOPED_TRACE(c.file);
  const int w = 37, h = 5;  // past every vector body, with a tail
  const std::string in = P(c.file), out = P(std::string("out_") + c.file);
  std::vector<T> v(static_cast<std::size_t>(w) * h * c.nc);
  // Floats run up to 1.5 to cover values above full; integers are cut from a whole draw and so
  // cover their full range.
  for (T& x : v)
    x = std::is_floating_point_v<T> ? static_cast<T>(std::uniform_real_distribution<float>(0, 1.5f)(rng))
                                    : static_cast<T>(rng());
  Write(in, w, h, c.nc, c.type, v, c.unassociated);
  ASSERT_EQ(Fendri(in + " " + out), 0) << Stderr();
  std::vector<Px> expected(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = ToHost<Px>(&v[i * c.nc], c.nc);
  Reference(expected, tag);
  const auto got = Read<T>(out);
  // The output has four channels even when the input had three; the indexing below relies on it.
  ASSERT_EQ(got.size(), expected.size() * 4);
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ((std::vector<double>{double(got[i * 4]), double(got[i * 4 + 1]), double(got[i * 4 + 2]),
                                   double(got[i * 4 + 3])}),
              ToFile(expected[i], !c.unassociated))
        << "pixel " << i;
}

// Whether two files hold the same images (every part), pixel for pixel, or
// each value within `tolerance`.
inline bool SameImages(const std::string& a, const std::string& b, float tolerance = 0.0f) {
  auto ia = OIIO::ImageInput::open(a), ib = OIIO::ImageInput::open(b);
  if (!ia || !ib) return false;
  OIIO::ImageSpec sa, sb;
  int k = 0;
  for (; ia->seek_subimage(k, 0, sa); ++k) {
    if (!ib->seek_subimage(k, 0, sb) || sa.width != sb.width || sa.height != sb.height ||
        sa.nchannels != sb.nchannels)
      return false;
    // Both are read as floats, where full is 1.0 at each integer depth, so files of different
    // depths can be compared.
    std::vector<float> pa(sa.image_pixels() * static_cast<std::size_t>(sa.nchannels)), pb(pa.size());
    if (!ia->read_image(k, 0, 0, sa.nchannels, TypeDesc::FLOAT, pa.data()) ||
        !ib->read_image(k, 0, 0, sb.nchannels, TypeDesc::FLOAT, pb.data()))
      return false;
    // Written as "not within" so that a NaN, for which each comparison is false, counts as a
    // difference.
    for (std::size_t i = 0; i < pa.size(); ++i)
      if (!(std::abs(pa[i] - pb[i]) <= tolerance)) return false;
  }
  // The loop stops at the first part `a` lacks, so `b` must lack it too: with 2 parts against 3,
  // parts 0 and 1 match, then `b` still has part 2 and the answer is false.
  return k > 0 && !ib->seek_subimage(k, 0, sb);
}

// Most significant byte first, as PNG stores its numbers: 258 becomes the bytes 0, 0, 1, 2.
inline std::string Be32(std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A PNG chunk: its length, type, data and checksum.
inline std::string PngChunk(const std::string& type, const std::string& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  // The checksum covers type and data but not the length. The byte must be unsigned, or one above
  // 127 would be sign-extended into the upper bits of the sum.
  for (unsigned char b : type + data) {
    c ^= b;
    // The subtraction makes a mask, all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(~c);
}

// A PNG whose header claims a size its few bytes do not hold.
inline void WriteClaimingPng(const std::string& path, std::uint32_t w, std::uint32_t h, int bits) {
  const std::string ihdr = Be32(w) + Be32(h) + std::string{char(bits), 6, 0, 0, 0};
  // The lengths are given because the data holds zero bytes, at which a plain C string would end.
  // PngChunk computes matching checksums, so a reader does not reject the header for its checksum
  // before it sees the size.
  std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << PngChunk("IHDR", ihdr)
                                        << PngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
                                        << PngChunk("IEND", "");
}

// Straight RGBA pixels with every alpha kind: partial, zero under colour, full, none.
inline std::vector<std::uint8_t> StraightPixels(int n, unsigned seed) {
  // These four pixels come first whatever the seed, with alphas 100, 0, 255 and 0, so `n` below 4
  // still yields four.
  std::vector<std::uint8_t> px = {255, 128, 64, 100, 10, 20, 30, 0, 200, 100, 50, 255, 0, 0, 0, 0};
  std::mt19937 rng(seed);
  while (px.size() < static_cast<std::size_t>(n) * 4) px.push_back(static_cast<std::uint8_t>(rng()));
  return px;
}

// The plug-in's result on host pixels, as an 8- or 16-bit straight PNG holds it.
template <typename Px>
inline std::vector<std::uint16_t> ResultAsPng(std::vector<Px> host, int times = 1) {
  // Each further pass works on the result of the one before, as when the effect is applied several
  // times. The vector is a copy, so the caller's pixels stay as they were.
  for (int k = 0; k < times; ++k) Reference(host, std::is_same_v<Px, Pixel8> ? kTagArgb : kTagAe16);
  // Alpha moves from first to last. 8-bit results keep their 0 to 255 range in the wider type, so
  // they compare with 8-bit samples, not with 16-bit ones.
  std::vector<std::uint16_t> out;
  for (const Px& p : host)
    for (auto v : {p.red, p.green, p.blue, p.alpha})
      out.push_back(std::is_same_v<Px, Pixel8> ? v : HostToFile16(static_cast<std::uint16_t>(v)));
  return out;
}

}  // namespace fendri::tool::tool_testing
