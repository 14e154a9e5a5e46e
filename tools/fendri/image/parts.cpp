// A file's further parts: MIP levels, TIFF pages, OpenEXR parts and views
// and an animation's frames, each rendered on its own.
#include "tools/fendri/image/image_io.h"

#include "tools/fendri/image/image_detail.h"
#include "tools/fendri/image/library_output.h"
#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {

using namespace image_detail;

namespace {

// A page's R, G, B[, A] (`map`, in the file's formats) into a host world of
// its depth by the pixel rows: channels of one type the rows hold go
// straight, others (half, 32-bit integers, mixed types) through floats as
// OpenImageIO converts them. `alpha`: the file's alpha is read, else full.
void PageIntoWorld(const OIIO::ImageSpec& d, const unsigned char* native, const int map[4], bool alpha,
                   hostcore::HostWorld& world) {
  // The stride covers every channel of the file in its own format, so a pixel of three halves and
  // one float steps by 10 bytes, whichever channels `map` picks.
  const std::ptrdiff_t px = static_cast<std::ptrdiff_t>(d.pixel_bytes(true));
  int offset[4], in_floats[4];
  TypeDesc type = TypeDesc::UNKNOWN;
  bool one_type = true;
  for (int r = 0; r < 4; ++r) {
    // A role that is not read keeps -1 in both offset tables, so a missing channel and an alpha
    // the caller declined look the same to the row functions.
    const bool read = map[r] >= 0 && (r < 3 || alpha);
    offset[r] = read ? static_cast<int>(ChannelOffset(d, map[r])) : -1;
    in_floats[r] = read ? 4 * r : -1;
    if (!read) continue;
    const TypeDesc t = ChannelType(d, map[r]);
    // `type` holds the last channel's type, so one mismatch between neighbours is enough to clear
    // `one_type`, and it stays cleared.
    one_type = one_type && (type == TypeDesc::UNKNOWN || t == type);
    type = t;
  }
  const bool direct = one_type && (type == TypeDesc::UINT8 || type == TypeDesc::UINT16 || type == TypeDesc::FLOAT);
  // One row of four floats a pixel, reused for every row. It stays empty on the direct path, which
  // reads the file's bytes where they lie.
  std::vector<float> floats(direct ? 0 : static_cast<std::size_t>(d.width) * 4);
  for (std::int32_t y = 0; y < d.height; ++y) {
    const unsigned char* row = native + static_cast<std::size_t>(y) * d.width * px;
    void* host = world.buffer().PixelAt(0, y);
    if (!direct) {
      for (std::int32_t x = 0; x < d.width; ++x)
        for (int r = 0; r < 4; ++r)
          if (offset[r] >= 0)
            OIIO::convert_pixel_values(ChannelType(d, map[r]), row + x * px + offset[r], TypeDesc::FLOAT,
                                       &floats[static_cast<std::size_t>(x) * 4 + r]);
      // The floats lie 16 bytes apart a pixel, with R, G, B, A at 0, 4, 8, 12. Slots of roles that
      // were not read hold zero, but `in_floats` has -1 for them, so that zero is not taken for an
      // alpha.
      FileRowToHost<float>(PackedSamples(floats.data(), 16, in_floats), d.width, world.bitdepth(), host);
    } else if (type == TypeDesc::UINT8) {
      FileRowToHost<std::uint8_t>(PackedSamples(row, px, offset), d.width, world.bitdepth(), host);
    } else if (type == TypeDesc::UINT16) {
      FileRowToHost<std::uint16_t>(PackedSamples(row, px, offset), d.width, world.bitdepth(), host);
    } else {
      FileRowToHost<float>(PackedSamples(row, px, offset), d.width, world.bitdepth(), host);
    }
  }
}

// A rendered page into `out`'s R, G, B[, A] (one type) by the pixel rows,
// colour multiplied by alpha where `associated`; types the rows do not hold
// (half) through floats.
void WorldIntoPage(hostcore::HostWorld& world, const OIIO::ImageSpec& out, bool associated, unsigned char* pixels) {
  const int roles = out.nchannels, depth = world.bitdepth();
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(out.format.size());
  const TypeDesc t = out.format;
  // Associated colour goes through floats even when the file's type is one the rows hold, because
  // the multiplication by alpha is done by HostRowToAssociatedFloat, which gives floats.
  const bool direct = !associated && (t == TypeDesc::UINT8 || t == TypeDesc::UINT16 || t == TypeDesc::FLOAT);
  int offset[4] = {-1, -1, -1, -1};
  // Offsets are in bytes of whichever buffer the rows write to: 0, 2, 4, 6 for 16-bit channels
  // written directly, 0, 4, 8, 12 for the float row. With three channels the alpha's offset stays
  // -1.
  for (int r = 0; r < roles && r < 4; ++r) offset[r] = r * static_cast<int>(direct ? size : 4);
  std::vector<float> floats(direct ? 0 : static_cast<std::size_t>(out.width) * roles);
  for (std::int32_t y = 0; y < out.height; ++y) {
    const void* host = world.buffer().PixelAt(0, y);
    unsigned char* row = pixels + static_cast<std::size_t>(y) * out.width * roles * size;
    if (!direct) {
      const FileTargets to = PackedTargets(floats.data(), 4 * roles, offset);
      if (associated) HostRowToAssociatedFloat(host, out.width, depth, to);
      else HostRowToFile<float>(host, out.width, depth, to);
      // The float row and the output row are both packed without gaps, so one call converts all
      // width * roles values; a 100-pixel RGBA row is 400 of them.
      OIIO::convert_pixel_values(TypeDesc::FLOAT, floats.data(), t, row, out.width * roles);
    } else if (t == TypeDesc::UINT8) {
      HostRowToFile<std::uint8_t>(host, out.width, depth, PackedTargets(row, roles * size, offset));
    } else if (t == TypeDesc::UINT16) {
      HostRowToFile<std::uint16_t>(host, out.width, depth, PackedTargets(row, roles * size, offset));
    } else {
      HostRowToFile<float>(host, out.width, depth, PackedTargets(row, roles * size, offset));
    }
  }
}

// A rendered image into the channels `map` (R, G, B or a grey Y three times,
// A) of `pixels`, laid out as `desc`, associated again as OpenEXR stores
// colour; where map[3] < 0 an alpha `alpha_name` is added beside the
// channels, in the colour's type.
void StoreAssociated(hostcore::HostWorld& result, const std::string& alpha_name, OIIO::ImageSpec* desc,
                     std::unique_ptr<unsigned char[]>* pixels, int map[4]) {
  const std::int32_t w = desc->width, h = desc->height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  // Adding an alpha changes the pixel size, so the whole buffer is rebuilt. `old_px` and the
  // colour's type must be taken before `desc` changes, as both are worked out from it.
  if (map[3] < 0) {
    const std::size_t old_px = desc->pixel_bytes(true);
    const TypeDesc t = ChannelType(*desc, map[0]);
    // An empty `channelformats` means that every channel has the type `format`. The list is needed
    // only once the alpha differs from that; the resize fills it for the old channels first, so
    // that the new entry lands at the alpha's index.
    if (!desc->channelformats.empty() || t != desc->format) {
      desc->channelformats.resize(static_cast<std::size_t>(desc->nchannels), desc->format);
      desc->channelformats.push_back(t);
    }
    desc->channelnames.push_back(alpha_name);
    desc->nchannels += 1;
    // `map` is the caller's own array, so the view or page remembers its new alpha, and storing
    // into it again would reuse that channel instead of adding another.
    map[3] = desc->nchannels - 1;
    const std::size_t new_px = desc->pixel_bytes(true);
    std::unique_ptr<unsigned char[]> grown(new unsigned char[n * new_px]);
    // The old channels keep their order and offsets at the front of each larger pixel: three
    // halves grow from 6 to 8 bytes, with the alpha at byte 6. Those new bytes are uninitialised
    // until the loop below fills them.
    for (std::size_t i = 0; i < n; ++i) std::memcpy(grown.get() + i * new_px, pixels->get() + i * old_px, old_px);
    *pixels = std::move(grown);
  }
  // Taken again here, since `desc` may have gained a channel above.
  const std::size_t px = desc->pixel_bytes(true);
  const bool grey = map[0] == map[1];
  static constexpr int kRgba[4] = {0, 4, 8, 12};
  std::vector<float> row(static_cast<std::size_t>(w) * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    HostRowToAssociatedFloat(result.buffer().PixelAt(0, y), w, result.bitdepth(),
                             PackedTargets(row.data(), 4 * sizeof(float), kRgba));
    unsigned char* d = pixels->get() + static_cast<std::size_t>(y) * w * px;
    for (int r : {0, 1, 2, 3}) {
      // The three colour roles of a grey image share one channel, so only R is stored; G and B
      // would overwrite it with their own values.
      if (grey && (r == 1 || r == 2)) continue;
      // Reads one role from every fourth float and writes it with a step of a whole file pixel, so
      // the channels between, such as another view's, are left as they were.
      OIIO::convert_image(1, w, 1, 1, &row[static_cast<std::size_t>(r)], TypeDesc::FLOAT, 4 * sizeof(float),
                          OIIO::AutoStride, OIIO::AutoStride, d + ChannelOffset(*desc, map[r]),
                          ChannelType(*desc, map[r]), px, OIIO::AutoStride, OIIO::AutoStride);
    }
  }
}

}  // namespace

// No levels with a true return means that the output goes without them; false is kept for a file
// that cannot be opened again or a level that fails to read.
bool ImageFrame::ReadLevels(const std::string& output, OutputChannels channels, std::string* error) {
  const LibraryOutput library;  // the full resolution said what the file holds
  levels_.clear();
  OutputFormat format;
  bool associated = false;
  if (!has_mip_levels_ || !parts_.empty() || !ProbeOutputFormat(output, &format, error) ||
      format.name != in_format_ || (format.name != "openexr" && format.name != "tiff") ||
      !WritesInPlace(format, channels, &associated)) {
    // ProbeOutputFormat may have set a message, which must not remain beside a successful return.
    error->clear();
    return true;  // the output takes the full resolution alone, and says so
  }
  OIIO::ImageSpec d;
  auto in = OpenStraight(path_, &d, error);
  if (!in) return false;
  level_descs_.clear();
  // Level 0 is the full resolution, already read, so the count starts at 1 and ends at the first
  // level the file does not have, or at kMaxLevels.
  for (int m = 1; m < kMaxLevels && in->seek_subimage(0, m, d); ++m) {
    // A level laid out unlike the full resolution could not be written under the same header, so
    // the levels are given up together instead of leaving a gap in the map.
    if (d.nchannels != desc_.nchannels || d.format != desc_.format || !d.channelformats.empty()) {
      levels_.clear();
      return true;
    }
    // Both lists grow together: level_descs_[0] and levels_[0] are MIP level 1, at that level's
    // own size but the frame's depth.
    level_descs_.push_back(d);
    levels_.push_back(std::make_unique<hostcore::HostWorld>(d.width, d.height, bitdepth_));
    std::string warning;  // the full resolution's warning speaks for its levels
    if (!ReadInPlace(in.get(), m, d, *levels_.back(), error, &warning)) {
      *error = "MIP level " + std::to_string(m) + ": " + *error;
      // Levels read before the failure are released too, so that a caller does not find half a
      // map.
      levels_.clear();
      return false;
    }
  }
  return true;
}

bool ImageFrame::ReadPages(const std::string& output, OutputChannels channels, std::string* error) {
  pages_.clear();
  page_worlds_.clear();
  if (animated_) {  // every frame, like the first, into an animation or a sequence
    // Frames share the first one's header, channel map and depth, so desc_ describes their pixels
    // here, not parts_[k].
    for (std::size_t k = 0; k < parts_.size() && k < part_pixels_.size(); ++k) {
      Page page;
      page.part = k;
      std::copy(map_, map_ + 4, page.map);
      page.bitdepth = bitdepth_;
      page.read_alpha = read_alpha_;
      auto world = std::make_unique<hostcore::HostWorld>(desc_.width, desc_.height, bitdepth_);
      PageIntoWorld(desc_, part_pixels_[k].get(), page.map, page.read_alpha, *world);
      pages_.push_back(page);
      page_worlds_.push_back(std::move(world));
    }
    return true;
  }
  OutputFormat format;
  const bool exr = in_format_ == "openexr";
  // The probe comes late in the chain, so it runs only when there are parts to carry. An OpenEXR
  // also needs the full RGBA output and no named channels, while a TIFF's pages go with R, G, B
  // alone too.
  if ((in_format_ != "tiff" && !exr) || parts_.size() != part_pixels_.size() || parts_.empty() ||
      channels == OutputChannels::kAlpha || !ProbeOutputFormat(output, &format, error) || format.name != in_format_ ||
      (exr && (channels != OutputChannels::kRgba || !channel_names_.empty()))) {
    error->clear();
    return true;  // the output takes the first page alone, or the parts as they are, and says so
  }
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const OIIO::ImageSpec& d = parts_[k];
    // parts_ leaves out the first page, so parts_[0] is page 2 to the user.
    const std::string which = "page " + std::to_string(k + 2) + ": ";
    Page page;
    page.part = k;
    // Skipping a part leaves pages_ shorter than parts_, which is why each Page records its part's
    // index. A TIFF page is either taken or fails the read, so there the two lists stay in step,
    // as PagesIntoParts needs.
    if (exr && !PartColour(d, page.map)) continue;  // carried as it is, and named
    if (!exr && !PickChannels(d, channel_names_, page.map, error)) {
      *error = which + *error;
      return false;
    }
    // In TIFF, 5 is the separated (ink) interpretation and 2 is RGB, which stands in when the
    // attribute is absent.
    if (d.get_int_attribute("tiff:PhotometricInterpretation", 2) == 5) {
      *error = which + "this page holds ink separations (CMYK), not light; convert it to RGB first";
      return false;
    }
    // Without a depth asked for, each page takes its own from its first colour channel, so an
    // 8-bit page can follow a 16-bit one.
    page.bitdepth = depth_asked_ ? bitdepth_ : DepthOf(ChannelType(d, page.map[0]));
    page.associated = page.map[3] >= 0 && StoresAssociatedAlpha(in_format_, d);
    // Three named channels mean colour alone, even if an alpha was mapped. Otherwise the alpha is
    // read when the user calls it straight, or when the format decides and the page is not
    // associated; an associated page is read as light with alpha full.
    page.read_alpha = page.map[3] >= 0 && channel_names_.size() != 3 &&
                      (input_alpha_ == InputAlpha::kStraight || (input_alpha_ == InputAlpha::kFormat && !page.associated));
    auto world = std::make_unique<hostcore::HostWorld>(d.width, d.height, page.bitdepth);
    PageIntoWorld(d, part_pixels_[k].get(), page.map, page.read_alpha, *world);
    pages_.push_back(page);
    page_worlds_.push_back(std::move(world));
  }
  return true;
}

void ImageFrame::PagesIntoExrParts(const WriteSettings& settings, std::vector<std::string>* notes) {
  std::vector<bool> rendered(parts_.size(), false);
  for (std::size_t k = 0; k < pages_.size() && k < page_worlds_.size(); ++k) {
    Page& page = pages_[k];
    // By reference, because StoreAssociated may add an alpha to this header and enlarge the
    // matching pixels; the two must change together for the writer.
    OIIO::ImageSpec& d = parts_[page.part];
    std::string layer, ch;
    // The new alpha joins the layer of the part's first colour channel, so that readers pair it
    // with that colour.
    SplitLayer(std::string(d.channel_name(page.map[0])), &layer, &ch);
    StoreAssociated(*page_worlds_[k], layer + "A", &d, &part_pixels_[page.part], page.map);
    if (restated_) StateColour(colour_, "openexr", &d, nullptr, &named_, true);  // converted like the first part
    rendered[page.part] = true;
  }
  // The results are in the parts' own pixels by now, so the worlds' memory is freed before the
  // output is encoded.
  page_worlds_.clear();
  std::string left;
  std::size_t count = 0;
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    if (rendered[k]) continue;
    const std::string name = parts_[k].get_string_attribute("name");
    // Parts count from 0 with the first part as 0, so parts_[0] is named 1 here, where a TIFF's
    // parts_[0] is page 2.
    left += (count++ ? ", " : "") + std::to_string(k + 1) + (name.empty() ? "" : " (" + Printable(name) + ")");
  }
  if (count == 0) return;
  // The reasons follow the conditions under which ReadPages takes no part at all; only when
  // neither applies is the cause in the parts themselves.
  const char* why = !channel_names_.empty() ? "--channels chooses the first part's channels alone"
                    : settings.channels != OutputChannels::kRgba ? "with colour alone only the first part goes through the effect"
                                                                : (count == 1 ? "it holds no R, G and B or Y"
                                                                              : "they hold no R, G and B or Y");
  notes->push_back((count == 1 ? "part " + left + " is left as it is: " : "parts " + left + " are left as they are: ") +
                   why);
}

bool ImageFrame::WriteAnimation(const std::string& path, const OIIO::ImageSpec& out, const unsigned char* first,
                                bool replace, std::string* error) {
  // `durations` has an entry for every frame, the first included, while page_worlds_ starts at the
  // second: 10 durations need 9 worlds. A mismatch would pair frames with the wrong times.
  if (page_worlds_.size() + 1 != animation_.durations.size()) {
    *error = "the animation's frames were not read";
    return false;
  }
  std::vector<std::unique_ptr<unsigned char[]>> frames;
  std::vector<OIIO::ImageSpec> descs{out};
  std::vector<const void*> data{first};
  // `data` keeps plain pointers into the arrays that `frames` owns. They stay valid while `frames`
  // grows, since only the owning pointers move, but `frames` must outlive the encoding.
  for (const auto& world : page_worlds_) {
    frames.emplace_back(new unsigned char[out.image_bytes(true)]);
    WorldIntoPage(*world, out, false, frames.back().get());
    descs.push_back(out);
    data.push_back(frames.back().get());
  }
  // Opened only after every frame is converted. Commit runs only after a complete encoding;
  // otherwise the file is discarded and the encoder's message stays in `error`.
  OutputFile file;
  if (!file.Open(path, replace, error)) return false;
  if (EncodeWebPAnimation(file, descs, data, animation_, error)) return file.Commit(error);
  file.Discard();
  return false;
}

bool ImageFrame::PagesIntoParts(bool with_alpha, const std::string& compression, std::vector<std::string>* notes) {
  // The loop uses one index for pages_, page_worlds_ and parts_, so all three must match. False
  // means there was nothing to put in place, not an error, and `error` is accordingly not a
  // parameter.
  if (pages_.empty() || pages_.size() != page_worlds_.size() || pages_.size() != parts_.size()) return false;
  for (std::size_t k = 0; k < pages_.size(); ++k) {
    const Page& page = pages_[k];
    const OIIO::ImageSpec& d = parts_[k];
    std::string dropped;
    for (int c = 0; c < d.nchannels; ++c)
      if (std::find(page.map, page.map + 4, c) == page.map + 4)
        dropped += (dropped.empty() ? "" : ", ") + Printable(d.channel_name(c));
    if (!dropped.empty())
      notes->push_back(DropNote("page " + std::to_string(k + 2) + "'s channels " + dropped,
                                "a further page takes R, G, B, A alone", true));
    const int roles = with_alpha ? 4 : 3;
    OIIO::ImageSpec out(d.width, d.height, roles, ResultType("tiff", page.bitdepth, ChannelType(d, page.map[0])));
    out.x = d.x, out.y = d.y, out.full_x = d.full_x, out.full_y = d.full_y;
    out.full_width = d.full_width, out.full_height = d.full_height;
    out.alpha_channel = with_alpha ? 3 : -1;
    CopyAttributes(d, "tiff", false, &out);
    // The copied attribute gives the input's bits a sample, which need not fit the type chosen for
    // this page's result.
    out.erase_attribute("oiio:BitsPerSample");
    // The compression asked for comes first, then the page's own, then zip where the page states
    // none.
    out.attribute("compression", compression.empty() ? std::string(d.get_string_attribute("compression", "zip")) : compression);
    // The page goes back in the form it was stored in: colour is multiplied by the new alpha only
    // if the input page was associated and an alpha is written. The attribute below has to agree
    // with that choice.
    const bool associated = with_alpha && page.associated;
    if (with_alpha && !associated) out.attribute("oiio:UnassociatedAlpha", 1);
    else out.erase_attribute("oiio:UnassociatedAlpha");
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[out.image_bytes(true)]);
    WorldIntoPage(*page_worlds_[k], out, associated, pixels.get());
    // `d` refers to this very element, so the header may be replaced only after its last use. The
    // new pixels go in with it, as the old ones have another layout.
    parts_[k] = out;
    part_pixels_[k] = std::move(pixels);
  }
  // Emptying the worlds also makes a second call return false, so converted parts are not
  // converted again.
  page_worlds_.clear();
  return true;
}

void ImageFrame::FindViews(const std::vector<std::string>& channels) {
  views_.clear();
  if (!channels.empty() || in_format_ != "openexr") return;  // named channels are the one image
  for (const std::string& prefix : OtherViews(desc_)) {
    View v{prefix, {}};
    if (!ChannelsOfLayer(desc_, prefix, v.map)) {
      // The failed lookup may have left some entries set, so the map is reset before the grey
      // channels are sought.
      std::fill(v.map, v.map + 4, -1);
      for (int c = 0; c < desc_.nchannels; ++c) {
        const std::string name = desc_.channel_name(c);
        // The same index three times is what StoreAssociated later recognises as grey.
        if (name == prefix + "Y") v.map[0] = v.map[1] = v.map[2] = c;
        if (name == prefix + "A") v.map[3] = c;
      }
    }
    // A view with no colour, for instance only an alpha, is not rendered; its channels stay in the
    // frame as they are.
    if (v.map[0] >= 0) views_.push_back(v);
  }
}

std::unique_ptr<hostcore::HostWorld> ImageFrame::ReadView(std::size_t k) const {
  const View& v = views_[k];
  const std::int32_t w = desc_.width, h = desc_.height;
  // Views are cut from the buffer of all channels, so without it there is no world to give, and
  // the caller must be ready for null.
  if (!native_) return nullptr;
  auto world = std::make_unique<hostcore::HostWorld>(w, h, bitdepth_);
  const std::size_t px = desc_.pixel_bytes(true);
  // OpenEXR's colour is associated: the light, with alpha full.
  static constexpr int kRgb[4] = {0, 4, 8, -1};
  std::vector<float> row(static_cast<std::size_t>(w) * 3);
  for (std::int32_t y = 0; y < h; ++y) {
    const unsigned char* s = native_.get() + static_cast<std::size_t>(y) * w * px;
    // Each role is gathered from its own channel and type into packed RGB floats, 12 bytes a
    // pixel. A grey view reads its one channel three times.
    for (int r = 0; r < 3; ++r)
      OIIO::convert_image(1, w, 1, 1, s + ChannelOffset(desc_, v.map[r]), ChannelType(desc_, v.map[r]), px,
                          OIIO::AutoStride, OIIO::AutoStride, &row[r], TypeDesc::FLOAT, 3 * sizeof(float),
                          OIIO::AutoStride, OIIO::AutoStride);
    FileRowToHost<float>(PackedSamples(row.data(), 3 * sizeof(float), kRgb), w, bitdepth_,
                         world->buffer().PixelAt(0, y));
  }
  return world;
}

// `k` must be below ViewCount() and native_ must be held. A view without alpha enlarges desc_ and
// native_ together; the channel is appended last, so the indices in map_ and in the other views'
// maps remain right.
void ImageFrame::StoreView(std::size_t k, hostcore::HostWorld& result) {
  View& v = views_[k];
  StoreAssociated(result, v.prefix + "A", &desc_, &native_, v.map);
}

}  // namespace fendri::tool
