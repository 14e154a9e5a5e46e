// Where the image library's reader is wrong: WebP with alpha, and the last
// alpha of some 10-bit DPX rows.
#include "tools/fendri/image/image_io.h"

#include <OpenImageIO/filesystem.h>
#include <webp/decode.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include "host/ae_abi.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/image/library_output.h"
#include "tools/fendri/pixels/rows.h"
#include "tools/fendri/base/carried.h"
#include "tools/fendri/image/webp_output.h"
#include "tools/fendri/image/written_check.h"
#include "tools/fendri/image/image_detail.h"

namespace fendri::tool {

using namespace image_detail;

namespace {

// The alpha of the last pixel of every row of a 10-bit RGBA DPX whose rows
// end in a word holding that one alpha (widths 1, 4, 7...), as a 16-bit value,
// read from the file itself: OpenImageIO 2.4's reader takes it from the wrong
// bits. Empty for every other file. DPX's 10-bit "filled" packing puts three
// values in each 32-bit word, the first in the high bits, each row starting a
// word: method A leaves the two low bits empty, method B the two high ones.
bool DpxLastAlphas(const std::string& path, const OIIO::ImageSpec& d, std::vector<std::uint16_t>* alphas,
                   std::string* error) {
  alphas->clear();
  if (d.nchannels != 4 || d.width % 3 != 1) return true;
  HeaderWalk f(path);
  unsigned char head[816];
  if (!f.Bytes(0, head, sizeof head)) return true;  // the reader said what was wrong
  const bool big = std::memcmp(head, "SDPX", 4) == 0;
  if (!big && std::memcmp(head, "XPDS", 4) != 0) return true;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{head[at + static_cast<std::size_t>(k)]} << (8 * (big ? 3 - k : k));
    return v;
  };
  const unsigned packing = big ? (head[804] << 8 | head[805]) : (head[805] << 8 | head[804]);
  if (head[800] != 51 || head[803] != 10 || (packing != 1 && packing != 2)) return true;  // RGBA, 10 bits, filled
  std::uint64_t data = u32(808);  // the image element's own offset, else the file's
  if (data == 0 || data == 0xffffffffu) data = u32(4);
  const std::uint32_t pad = u32(812);
  const std::uint64_t words = (std::uint64_t{4} * static_cast<std::uint64_t>(d.width) + 2) / 3;
  const std::uint64_t row = words * 4 + (pad == 0xffffffffu ? 0 : pad);
  for (int y = 0; y < d.height; ++y) {
    unsigned char b[4];
    if (!f.Bytes(data + static_cast<std::uint64_t>(y) * row + (words - 1) * 4, b, 4)) {
      *error = "the DPX file is cut short at row " + std::to_string(y);
      return false;
    }
    const std::uint32_t word = big ? (std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3])
                                   : (std::uint32_t{b[3]} << 24 | b[2] << 16 | b[1] << 8 | b[0]);
    const unsigned v = (word >> (packing == 1 ? 22 : 20)) & 0x3ff;
    alphas->push_back(static_cast<std::uint16_t>(v << 6 | v >> 4));  // as the reader widens the others
  }
  return true;
}

}  // namespace

namespace image_detail {

// A WebP with alpha as it is stored: OpenImageIO 2.4's reader multiplies the
// colour by alpha in 8 bits, which no division gives back.
bool DecodeWebpStraight(const std::string& path, int width, int height, unsigned char* rgba,
                        std::string* error) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : -1;
  std::vector<std::uint8_t> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
  f.seekg(0);
  WebPBitstreamFeatures features;
  if (size <= 0 || !f.read(reinterpret_cast<char*>(bytes.data()), size) || WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK ||
      features.width != width || features.height != height || features.has_animation) {
    *error = "cannot decode this WebP file";
    return false;
  }
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), rgba, row * static_cast<std::size_t>(height),
                          static_cast<int>(row))) {
    *error = "cannot decode this WebP file: its data is damaged or incomplete";
    return false;
  }
  return true;
}

}  // namespace image_detail

bool ImageFrame::FixDpxAlphas(std::string* error) {
  if (in_format_ != "dpx" || map_[3] < 0 || desc_.format != TypeDesc::UINT16 || !desc_.channelformats.empty())
    return true;
  std::vector<std::uint16_t> alphas;
  if (!DpxLastAlphas(path_, desc_, &alphas, error)) return false;
  const std::int32_t w = desc_.width;
  const std::size_t px = desc_.pixel_bytes(true), at = ChannelOffset(desc_, 3);
  for (std::size_t y = 0; y < alphas.size(); ++y) {
    if (native_) {  // the file's pixels, before they are converted
      std::memcpy(native_.get() + (y * static_cast<std::size_t>(w) + static_cast<std::size_t>(w - 1)) * px + at,
                  &alphas[y], 2);
    } else if (read_alpha_ && map_[3] == 3) {  // the world, read in place: host alpha first
      unsigned char* p = world_->buffer().PixelAt(w - 1, static_cast<std::int32_t>(y));
      const std::uint16_t h = FileToHost16(alphas[y]);
      const float f = static_cast<float>(alphas[y]) / 65535.0f;
      if (bitdepth_ == 16) std::memcpy(p, &h, 2);
      if (bitdepth_ == 32) std::memcpy(p, &f, 4);
    }
  }
  return true;
}

}  // namespace fendri::tool
