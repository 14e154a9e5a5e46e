// Writing the result: in the input's format with its header, channels and
// parts, or in another format with what that can hold.
#include "tools/fendri/image/image_io.h"

#include "tools/fendri/image/image_detail.h"
#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {

using namespace image_detail;

namespace {

// Whether an animation goes whole into a file of `format`: an animated WebP
// of colour takes every frame with its times; otherwise its frames go one
// by one into a sequence, or its first alone, as the note says.
bool AnimationWhole(const WriteSettings& settings, const std::string& format, std::vector<std::string>* notes) {
  if (settings.one_frame) {
    notes->push_back(DropNote("the frame times", "each frame of the animation is an image of its own", true));
    return false;
  }
  if (format == "webp" && settings.channels != OutputChannels::kAlpha) return true;
  notes->push_back("only the first frame of the animation is written; write a numbered sequence (out.####.png) "
                   "for every frame");
  return false;
}

}  // namespace

bool ImageFrame::WritesInPlace(const OutputFormat& format, OutputChannels channels,
                               bool* associated) const {
  const bool with_alpha = channels == OutputChannels::kRgba;
  // Colour alone is straight: multiplied by an alpha the file does not hold
  // it would be the input again.
  *associated = with_alpha && (format.name == in_format_ && map_[3] >= 0 ? associated_
                                                                       : WritesAssociatedAlpha(format.name));
  // The result's world becomes the file's pixels in place, where it holds
  // just R, G, B, A in the file's order and the conversion loses nothing.
  // OpenEXR holds no 16-bit integers: 16-bit host values go to its floats
  // straight, not through a file's 16-bit scale first.
  return direct_ && channels != OutputChannels::kAlpha && (!with_alpha || format.alpha) &&
         (!*associated || bitdepth_ == 32) && !(bitdepth_ == 16 && format.name == "openexr");
}

// The output header in the input's own format: its header, channels and
// types, an alpha channel added where the input had none or the input's left
// out for colour alone; `src`: the input channel of each output channel (-1:
// the new alpha); `out_map`: the output channels of R, G, B[, A].
void ImageFrame::SameFormatHeader(const OutputFormat& format, bool with_alpha, OIIO::ImageSpec* out,
                                  std::vector<int>* src, int out_map[4], bool* retyped) const {
  const int roles = with_alpha ? 4 : 3;
  *out = desc_;
  src->resize(static_cast<std::size_t>(desc_.nchannels));
  for (int c = 0; c < desc_.nchannels; ++c) (*src)[static_cast<std::size_t>(c)] = c;
  if (!with_alpha && map_[3] >= 0) {
    const int a = map_[3];
    src->erase(src->begin() + a);
    if (!out->channelformats.empty()) out->channelformats.erase(out->channelformats.begin() + a);
    out->channelnames.erase(out->channelnames.begin() + a);
    out->nchannels -= 1;
    out->alpha_channel = -1;
    if (out->z_channel == a) out->z_channel = -1;
    else if (out->z_channel > a) out->z_channel -= 1;
  } else if (with_alpha && map_[3] < 0) {
    std::string layer, ch;
    SplitLayer(std::string(desc_.channel_name(map_[0])), &layer, &ch);
    if (!out->channelformats.empty()) out->channelformats.push_back(out->format);
    out->channelnames.push_back(layer + "A");
    out->nchannels += 1;
    out->alpha_channel = out->nchannels - 1;
    src->push_back(-1);
  }
  for (int r = 0; r < roles; ++r) {
    const int in_channel = r == 3 && map_[3] < 0 ? -1 : map_[r];
    out_map[r] = static_cast<int>(std::find(src->begin(), src->end(), in_channel) - src->begin());
  }
  // --depth holds in the input's format too: the result's channels take the
  // type of that depth, the others keep theirs.
  *retyped = bitdepth_ != DepthOf(ChannelType(desc_, map_[0]));
  if (!*retyped) return;
  const TypeDesc t = ResultType(format.name, bitdepth_, ChannelType(desc_, map_[0]));
  if (out->channelformats.empty()) out->channelformats.assign(static_cast<std::size_t>(out->nchannels), out->format);
  for (int r = 0; r < roles; ++r) out->channelformats[static_cast<std::size_t>(out_map[r])] = t;
  if (std::all_of(out->channelformats.begin(), out->channelformats.end(), [&](TypeDesc c) { return c == t; }))
    out->set_format(t);
  out->erase_attribute("oiio:BitsPerSample");
}

// The output's pixels in the input's format with the channels the effect
// does not write carried over from the input: the input's own buffer where
// the layout is the same, else a new one (`owned`).
unsigned char* ImageFrame::CarryChannels(const OIIO::ImageSpec& out, const std::vector<int>& src,
                                         const int out_map[4], int roles, bool retyped,
                                         std::unique_ptr<unsigned char[]>* owned) {
  const std::size_t n = static_cast<std::size_t>(desc_.width) * desc_.height;
  const bool same_layout = !retyped && static_cast<int>(src.size()) == desc_.nchannels &&
                           std::find(src.begin(), src.end(), -1) == src.end();
  if (same_layout) {
    if (!native_) native_.reset(new unsigned char[n * desc_.pixel_bytes(true)]);
    return native_.get();
  }
  // Channels the effect does not write, in runs of bytes that stay together.
  struct Run {
    std::size_t from, to, bytes;
  };
  std::vector<Run> runs;
  for (int c = 0; c < out.nchannels; ++c) {
    const int from = src[static_cast<std::size_t>(c)];
    // The result's channels are written later; copied they could be wider
    // here than in the input.
    if (from < 0 || (retyped && std::find(out_map, out_map + roles, c) != out_map + roles)) continue;
    const Run r{ChannelOffset(desc_, from), ChannelOffset(out, c), out.channel_bytes(c, true)};
    if (!runs.empty() && runs.back().from + runs.back().bytes == r.from && runs.back().to + runs.back().bytes == r.to)
      runs.back().bytes += r.bytes;
    else
      runs.push_back(r);
  }
  const std::size_t in_px = desc_.pixel_bytes(true), out_px = out.pixel_bytes(true);
  owned->reset(new unsigned char[n * out_px]);
  for (std::size_t i = 0; native_ && i < n; ++i)
    for (const Run& r : runs) std::memcpy(owned->get() + i * out_px + r.to, native_.get() + i * in_px + r.from, r.bytes);
  native_.reset();
  return owned->get();
}

// The output header in another format: R, G, B[, A] in a type it holds, the
// geometry and the attributes that are not another format's own; `notes`
// gets what it leaves out.
void ImageFrame::OtherFormatHeader(const OutputFormat& format, const WriteSettings& settings, bool carry_pages,
                                   OIIO::ImageSpec* out, std::vector<std::string>* notes) const {
  const bool with_alpha = settings.channels == OutputChannels::kRgba;
  *out = OIIO::ImageSpec(desc_.width, desc_.height, with_alpha ? 4 : 3,
                         ResultType(format.name, bitdepth_, ChannelType(desc_, map_[0])));
  out->x = desc_.x, out->y = desc_.y;
  out->full_x = desc_.full_x, out->full_y = desc_.full_y;
  out->full_width = desc_.full_width, out->full_height = desc_.full_height;
  out->alpha_channel = with_alpha ? 3 : -1;
  CopyAttributes(desc_, format.name, false, out);
  NoteHeaderLeftOut(desc_, format.name, settings.compression.empty(), out, notes);
  StateColour(colour_, format.name, out, notes, &named_, restated_);
  std::string dropped;
  for (int c = 0; c < desc_.nchannels; ++c)
    if (std::find(map_, map_ + 4, c) == map_ + 4) dropped += (dropped.empty() ? "" : ", ") + Printable(desc_.channel_name(c));
  if (!dropped.empty())
    notes->push_back(DropNote("channels " + dropped,
                              "only R, G, B, A go into " + format.name + " from " + in_format_ + "; write " +
                                  in_format_ + " to keep them",
                              true));
  if (!parts_.empty() && !carry_pages)
    notes->push_back(DropNote(std::to_string(parts_.size()) +
                                  (in_format_ == "tiff" ? " further page(s)" : " further part(s)"),
                              "only the first goes into " + format.name +
                                  (in_format_ == "tiff" ? "; write tiff to keep them" : ""),
                              true));
}

// The result's R, G, B[, A] into the output channels `out_map` of `pixels`,
// laid out as `out`, by the pixel rows: straight into 8 and 16-bit integers
// of the result's own depth, else through floats into each channel's type.
void ImageFrame::ResultIntoPixels(hostcore::HostWorld& result, const OIIO::ImageSpec& out, const int out_map[4], int roles,
                                  bool associated, unsigned char* pixels) const {
  hostcore::WorldPixels& buf = result.buffer();
  const std::int32_t w = desc_.width, h = desc_.height;
  const std::size_t px_bytes = out.pixel_bytes(true);
  std::size_t off[4] = {};
  TypeDesc type[4];
  bool fast8 = !associated && bitdepth_ == 8, fast16 = !associated && bitdepth_ == 16;
  for (int r = 0; r < roles; ++r) {
    off[r] = ChannelOffset(out, out_map[r]);
    type[r] = ChannelType(out, out_map[r]);
    fast8 = fast8 && type[r] == TypeDesc::UINT8;
    fast16 = fast16 && type[r] == TypeDesc::UINT16;
  }
  int at[4];  // the roles written
  for (int r = 0; r < 4; ++r) at[r] = r < roles ? static_cast<int>(off[r]) : -1;
  const auto file_row = [&](std::int32_t y) { return pixels + static_cast<std::size_t>(y) * w * px_bytes; };
  if (fast8 || fast16) {
    for (std::int32_t y = 0; y < h; ++y) {
      const FileTargets to = PackedTargets(file_row(y), static_cast<std::ptrdiff_t>(px_bytes), at);
      if (fast8) HostRowToFile<std::uint8_t>(buf.PixelAt(0, y), w, 8, to);
      else HostRowToFile<std::uint16_t>(buf.PixelAt(0, y), w, 16, to);
    }
    return;
  }
  static constexpr int kRgba[4] = {0, 4, 8, 12};
  std::vector<float> row(static_cast<std::size_t>(w) * 4);
  const FileTargets floats = PackedTargets(row.data(), 4 * sizeof(float), kRgba);
  for (std::int32_t y = 0; y < h; ++y) {
    if (associated) HostRowToAssociatedFloat(buf.PixelAt(0, y), w, bitdepth_, floats);
    else HostRowToFile<float>(buf.PixelAt(0, y), w, bitdepth_, floats);
    for (int r = 0; r < roles; ++r)
      OIIO::convert_image(1, w, 1, 1, &row[static_cast<std::size_t>(r)], TypeDesc::FLOAT, 4 * sizeof(float),
                          OIIO::AutoStride, OIIO::AutoStride, file_row(y) + off[r], type[r], px_bytes,
                          OIIO::AutoStride, OIIO::AutoStride);
  }
}

bool ImageFrame::Write(const std::string& path, hostcore::HostWorld& result, const WriteSettings& settings,
                       std::vector<std::string>* notes, std::string* error) {
  for (const std::string& view : OtherViews(desc_))
    if (std::none_of(views_.begin(), views_.end(), [&](const View& v) { return v.prefix == view; }))
      notes->push_back("the view " + Printable(view.substr(0, view.size() - 1)) +
                       " has no R, G, B or Y and does not go through the effect");
  if (settings.channels == OutputChannels::kAlpha && has_mip_levels_)
    notes->push_back("only the full-resolution level of the MIP map is written");
  OutputFormat format;
  if (!ProbeOutputFormat(path, &format, error)) return false;
  const bool animation_out = animated_ && AnimationWhole(settings, format.name, notes);
  if (settings.channels == OutputChannels::kAlpha) return WriteAlpha(path, result, settings, true, notes, error);
  if (has_mip_levels_ && levels_.empty()) notes->push_back("only the full-resolution level of the MIP map is written");
  if (format.name == "gif")
    notes->push_back("GIF holds a palette of 256 colours: the colours are brought to the nearest of its palette");
  // --depth that the input's integers do not have: written as into another
  // format, at that depth (OpenEXR's floats hold every depth).
  const bool new_depth = depth_asked_ && format.name != "openexr" && bitdepth_ != DepthOf(ChannelType(desc_, map_[0]));
  const bool with_alpha = settings.channels == OutputChannels::kRgba;
  // Grey with alpha, which only PNG, TIFF and OpenEXR hold as two channels:
  // other writers make of it what reads back as something else (Targa's and
  // SGI's as R, G), refuse it (BMP) or end the process (DPX), so those get RGBA.
  const bool grey_widened = with_alpha && map_[0] == map_[1] && !HoldsGreyAlpha(format.name);
  const bool same_format = format.name == in_format_ && !new_depth && !grey_widened;
  const bool carry_pages = format.name == "tiff" && !pages_.empty();  // at --depth too
  const int roles = with_alpha ? 4 : 3;  // R, G, B[, A] of the result

  OIIO::ImageSpec out;
  std::unique_ptr<unsigned char[]> owned;
  unsigned char* pixels = nullptr;
  int out_map[4] = {0, 1, 2, 3};
  bool write_associated = false;
  const bool in_place = WritesInPlace(format, settings.channels, &write_associated);
  if (same_format) {
    std::vector<int> src;
    bool retyped = false;
    SameFormatHeader(format, with_alpha, &out, &src, out_map, &retyped);
    // A PNG's cICP is the tool's own: OpenImageIO keeps no mark of it.
    if (restated_ || format.name == "png")
      StateColour(colour_, format.name, &out, restated_ ? notes : nullptr, &named_, restated_);
    if (!in_place) pixels = CarryChannels(out, src, out_map, roles, retyped, &owned);
  } else {
    OtherFormatHeader(format, settings, carry_pages || animated_, &out, notes);
    native_.reset();
    if (!in_place) {
      owned.reset(new unsigned char[static_cast<std::size_t>(desc_.width) * desc_.height * out.pixel_bytes(true)]);
      pixels = owned.get();
    }
  }
  if (!settings.compression.empty()) out.attribute("compression", settings.compression);
  LeaveOutPngText(format.name, &out, notes);
  if (with_alpha && !write_associated) out.attribute("oiio:UnassociatedAlpha", 1);
  else out.erase_attribute("oiio:UnassociatedAlpha");
  if (same_format && format.name == "openexr" && !parts_.empty()) PagesIntoExrParts(settings, notes);
  // Into another format the parts are noted with the channels.
  const bool carry_parts =
      (same_format && format.name == "openexr") || (carry_pages && PagesIntoParts(with_alpha, settings.compression, notes));
  if (same_format && !carry_parts && !parts_.empty() && !animated_)
    notes->push_back(DropNote(std::to_string(parts_.size()) + " further subimage(s)",
                              "only the first goes into " + format.name, true));
  if (in_place) return WriteInPlace(path, out, result, write_associated, carry_parts, settings.replace, error);

  ResultIntoPixels(result, out, out_map, roles, write_associated, pixels);
  if (animation_out) return WriteAnimation(path, out, pixels, settings.replace, error);
  std::vector<OIIO::ImageSpec> descs{out};
  std::vector<const void*> data{pixels};
  if (carry_parts)
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      descs.push_back(parts_[k]);
      data.push_back(part_pixels_[k].get());
    }
  return EncodeImage(path, descs, data, TypeDesc::UNKNOWN, settings.replace, error);
}

bool ImageFrame::WriteInPlace(const std::string& path, const OIIO::ImageSpec& out,
                              hostcore::HostWorld& result, bool associated, bool carry_parts,
                              bool replace, std::string* error) {
  auto to_file = [&](hostcore::HostWorld& world) {
    hostcore::WorldPixels& buf = world.buffer();
    const std::int32_t w = buf.width(), h = buf.height();
    // The file's R, G, B, A in the samples of each host pixel.
    const int c = bitdepth_ / 8;
    const int at[4] = {0, c, 2 * c, 3 * c};
    for (std::int32_t y = 0; y < h; ++y) {
      unsigned char* p = buf.PixelAt(0, y);
      const FileTargets to = PackedTargets(p, 4 * c, at);
      if (bitdepth_ == 8) HostRowToFile<std::uint8_t>(p, w, 8, to);
      else if (bitdepth_ == 16) HostRowToFile<std::uint16_t>(p, w, 16, to);
      else if (associated) HostRowToAssociatedFloat(p, w, 32, to);
      else HostRowToFile<float>(p, w, 32, to);
    }
  };
  to_file(result);
  hostcore::WorldPixels& buf = result.buffer();
  const TypeDesc t = bitdepth_ == 8 ? TypeDesc::UINT8 : bitdepth_ == 16 ? TypeDesc::UINT16 : TypeDesc::FLOAT;
  const auto xstride = static_cast<OIIO::stride_t>(buf.bytes_per_pixel());
  if (!levels_.empty()) {
    // Every level of the MIP map, each rendered like the full resolution.
    std::vector<OIIO::ImageSpec> descs{out};
    std::vector<const void*> data{buf.PixelAt(0, 0)};
    for (std::size_t k = 0; k < levels_.size(); ++k) {
      to_file(*levels_[k]);
      const OIIO::ImageSpec& l = level_descs_[k];
      OIIO::ImageSpec o = out;
      o.x = l.x, o.y = l.y, o.width = l.width, o.height = l.height;
      o.full_x = l.full_x, o.full_y = l.full_y, o.full_width = l.full_width, o.full_height = l.full_height;
      descs.push_back(o);
      data.push_back(levels_[k]->buffer().PixelAt(0, 0));
    }
    return EncodeImage(path, descs, data, t, replace, error, xstride, OIIO::AutoStride, true);
  }
  std::vector<OIIO::ImageSpec> descs{out};
  std::vector<const void*> data{buf.PixelAt(0, 0)};
  if (carry_parts) {
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      descs.push_back(parts_[k]);
      data.push_back(part_pixels_[k].get());
    }
  }
  // Colour alone is the first three of every four channels.
  return EncodeImage(path, descs, data, t, replace, error, xstride, buf.rowbytes());
}

}  // namespace fendri::tool
