/*
 * Brings pixels of one to four channels to straight 8-bit RGBA and encodes them with libwebp,
 * lossless unless the spec asks for lossy. A still image passes through WebPSetup, StraightRgba8
 * and WebPPictureOf in that order, then WebPEncode hands its output piece by piece to WriteBytes.
 * The setup comes first because it refuses sizes and channel counts that the later steps take for
 * granted.
 */
#include "tools/fendri/image/webp_output.h"

#include <webp/encode.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {
namespace {

// State WebPEncode carries between calls of WriteBytes: the next offset in the file and the first
// write error, empty while all goes well.
struct Sink {
  OutputFile* file;
  std::uint64_t at = 0;
  std::string failure;
};

int WriteBytes(const std::uint8_t* data, size_t size, const WebPPicture* picture) {
  auto* sink = static_cast<Sink*>(picture->custom_ptr);
  // Returning 0 makes libwebp stop encoding; the reason stays in the sink, as libwebp itself
  // reports only a code.
  if (!sink->failure.empty() || !sink->file->WriteAt(data, size, sink->at, &sink->failure)) return 0;
  sink->at += size;
  return 1;
}

}  // namespace

std::vector<std::uint8_t> StraightRgba8(const OIIO::ImageSpec& desc, const void* pixels, OIIO::TypeDesc type,
                                        OIIO::stride_t xstride, OIIO::stride_t ystride) {
  const int w = desc.width, h = desc.height, nc = std::clamp(desc.nchannels, 1, 4);
  const OIIO::TypeDesc from = type == OIIO::TypeDesc::UNKNOWN ? desc.format : type;
  const bool associated = (nc == 2 || nc == 4) && desc.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  // Where R, G, B, A lie among grey, grey and alpha, RGB and RGBA floats.
  static constexpr int kLayouts[4][4] = {{0, 0, 0, -1}, {0, 0, 0, 4}, {0, 4, 8, -1}, {0, 4, 8, 12}};
  std::vector<float> row(static_cast<std::size_t>(w) * nc);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  // Strides are in bytes. Packed 8-bit RGB, 100 pixels wide, gets 3 a pixel and 300 a row; with 16
  // a pixel given and the row left automatic, a row is 1600.
  const OIIO::stride_t xs = xstride == OIIO::AutoStride ? static_cast<OIIO::stride_t>(from.size()) * nc : xstride;
  const OIIO::stride_t ys = ystride == OIIO::AutoStride ? xs * w : ystride;
  for (int y = 0; y < h; ++y) {
    const auto* s = static_cast<const unsigned char*>(pixels) + y * ys;
    OIIO::convert_image(nc, w, 1, 1, s, from, xs, OIIO::AutoStride, OIIO::AutoStride, row.data(), OIIO::TypeFloat,
                        OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride);
    // The layouts are byte offsets into float samples: grey with alpha steps 8 bytes a pixel,
    // reads R, G and B all at 0 and alpha at 4.
    FloatRowToStraightRgba8(PackedSamples(row.data(), nc * 4, kLayouts[nc - 1]), w, associated,
                            &rgba[static_cast<std::size_t>(y) * w * 4]);
  }
  return rgba;
}

bool WebPSetup(const OIIO::ImageSpec& desc, WebPConfig* config, std::string* error) {
  if (desc.width > WEBP_MAX_DIMENSION || desc.height > WEBP_MAX_DIMENSION || desc.nchannels < 1 ||
      desc.nchannels > 4) {
    *error = "WebP holds 1 to 4 channels of at most " + std::to_string(WEBP_MAX_DIMENSION) + " pixels a side";
    return false;
  }
  const std::string compression = desc.get_string_attribute("compression");
  const bool lossy = compression.rfind("lossy", 0) == 0;
  // "lossy:75" gives 75, the number starting after six characters; "lossy:150" is held to 100, and
  // plain "lossy" takes 90.
  const float quality =
      lossy && compression.size() > 6 ? std::clamp(std::strtof(compression.c_str() + 6, nullptr), 0.0f, 100.0f) : 90.0f;
  // Both calls fill in the config, so the fields set below have to come after them.
  if (!WebPConfigInit(config) || (!lossy && !WebPConfigLosslessPreset(config, 6))) {
    *error = "cannot set up the WebP encoder";
    return false;
  }
  // Set for lossy only: in lossless mode this field means effort, which the preset has already
  // chosen.
  if (lossy) config->quality = quality;
  config->exact = 1;  // colour under zero alpha is the pixels' too
  return true;
}

bool WebPPictureOf(const OIIO::ImageSpec& desc, const std::vector<std::uint8_t>& rgba, WebPPicture* picture) {
  if (!WebPPictureInit(picture)) return false;
  // Chosen before the import so that the pixels are kept as ARGB; as YUV they would lose colour
  // even in lossless mode.
  picture->use_argb = 1;
  picture->width = desc.width;
  picture->height = desc.height;
  // Two and four channels are the ones with alpha; for one and three the fourth byte is ignored.
  return desc.nchannels % 2 == 0 ? WebPPictureImportRGBA(picture, rgba.data(), desc.width * 4)
                                 : WebPPictureImportRGBX(picture, rgba.data(), desc.width * 4);
}

bool EncodeWebP(OutputFile& file, const OIIO::ImageSpec& desc, const void* pixels, OIIO::TypeDesc type,
                OIIO::stride_t xstride, OIIO::stride_t ystride, std::string* error) {
  WebPConfig config;
  if (!WebPSetup(desc, &config, error)) return false;
  const std::vector<std::uint8_t> rgba = StraightRgba8(desc, pixels, type, xstride, ystride);
  WebPPicture picture{};  // freed whole even when never set up
  bool ok = WebPPictureOf(desc, rgba, &picture);
  Sink sink{&file, 0, {}};
  // Set after WebPPictureOf, whose WebPPictureInit resets the whole picture, writer included.
  picture.writer = WriteBytes;
  picture.custom_ptr = &sink;
  ok = ok && WebPEncode(&config, &picture);
  const int code = picture.error_code;
  WebPPictureFree(&picture);
  // Checked before `ok`, since a failed write also fails the encode and its own message says more
  // than libwebp's code.
  if (!sink.failure.empty()) {
    *error = sink.failure;
    return false;
  }
  if (!ok) {
    *error = "cannot encode the WebP image (libwebp error " + std::to_string(code) + ")";
    return false;
  }
  return true;
}

}  // namespace fendri::tool
