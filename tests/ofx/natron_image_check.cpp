// Test image maker and checker for the OpenFX bundle in Natron.
//
//   natron_image_check make IN.png|IN.exr WIDTH HEIGHT
//     writes random RGBA pixels, 16-bit PNG or float OpenEXR by the name, with
//     the edge values in every channel: 0, full scale and zero alpha; in
//     OpenEXR also values above 1, maxima on both sides of the float pass's
//     0.00001 and negative colours;
//   natron_image_check check IN PASSED.exr OUT.exr
//     exits 0 only if PASSED.exr (IN rendered through no effect: what the host
//     hands the effect) and OUT.exr (IN through the effect) are float RGBA of
//     IN's size and every bit of OUT equals the core's scalar float pass over
//     PASSED.
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/remove_black.h"
#include "tests/support/image_check_cli.h"

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::uint16_t ShortChannel(std::mt19937& rng, bool alpha) {
  const unsigned pick = rng() % 8;
  if (pick == 0) return 0;
  if (pick == 1 || (alpha && pick == 2)) return 65535;
  return static_cast<std::uint16_t>(rng());
}

float FloatChannel(std::mt19937& rng, bool alpha) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  switch (rng() % 10) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return 1.0f + 63.0f * unit(rng);        // over range
    case 3: return alpha ? 0.0f : 2e-5f * unit(rng);  // around the float pass's threshold
    case 4: return alpha ? 2.0f : -unit(rng);
    default: return unit(rng);
  }
}

bool Make(const std::string& path, int width, int height) {
  std::mt19937 rng(static_cast<std::uint32_t>(width) * 65599u + static_cast<std::uint32_t>(height));
  const std::size_t n = std::size_t(width) * height * 4;
  const bool png = EndsWith(path, ".png");
  std::vector<std::uint16_t> shorts(png ? n : 0);
  std::vector<float> floats(png ? 0 : n);
  for (std::size_t i = 0; i < n; ++i) {
    const bool alpha = i % 4 == 3;
    if (png)
      shorts[i] = ShortChannel(rng, alpha);
    else
      floats[i] = FloatChannel(rng, alpha);
  }
  const OIIO::TypeDesc type = png ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return false;
  OIIO::ImageSpec desc(width, height, 4, type);
  desc.attribute("oiio:UnassociatedAlpha", 1);  // the values as given, not divided by alpha
  if (!png) desc.attribute("compression", "none");
  const void* data = png ? static_cast<const void*>(shorts.data()) : floats.data();
  return out->open(path, desc) && out->write_image(type, data) && out->close();
}

struct FloatImage {
  int width = 0, height = 0;
  std::vector<float> rgba;
};

// The file open, with its first image's header in `desc`; null with the
// reason printed when it cannot be read.
std::unique_ptr<OIIO::ImageInput> OpenImage(const std::string& path, OIIO::ImageSpec* desc) {
  auto in = OIIO::ImageInput::open(path);
  if (!in || !in->seek_subimage(0, 0, *desc)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), OIIO::geterror().c_str());
    return nullptr;
  }
  return in;
}

bool Size(const std::string& path, int* width, int* height) {
  OIIO::ImageSpec desc;
  if (!OpenImage(path, &desc)) return false;
  *width = desc.width;
  *height = desc.height;
  return true;
}

bool ReadFloat(const std::string& path, FloatImage& im) {
  OIIO::ImageSpec desc;
  const auto in = OpenImage(path, &desc);
  if (!in) return false;
  if (desc.nchannels != 4 || desc.format != OIIO::TypeDesc::FLOAT) {
    std::fprintf(stderr, "%s: %d channels of %s, want 4 of float\n", path.c_str(), desc.nchannels,
                 desc.format.c_str());
    return false;
  }
  im.width = desc.width;
  im.height = desc.height;
  im.rgba.assign(std::size_t(desc.width) * desc.height * 4, 0.0f);
  return in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, im.rgba.data()) && in->close();
}

int Check(const std::string& in_path, const std::string& passed_path, const std::string& out_path) {
  int width = 0, height = 0;
  FloatImage passed, out;
  if (!Size(in_path, &width, &height) || !ReadFloat(passed_path, passed) ||
      !ReadFloat(out_path, out))
    return 2;
  for (const FloatImage* im : {&passed, &out}) {
    if (im->width != width || im->height != height) {
      std::fprintf(stderr, "size %dx%d, want %dx%d\n", im->width, im->height, width, height);
      return 1;
    }
  }
  std::vector<float> expected(passed.rgba.size());
  const std::ptrdiff_t rowbytes = std::ptrdiff_t{width} * 4 * sizeof(float);
  fendri::RemoveBlackCopyAt(fendri::SimdLevel::kScalar, fendri::PixelLayout::kRgbaFloat,
                            {passed.rgba.data(), rowbytes, width, height},
                            {expected.data(), rowbytes, width, height}, {0, 0, width, height},
                            nullptr);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (std::memcmp(&expected[i], &out.rgba[i], 4 * sizeof(float)) == 0) continue;
    if (wrong++ < 8) {
      const std::size_t p = i / 4;
      const float *s = &passed.rgba[i], *e = &expected[i], *g = &out.rgba[i];
      std::fprintf(stderr, "(%zu, %zu): handed %a %a %a %a, want %a %a %a %a, got %a %a %a %a\n",
                   p % width, p / width, s[0], s[1], s[2], s[3], e[0], e[1], e[2], e[3], g[0],
                   g[1], g[2], g[3]);
    }
  }
  return fendri::test_support::ReportComparison(wrong, expected.size() / 4, width, height);
}

bool MakeFile(const std::string& path, int width, int height) {
  if (Make(path, width, height)) return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), OIIO::geterror().c_str());
  return false;
}

int CheckFiles(char** files) { return Check(files[0], files[1], files[2]); }

}  // namespace

int main(int argc, char** argv) {
  return fendri::test_support::ImageCheckMain(argc, argv, MakeFile, 3, CheckFiles,
                                              "make IN W H | check IN PASSED.exr OUT.exr");
}
