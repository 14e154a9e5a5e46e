// Test image maker and checker for the frei0r filter in real hosts.
//
//   frei0r_image_check make IN.png WIDTH HEIGHT
//     writes an 8-bit RGBA image that walks every (maximum, channel) pair of
//     the division table, the maximum in each channel position, at many alphas;
//   frei0r_image_check check IN.png OUT.png
//     exits 0 only if OUT.png is 8-bit RGBA of IN.png's size and every byte
//     equals the core's scalar pass over IN.png.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "tests/support/image_check_cli.h"

namespace {

// Pixels lie row by row, four bytes each with no padding, so pixel (x, y) starts at byte (y *
// width + x) * 4. The vector must hold width * height * 4 bytes; Check relies on this when it
// indexes two images with one offset.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Scrambles a pixel index by shifts and odd multiplications, each reversible in 32 bits, so
// different indexes give different results. The output depends on the index alone, which makes
// every generated image repeatable; 0 maps to 0.
std::uint32_t Mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Each run of 65536 pixels walks all pairs of byte values once under one channel order. The first
// three orders put the maximum in red, green and blue; all six need 393216 pixels, for example
// 1024x384, and a smaller image covers less.
Image Make(int width, int height) {
  static constexpr std::array<std::array<int, 3>, 6> kOrders = {
      {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}, {0, 2, 1}, {1, 2, 0}, {2, 0, 1}}};
  Image im{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    const std::uint32_t pair = i % 65536, sweep = static_cast<std::uint32_t>(i / 65536);
    const std::uint32_t h = Mix(static_cast<std::uint32_t>(i));
    const int x = pair & 255, y = pair >> 8;
    // Sorting the two index bytes makes m the maximum whichever is larger. Pixel 82048 is pair
    // 16512 of sweep 1: x = 128 and y = 64, so green gets 128, red 64 and alpha 0.
    const int m = std::max(x, y), c = std::min(x, y);
    // The remainder lies in 0..m, so the third channel never exceeds the maximum; the + 1 also
    // avoids dividing by zero when m is 0.
    const int third = static_cast<int>(h % (m + 1));
    const auto& order = kOrders[sweep % 6];
    std::uint8_t* px = &im.rgba[i * 4];
    px[order[0]] = static_cast<std::uint8_t>(m);
    px[order[1]] = static_cast<std::uint8_t>(c);
    px[order[2]] = static_cast<std::uint8_t>(third);
    px[3] = sweep == 0 ? 255 : sweep == 1 ? 0 : static_cast<std::uint8_t>(h >> 24);
  }
  return im;
}

bool Write(const std::string& path, const Image& im) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return false;
  OIIO::ImageSpec desc(im.width, im.height, 4, OIIO::TypeDesc::UINT8);
  desc.attribute("oiio:UnassociatedAlpha", 1);  // the bytes as given, not divided by alpha
  // Closing counts towards success because an encoder may write its last data only then.
  return out->open(path, desc) && out->write_image(OIIO::TypeDesc::UINT8, im.rgba.data()) &&
         out->close();
}

bool Read(const std::string& path, Image& im) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);  // the file's bytes, not multiplied by alpha
  auto in = OIIO::ImageInput::create(path);
  OIIO::ImageSpec desc;
  if (!in || !in->open(path, desc, config)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(),
                 in ? in->geterror().c_str() : OIIO::geterror().c_str());
    return false;
  }
  // Checked before reading, because read_image converts to the requested type and would let a
  // 16-bit file pass as 8-bit.
  if (desc.nchannels != 4 || desc.format != OIIO::TypeDesc::UINT8) {
    std::fprintf(stderr, "%s: %d channels of %s, want 4 of uint8\n", path.c_str(), desc.nchannels,
                 desc.format.c_str());
    return false;
  }
  im.width = desc.width;
  im.height = desc.height;
  im.rgba.assign(std::size_t(desc.width) * desc.height * 4, 0);
  return in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, im.rgba.data()) && in->close();
}

int Check(const std::string& in_path, const std::string& out_path) {
  Image in, out;
  // 2 means a file could not be used, 1 that the sizes differ.
  if (!Read(in_path, in) || !Read(out_path, out)) return 2;
  if (in.width != out.width || in.height != out.height) {
    std::fprintf(stderr, "size %dx%d, want %dx%d\n", out.width, out.height, in.width, in.height);
    return 1;
  }
  std::vector<std::uint8_t> table(fendri::kDivisionTableSize);
  fendri::BuildDivisionTable(table.data());
  std::vector<std::uint8_t> expected(in.rgba.size());
  const std::ptrdiff_t rowbytes = std::ptrdiff_t{in.width} * 4;
  fendri::RemoveBlackCopyAt(fendri::SimdLevel::kScalar, fendri::PixelLayout::kRgba8,
                            {in.rgba.data(), rowbytes, in.width, in.height},
                            {expected.data(), rowbytes, in.width, in.height},
                            {0, 0, in.width, in.height}, table.data());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    if (std::equal(&expected[i], &expected[i] + 4, &out.rgba[i])) continue;
    // Each wrong pixel is counted but only the first eight are printed. With a width of 100, byte
    // offset 1000 is pixel 250, shown as (50, 2).
    if (wrong++ < 8) {
      const auto p = i / 4;
      const std::uint8_t *s = &in.rgba[i], *e = &expected[i], *g = &out.rgba[i];
      std::fprintf(stderr, "(%zu, %zu): in %d %d %d %d, want %d %d %d %d, got %d %d %d %d\n",
                   p % in.width, p / in.width, s[0], s[1], s[2], s[3], e[0], e[1], e[2], e[3],
                   g[0], g[1], g[2], g[3]);
    }
  }
  return fendri::test_support::ReportComparison(wrong, expected.size() / 4, in.width, in.height);
}

bool MakeFile(const std::string& path, int width, int height) {
  if (Write(path, Make(width, height))) return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), OIIO::geterror().c_str());
  return false;
}

int CheckFiles(char** files) { return Check(files[0], files[1]); }

}  // namespace

int main(int argc, char** argv) {
  return fendri::test_support::ImageCheckMain(argc, argv, MakeFile, 2, CheckFiles,
                                              "make IN.png W H | check IN.png OUT.png");
}
