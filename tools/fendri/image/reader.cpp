// Reading an image: its header, its channels and its pixels into a host world.
#include "tools/fendri/image/image_io.h"

#include "tools/fendri/image/image_detail.h"
#include "tools/fendri/image/library_output.h"
#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {

using namespace image_detail;

namespace {

// A decoder that recovers from missing or damaged data (a truncated JPEG
// comes out with grey rows) says so only as an error message beside its
// success: any message fails the read.
bool DecodedWhole(OIIO::ImageInput* in, bool ok, std::string* error) {
  if (ok && !in->has_error()) return true;
  *error = Printable(in->geterror());
  if (error->empty()) *error = "cannot decode the image";
  return false;
}

// Counts of input the effect handles by its own rules but a user may not
// expect.
struct Oddities {
  std::size_t nan = 0, inf = 0, negative = 0;
  void Value(float v) {
    if (std::isnan(v)) ++nan;
    else if (std::isinf(v)) ++inf;
    else if (v < 0) ++negative;
  }
  std::string Line() const {
    std::string s;
    auto add = [&](std::size_t n, const char* what) {
      if (n) s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(nan, "NaN values");
    add(inf, "infinite values");
    add(negative, "negative values");
    return s.empty() ? s : s + "; the effect's rules apply to them unchanged";
  }
};

// Host channel k (0 alpha, 1..3 colour) of host pixels at `bitdepth`.
// The first part's pixels as `t`, into `data` with the given strides. Read in
// bands: OpenImageIO converts (or moves into another layout) through a buffer
// as large as what one call reads, which for a whole frame would be a second
// copy of it beside the world. A type that is the file's own is asked for as
// such, which a layout like the file's then reads with no buffer at all.
bool ReadRowsInto(OIIO::ImageInput* in, int miplevel, const OIIO::ImageSpec& d, int nc, TypeDesc t,
                  unsigned char* data, OIIO::stride_t xstride, OIIO::stride_t ystride) {
  const TypeDesc as = d.channelformats.empty() && t == d.format ? TypeDesc(TypeDesc::UNKNOWN) : t;
  // Whole tiles, strips and OpenEXR line blocks (up to 256 lines), so that
  // none is decoded twice.
  int band = d.tile_width > 0 ? std::max(1, d.tile_height) : 256;
  if (d.tile_width <= 0) {
    const int strip = d.get_int_attribute("tiff:RowsPerStrip", 0);
    if (strip > band) band = strip;
    else if (strip > 0) band = (band + strip - 1) / strip * strip;
  } else {
    band *= std::max(1, 256 / band);
  }
  for (int y = 0; y < d.height; y += band) {
    const int y1 = std::min(d.height, y + band);
    unsigned char* rows = data + static_cast<std::ptrdiff_t>(y) * ystride;
    const bool ok =
        d.tile_width > 0
            ? in->read_tiles(0, miplevel, d.x, d.x + d.width, d.y + y, d.y + y1, d.z,
                             d.z + std::max(1, d.depth), 0, nc, as, rows, xstride, ystride, OIIO::AutoStride)
            : in->read_scanlines(0, miplevel, d.y + y, d.y + y1, d.z, 0, nc, as, rows, xstride, ystride);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace image_detail {

// `path` opened for reading, straight files kept straight, with its first
// image's description in `desc`; null with the reader's message.
std::unique_ptr<OIIO::ImageInput> OpenStraight(const std::string& path, OIIO::ImageSpec* desc, std::string* error) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::create(path, false, &config);
  if (!in || !in->open(path, *desc, config)) {
    *error = Printable(in ? in->geterror() : OIIO::geterror());
    return nullptr;
  }
  return in;
}

}  // namespace image_detail

// What a library prints on its own while the file is read: nothing beside a
// failure, which its message to OpenImageIO says; beside a success, a warning.
bool ImageFrame::Open(const std::string& path, int depth, const std::vector<std::string>& channels,
                      std::string* error, InputAlpha alpha) {
  LibraryOutput library;
  channel_names_ = channels;
  input_alpha_ = alpha;
  pages_.clear();
  page_worlds_.clear();
  const bool ok = OpenHeader(path, depth, channels, error, alpha);
  library_said_ = ok ? library.Take() : "";
  return ok;
}

bool ImageFrame::Read(std::string* error, std::string* warning) {
  LibraryOutput library;
  if (!ReadPixels(error, warning)) return false;
  const std::string said = library_said_ + library.Take();
  library_said_.clear();
  if (!said.empty())
    *warning += (warning->empty() ? "" : "; ") + std::string("the image library says: ") + Printable(said);
  return true;
}

bool ImageFrame::OpenHeader(const std::string& path, int depth, const std::vector<std::string>& channels,
                            std::string* error, InputAlpha alpha) {
  path_ = path;
  if (!CheckDeclaredHeader(path, error)) return false;
  auto in = OpenStraight(path, &desc_, error);
  if (!in) {
    if (error->empty()) *error = "cannot read this file";
    return false;
  }
  in_format_ = in->format_name();
  colour_ = StatedColour(in_format_, desc_);
  if (in_format_ == "png")
    if (const std::optional<ColourTags> cicp = PngCicp(path)) colour_ = *cicp;
  if (desc_.deep) {
    *error = "deep images are not supported";
    return false;
  }
  if (desc_.width <= 0 || desc_.height <= 0 || desc_.width > kMaxSide || desc_.height > kMaxSide ||
      desc_.depth > 1 || desc_.nchannels <= 0) {
    *error = "unsupported size " + std::to_string(desc_.width) + "x" + std::to_string(desc_.height) +
             "; the largest image is " + std::to_string(kMaxSide) + "x" + std::to_string(kMaxSide);
    return false;
  }
  // A pixel aspect of 0 (as FFmpeg's DPX states) says none, which OpenEXR would refuse.
  if (!(desc_.get_float_attribute("PixelAspectRatio", 1.0f) > 0.0f)) desc_.erase_attribute("PixelAspectRatio");
  // OpenImageIO hands a CMYK TIFF's inks over as they are, K as alpha.
  if (in_format_ == "tiff" && desc_.get_int_attribute("tiff:PhotometricInterpretation", 2) == 5) {
    *error = "this TIFF holds ink separations (CMYK), not light; convert it to RGB first";
    return false;
  }
  if (!PickChannels(desc_, channels, map_, error)) return false;
  FindViews(channels);
  // Three channels named: the input's alpha is not read, and the result's
  // alpha goes into the layer's own A where the file has one.
  if (channels.size() == 3 && map_[3] < 0) {
    std::string layer, ch;
    SplitLayer(std::string(desc_.channel_name(map_[0])), &layer, &ch);
    int own[4];
    ChannelsOfLayer(desc_, layer, own);
    map_[3] = own[3];
  }
  bitdepth_ = depth != 0 ? depth : DepthOf(ChannelType(desc_, map_[0]));
  depth_asked_ = depth != 0;
  // The format's convention, which an output of the same format keeps; how
  // the input is read may be the user's choice.
  associated_ = map_[3] >= 0 && StoresAssociatedAlpha(in_format_, desc_);
  read_alpha_ = map_[3] >= 0 && channels.size() != 3 &&
                (alpha == InputAlpha::kStraight || (alpha == InputAlpha::kFormat && !associated_));
  webp_straight_ = in_format_ == "webp" && map_[3] >= 0;
  {
    const int nc = desc_.nchannels;
    bool uniform = true;
    for (int c = 0; c < nc; ++c) uniform = uniform && ChannelType(desc_, c) == desc_.format;
    const bool in_order = map_[0] == 0 && map_[1] == 1 && map_[2] == 2 &&
                          ((nc == 3 && map_[3] < 0) || (nc == 4 && map_[3] == 3));
    // 8-bit samples are never read as OpenImageIO's floats (see ReadPixels).
    const bool as_floats = bitdepth_ == 32 && desc_.format != TypeDesc::UINT8;
    direct_ = uniform && in_order && (as_floats || bitdepth_ == DepthOf(desc_.format)) &&
              (!associated_ || bitdepth_ == 32) && !webp_straight_;
  }
  desc_.erase_attribute("oiio:UnassociatedAlpha");
  OIIO::ImageSpec part;
  has_mip_levels_ = in->seek_subimage(0, 1, part);
  parts_.clear();
  for (int k = 1; k < kMaxParts && in->seek_subimage(k, 0, part); ++k) {
    if (part.deep) {
      *error = "part " + std::to_string(k) + " is deep; deep images are not supported";
      return false;
    }
    if (part.width <= 0 || part.height <= 0 || part.width > kMaxSide || part.height > kMaxSide) {
      *error = "part " + std::to_string(k) + " has an unsupported size";
      return false;
    }
    parts_.push_back(part);
  }
  animated_ = in_format_ == "webp" && !parts_.empty();
  if (animated_ && (desc_.nchannels != 4 || desc_.format != TypeDesc::UINT8)) {
    *error = "cannot read this animated WebP file";
    return false;
  }
  direct_ = direct_ && !animated_;  // libwebp decodes every frame
  return true;
}

void ImageFrame::Describe(const OIIO::ImageSpec& desc, int bitdepth, const ColourTags& colour,
                          const NamedSpace& named) {
  path_.clear();
  colour_ = colour;
  named_ = named;
  in_format_.clear();  // no format's own: every output is another format
  desc_ = desc;
  parts_.clear();
  for (int r = 0; r < 4; ++r) map_[r] = r;
  bitdepth_ = bitdepth;
  associated_ = has_mip_levels_ = animated_ = false;
  direct_ = true;
}

std::uint64_t ImageFrame::MemoryNeeded() const {
  const std::uint64_t pixels = static_cast<std::uint64_t>(desc_.width) * desc_.height;
  const std::uint64_t native = pixels * desc_.pixel_bytes(true);
  const std::uint64_t world = pixels * hostcore::BytesPerPixelForDepth(bitdepth_);
  std::uint64_t parts = 0;
  // A TIFF's further pages, an OpenEXR's further parts and an animation's
  // frames also take a world each and their output's pixels.
  const std::uint64_t page_extra =
      in_format_ == "tiff" || in_format_ == "openexr" || animated_ ? hostcore::BytesPerPixelForDepth(32) + 16 : 0;
  for (const OIIO::ImageSpec& p : parts_)
    parts += static_cast<std::uint64_t>(p.width) * p.height * (p.pixel_bytes(true) + page_extra);
  // Encodings go to the disk as they are made and hold nothing. Read in
  // place: the world, a band of rows being converted or a matte (half a
  // world at most), an output buffer where the output's type is another
  // (four half channels), and the levels of a MIP map below the full
  // resolution (a third of it at most). Otherwise also the file's pixels, an
  // output buffer in the file's layout and a float row.
  if (direct_) return world + world / 2 + pixels * 8 + world / 3 * has_mip_levels_ + parts;
  // A view after the first: its world, and the file's pixels grown by its alpha.
  const std::uint64_t views = views_.empty() ? 0 : world + native + pixels * 4;
  return 2 * native + world + world / 2 + parts + pixels * 16 + views;
}

bool ImageFrame::ReadPixels(std::string* error, std::string* warning) {
  warning->clear();
  OIIO::ImageSpec desc;
  auto in = OpenStraight(path_, &desc, error);
  if (!in) return false;
  const std::int32_t w = desc_.width, h = desc_.height;
  const std::size_t pixel_bytes = desc_.pixel_bytes(true);
  part_pixels_.clear();
  if (animated_) {
    std::vector<std::unique_ptr<unsigned char[]>> frames;
    if (!DecodeWebPAnimation(path_, parts_.size() + 1, &animation_, &frames, error)) return false;
    if (animation_.width != w || animation_.height != h || frames.size() != parts_.size() + 1) {
      *error = "cannot decode this animated WebP file: its frames are not what its header says";
      return false;
    }
    native_ = std::move(frames[0]);
    for (std::size_t k = 1; k < frames.size(); ++k) part_pixels_.push_back(std::move(frames[k]));
  } else if (!direct_) {
    native_.reset(new unsigned char[static_cast<std::size_t>(w) * h * pixel_bytes]);
    if (webp_straight_ && desc_.nchannels == 4 && desc_.format == TypeDesc::UINT8) {
      if (!DecodeWebpStraight(path_, w, h, native_.get(), error)) return false;
    } else if (!DecodedWhole(in.get(), in->read_image(0, 0, 0, desc_.nchannels, TypeDesc::UNKNOWN, native_.get()),
                             error) ||
               !FixDpxAlphas(error)) {
      return false;
    }
  }
  for (std::size_t k = 0; k < parts_.size() && !animated_; ++k) {
    const OIIO::ImageSpec& p = parts_[k];
    part_pixels_.emplace_back(new unsigned char[p.image_bytes(true)]);
    if (!DecodedWhole(in.get(),
                      in->read_image(static_cast<int>(k + 1), 0, 0, p.nchannels, TypeDesc::UNKNOWN,
                                     part_pixels_.back().get()),
                      error)) {
      *error = "part " + std::to_string(k + 1) + ": " + *error;
      return false;
    }
  }

  world_ = std::make_unique<hostcore::HostWorld>(w, h, bitdepth_);
  hostcore::WorldPixels& buf = world_->buffer();
  if (direct_) return ReadInPlace(in.get(), 0, desc_, *world_, error, warning) && FixDpxAlphas(error);
  const std::size_t row_bytes = static_cast<std::size_t>(w) * pixel_bytes;
  std::size_t off[4];
  TypeDesc type[4];
  for (int r = 0; r < 4; ++r) {
    off[r] = map_[r] >= 0 ? ChannelOffset(desc_, map_[r]) : 0;
    type[r] = map_[r] >= 0 ? ChannelType(desc_, map_[r]) : TypeDesc(TypeDesc::FLOAT);
  }
  auto all_of_type = [&](TypeDesc::BASETYPE b) {
    for (int r = 0; r < 4; ++r)
      if (map_[r] >= 0 && type[r].basetype != b) return false;
    return true;
  };
  Oddities odd;
  int at[4];  // the channels read; alpha not read is full
  for (int r = 0; r < 4; ++r) at[r] = map_[r] >= 0 && (r < 3 || read_alpha_) ? static_cast<int>(off[r]) : -1;
  // 8-bit samples go straight at every depth, by the rule a clip's 8-bit
  // frames follow too (OpenImageIO's floats would put 254 a step high at 16).
  if (all_of_type(TypeDesc::UINT8)) {
    for (std::int32_t y = 0; y < h; ++y)
      FileRowToHost<std::uint8_t>(PackedSamples(native_.get() + y * row_bytes, pixel_bytes, at), w, bitdepth_,
                                  buf.PixelAt(0, y));
  } else if (bitdepth_ == 16 && all_of_type(TypeDesc::UINT16)) {
    for (std::int32_t y = 0; y < h; ++y)
      FileRowToHost<std::uint16_t>(PackedSamples(native_.get() + y * row_bytes, pixel_bytes, at), w, 16,
                                   buf.PixelAt(0, y));
  } else {
    // Through floats: OpenImageIO converts each chosen channel, then it is
    // brought to the host's depth.
    std::vector<float> row(static_cast<std::size_t>(w) * 4);
    int rgba[4];
    for (int r = 0; r < 4; ++r) rgba[r] = at[r] < 0 ? -1 : r * 4;
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = native_.get() + y * row_bytes;
      for (int r = 0; r < 4; ++r) {
        if (at[r] < 0) continue;
        OIIO::convert_image(1, w, 1, 1, s + off[r], type[r], pixel_bytes, OIIO::AutoStride,
                            OIIO::AutoStride, &row[r], TypeDesc::FLOAT, 4 * sizeof(float),
                            OIIO::AutoStride, OIIO::AutoStride);
        for (std::int32_t x = 0; x < w; ++x) odd.Value(row[x * 4 + r]);
      }
      FileRowToHost<float>(PackedSamples(row.data(), 4 * sizeof(float), rgba), w, bitdepth_, buf.PixelAt(0, y));
    }
  }
  *warning = odd.Line();
  // When every channel goes through the effect the file's pixels hold nothing
  // the result will not, and the memory is better free during the render.
  int chosen = 0;
  for (int c = 0; c < desc_.nchannels; ++c) chosen += std::find(map_, map_ + 4, c) != map_ + 4;
  if (chosen == desc_.nchannels) native_.reset();
  return true;
}

bool ImageFrame::ReadInPlace(OIIO::ImageInput* in, int miplevel, const OIIO::ImageSpec& d,
                             hostcore::HostWorld& world, std::string* error, std::string* warning) {
  // The file's R, G, B[, A] straight into the world, then turned around in
  // place into the host's alpha-first order.
  hostcore::WorldPixels& buf = world.buffer();
  const std::int32_t w = d.width, h = d.height;
  const int nc = d.nchannels;
  const TypeDesc t = bitdepth_ == 8 ? TypeDesc::UINT8 : bitdepth_ == 16 ? TypeDesc::UINT16 : TypeDesc::FLOAT;
  const OIIO::stride_t ch = static_cast<OIIO::stride_t>(t.size());
  unsigned char* base = buf.PixelAt(0, 0);
  if (!DecodedWhole(in, ReadRowsInto(in, miplevel, d, nc, t, base + (nc == 3 ? ch : 0), 4 * ch, buf.rowbytes()),
                    error))
    return false;
  const bool full = nc == 3 || !read_alpha_;
  Oddities odd;
  // R, G, B[, A] in the first samples of each pixel, or RGB after one.
  const int c = static_cast<int>(ch), first = nc == 3 ? c : 0;
  const int at[4] = {first, first + c, first + 2 * c, full ? -1 : 3 * c};
  for (std::int32_t y = 0; y < h; ++y) {
    unsigned char* p = buf.PixelAt(0, y);
    const FileSamples from = PackedSamples(p, 4 * c, at);
    if (bitdepth_ == 8) {
      FileRowToHost<std::uint8_t>(from, w, 8, p);
    } else if (bitdepth_ == 16) {
      FileRowToHost<std::uint16_t>(from, w, 16, p);
    } else {
      FileRowToHost<float>(from, w, 32, p);
      for (std::int32_t x = 0; x < 4 * w; ++x) {
        float v;
        std::memcpy(&v, p + 4 * x, 4);
        odd.Value(v);
      }
    }
  }
  *warning = odd.Line();
  return true;
}

}  // namespace fendri::tool
