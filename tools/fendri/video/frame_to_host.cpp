// Decoded frames into host worlds with the file's own colour matrix, range
// and chroma siting.
#include "tools/fendri/video/video_source.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {

FrameToHost::~FrameToHost() {
  sws_freeContext(sws_);
  for (SwsContext* c : field_sws_) sws_freeContext(c);
}

// A converter of `height` lines of the frame's format to this converter's
// output; `v_chroma_pos` (in 1/256 of a line) overrides the chroma siting
// when not negative.
SwsContext* FrameToHost::NewConverter(const AVFrame& frame, int height, int v_chroma_pos, std::string* error) const {
  bool full = false;
  const AVPixelFormat src = PlainFormat(PixelFormatOf(frame.format), &full);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src);
  const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 || desc->nb_components < 3;
  const AVPixelFormat dst = bitdepth_ == 8 ? AV_PIX_FMT_ARGB : planar_ ? AV_PIX_FMT_GBRAP16LE : AV_PIX_FMT_RGBA64LE;
  SwsContext* c = sws_alloc_context();
  // RGB to RGB is a plain repacking, exact; YUV goes through the filtered
  // path so chroma is interpolated from where the file says it sits.
  const int flags = rgb ? SWS_POINT : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  av_opt_set_int(c, "srcw", frame.width, 0);
  av_opt_set_int(c, "srch", height, 0);
  av_opt_set_int(c, "src_format", src, 0);
  av_opt_set_int(c, "dstw", frame.width, 0);
  av_opt_set_int(c, "dsth", height, 0);
  av_opt_set_int(c, "dst_format", dst, 0);
  av_opt_set_int(c, "sws_flags", flags, 0);
  const AVChromaLocation frame_loc = Named(frame.chroma_location);
  const AVChromaLocation loc = frame_loc != AVCHROMA_LOC_UNSPECIFIED ? frame_loc : info_.chroma_location;
  int xpos = 0, ypos = 0;
  if (!rgb && loc != AVCHROMA_LOC_UNSPECIFIED && avcodec_enum_to_chroma_pos(&xpos, &ypos, loc) == 0) {
    av_opt_set_int(c, "src_h_chr_pos", xpos, 0);
    av_opt_set_int(c, "src_v_chr_pos", ypos, 0);
  }
  if (!rgb && v_chroma_pos >= 0) av_opt_set_int(c, "src_v_chr_pos", v_chroma_pos, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    *error = std::string("cannot convert pixel format ") + desc->name;
    return nullptr;
  }
  if (!rgb) {
    VideoInfo tagged = info_;
    const AVColorSpace frame_matrix = Named(frame.colorspace);
    const AVColorRange frame_range = Named(frame.color_range);
    if (frame_matrix != AVCOL_SPC_UNSPECIFIED) tagged.matrix = frame_matrix;
    const bool src_full = full || frame_range == AVCOL_RANGE_JPEG ||
                          (frame_range == AVCOL_RANGE_UNSPECIFIED && info_.range == AVCOL_RANGE_JPEG);
    const int* coefficients = sws_getCoefficients(EffectiveMatrix(tagged));
    sws_setColorspaceDetails(c, coefficients, src_full ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  return c;
}

bool FrameToHost::Setup(const AVFrame& frame, std::string* error) {
  bool full = false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(PlainFormat(PixelFormatOf(frame.format), &full));
  if (!desc) {
    *error = "decoded frames have no pixel format";
    return false;
  }
  const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 || desc->nb_components < 3;
  // Codecs such as FFV1 leave interlacing to the container.
  const bool fields = frame.interlaced_frame || info_.field_order >= AV_FIELD_TT;
  const bool interlaced = fields && !rgb && desc->log2_chroma_h == 1 && frame.height % 4 == 0;
  if (sws_ && sws_format_ == frame.format && sws_interlaced_ == interlaced) return true;
  sws_freeContext(sws_);
  for (SwsContext*& c : field_sws_) sws_freeContext(c), c = nullptr;
  sws_ = nullptr;
  // 8-bit worlds take ARGB straight from the converter; the others go through
  // 16-bit RGBA, whose 0..65535 maps exactly onto the host's 0..32768. From
  // YUV with full-height chroma the converter gives the same values as planes
  // six times faster (its packed 16-bit writer looks up the pixel format for
  // every value); with chroma subsampled vertically the two differ, so those
  // stay packed.
  planar_ = bitdepth_ != 8 && !rgb && desc->log2_chroma_h == 0;
  if (interlaced) {
    // Each field's chroma lines lie a quarter of a field line below (top)
    // or above (bottom) where progressive 4:2:0 puts them, as MPEG-2 has it.
    for (int f = 0; f < 2; ++f)
      if (!(field_sws_[f] = NewConverter(frame, frame.height / 2, f == 0 ? 64 : 192, error))) return false;
  }
  if (!(sws_ = NewConverter(frame, frame.height, -1, error))) return false;
  sws_format_ = frame.format;
  sws_interlaced_ = interlaced;
  return true;
}

bool FrameToHost::Convert(const AVFrame& frame, hostcore::HostWorld& world, std::string* error, AVFrame* spare) {
  const int w = world.buffer().width(), h = world.buffer().height();
  if (frame.width != w || frame.height != h) {
    *error = "the frame size changes mid-clip (" + std::to_string(frame.width) + "x" +
             std::to_string(frame.height) + ")";
    return false;
  }
  if (!Setup(frame, error)) return false;

  hostcore::WorldPixels& buf = world.buffer();
  const int bpp = bitdepth_ == 8 ? 4 : planar_ ? 2 : 8;
  // ARGB goes straight into a world whose rows the converter may write.
  const bool direct = bitdepth_ == 8 && ConverterRows(buf, 4);
  const AVBufferRef* lent = spare ? spare->buf[0] : nullptr;
  if (!direct && !scratch_.Borrow(lent ? lent->data : nullptr, lent ? lent->size : 0, w, planar_ ? 4 * h : h, bpp)) {
    *error = "out of memory for a frame";
    return false;
  }
  std::uint8_t* const base = direct ? buf.data() : scratch_.data();
  const int stride = direct ? buf.rowbytes() : scratch_.stride();
  std::uint8_t* planes[4] = {base, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  if (planar_)
    for (int p = 0; p < 4; ++p) planes[p] = scratch_.row(p * h), strides[p] = scratch_.stride();
  if (sws_interlaced_) {
    for (int f = 0; f < 2; ++f) {
      const std::uint8_t* src[4] = {};
      int src_strides[4] = {};
      for (int p = 0; p < 4 && frame.data[p]; ++p)
        src[p] = frame.data[p] + f * frame.linesize[p], src_strides[p] = 2 * frame.linesize[p];
      std::uint8_t* dst[4] = {base + static_cast<std::ptrdiff_t>(f) * stride, nullptr, nullptr, nullptr};
      int dst_strides[4] = {2 * stride, 0, 0, 0};
      sws_scale(field_sws_[f], src, src_strides, 0, h / 2, dst, dst_strides);
    }
  } else {
    sws_scale(sws_, frame.data, frame.linesize, 0, h, planes, strides);
  }
  if (bitdepth_ == 8) {
    for (int y = 0; y < h && !direct; ++y)
      std::memcpy(buf.PixelAt(0, y), scratch_.row(y), static_cast<std::size_t>(w) * 4);
    return true;
  }
  // The converter's 16-bit values, planes G, B, R, A or packed RGBA.
  static constexpr int kRgba64[4] = {0, 2, 4, 6};
  for (int y = 0; y < h; ++y) {
    FileSamples from = PackedSamples(scratch_.row(y), 8, kRgba64);
    if (planar_) {
      const void* planes[4] = {scratch_.row(2 * h + y), scratch_.row(y), scratch_.row(h + y), scratch_.row(3 * h + y)};
      from = PlanarSamples(planes, 2);
    }
    FileRowToHost<std::uint16_t>(from, w, bitdepth_, buf.PixelAt(0, y));
  }
  return true;
}

}  // namespace fendri::tool
