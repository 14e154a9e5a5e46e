/*
 * Keeps the table of codecs a clip can be written with, and finds a row by name or by file
 * extension. A row brings the encoder's pixel formats, a function that sets its options and, for
 * RGB codecs, one that packs a rendered world into the encoder's frame. The packers describe the
 * channel order with small index tables and leave the sample conversion to HostRowToFile.
 * ChooseCodec settles on a name for a path, and FindCodec turns such a name into its row.
 */
#include "tools/fendri/video/codecs.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

#include "tools/fendri/base/frames.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {
namespace {

// Rows are linesize bytes apart, which may be more than the pixels need. Widening y first keeps
// the product from overflowing int on large frames.
std::uint8_t* FrameRow(AVFrame& frame, int plane, int y) {
  return frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
}

// QuickTime Animation: 8-bit ARGB, the host's own order at 8 bits.
void PackArgb8(hostcore::HostWorld& world, AVFrame& frame, std::vector<std::uint16_t>*) {
  // Byte offsets of R, G, B and A within a pixel: red at 1, alpha at 0.
  static constexpr int kArgb[4] = {1, 2, 3, 0};
  hostcore::WorldPixels& b = world.buffer();
  for (int y = 0; y < b.height(); ++y) {
    std::uint8_t* out = FrameRow(frame, 0, y);
    if (world.bitdepth() == 8)  // a copy
      std::memcpy(out, b.PixelAt(0, y), static_cast<std::size_t>(b.width()) * 4);
    else
      HostRowToFile<std::uint8_t>(b.PixelAt(0, y), b.width(), world.bitdepth(), PackedTargets(out, 4, kArgb));
  }
}

// PNG: 8-bit RGBA, or 16-bit big-endian RGBA from deeper worlds.
void PackPng(hostcore::HostWorld& world, AVFrame& frame, std::vector<std::uint16_t>* row) {
  const int w = world.buffer().width(), h = world.buffer().height();
  if (frame.format == AV_PIX_FMT_RGBA) {
    static constexpr int kRgba[4] = {0, 1, 2, 3};
    for (int y = 0; y < h; ++y)
      HostRowToFile<std::uint8_t>(world.buffer().PixelAt(0, y), w, world.bitdepth(),
                                  PackedTargets(FrameRow(frame, 0, y), 4, kRgba));
    return;
  }
  // Four values a pixel, so 1920 pixels need 7680. The caller's buffer is reused from row to row.
  row->resize(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    RowToRgba64(world, y, row->data());
    std::uint8_t* d = FrameRow(frame, 0, y);
    for (std::size_t i = 0; i < row->size(); ++i) {
      // High byte first whatever the machine's own order: 0x1234 is stored as 0x12, 0x34.
      d[2 * i] = static_cast<std::uint8_t>((*row)[i] >> 8);
      d[2 * i + 1] = static_cast<std::uint8_t>((*row)[i] & 0xFF);
    }
  }
}

// FFV1: lossless at the rendered depth, so 8-bit worlds take half the room:
// packed 8-bit BGRA, or 16-bit planes G, B, R, A, each row in one pass.
void PackFfv1(hostcore::HostWorld& world, AVFrame& frame, std::vector<std::uint16_t>*) {
  const hostcore::WorldPixels& b = world.buffer();
  if (frame.format == AV_PIX_FMT_BGRA) {
    static constexpr int kBgra[4] = {2, 1, 0, 3};
    for (int y = 0; y < b.height(); ++y)
      HostRowToFile<std::uint8_t>(b.PixelAt(0, y), b.width(), world.bitdepth(),
                                  PackedTargets(FrameRow(frame, 0, y), 4, kBgra));
    return;
  }
  for (int y = 0; y < b.height(); ++y) {
    std::uint16_t* planes[4];  // G, B, R, A
    for (int p = 0; p < 4; ++p) planes[p] = reinterpret_cast<std::uint16_t*>(FrameRow(frame, p, y));
    // The targets are wanted as R, G, B, A, while the frame's planes lie as G, B, R, A, so red
    // comes from plane 2.
    void* const rgba[4] = {planes[2], planes[0], planes[1], planes[3]};
    HostRowToFile<std::uint16_t>(b.PixelAt(0, y), b.width(), world.bitdepth(), PlanarTargets(rgba, 2));
  }
}

void ProResOptions(AVCodecContext* e, const EncoderChoices& choices) {
  av_opt_set(e->priv_data, "profile", choices.xq ? "4444xq" : "4444", 0);
  av_opt_set_int(e->priv_data, "alpha_bits", 16, 0);
  av_opt_set(e->priv_data, "vendor", "apl0", 0);
  if (choices.quality > 0) {  // a fixed quantiser, as ffmpeg's -q:v sets it
    e->flags |= AV_CODEC_FLAG_QSCALE;
    // FFmpeg takes the quantiser in lambda units: 10 becomes 10 * 118 = 1180. At 0 the flag stays
    // off and the quantiser is not fixed.
    e->global_quality = choices.quality * FF_QP2LAMBDA;
  }
  if (choices.fields) e->flags |= AV_CODEC_FLAG_INTERLACED_DCT;  // coded as fields, as the source was
}

void Ffv1Options(AVCodecContext* e, const EncoderChoices&) {
  // Each frame is a keyframe and decodes without its neighbours.
  e->gop_size = 1;
  av_opt_set_int(e->priv_data, "level", 3, 0);
  av_opt_set_int(e->priv_data, "slicecrc", 1, 0);
}

void Vp9Options(AVCodecContext* e, const EncoderChoices&) {
  // With no target rate, crf alone sets the quality; a nonzero rate would act as a limit on it.
  e->bit_rate = 0;
  av_opt_set_int(e->priv_data, "crf", 20, 0);
  av_opt_set(e->priv_data, "deadline", "good", 0);
  av_opt_set_int(e->priv_data, "cpu-used", 4, 0);
  av_opt_set_int(e->priv_data, "row-mt", 1, 0);
}

void NoOptions(AVCodecContext*, const EncoderChoices&) {}

// Built once and never changed, so the pointers FindCodec returns stay valid. Row order is also
// the order in which error messages list the names.
const std::vector<Codec>& Codecs() {
  static const std::vector<Codec> kCodecs = {
      {"prores", "ProRes 4444", {".mov"}, ".mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_YUVA444P10LE,
       true, true, ProResOptions, nullptr},
      {"qtrle", "QuickTime Animation", {".mov"}, nullptr, "qtrle", AV_PIX_FMT_ARGB, AV_PIX_FMT_ARGB, false, false,
       NoOptions, PackArgb8},
      {"png", "PNG", {".mov", ".mkv"}, nullptr, "png", AV_PIX_FMT_RGBA, AV_PIX_FMT_RGBA64BE, true, false, NoOptions,
       PackPng},
      {"ffv1", "FFV1", {".mkv", ".mov"}, ".mkv", "ffv1", AV_PIX_FMT_BGRA, AV_PIX_FMT_GBRAP16LE, true, false,
       Ffv1Options, PackFfv1},
      {"vp9", "VP9", {".webm", ".mkv"}, ".webm", "libvpx-vp9", AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA420P, true, true,
       Vp9Options, nullptr},
  };
  return kCodecs;
}

}  // namespace

void RowToRgba64(hostcore::HostWorld& world, int y, std::uint16_t* out) {
  static constexpr int kRgba64[4] = {0, 2, 4, 6};
  const hostcore::WorldPixels& b = world.buffer();
  HostRowToFile<std::uint16_t>(b.PixelAt(0, y), b.width(), world.bitdepth(), PackedTargets(out, 8, kRgba64));
}

const Codec* FindCodec(const std::string& name) {
  for (const Codec& c : Codecs())
    if (name == c.name) return &c;
  return nullptr;
}

bool ChooseCodec(const std::string& path, const std::string& name, std::string* codec, std::string* error) {
  const std::string ext = Extension(path);
  std::vector<std::string> names, defaults;
  for (const Codec& c : Codecs()) {
    names.push_back(c.name);
    if (c.default_for) defaults.push_back(c.default_for);
    // Without a name the extension decides: .mkv gives ffv1. Rows with a null default_for, qtrle
    // and png, are reached by name only.
    if (name.empty() ? c.default_for && ext == c.default_for : name == c.name) {
      // Each default extension is among its own row's containers, so this fails only for a given
      // name, such as vp9 with .mov, and the message can quote it.
      if (std::find(c.containers.begin(), c.containers.end(), ext) == c.containers.end()) {
        *error = "--codec " + name + " cannot be written to '" + ext + "' files";
        return false;
      }
      *codec = c.name;
      return true;
    }
  }
  *error = name.empty() ? "no video codec with alpha for '" + ext + "' files; write " + WordList(defaults, " or ")
                        : "--codec takes " + WordList(names, " or ");
  return false;
}

}  // namespace fendri::tool
