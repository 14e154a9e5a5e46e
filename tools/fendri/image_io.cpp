#include "tools/fendri/image_io.h"

#include <OpenImageIO/filesystem.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "host/ae_abi.h"
#include "tools/fendri/convert.h"
#include "tools/fendri/webp_output.h"
#include "tools/fendri/written_check.h"

namespace fendri::tool {
namespace {

using OIIO::TypeDesc;

// The host's largest layer side.
constexpr int kMaxSide = 30000;
constexpr int kMaxParts = 64;
constexpr int kMaxLevels = 32;

const char* const kFormatPrefixes[] = {"png:",   "jpeg:", "tiff:", "dpx:",  "openexr:",
                                       "targa:", "bmp:",  "webp:", "oiio:", "jpeg2000:"};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "diffuse.R" -> {"diffuse.", "r"}.
void SplitLayer(const std::string& name, std::string* layer, std::string* channel) {
  const std::size_t dot = name.rfind('.');
  *layer = dot == std::string::npos ? "" : name.substr(0, dot + 1);
  *channel = Lower(dot == std::string::npos ? name : name.substr(dot + 1));
}

// Which of R, G, B, A a channel's own name spells, or -1.
int RoleOf(const std::string& channel) {
  static const char* const names[4][3] = {
      {"r", "red", "rgb.r"}, {"g", "green", ""}, {"b", "blue", ""}, {"a", "alpha", ""}};
  for (int role = 0; role < 4; ++role)
    for (const char* n : names[role])
      if (*n && channel == n) return role;
  return -1;
}

std::string ChannelList(const OIIO::ImageSpec& desc) {
  std::string s;
  for (int c = 0; c < desc.nchannels; ++c) s += (c ? ", " : "") + std::string(desc.channel_name(c));
  return s;
}

// R, G, B and A of `layer` by name.
bool ChannelsOfLayer(const OIIO::ImageSpec& desc, const std::string& layer, int map[4]) {
  std::fill(map, map + 4, -1);
  for (int c = 0; c < desc.nchannels; ++c) {
    std::string l, ch;
    SplitLayer(std::string(desc.channel_name(c)), &l, &ch);
    if (Lower(l) != Lower(layer)) continue;
    const int role = RoleOf(ch);
    if (role >= 0 && map[role] < 0) map[role] = c;
  }
  return map[0] >= 0 && map[1] >= 0 && map[2] >= 0;
}

bool PickChannels(const OIIO::ImageSpec& desc, const std::vector<std::string>& names, int map[4],
                  std::string* error) {
  const int n = desc.nchannels;
  if (names.size() == 1) {
    std::string layer = names[0];
    if (!layer.empty() && layer.back() != '.') layer += '.';
    if (ChannelsOfLayer(desc, layer, map)) return true;
    *error = "no layer '" + names[0] + "' with R, G and B; the channels are " + ChannelList(desc);
    return false;
  }
  if (!names.empty()) {
    map[3] = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      int index = -1;
      if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        index = name.size() <= 4 ? std::stoi(name) : n;
      } else {
        for (int c = 0; c < n && index < 0; ++c)
          if (desc.channel_name(c) == name) index = c;
        for (int c = 0; c < n && index < 0; ++c)
          if (Lower(desc.channel_name(c)) == Lower(name)) index = c;
      }
      if (index < 0 || index >= n) {
        *error = "no channel '" + name + "'; the channels are " + ChannelList(desc);
        return false;
      }
      map[i] = index;
    }
    return true;
  }
  // By name: the unlayered R, G, B, A first, else the one layer that has them.
  if (ChannelsOfLayer(desc, "", map)) return true;
  std::vector<std::string> layers;
  for (int c = 0; c < n; ++c) {
    std::string l, ch;
    SplitLayer(std::string(desc.channel_name(c)), &l, &ch);
    int m[4];
    if (!l.empty() && RoleOf(ch) == 0 && ChannelsOfLayer(desc, l, m)) layers.push_back(l);
  }
  if (layers.size() == 1) return ChannelsOfLayer(desc, layers[0], map);
  if (layers.size() > 1) {
    *error = "cannot tell which channels are R, G, B, A; the channels are " + ChannelList(desc) +
             "; choose with --channels";
    return false;
  }
  switch (n) {
    case 1: map[0] = map[1] = map[2] = 0, map[3] = -1; return true;
    case 2: map[0] = map[1] = map[2] = 0, map[3] = 1; return true;
    case 3: map[0] = 0, map[1] = 1, map[2] = 2, map[3] = -1; return true;
    case 4: {
      const int alpha = desc.alpha_channel >= 0 ? desc.alpha_channel : 3;
      int k = 0;
      for (int c = 0; c < 4; ++c)
        if (c != alpha) map[k++] = c;
      map[3] = alpha;
      return true;
    }
    default:
      *error = "cannot tell which channels are R, G, B, A; the channels are " + ChannelList(desc) +
               "; choose with --channels";
      return false;
  }
}

int DepthOf(TypeDesc t) {
  return t.basetype == TypeDesc::UINT8 ? 8 : t.basetype == TypeDesc::UINT16 ? 16 : 32;
}

std::size_t ChannelOffset(const OIIO::ImageSpec& desc, int channel) {
  std::size_t off = 0;
  for (int c = 0; c < channel; ++c) off += desc.channel_bytes(c, true);
  return off;
}

TypeDesc ChannelType(const OIIO::ImageSpec& desc, int channel) {
  return desc.channelformats.empty() ? desc.format : desc.channelformats[channel];
}

// Counts of input the effect handles by its own rules but a user may not
// expect.
struct Oddities {
  std::size_t nan = 0, inf = 0, negative = 0, hidden_colour = 0;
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
    add(hidden_colour, "pixels with colour under zero alpha");
    return s.empty() ? s : s + "; the effect's rules apply to them unchanged";
  }
};

// The attributes of `from` that are no other format's own, into `to`, a
// header for `format`. `matte`: a one-channel image, which takes no
// attribute of a format's channel layout, only the compression and
// OpenEXR's own from a file of its format.
void CopyAttributes(const OIIO::ImageSpec& from, const std::string& format, bool matte,
                    OIIO::ImageSpec* to) {
  const std::string own = format + ":";
  for (const OIIO::ParamValue& p : from.extra_attribs) {
    const std::string name = p.name().string();
    bool foreign = name == "compression";
    for (const char* prefix : kFormatPrefixes)
      if (name.compare(0, std::strlen(prefix), prefix) == 0 &&
          (own != prefix || (matte && own != "openexr:")))
        foreign = true;
    if (!foreign) to->extra_attribs.push_back(p);
  }
}

// Host channel k (0 alpha, 1..3 colour) of host pixels at `bitdepth`.
constexpr int kHostIndex[4] = {1, 2, 3, 0};  // host channel of R, G, B, A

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

bool EncodeTo(OIIO::ImageOutput& out, const std::string& name,
              const std::vector<OIIO::ImageSpec>& descs, const std::vector<const void*>& pixels,
              TypeDesc type, OIIO::stride_t xstride, OIIO::stride_t ystride, bool mip_levels) {
  const int n = static_cast<int>(descs.size());
  bool ok = n == 1 || mip_levels ? out.open(name, descs[0]) : out.open(name, n, descs.data());
  // The pixels' own type by name: "the file's type" is the writer's, which
  // may differ, and OpenImageIO 2.4's GIF writer ends the process on it.
  if (type == TypeDesc::UNKNOWN && descs[0].channelformats.empty()) type = descs[0].format;
  if (ok) ok = out.write_image(type, pixels[0], xstride, ystride);
  // OpenImageIO's TIFF writer takes the levels of a MIP map as subimages of a
  // file whose header says it is a texture.
  const auto level_mode = out.supports("mipmap") ? OIIO::ImageOutput::AppendMIPLevel
                                                 : OIIO::ImageOutput::AppendSubimage;
  for (int k = 1; ok && k < n; ++k)
    ok = mip_levels ? out.open(name, descs[k], level_mode) && out.write_image(type, pixels[k], xstride)
                    : out.open(name, descs[k], OIIO::ImageOutput::AppendSubimage) &&
                          out.write_image(TypeDesc::UNKNOWN, pixels[k]);
  return ok;
}

}  // namespace

const char kFormatsWithAlpha[] = "OpenEXR (.exr), PNG (.png), TIFF (.tif), DPX (.dpx), TGA (.tga), WebP (.webp)";

bool ProbeOutputFormat(const std::string& path, OutputFormat* format, std::string* error) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    *error = "cannot write this format: " + OIIO::geterror();
    return false;
  }
  format->name = out->format_name();
  // OpenImageIO 2.4's GIF writer drops the alpha it says it holds.
  format->alpha = out->supports("alpha") != 0 && format->name != "gif";
  return true;
}

void LimitLibraryThreads(unsigned extra) {
  // Both pools are shared by every frame in flight. OpenImageIO counts the
  // calling thread; OpenEXR's -1 keeps the work on the calling thread.
  OIIO::attribute("threads", static_cast<int>(extra + 1));
  OIIO::attribute("exr_threads", extra == 0 ? -1 : static_cast<int>(extra));
}

namespace {

// The encoder's bytes, straight into the output file: every write is checked
// here, and the frame's pixels are never held a second time as an encoding.
// A write that fails is kept as the frame's error and the rest of the
// encoding goes nowhere, so the library never sees a failed write and never
// takes an error path that could end the process.
class FileSink final : public OIIO::Filesystem::IOProxy {
 public:
  explicit FileSink(OutputFile& file) : IOProxy(file.temp_path(), Write), file_(file) {}
  const char* proxytype() const override { return "fendri"; }
  std::size_t write(const void* buf, std::size_t size) override {
    pwrite(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(size);
    return size;
  }
  std::size_t pwrite(const void* buf, std::size_t size, std::int64_t offset) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (offset < 0) {
      failure_ = "the encoder wrote before the start of the file";
    } else if (failure_.empty() && !file_.WriteAt(buf, size, static_cast<std::uint64_t>(offset), &failure_)) {
      file_.Discard();
    }
    end_ = std::max(end_, static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)) + size);
    return size;
  }
  std::size_t read(void* buf, std::size_t size) override {
    const std::size_t n = pread(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(n);
    return n;
  }
  std::size_t pread(void* buf, std::size_t size, std::int64_t offset) override {
    std::lock_guard<std::mutex> lock(mu_);
    return offset < 0 ? 0 : file_.ReadAt(buf, size, static_cast<std::uint64_t>(offset));
  }
  std::size_t size() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return end_;
  }
  std::string failure() const {
    std::lock_guard<std::mutex> lock(mu_);
    return failure_;
  }

 private:
  OutputFile& file_;
  mutable std::mutex mu_;
  std::size_t end_ = 0;
  std::string failure_;
};

// `path` opened for reading, straight files kept straight, with its first
// image's description in `desc`; null with the reader's message.
std::unique_ptr<OIIO::ImageInput> OpenStraight(const std::string& path, OIIO::ImageSpec* desc, std::string* error) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::create(path, false, &config);
  if (!in || !in->open(path, *desc, config)) {
    *error = in ? in->geterror() : OIIO::geterror();
    return nullptr;
  }
  return in;
}

// Whether a file its library wrote on its own holds every image whole:
// TIFF's tables of strips and tiles say its data is there, any other format
// is read back in full.
bool WrittenWhole(OutputFile& file, const std::string& format, const std::vector<OIIO::ImageSpec>& descs,
                  bool mip_levels, std::string* why) {
  const int images = static_cast<int>(descs.size());
  if (format == "tiff") {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file.temp_path(), ec);
    if (ec) {
      *why = ec.message();
      return false;
    }
    if (!TiffTablesWhole(file, size, images, why)) return false;
  }
  auto in = OIIO::ImageInput::open(file.temp_path());
  OIIO::ImageSpec d;
  std::vector<unsigned char> pixels;
  for (int k = 0; k < images; ++k) {
    const int subimage = mip_levels ? 0 : k, level = mip_levels ? k : 0;
    const OIIO::ImageSpec& want = descs[static_cast<std::size_t>(k)];
    bool ok = in && in->seek_subimage(subimage, level, d) && d.width == want.width && d.height == want.height;
    if (ok && format != "tiff") {
      pixels.resize(d.image_bytes(true));
      ok = in->read_image(subimage, level, 0, d.nchannels, TypeDesc::UNKNOWN, pixels.data());
    }
    if (!ok) {
      *why = "it does not read back whole";
      return false;
    }
  }
  return true;
}

}  // namespace

bool EncodeImage(const std::string& path, const std::vector<OIIO::ImageSpec>& descs,
                 const std::vector<const void*>& pixels, TypeDesc type, bool replace,
                 std::string* error, OIIO::stride_t xstride, OIIO::stride_t ystride,
                 bool mip_levels) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    *error = "cannot write this format: " + OIIO::geterror();
    return false;
  }
  OutputFile file;
  if (!file.Open(path, replace, error)) return false;
  // OpenImageIO 2.4's ICO writer overruns its buffers on anything but RGBA.
  if (std::string(out->format_name()) == "ico" && descs.size() == 1 && descs[0].nchannels != 4) {
    OIIO::ImageSpec rgba(descs[0].width, descs[0].height, 4, TypeDesc::UINT8);
    rgba.alpha_channel = 3;
    rgba.attribute("oiio:UnassociatedAlpha", 1);
    const std::vector<std::uint8_t> px = StraightRgba8(descs[0], pixels[0], type, xstride, ystride);
    file.Abandon();
    return EncodeImage(path, {rgba}, {px.data()}, TypeDesc::UINT8, replace, error);
  }
  if (std::string(out->format_name()) == "webp" && descs.size() == 1) {
    if (EncodeWebP(file, descs[0], pixels[0], type, xstride, ystride, error)) return file.Commit(error);
    file.Discard();
    return false;
  }
  // OpenEXR's multi-part writer goes to a file of its own; it checks its
  // writes and its close, which is all this needs. So does TIFF: through an
  // I/O proxy, OpenImageIO 2.4's TIFF writer points the file's first
  // directory at the Exif directory it writes last, which leaves a file no
  // reader opens; libtiff's own file writes do not.
  const bool own_file = descs.size() > 1 && !mip_levels;
  if (out->supports("ioproxy") && !own_file && std::string(out->format_name()) != "tiff") {
    FileSink sink(file);
    std::vector<OIIO::ImageSpec> to_sink = descs;
    void* proxy = &sink;
    for (OIIO::ImageSpec& s : to_sink) s.attribute("oiio:ioproxy", TypeDesc::PTR, &proxy);
    // Named after the temporary file, so that a writer that went to the disk
    // after all could never touch the final name.
    bool ok = out->set_ioproxy(&sink) &&
              EncodeTo(*out, file.temp_path(), to_sink, pixels, type, xstride, ystride, mip_levels);
    ok = out->close() && ok;
    std::string encoder_error = out->geterror();
    // The writer, gone while the sink it may still touch is there: OpenEXR's
    // tiled file tells the stream's position again as it is destroyed.
    out.reset();
    if (const std::string failure = sink.failure(); !failure.empty()) {
      *error = failure;
      return false;
    }
    if (!ok || sink.size() == 0) {
      *error = encoder_error;
      if (error->empty()) *error = "cannot encode the image";
      return false;
    }
    return file.Commit(error);
  }
  bool ok = EncodeTo(*out, file.temp_path(), descs, pixels, type, xstride, ystride, mip_levels);
  ok = out->close() && ok;
  std::string failure;
  if (!ok) {
    // The library names the file it wrote; the user knows it by its own name.
    failure = out->geterror();
    for (std::size_t at; (at = failure.find(file.temp_path())) != std::string::npos;)
      failure.replace(at, file.temp_path().size(), path);
    if (failure.empty()) failure = "cannot write the file";
    std::replace(failure.begin(), failure.end(), '\n', ' ');  // one line per failed frame
  } else if (!WrittenWhole(file, out->format_name(), descs, mip_levels, &failure)) {
    failure = "cannot write the file: " + failure;
  }
  if (failure.empty()) return file.Commit(error);
  // A library that lost a write says what it could not do, not why: a write
  // of the tool's own tells (a full disk, a file-size limit).
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file.temp_path(), ec);
  const std::string cause = ec ? "" : WriteFailureCause(file, size);
  *error = cause.empty() ? failure : cause;
  file.Discard();
  return false;
}

bool ImageFrame::Open(const std::string& path, int depth, const std::vector<std::string>& channels,
                      std::string* error) {
  path_ = path;
  auto in = OpenStraight(path, &desc_, error);
  if (!in) {
    if (error->empty()) *error = "cannot read this file";
    return false;
  }
  in_format_ = in->format_name();
  if (desc_.deep) {
    *error = "deep images are not supported";
    return false;
  }
  if (desc_.width <= 0 || desc_.height <= 0 || desc_.width > kMaxSide || desc_.height > kMaxSide ||
      desc_.depth > 1 || desc_.nchannels <= 0) {
    *error = "unsupported size " + std::to_string(desc_.width) + "x" + std::to_string(desc_.height);
    return false;
  }
  if (!PickChannels(desc_, channels, map_, error)) return false;
  bitdepth_ = depth != 0 ? depth : DepthOf(ChannelType(desc_, map_[0]));
  associated_ = map_[3] >= 0 && desc_.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  {
    const int nc = desc_.nchannels;
    bool uniform = true;
    for (int c = 0; c < nc; ++c) uniform = uniform && ChannelType(desc_, c) == desc_.format;
    const bool in_order = map_[0] == 0 && map_[1] == 1 && map_[2] == 2 &&
                          ((nc == 3 && map_[3] < 0) || (nc == 4 && map_[3] == 3));
    direct_ = uniform && in_order && (bitdepth_ == 32 || bitdepth_ == DepthOf(desc_.format)) &&
              (!associated_ || bitdepth_ == 32);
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
  return true;
}

void ImageFrame::Describe(const OIIO::ImageSpec& desc, int bitdepth) {
  path_.clear();
  in_format_.clear();  // no format's own: every output is another format
  desc_ = desc;
  parts_.clear();
  for (int r = 0; r < 4; ++r) map_[r] = r;
  bitdepth_ = bitdepth;
  associated_ = has_mip_levels_ = false;
  direct_ = true;
}

std::uint64_t ImageFrame::MemoryNeeded() const {
  const std::uint64_t pixels = static_cast<std::uint64_t>(desc_.width) * desc_.height;
  const std::uint64_t native = pixels * desc_.pixel_bytes(true);
  const std::uint64_t world = pixels * sim::BytesPerPixelForDepth(bitdepth_);
  std::uint64_t parts = 0;
  for (const OIIO::ImageSpec& p : parts_)
    parts += static_cast<std::uint64_t>(p.width) * p.height * p.pixel_bytes(true);
  // Encodings go to the disk as they are made and hold nothing. Read in
  // place: the world, a band of rows being converted or a matte (half a
  // world at most), an output buffer where the output's type is another
  // (four half channels), and the levels of a MIP map below the full
  // resolution (a third of it at most). Otherwise also the file's pixels, an
  // output buffer in the file's layout and a float row.
  if (direct_) return world + world / 2 + pixels * 8 + world / 3 * has_mip_levels_ + parts;
  return 2 * native + world + world / 2 + parts + pixels * 16;
}

bool ImageFrame::Read(std::string* error, std::string* warning) {
  warning->clear();
  OIIO::ImageSpec desc;
  auto in = OpenStraight(path_, &desc, error);
  if (!in) return false;
  const std::int32_t w = desc_.width, h = desc_.height;
  const std::size_t pixel_bytes = desc_.pixel_bytes(true);
  if (!direct_) {
    native_.reset(new unsigned char[static_cast<std::size_t>(w) * h * pixel_bytes]);
    if (!in->read_image(0, 0, 0, desc_.nchannels, TypeDesc::UNKNOWN, native_.get())) {
      *error = in->geterror();
      return false;
    }
  }
  part_pixels_.clear();
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const OIIO::ImageSpec& p = parts_[k];
    part_pixels_.emplace_back(new unsigned char[p.image_bytes(true)]);
    if (!in->read_image(static_cast<int>(k + 1), 0, 0, p.nchannels, TypeDesc::UNKNOWN,
                        part_pixels_.back().get())) {
      *error = "part " + std::to_string(k + 1) + ": " + in->geterror();
      return false;
    }
  }

  world_ = std::make_unique<sim::SimWorld>(w, h, bitdepth_, 0, false, 0, sim::WorldFill::kNone);
  sim::WorldBuffer& buf = world_->buffer();
  if (direct_) return ReadInPlace(in.get(), 0, desc_, *world_, error, warning);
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
  if (!associated_ && bitdepth_ == 8 && all_of_type(TypeDesc::UINT8)) {
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = native_.get() + y * row_bytes;
      unsigned char* d = buf.PixelAt(0, y);
      for (std::int32_t x = 0; x < w; ++x, s += pixel_bytes, d += 4) {
        d[0] = map_[3] >= 0 ? s[off[3]] : 255;
        d[1] = s[off[0]];
        d[2] = s[off[1]];
        d[3] = s[off[2]];
      }
    }
  } else if (!associated_ && bitdepth_ == 16 && all_of_type(TypeDesc::UINT16)) {
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = native_.get() + y * row_bytes;
      unsigned char* d = buf.PixelAt(0, y);
      for (std::int32_t x = 0; x < w; ++x, s += pixel_bytes, d += 8) {
        std::uint16_t v[4];
        for (int r = 0; r < 4; ++r) {
          std::uint16_t file = 65535;
          if (map_[r] >= 0) std::memcpy(&file, s + off[r], 2);
          v[kHostIndex[r]] = map_[r] >= 0 ? FileToHost16(file) : std::uint16_t{32768};
        }
        std::memcpy(d, v, 8);
      }
    }
  } else {
    // Through floats: OpenImageIO converts each chosen channel, then the
    // colour is made straight and brought to the host's depth.
    std::vector<float> row(static_cast<std::size_t>(w) * 4);
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = native_.get() + y * row_bytes;
      for (int r = 0; r < 4; ++r) {
        if (map_[r] < 0) {
          for (std::int32_t x = 0; x < w; ++x) row[x * 4 + r] = 1.0f;
          continue;
        }
        OIIO::convert_image(1, w, 1, 1, s + off[r], type[r], pixel_bytes, OIIO::AutoStride,
                            OIIO::AutoStride, &row[r], TypeDesc::FLOAT, 4 * sizeof(float),
                            OIIO::AutoStride, OIIO::AutoStride);
      }
      unsigned char* d = buf.PixelAt(0, y);
      for (std::int32_t x = 0; x < w; ++x) {
        float* p = &row[x * 4];
        for (int r = 0; r < 4; ++r) odd.Value(p[r]);
        if (associated_) {
          if (p[3] != 0.0f)
            for (int c = 0; c < 3; ++c) p[c] /= p[3];
          else if (p[0] != 0.0f || p[1] != 0.0f || p[2] != 0.0f)
            ++odd.hidden_colour;
        }
        if (bitdepth_ == 8) {
          const PF_Pixel8 px{FloatTo8(p[3]), FloatTo8(p[0]), FloatTo8(p[1]), FloatTo8(p[2])};
          std::memcpy(d + x * 4, &px, 4);
        } else if (bitdepth_ == 16) {
          const PF_Pixel16 px{FloatToHost16(p[3]), FloatToHost16(p[0]), FloatToHost16(p[1]),
                              FloatToHost16(p[2])};
          std::memcpy(d + x * 8, &px, 8);
        } else {
          const PF_PixelFloat px{p[3], p[0], p[1], p[2]};
          std::memcpy(d + x * 16, &px, 16);
        }
      }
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
                             sim::SimWorld& world, std::string* error, std::string* warning) {
  // The file's R, G, B[, A] straight into the world, then turned around in
  // place into the host's alpha-first order.
  sim::WorldBuffer& buf = world.buffer();
  const std::int32_t w = d.width, h = d.height;
  const int nc = d.nchannels;
  const TypeDesc t = bitdepth_ == 8 ? TypeDesc::UINT8 : bitdepth_ == 16 ? TypeDesc::UINT16 : TypeDesc::FLOAT;
  const OIIO::stride_t ch = static_cast<OIIO::stride_t>(t.size());
  unsigned char* base = buf.PixelAt(0, 0);
  if (!ReadRowsInto(in, miplevel, d, nc, t, base + (nc == 3 ? ch : 0), 4 * ch, buf.rowbytes())) {
    *error = in->geterror();
    return false;
  }
  Oddities odd;
  for (std::int32_t y = 0; y < h; ++y) {
    unsigned char* p = buf.PixelAt(0, y);
    if (bitdepth_ == 8) {
      for (std::int32_t x = 0; x < w; ++x, p += 4) {
        if (nc == 3) {
          p[0] = 255;
        } else {
          const unsigned char a = p[3];
          p[3] = p[2], p[2] = p[1], p[1] = p[0], p[0] = a;
        }
      }
    } else if (bitdepth_ == 16) {
      for (std::int32_t x = 0; x < w; ++x, p += 8) {
        std::uint16_t v[4];
        std::memcpy(v, p, 8);
        const std::uint16_t hv[4] = {nc == 3 ? std::uint16_t{32768} : FileToHost16(v[3]),
                                     FileToHost16(v[nc == 3 ? 1 : 0]), FileToHost16(v[nc == 3 ? 2 : 1]),
                                     FileToHost16(v[nc == 3 ? 3 : 2])};
        std::memcpy(p, hv, 8);
      }
    } else {
      for (std::int32_t x = 0; x < w; ++x, p += 16) {
        float v[4];
        std::memcpy(v, p, 16);
        float a = 1.0f, c[3] = {v[1], v[2], v[3]};
        if (nc == 4) a = v[3], c[0] = v[0], c[1] = v[1], c[2] = v[2];
        for (float f : c) odd.Value(f);
        odd.Value(a);
        if (associated_) {
          if (a != 0.0f)
            for (float& f : c) f /= a;
          else if (c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f)
            ++odd.hidden_colour;
        }
        const float hv[4] = {a, c[0], c[1], c[2]};
        std::memcpy(p, hv, 16);
      }
    }
  }
  *warning = odd.Line();
  return true;
}

bool ImageFrame::WritesInPlace(const OutputFormat& format, OutputChannels channels,
                               bool* associated) const {
  const bool with_alpha = channels == OutputChannels::kRgba;
  // Colour alone is straight: multiplied by an alpha the file does not hold
  // it would be the input again.
  *associated = with_alpha && (format.name == in_format_ && map_[3] >= 0 ? associated_
                                                                       : format.name == "openexr");
  // The result's world becomes the file's pixels in place, where it holds
  // just R, G, B, A in the file's order and the conversion loses nothing.
  // OpenEXR holds no 16-bit integers: 16-bit host values go to its floats
  // straight, not through a file's 16-bit scale first.
  return direct_ && channels != OutputChannels::kAlpha && (!with_alpha || format.alpha) &&
         (!*associated || bitdepth_ == 32) && !(bitdepth_ == 16 && format.name == "openexr");
}

bool ImageFrame::ReadLevels(const std::string& output, OutputChannels channels, std::string* error) {
  levels_.clear();
  OutputFormat format;
  bool associated = false;
  if (!has_mip_levels_ || !parts_.empty() || !ProbeOutputFormat(output, &format, error) ||
      format.name != in_format_ || (format.name != "openexr" && format.name != "tiff") ||
      !WritesInPlace(format, channels, &associated)) {
    error->clear();
    return true;  // the output takes the full resolution alone, and says so
  }
  OIIO::ImageSpec d;
  auto in = OpenStraight(path_, &d, error);
  if (!in) return false;
  level_descs_.clear();
  for (int m = 1; m < kMaxLevels && in->seek_subimage(0, m, d); ++m) {
    if (d.nchannels != desc_.nchannels || d.format != desc_.format || !d.channelformats.empty()) {
      levels_.clear();
      return true;
    }
    level_descs_.push_back(d);
    levels_.push_back(std::make_unique<sim::SimWorld>(d.width, d.height, bitdepth_, 0, false, 0,
                                                      sim::WorldFill::kNone));
    std::string warning;  // the full resolution's warning speaks for its levels
    if (!ReadInPlace(in.get(), m, d, *levels_.back(), error, &warning)) {
      *error = "MIP level " + std::to_string(m) + ": " + *error;
      levels_.clear();
      return false;
    }
  }
  return true;
}

namespace {

// The type of the result's channels in `format` at `bitdepth`; `like`: the
// type of the input's colour. OpenEXR keeps half unless float is asked for,
// TIFF holds float, the others at most 16 bits.
TypeDesc ResultType(const std::string& format, int bitdepth, TypeDesc like) {
  if (format == "openexr") return bitdepth == 32 && like != TypeDesc::HALF ? TypeDesc::FLOAT : TypeDesc::HALF;
  if (bitdepth == 32) return format == "tiff" ? TypeDesc::FLOAT : TypeDesc::UINT16;
  return bitdepth == 16 ? TypeDesc::UINT16 : TypeDesc::UINT8;
}

bool IsLinear(const std::string& space) {
  const std::string s = Lower(space);
  return s.rfind("lin_", 0) == 0 || s.find("linear") != std::string::npos;
}

// What the header of `in` (a `from` file) states that `to` cannot carry, as
// one note; the colour space is carried into `out` where `to` can tag it.
// `compression_kept`: no --compression, so the input's would be wanted.
void NoteHeaderLeftOut(const OIIO::ImageSpec& in, const std::string& from, const std::string& to,
                       bool compression_kept, OIIO::ImageSpec* out, std::vector<std::string>* notes) {
  auto holds = [&](std::initializer_list<const char*> formats) {
    return std::find_if(formats.begin(), formats.end(), [&](const char* f) { return to == f; }) != formats.end();
  };
  std::vector<std::string> lost;
  if (in.find_attribute("smpte:TimeCode") && !holds({"openexr", "dpx"})) lost.push_back("timecode");
  if ((in.find_attribute("FramesPerSecond") || in.find_attribute("dpx:FrameRate")) && !holds({"openexr", "dpx"}))
    lost.push_back("frame rate");
  if (to == "dpx" && !in.find_attribute("dpx:FrameRate")) {  // DPX keeps its rate as a float of its own
    const float fps = in.get_float_attribute("FramesPerSecond", 0.0f);
    if (fps > 0) out->attribute("dpx:FrameRate", fps);
  }
  const std::string compression = in.get_string_attribute("compression");
  if (compression_kept && !compression.empty() && compression != "none")
    lost.push_back("compression " + compression + " (" + to + "'s own is used)");
  const bool windows = in.x != 0 || in.y != 0 || in.full_x != in.x || in.full_y != in.y ||
                       in.full_width != in.width || in.full_height != in.height;
  if (windows && !holds({"openexr", "tiff", "dpx"})) lost.push_back("data and display windows");
  const float aspect = in.get_float_attribute("PixelAspectRatio", 1.0f);
  if (std::abs(aspect - 1.0f) > 1e-4f && !holds({"openexr", "dpx", "tiff", "png", "jpeg", "targa"}))
    lost.push_back("pixel aspect");
  if (!lost.empty()) {
    std::string list;
    for (const std::string& l : lost) list += (list.empty() ? "" : ", ") + l;
    notes->push_back("what " + to + " cannot hold of the " + from + " input is left out: " + list);
  }
  const std::string space = in.get_string_attribute("oiio:ColorSpace");
  if (space.empty()) return;
  out->attribute("oiio:ColorSpace", space);  // PNG says linear with a gamma of 1, DPX by its transfer
  if (IsLinear(space) && !holds({"openexr", "hdr"}))
    notes->push_back("the input's linear values are written as they are, not converted to sRGB" +
                     std::string(holds({"png", "dpx"}) ? "; the file says they are linear" : ""));
}

}  // namespace

bool ImageFrame::Write(const std::string& path, sim::SimWorld& result,
                       const WriteSettings& settings, std::vector<std::string>* notes,
                       std::string* error) {
  if (settings.channels == OutputChannels::kAlpha && has_mip_levels_)
    notes->push_back("only the full-resolution level of the MIP map is written");
  if (settings.channels == OutputChannels::kAlpha)
    return WriteAlpha(path, result, settings, true, notes, error);
  OutputFormat format;
  if (!ProbeOutputFormat(path, &format, error)) return false;
  if (has_mip_levels_ && levels_.empty())
    notes->push_back("only the full-resolution level of the MIP map is written");
  if (format.name == "gif")
    notes->push_back("GIF holds a palette of 256 colours: the colours are brought to the nearest of its palette");
  const bool same_format = format.name == in_format_;
  const bool exr = format.name == "openexr";
  const bool with_alpha = settings.channels == OutputChannels::kRgba;
  const int roles = with_alpha ? 4 : 3;  // R, G, B[, A] of the result
  const std::int32_t w = desc_.width, h = desc_.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;

  OIIO::ImageSpec out;
  std::unique_ptr<unsigned char[]> owned;
  unsigned char* pixels = nullptr;
  int out_map[4] = {-1, -1, -1, -1};
  bool write_associated = false;
  const bool in_place = WritesInPlace(format, settings.channels, &write_associated);
  if (same_format) {
    // The input's own header, channels and formats; an alpha channel is added
    // where the input had none, or the input's is left out for colour alone.
    out = desc_;
    std::vector<int> src(static_cast<std::size_t>(desc_.nchannels));
    for (int c = 0; c < desc_.nchannels; ++c) src[static_cast<std::size_t>(c)] = c;
    if (!with_alpha && map_[3] >= 0) {
      const int a = map_[3];
      src.erase(src.begin() + a);
      if (!out.channelformats.empty()) out.channelformats.erase(out.channelformats.begin() + a);
      out.channelnames.erase(out.channelnames.begin() + a);
      out.nchannels -= 1;
      out.alpha_channel = -1;
      if (out.z_channel == a) out.z_channel = -1;
      else if (out.z_channel > a) out.z_channel -= 1;
    } else if (with_alpha && map_[3] < 0) {
      std::string layer, ch;
      SplitLayer(std::string(desc_.channel_name(map_[0])), &layer, &ch);
      if (!out.channelformats.empty()) out.channelformats.push_back(out.format);
      out.channelnames.push_back(layer + "A");
      out.nchannels += 1;
      out.alpha_channel = out.nchannels - 1;
      src.push_back(-1);
    }
    for (int r = 0; r < roles; ++r) {
      const int in_channel = r == 3 && map_[3] < 0 ? -1 : map_[r];
      out_map[r] = static_cast<int>(std::find(src.begin(), src.end(), in_channel) - src.begin());
    }
    // --depth holds in the input's format too: the result's channels take
    // the type of that depth, the others keep theirs.
    const bool retyped = bitdepth_ != DepthOf(ChannelType(desc_, map_[0]));
    if (retyped) {
      const TypeDesc t = ResultType(format.name, bitdepth_, ChannelType(desc_, map_[0]));
      if (out.channelformats.empty()) out.channelformats.assign(static_cast<std::size_t>(out.nchannels), out.format);
      for (int r = 0; r < roles; ++r) out.channelformats[static_cast<std::size_t>(out_map[r])] = t;
      if (std::all_of(out.channelformats.begin(), out.channelformats.end(), [&](TypeDesc c) { return c == t; }))
        out.set_format(t);
      out.erase_attribute("oiio:BitsPerSample");
    }
    const bool same_layout = !retyped && static_cast<int>(src.size()) == desc_.nchannels &&
                             std::find(src.begin(), src.end(), -1) == src.end();
    if (!in_place && same_layout) {
      if (!native_) native_.reset(new unsigned char[n * desc_.pixel_bytes(true)]);
      pixels = native_.get();
    } else if (!in_place) {
      // Channels the effect does not write, in runs of bytes that stay together.
      struct Run {
        std::size_t from, to, bytes;
      };
      std::vector<Run> runs;
      for (int c = 0; c < out.nchannels; ++c) {
        const int from = src[static_cast<std::size_t>(c)];
        // The result's channels are written below; copied they could be
        // wider here than in the input.
        if (from < 0 || (retyped && std::find(out_map, out_map + roles, c) != out_map + roles)) continue;
        const Run r{ChannelOffset(desc_, from), ChannelOffset(out, c), out.channel_bytes(c, true)};
        if (!runs.empty() && runs.back().from + runs.back().bytes == r.from &&
            runs.back().to + runs.back().bytes == r.to)
          runs.back().bytes += r.bytes;
        else
          runs.push_back(r);
      }
      const std::size_t in_px = desc_.pixel_bytes(true), out_px = out.pixel_bytes(true);
      owned.reset(new unsigned char[n * out_px]);
      for (std::size_t i = 0; native_ && i < n; ++i)
        for (const Run& r : runs)
          std::memcpy(owned.get() + i * out_px + r.to, native_.get() + i * in_px + r.from, r.bytes);
      pixels = owned.get();
      native_.reset();
    }
  } else {
    // Another format: R, G, B[, A] in a type it holds, the geometry and the
    // attributes that are not another format's own.
    out = OIIO::ImageSpec(w, h, roles, ResultType(format.name, bitdepth_, ChannelType(desc_, map_[0])));
    out.x = desc_.x, out.y = desc_.y;
    out.full_x = desc_.full_x, out.full_y = desc_.full_y;
    out.full_width = desc_.full_width, out.full_height = desc_.full_height;
    out.alpha_channel = with_alpha ? 3 : -1;
    CopyAttributes(desc_, format.name, false, &out);
    NoteHeaderLeftOut(desc_, in_format_, format.name, settings.compression.empty(), &out, notes);
    std::string dropped;
    for (int c = 0; c < desc_.nchannels; ++c)
      if (std::find(map_, map_ + 4, c) == map_ + 4) dropped += (dropped.empty() ? "" : ", ") + std::string(desc_.channel_name(c));
    if (!dropped.empty())
      notes->push_back("channels " + dropped + " are not written: only R, G, B, A go into " +
                       format.name + " from " + in_format_ + "; write " + in_format_ + " to keep them");
    if (!parts_.empty())
      notes->push_back(std::to_string(parts_.size()) + " further part(s) are not written into " +
                       format.name);
    for (int r = 0; r < roles; ++r) out_map[r] = r;
    native_.reset();
    if (!in_place) {
      owned.reset(new unsigned char[n * out.pixel_bytes(true)]);
      pixels = owned.get();
    }
  }
  if (!settings.compression.empty()) out.attribute("compression", settings.compression);
  if (with_alpha && !write_associated) out.attribute("oiio:UnassociatedAlpha", 1);
  else out.erase_attribute("oiio:UnassociatedAlpha");
  // Into another format the parts are noted with the channels.
  if (same_format && !exr && !parts_.empty())
    notes->push_back(std::to_string(parts_.size()) + " further subimage(s) are not written");
  if (in_place)
    return WriteInPlace(path, out, result, write_associated, same_format && exr, settings.replace, error);

  // Result channels into the output pixels.
  sim::WorldBuffer& buf = result.buffer();
  const std::size_t px_bytes = out.pixel_bytes(true);
  std::size_t off[4];
  TypeDesc type[4];
  bool fast8 = !write_associated && bitdepth_ == 8, fast16 = !write_associated && bitdepth_ == 16;
  for (int r = roles; r < 4; ++r) off[r] = 0, type[r] = TypeDesc::UNKNOWN;
  for (int r = 0; r < roles; ++r) {
    off[r] = ChannelOffset(out, out_map[r]);
    type[r] = ChannelType(out, out_map[r]);
    fast8 = fast8 && type[r] == TypeDesc::UINT8;
    fast16 = fast16 && type[r] == TypeDesc::UINT16;
  }
  if (fast8) {
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = buf.PixelAt(0, y);
      unsigned char* d = pixels + static_cast<std::size_t>(y) * w * px_bytes;
      for (std::int32_t x = 0; x < w; ++x, s += 4, d += px_bytes)
        for (int r = 0; r < roles; ++r) d[off[r]] = s[kHostIndex[r]];
    }
  } else if (fast16) {
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = buf.PixelAt(0, y);
      unsigned char* d = pixels + static_cast<std::size_t>(y) * w * px_bytes;
      for (std::int32_t x = 0; x < w; ++x, s += 8, d += px_bytes) {
        std::uint16_t v[4];
        std::memcpy(v, s, 8);
        for (int r = 0; r < roles; ++r) {
          const std::uint16_t file = HostToFile16(v[kHostIndex[r]]);
          std::memcpy(d + off[r], &file, 2);
        }
      }
    }
  } else {
    std::vector<float> row(static_cast<std::size_t>(w) * 4);
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = buf.PixelAt(0, y);
      for (std::int32_t x = 0; x < w; ++x) {
        float* p = &row[x * 4];
        for (int r = 0; r < 4; ++r) {
          p[r] = HostChannelToFloat(s + x * (bitdepth_ / 2), bitdepth_, kHostIndex[r]);
        }
        if (write_associated)
          for (int c = 0; c < 3; ++c) p[c] *= p[3];
      }
      unsigned char* d = pixels + static_cast<std::size_t>(y) * w * px_bytes;
      for (int r = 0; r < roles; ++r)
        OIIO::convert_image(1, w, 1, 1, &row[r], TypeDesc::FLOAT, 4 * sizeof(float),
                            OIIO::AutoStride, OIIO::AutoStride, d + off[r], type[r], px_bytes,
                            OIIO::AutoStride, OIIO::AutoStride);
    }
  }

  std::vector<OIIO::ImageSpec> descs{out};
  std::vector<const void*> data{pixels};
  if (same_format && exr)
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      descs.push_back(parts_[k]);
      data.push_back(part_pixels_[k].get());
    }
  return EncodeImage(path, descs, data, TypeDesc::UNKNOWN, settings.replace, error);
}

bool ImageFrame::WriteInPlace(const std::string& path, const OIIO::ImageSpec& out,
                              sim::SimWorld& result, bool associated, bool carry_parts,
                              bool replace, std::string* error) {
  auto to_file = [&](sim::SimWorld& world) {
    sim::WorldBuffer& buf = world.buffer();
    const std::int32_t w = buf.width(), h = buf.height();
    for (std::int32_t y = 0; y < h; ++y) {
      unsigned char* p = buf.PixelAt(0, y);
      if (bitdepth_ == 8) {
        for (std::int32_t x = 0; x < w; ++x, p += 4) {
          const unsigned char a = p[0];
          p[0] = p[1], p[1] = p[2], p[2] = p[3], p[3] = a;
        }
      } else if (bitdepth_ == 16) {
        for (std::int32_t x = 0; x < w; ++x, p += 8) {
          std::uint16_t v[4];
          std::memcpy(v, p, 8);
          const std::uint16_t f[4] = {HostToFile16(v[1]), HostToFile16(v[2]), HostToFile16(v[3]),
                                      HostToFile16(v[0])};
          std::memcpy(p, f, 8);
        }
      } else {
        for (std::int32_t x = 0; x < w; ++x, p += 16) {
          float v[4];
          std::memcpy(v, p, 16);
          const float k = associated ? v[0] : 1.0f;
          const float f[4] = {v[1] * k, v[2] * k, v[3] * k, v[0]};
          std::memcpy(p, f, 16);
        }
      }
    }
  };
  to_file(result);
  sim::WorldBuffer& buf = result.buffer();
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

bool ImageFrame::WriteMatte(const std::string& path, sim::SimWorld& result, bool replace,
                            std::string* error) {
  WriteSettings settings;
  settings.replace = replace;
  std::vector<std::string> notes;
  return WriteAlpha(path, result, settings, false, &notes, error);
}

bool ImageFrame::WriteAlpha(const std::string& path, sim::SimWorld& result,
                            const WriteSettings& settings, bool is_output,
                            std::vector<std::string>* notes, std::string* error) {
  OutputFormat format;
  if (!ProbeOutputFormat(path, &format, error)) return false;
  const bool exr = format.name == "openexr";
  const std::int32_t w = desc_.width, h = desc_.height;
  const int like = map_[3] >= 0 ? map_[3] : map_[0];  // the file channel it stands in for
  const TypeDesc t = exr ? (bitdepth_ == 32 && ChannelType(desc_, like) != TypeDesc::HALF ? TypeDesc::FLOAT
                                                                                         : TypeDesc::HALF)
                     : bitdepth_ == 8                         ? TypeDesc::UINT8
                     : bitdepth_ == 32 && format.name == "tiff" ? TypeDesc::FLOAT
                                                              : TypeDesc::UINT16;
  OIIO::ImageSpec out(w, h, 1, t);
  out.x = desc_.x, out.y = desc_.y;
  out.full_x = desc_.full_x, out.full_y = desc_.full_y;
  out.full_width = desc_.full_width, out.full_height = desc_.full_height;
  // "Y": the matte is a grey picture. A lone Y channel is how OpenEXR spells a
  // luminance-only image, which every reader shows as grey, and the name
  // OpenImageIO gives the one channel of a grey PNG, TIFF or JPEG; a lone "A"
  // reads as black colour with that alpha in readers that fill RGBA.
  out.channelnames = {"Y"};
  CopyAttributes(desc_, format.name, true, &out);
  if (format.name == in_format_ && desc_.find_attribute("compression"))
    out.attribute("compression", desc_.get_string_attribute("compression"));
  if (!settings.compression.empty()) out.attribute("compression", settings.compression);
  out.erase_attribute("oiio:UnassociatedAlpha");
  if (is_output) {
    std::string dropped;
    for (int c = 0; c < desc_.nchannels; ++c)
      if (std::find(map_, map_ + 4, c) == map_ + 4)
        dropped += (dropped.empty() ? "" : ", ") + std::string(desc_.channel_name(c));
    if (!dropped.empty()) notes->push_back("channels " + dropped + " are not written: the output is the matte alone");
    if (!parts_.empty())
      notes->push_back(std::to_string(parts_.size()) + " further part(s) are not written: the output is the matte alone");
  }
  // 8-bit and float alpha is read where it lies, the first channel of every
  // host pixel; 16-bit alpha needs the file's scale.
  sim::WorldBuffer& buf = result.buffer();
  if (bitdepth_ != 16)
    return EncodeImage(path, {out}, {buf.PixelAt(0, 0)}, bitdepth_ == 8 ? TypeDesc::UINT8 : TypeDesc::FLOAT,
                       settings.replace, error, static_cast<OIIO::stride_t>(buf.bytes_per_pixel()),
                       buf.rowbytes());
  if (exr) {  // as for the colour: straight to floats, then the file's type
    std::vector<unsigned char> grey(static_cast<std::size_t>(w) * h * t.size());
    std::vector<float> row(static_cast<std::size_t>(w));
    for (std::int32_t y = 0; y < h; ++y) {
      const unsigned char* s = buf.PixelAt(0, y);
      for (std::int32_t x = 0; x < w; ++x, s += 8) {
        std::uint16_t a;
        std::memcpy(&a, s, 2);
        row[static_cast<std::size_t>(x)] = a / 32768.0f;
      }
      OIIO::convert_image(1, w, 1, 1, row.data(), TypeDesc::FLOAT, OIIO::AutoStride, OIIO::AutoStride,
                          OIIO::AutoStride, grey.data() + static_cast<std::size_t>(y) * w * t.size(), t,
                          OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride);
    }
    return EncodeImage(path, {out}, {grey.data()}, t, settings.replace, error);
  }
  std::vector<std::uint16_t> grey(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y) {
    const unsigned char* s = buf.PixelAt(0, y);
    for (std::int32_t x = 0; x < w; ++x, s += 8) {
      std::uint16_t a;
      std::memcpy(&a, s, 2);
      grey[static_cast<std::size_t>(y) * w + x] = HostToFile16(a);
    }
  }
  return EncodeImage(path, {out}, {grey.data()}, TypeDesc::UINT16, settings.replace, error);
}

bool WritePreview(const std::string& path, sim::SimWorld& input, sim::SimWorld& output,
                  bool replace, std::string* error) {
  const std::int32_t w = input.buffer().width(), h = input.buffer().height();
  const int bitdepth = input.bitdepth();
  auto rgba = [&](const unsigned char* px, float out[4]) {
    for (int k = 0; k < 4; ++k) out[k == 0 ? 3 : k - 1] = HostChannelToFloat(px, bitdepth, k);
  };
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * 2 * h * 3);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      float in[4], out[4];
      rgba(input.buffer().PixelAt(x, y), in);
      rgba(output.buffer().PixelAt(x, y), out);
      const float check = ((x / 16 + y / 16) % 2) ? 0.45f : 0.25f;
      std::uint8_t* left = &px[(static_cast<std::size_t>(y) * 2 * w + x) * 3];
      std::uint8_t* right = left + static_cast<std::size_t>(w) * 3;
      const float a = std::clamp(out[3], 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        left[c] = FloatTo8(in[c] * in[3]);
        right[c] = FloatTo8(out[c] * a + check * (1.0f - a));
      }
    }
  OIIO::ImageSpec layout(2 * w, h, 3, TypeDesc::UINT8);
  return EncodeImage(path, {layout}, {px.data()}, TypeDesc::UINT8, replace, error);
}

}  // namespace fendri::tool
