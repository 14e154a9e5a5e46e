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
#include "tools/fendri/run/carried.h"
#include "tools/fendri/run/colour.h"
#include "tools/fendri/image/webp_output.h"
#include "tools/fendri/image/written_check.h"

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
  return Printable(s, 400);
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

// The channel prefixes ("right.") of an OpenEXR multi-view file's views after
// the first, whose channels have none.
std::set<std::string> OtherViews(const OIIO::ImageSpec& desc) {
  std::set<std::string> views;
  const OIIO::ParamValue* p = desc.find_attribute("multiView");
  if (!p || p->type().basetype != TypeDesc::STRING) return views;
  for (int k = 1; k < p->nvalues() * std::max(1, p->type().arraylen); ++k)
    views.insert(std::string(static_cast<const OIIO::ustring*>(p->data())[k].string()) + ".");
  return views;
}

bool PickChannels(const OIIO::ImageSpec& desc, const std::vector<std::string>& names, int map[4],
                  std::string* error) {
  const int n = desc.nchannels;
  if (names.size() == 1) {
    std::string layer = names[0];
    if (!layer.empty() && layer.back() != '.') layer += '.';
    if (ChannelsOfLayer(desc, layer, map)) return true;
    *error = "no layer '" + Printable(names[0]) + "' with R, G and B; the channels are " + ChannelList(desc);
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
        *error = "no channel '" + Printable(name) + "'; the channels are " + ChannelList(desc);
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
  // By position, among the channels of the first view: another view's
  // channel (right.Y beside Y) never serves as this one's alpha.
  std::vector<int> own;
  for (int c = 0; c < n; ++c) {
    std::string l, ch;
    SplitLayer(std::string(desc.channel_name(c)), &l, &ch);
    if (OtherViews(desc).count(l) == 0) own.push_back(c);
  }
  switch (own.size()) {
    case 1: map[0] = map[1] = map[2] = own[0], map[3] = -1; return true;
    case 2: map[0] = map[1] = map[2] = own[0], map[3] = own[1]; return true;
    case 3: map[0] = own[0], map[1] = own[1], map[2] = own[2], map[3] = -1; return true;
    case 4: {
      // A reader's alpha index is trusted only inside these channels (GIF's
      // says 4 of 4).
      const int alpha =
          std::find(own.begin(), own.end(), desc.alpha_channel) != own.end() ? desc.alpha_channel : own[3];
      int k = 0;
      for (int c : own)
        if (c != alpha && k < 3) map[k++] = c;
      map[3] = alpha;
      if (k == 3) return true;
      [[fallthrough]];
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

// Each one's alpha read back as written (AStraightPixelWrittenAndReadBackByTheToolIsTheSame).
const char kFormatsWithAlpha[] =
    "OpenEXR (.exr), PNG (.png), TIFF (.tif), DPX (.dpx), TGA (.tga), BMP (.bmp), ICO (.ico), SGI (.sgi) or "
    "WebP (.webp) (GIF holds 1-bit transparency at most, and OpenImageIO 2.4's GIF writer drops even that)";

bool WritesAssociatedAlpha(const std::string& format) { return format == "openexr" || format == "iff"; }

// One convention per format, the same for reading and writing: OpenEXR's and
// Maya IFF's colour is associated (IFF keeps no mark of straight colour, so
// straight colour written there would read back as associated); TIFF's as
// its ExtraSamples tag says (OpenImageIO, asked to keep unassociated alpha,
// marks it so); PNG, WebP, TGA, BMP, ICO and GIF store straight colour, as
// each format defines it, and SGI and DPX, whose formats leave it open, are
// taken as straight, as the tool writes them. Other formats: as their reader
// marks them.
bool StoresAssociatedAlpha(const std::string& format, const OIIO::ImageSpec& desc) {
  if (WritesAssociatedAlpha(format)) return true;
  for (const char* straight : {"png", "webp", "targa", "bmp", "ico", "gif", "sgi", "dpx"})
    if (format == straight) return false;
  return desc.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
}

bool FormatHoldsDepth(const std::string& format, int depth, std::string* holds) {
  struct Depths {
    const char* format;
    const char* holds;
    bool d8, d16, d32;
  };
  // OpenEXR holds every depth as half or float; the others as integers.
  static const Depths table[] = {
      {"openexr", "8, 16 and 32 bits (as half or float)", true, true, true},
      {"tiff", "8, 16 and 32 bits", true, true, true},
      {"png", "8 and 16 bits", true, true, false},
      {"dpx", "8 and 16 bits", true, true, false},
      {"sgi", "8 and 16 bits", true, true, false},
      {"pnm", "8 and 16 bits", true, true, false},
      {"jpeg", "8 bits", true, false, false},
      {"targa", "8 bits", true, false, false},
      {"bmp", "8 bits", true, false, false},
      {"webp", "8 bits", true, false, false},
      {"gif", "8 bits", true, false, false},
      {"ico", "8 bits", true, false, false},
      {"hdr", "32 bits", false, false, true},
  };
  for (const Depths& d : table)
    if (format == d.format) {
      *holds = d.holds;
      return depth == 8 ? d.d8 : depth == 16 ? d.d16 : d.d32;
    }
  return true;
}

std::string Printable(const std::string& text, std::size_t limit) {
  // Lines trimmed, each once; a line that another one contains says nothing more.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const std::size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t");
    line = a == std::string::npos ? "" : line.substr(a, b - a + 1);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool said = false;
    for (std::size_t j = 0; j < lines.size() && !said; ++j)
      said = j != i && lines[j].find(lines[i]) != std::string::npos && (lines[j] != lines[i] || j < i);
    if (!said) joined += (joined.empty() ? "" : "; ") + lines[i];
  }
  std::string out;
  for (const char c : joined) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
    if (out.size() > limit) {
      out.resize(limit);
      return out + "... (" + std::to_string(text.size()) + " bytes)";
    }
  }
  return out;
}

bool ProbeOutputFormat(const std::string& path, OutputFormat* format, std::string* error) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    *error = "cannot write this format: " + OIIO::geterror();
    return false;
  }
  format->name = out->format_name();
  // OpenImageIO 2.4's JPEG 2000 writer leaves a file of a few bytes that no
  // reader opens, its own included, and says it succeeded.
  if (format->name == "jpeg2000") {
    *error = "cannot write JPEG 2000: the image library's writer makes files that no reader opens; write TIFF or PNG";
    return false;
  }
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

// What a PNG or OpenEXR header declares, checked against the file's own size
// and the largest side before the library reads it: a damaged length or
// attribute size would otherwise have the library allocate what the file
// claims (a 57-byte PNG, a 282-byte OpenEXR asking gigabytes).
class HeaderWalk {
 public:
  explicit HeaderWalk(const std::string& path) : f_(path, std::ios::binary | std::ios::ate) {
    size_ = f_ ? static_cast<std::uint64_t>(f_.tellg()) : 0;
    f_.seekg(0);
  }
  bool Bytes(std::uint64_t at, void* out, std::size_t n) {
    if (at + n > size_) return false;
    // A seek empties the stream's buffer: reads one after another (a TIFF's
    // table of thousands of strips) go without.
    if (at != next_) f_.seekg(static_cast<std::streamoff>(at));
    next_ = at + n;
    return static_cast<bool>(f_.read(static_cast<char*>(out), static_cast<std::streamsize>(n)));
  }
  // A NUL-ended name of at most 255 bytes at `*at`, moved past.
  bool Name(std::uint64_t* at, std::string* name) {
    name->clear();
    for (char c = 1; name->size() <= 256;) {
      if (!Bytes((*at)++, &c, 1)) return false;
      if (c == 0) return true;
      *name += c;
    }
    return false;
  }
  std::uint64_t size() const { return size_; }

 private:
  std::ifstream f_;
  std::uint64_t size_ = 0;
  std::uint64_t next_ = 0;  // where the stream stands
};

std::string Claims(const std::string& what, std::uint64_t claimed, std::uint64_t file) {
  return "damaged header: " + what + " claims " + std::to_string(claimed) + " bytes, more than the file's " +
         std::to_string(file);
}

std::string SideLimit() {
  return "; the largest image is " + std::to_string(kMaxSide) + "x" + std::to_string(kMaxSide);
}

bool CheckPngHeader(HeaderWalk& f, std::string* error) {
  std::uint64_t at = 8;
  for (unsigned char head[8]; f.Bytes(at, head, 8);) {
    const std::uint64_t length = (std::uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    const std::string type = Printable(std::string(reinterpret_cast<char*>(head + 4), 4));
    if (at + 12 + length > f.size()) {
      *error = Claims("the PNG chunk " + type, length, f.size());
      return false;
    }
    unsigned char wh[8];
    if (type == "IHDR" && length >= 8 && f.Bytes(at + 8, wh, 8)) {
      const std::uint64_t w = (std::uint64_t{wh[0]} << 24) | (wh[1] << 16) | (wh[2] << 8) | wh[3];
      const std::uint64_t h = (std::uint64_t{wh[4]} << 24) | (wh[5] << 16) | (wh[6] << 8) | wh[7];
      if (w > kMaxSide || h > kMaxSide) {
        *error = "unsupported size " + std::to_string(w) + "x" + std::to_string(h) + SideLimit();
        return false;
      }
    }
    if (type == "IEND") break;
    at += 12 + length;
  }
  return true;
}

bool CheckExrHeader(HeaderWalk& f, std::string* error) {
  unsigned char version[4];
  if (!f.Bytes(4, version, 4)) return true;  // the library says what is wrong
  const bool multipart = (version[1] & 0x10) != 0;
  std::uint64_t at = 8;
  for (int part = 0; part < kMaxParts; ++part) {
    std::string name, type;
    for (int n = 0;; ++n) {
      if (!f.Name(&at, &name)) return true;
      if (name.empty()) break;  // the end of this header
      std::int32_t size = 0;
      if (!f.Name(&at, &type) || !f.Bytes(at, &size, 4)) return true;
      at += 4;
      if (size < 0 || at + static_cast<std::uint64_t>(size) > f.size()) {
        *error = Claims("the OpenEXR attribute " + Printable(name), static_cast<std::uint32_t>(size), f.size());
        return false;
      }
      std::int32_t box[4];
      if ((name == "dataWindow" || name == "displayWindow") && type == "box2i" && size == 16 &&
          f.Bytes(at, box, 16)) {
        const std::int64_t w = std::int64_t{box[2]} - box[0] + 1, h = std::int64_t{box[3]} - box[1] + 1;
        if (w > kMaxSide || h > kMaxSide) {
          *error = "unsupported size " + std::to_string(w) + "x" + std::to_string(h) + " (" + name + ")" + SideLimit();
          return false;
        }
      }
      at += static_cast<std::uint64_t>(size);
    }
    if (!multipart) break;
    unsigned char next;
    if (!f.Bytes(at, &next, 1) || next == 0) break;  // an empty header ends the list
  }
  return true;
}

// Every strip and tile of every directory whole in the file, before libtiff
// decodes: a byte count of 0 or a strip past the end has it read outside its
// buffers.
bool CheckTiffHeader(HeaderWalk& f, std::string* error) {
  const ByteReader read = [&f](void* data, std::size_t n, std::uint64_t at) { return f.Bytes(at, data, n) ? n : 0; };
  std::string why;
  if (TiffTablesWhole(read, f.size(), 0, &why, kMaxParts)) return true;
  *error = "damaged TIFF: " + why;
  return false;
}

bool CheckDeclaredHeader(const std::string& path, std::string* error) {
  HeaderWalk f(path);
  unsigned char magic[8];
  if (!f.Bytes(0, magic, 8)) return true;
  if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return CheckPngHeader(f, error);
  if (std::memcmp(magic, "\x76\x2f\x31\x01", 4) == 0) return CheckExrHeader(f, error);
  static const unsigned char kTiff[4][4] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42},   // classic
                                             {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};  // BigTIFF
  for (const auto& tiff : kTiff)
    if (std::memcmp(magic, tiff, 4) == 0) return CheckTiffHeader(f, error);
  return true;
}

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

// A decoder that recovers from missing or damaged data (a truncated JPEG
// comes out with grey rows) says so only as an error message beside its
// success: any message fails the read.
bool DecodedWhole(OIIO::ImageInput* in, bool ok, std::string* error) {
  if (ok && !in->has_error()) return true;
  *error = Printable(in->geterror());
  if (error->empty()) *error = "cannot decode the image";
  return false;
}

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
    direct_ = uniform && in_order && (bitdepth_ == 32 || bitdepth_ == DepthOf(desc_.format)) &&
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
  return true;
}

void ImageFrame::Describe(const OIIO::ImageSpec& desc, int bitdepth, const ColourTags& colour) {
  path_.clear();
  colour_ = colour;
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
  // A TIFF's further pages also take a world each and their output's pixels.
  const std::uint64_t page_extra = in_format_ == "tiff" ? sim::BytesPerPixelForDepth(32) + 16 : 0;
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
  if (!direct_) {
    native_.reset(new unsigned char[static_cast<std::size_t>(w) * h * pixel_bytes]);
    if (webp_straight_ && desc_.nchannels == 4 && desc_.format == TypeDesc::UINT8) {
      if (!DecodeWebpStraight(path_, w, h, native_.get(), error)) return false;
    } else if (!DecodedWhole(in.get(), in->read_image(0, 0, 0, desc_.nchannels, TypeDesc::UNKNOWN, native_.get()),
                             error) ||
               !FixDpxAlphas(error)) {
      return false;
    }
  }
  part_pixels_.clear();
  for (std::size_t k = 0; k < parts_.size(); ++k) {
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

  world_ = std::make_unique<sim::SimWorld>(w, h, bitdepth_, 0, false, 0, sim::WorldFill::kNone);
  sim::WorldBuffer& buf = world_->buffer();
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
  if (bitdepth_ == 8 && all_of_type(TypeDesc::UINT8)) {
    for (std::int32_t y = 0; y < h; ++y)
      FileRowToHost<std::uint8_t>(PackedSamples(native_.get() + y * row_bytes, pixel_bytes, at), w, 8,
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

namespace {

// A page's R, G, B[, A] (`map`, in the file's formats) into a host world of
// its depth by the pixel rows: channels of one type the rows hold go
// straight, others (half, 32-bit integers, mixed types) through floats as
// OpenImageIO converts them. `alpha`: the file's alpha is read, else full.
void PageIntoWorld(const OIIO::ImageSpec& d, const unsigned char* native, const int map[4], bool alpha,
                   sim::SimWorld& world) {
  const std::ptrdiff_t px = static_cast<std::ptrdiff_t>(d.pixel_bytes(true));
  int offset[4], in_floats[4];
  TypeDesc type = TypeDesc::UNKNOWN;
  bool one_type = true;
  for (int r = 0; r < 4; ++r) {
    const bool read = map[r] >= 0 && (r < 3 || alpha);
    offset[r] = read ? static_cast<int>(ChannelOffset(d, map[r])) : -1;
    in_floats[r] = read ? 4 * r : -1;
    if (!read) continue;
    const TypeDesc t = ChannelType(d, map[r]);
    one_type = one_type && (type == TypeDesc::UNKNOWN || t == type);
    type = t;
  }
  const bool direct = one_type && (type == TypeDesc::UINT8 || type == TypeDesc::UINT16 || type == TypeDesc::FLOAT);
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
void WorldIntoPage(sim::SimWorld& world, const OIIO::ImageSpec& out, bool associated, unsigned char* pixels) {
  const int roles = out.nchannels, depth = world.bitdepth();
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(out.format.size());
  const TypeDesc t = out.format;
  const bool direct = !associated && (t == TypeDesc::UINT8 || t == TypeDesc::UINT16 || t == TypeDesc::FLOAT);
  int offset[4] = {-1, -1, -1, -1};
  for (int r = 0; r < roles && r < 4; ++r) offset[r] = r * static_cast<int>(direct ? size : 4);
  std::vector<float> floats(direct ? 0 : static_cast<std::size_t>(out.width) * roles);
  for (std::int32_t y = 0; y < out.height; ++y) {
    const void* host = world.buffer().PixelAt(0, y);
    unsigned char* row = pixels + static_cast<std::size_t>(y) * out.width * roles * size;
    if (!direct) {
      const FileTargets to = PackedTargets(floats.data(), 4 * roles, offset);
      if (associated) HostRowToAssociatedFloat(host, out.width, depth, to);
      else HostRowToFile<float>(host, out.width, depth, to);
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

bool ImageFrame::ReadLevels(const std::string& output, OutputChannels channels, std::string* error) {
  const LibraryOutput library;  // the full resolution said what the file holds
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


const OIIO::TypeDesc kChromaticities(OIIO::TypeDesc::FLOAT, 8);

// Values written as they are: `out`, a header of `format`, states their
// encoding where the format can (PNG through OpenImageIO's colour space
// names, which its writer turns into sRGB and gAMA chunks).
void StateColour(const ColourTags& tags, const std::string& format, OIIO::ImageSpec* out,
                 std::vector<std::string>* notes) {
  for (std::string& n : ColourNotes(tags, format, false)) notes->push_back(std::move(n));
  if (!tags.stated() || !StatesColour(format, tags)) return;
  if (format == "openexr") {
    const int primaries = tags.primaries == h273::kUnstated ? h273::kBt709 : tags.primaries;
    if (const float* xy = Chromaticities(primaries)) out->attribute("chromaticities", kChromaticities, xy);
    out->attribute("colorInteropID", ColourSpaceOf(tags));
  } else if (format == "png") {
    out->attribute("oiio:ColorSpace", tags.linear() ? "Linear" : tags.transfer == h273::kSrgb ? "sRGB" : "Gamma2.2");
  } else if (format == "dpx") {
    out->attribute("oiio:ColorSpace", tags.linear() ? "Linear" : "Rec709");
    out->attribute("dpx:Transfer", tags.linear() ? "Linear" : "ITU-R 709-4");
    if (!tags.linear()) out->attribute("dpx:Colorimetric", "ITU-R 709-4");
  }
}

}  // namespace

ColourTags StatedColour(const std::string& format, const OIIO::ImageSpec& d) {
  if (const ColourTags named = TagsOfColourSpace(d.get_string_attribute("colorInteropID")); named.stated())
    return named;
  ColourTags t;
  if (ReadAsLinear(format)) {
    t = {h273::kBt709, h273::kLinear};  // OpenEXR's primaries where it states no chromaticities
    if (const OIIO::ParamValue* p = d.find_attribute("chromaticities", kChromaticities))
      t.primaries = PrimariesOf(static_cast<const float*>(p->data()));
    return t;
  }
  const std::string space = Lower(d.get_string_attribute(format == "dpx" ? "dpx:Transfer" : "oiio:ColorSpace"));
  if (space == "srgb") t = {h273::kBt709, h273::kSrgb};
  else if (space == "linear") t.transfer = h273::kLinear;
  else if (space == "rec709" || space == "itu-r 709-4") t = {h273::kBt709, h273::kBt709};
  else if (space.rfind("gamma", 0) == 0 && std::abs(d.get_float_attribute("oiio:Gamma", 0) - 2.2f) < 0.01f)
    t = {h273::kBt709, h273::kGamma22};
  return t;
}

namespace {

// What the header of an image states besides its pixels. `compression_kept`:
// no --compression, so the input's would be wanted.
SourceDescription DescribeHeader(const OIIO::ImageSpec& in, bool compression_kept) {
  SourceDescription d;
  if (in.find_attribute("smpte:TimeCode")) d.Add(Trait::kTimecode, "the timecode");
  if (in.find_attribute("FramesPerSecond") || in.find_attribute("dpx:FrameRate"))
    d.Add(Trait::kFrameRate, "the frame rate");
  const std::string compression = in.get_string_attribute("compression");
  if (compression_kept && !compression.empty() && compression != "none")
    d.Add(Trait::kCompression, "the compression " + Printable(compression), "; the output's own is used");
  if (in.x != 0 || in.y != 0 || in.full_x != in.x || in.full_y != in.y || in.full_width != in.width ||
      in.full_height != in.height)
    d.Add(Trait::kWindows, "the data and display windows");
  const float aspect = in.get_float_attribute("PixelAspectRatio", 1.0f);
  if (std::abs(aspect - 1.0f) > 1e-4f) d.Add(Trait::kPixelAspect, "the pixel aspect");
  return d;
}

// What an image written as `format` carries of its input's header.
SinkDescription ImageSink(const std::string& format) {
  SinkDescription d{format + " files", {}, {}};
  const auto in = [&](std::initializer_list<const char*> formats) {
    return std::find_if(formats.begin(), formats.end(), [&](const char* f) { return format == f; }) != formats.end();
  };
  if (in({"openexr", "dpx"})) d.holds.insert(d.holds.end(), {Trait::kTimecode, Trait::kFrameRate});
  if (in({"openexr", "tiff", "dpx"})) d.holds.push_back(Trait::kWindows);
  if (in({"openexr", "dpx", "tiff", "png", "jpeg", "targa"})) d.holds.push_back(Trait::kPixelAspect);
  const std::string there = " (OpenEXR and DPX can)";
  d.elsewhere = {{Trait::kTimecode, there}, {Trait::kFrameRate, there}, {Trait::kWindows, " (OpenEXR, TIFF and DPX can)"}};
  return d;
}

// What the header of `in` states that `to` cannot carry, one note each.
void NoteHeaderLeftOut(const OIIO::ImageSpec& in, const std::string& to, bool compression_kept,
                       OIIO::ImageSpec* out, std::vector<std::string>* notes) {
  for (std::string& n : DropNotes(DescribeHeader(in, compression_kept), ImageSink(to))) notes->push_back(std::move(n));
  if (to == "dpx" && !in.find_attribute("dpx:FrameRate")) {  // DPX keeps its rate as a float of its own
    const float fps = in.get_float_attribute("FramesPerSecond", 0.0f);
    if (fps > 0) out->attribute("dpx:FrameRate", fps);
  }
}

}  // namespace

bool ImageFrame::ReadPages(const std::string& output, OutputChannels channels, std::string* error) {
  pages_.clear();
  page_worlds_.clear();
  OutputFormat format;
  if (in_format_ != "tiff" || parts_.size() != part_pixels_.size() || parts_.empty() ||
      channels == OutputChannels::kAlpha || !ProbeOutputFormat(output, &format, error) || format.name != "tiff") {
    error->clear();
    return true;  // the output takes the first page alone, and says so
  }
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const OIIO::ImageSpec& d = parts_[k];
    const std::string which = "page " + std::to_string(k + 2) + ": ";
    Page page;
    if (!PickChannels(d, channel_names_, page.map, error)) {
      *error = which + *error;
      return false;
    }
    if (d.get_int_attribute("tiff:PhotometricInterpretation", 2) == 5) {
      *error = which + "this page holds ink separations (CMYK), not light; convert it to RGB first";
      return false;
    }
    page.bitdepth = depth_asked_ ? bitdepth_ : DepthOf(ChannelType(d, page.map[0]));
    page.associated = page.map[3] >= 0 && StoresAssociatedAlpha("tiff", d);
    page.read_alpha = page.map[3] >= 0 && channel_names_.size() != 3 &&
                      (input_alpha_ == InputAlpha::kStraight || (input_alpha_ == InputAlpha::kFormat && !page.associated));
    auto world = std::make_unique<sim::SimWorld>(d.width, d.height, page.bitdepth, 0, false, 0, sim::WorldFill::kNone);
    PageIntoWorld(d, part_pixels_[k].get(), page.map, page.read_alpha, *world);
    pages_.push_back(page);
    page_worlds_.push_back(std::move(world));
  }
  return true;
}

bool ImageFrame::PagesIntoParts(bool with_alpha, const std::string& compression, std::vector<std::string>* notes) {
  if (pages_.empty() || pages_.size() != page_worlds_.size() || pages_.size() != parts_.size()) return false;
  for (std::size_t k = 0; k < pages_.size(); ++k) {
    const Page& page = pages_[k];
    const OIIO::ImageSpec& d = parts_[k];
    std::string dropped;
    for (int c = 0; c < d.nchannels; ++c)
      if (std::find(page.map, page.map + 4, c) == page.map + 4)
        dropped += (dropped.empty() ? "" : ", ") + Printable(d.channel_name(c));
    if (!dropped.empty())
      notes->push_back("page " + std::to_string(k + 2) + ": channels " + dropped +
                       " are not written: a further page takes R, G, B, A alone");
    const int roles = with_alpha ? 4 : 3;
    OIIO::ImageSpec out(d.width, d.height, roles, ResultType("tiff", page.bitdepth, ChannelType(d, page.map[0])));
    out.x = d.x, out.y = d.y, out.full_x = d.full_x, out.full_y = d.full_y;
    out.full_width = d.full_width, out.full_height = d.full_height;
    out.alpha_channel = with_alpha ? 3 : -1;
    CopyAttributes(d, "tiff", false, &out);
    out.erase_attribute("oiio:BitsPerSample");
    out.attribute("compression", compression.empty() ? std::string(d.get_string_attribute("compression", "zip")) : compression);
    const bool associated = with_alpha && page.associated;
    if (with_alpha && !associated) out.attribute("oiio:UnassociatedAlpha", 1);
    else out.erase_attribute("oiio:UnassociatedAlpha");
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[out.image_bytes(true)]);
    WorldIntoPage(*page_worlds_[k], out, associated, pixels.get());
    parts_[k] = out;
    part_pixels_[k] = std::move(pixels);
  }
  page_worlds_.clear();
  return true;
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
  StateColour(colour_, format.name, out, notes);
  std::string dropped;
  for (int c = 0; c < desc_.nchannels; ++c)
    if (std::find(map_, map_ + 4, c) == map_ + 4) dropped += (dropped.empty() ? "" : ", ") + Printable(desc_.channel_name(c));
  if (!dropped.empty())
    notes->push_back("channels " + dropped + " are not written: only R, G, B, A go into " + format.name + " from " +
                     in_format_ + "; write " + in_format_ + " to keep them");
  if (!parts_.empty() && !carry_pages)
    notes->push_back(std::to_string(parts_.size()) + (in_format_ == "tiff" ? " further page(s)" : " further part(s)") +
                     " are not written into " + format.name + (in_format_ == "tiff" ? "; write tiff to keep them" : ""));
}

// The result's R, G, B[, A] into the output channels `out_map` of `pixels`,
// laid out as `out`, by the pixel rows: straight into 8 and 16-bit integers
// of the result's own depth, else through floats into each channel's type.
void ImageFrame::ResultIntoPixels(sim::SimWorld& result, const OIIO::ImageSpec& out, const int out_map[4], int roles,
                                  bool associated, unsigned char* pixels) const {
  sim::WorldBuffer& buf = result.buffer();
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

bool ImageFrame::Write(const std::string& path, sim::SimWorld& result, const WriteSettings& settings,
                       std::vector<std::string>* notes, std::string* error) {
  for (const std::string& view : OtherViews(desc_))
    if (std::none_of(views_.begin(), views_.end(), [&](const View& v) { return v.prefix == view; }))
      notes->push_back("the view " + Printable(view.substr(0, view.size() - 1)) +
                       " has no R, G, B or Y and does not go through the effect");
  if (settings.channels == OutputChannels::kAlpha && has_mip_levels_)
    notes->push_back("only the full-resolution level of the MIP map is written");
  if (settings.channels == OutputChannels::kAlpha) return WriteAlpha(path, result, settings, true, notes, error);
  OutputFormat format;
  if (!ProbeOutputFormat(path, &format, error)) return false;
  if (has_mip_levels_ && levels_.empty()) notes->push_back("only the full-resolution level of the MIP map is written");
  if (format.name == "gif")
    notes->push_back("GIF holds a palette of 256 colours: the colours are brought to the nearest of its palette");
  // --depth that the input's integers do not have: written as into another
  // format, at that depth (OpenEXR's floats hold every depth).
  const bool new_depth = depth_asked_ && format.name != "openexr" && bitdepth_ != DepthOf(ChannelType(desc_, map_[0]));
  const bool same_format = format.name == in_format_ && !new_depth;
  const bool carry_pages = format.name == "tiff" && !pages_.empty();  // at --depth too
  const bool with_alpha = settings.channels == OutputChannels::kRgba;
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
    if (!in_place) pixels = CarryChannels(out, src, out_map, roles, retyped, &owned);
  } else {
    OtherFormatHeader(format, settings, carry_pages, &out, notes);
    native_.reset();
    if (!in_place) {
      owned.reset(new unsigned char[static_cast<std::size_t>(desc_.width) * desc_.height * out.pixel_bytes(true)]);
      pixels = owned.get();
    }
  }
  if (!settings.compression.empty()) out.attribute("compression", settings.compression);
  if (with_alpha && !write_associated) out.attribute("oiio:UnassociatedAlpha", 1);
  else out.erase_attribute("oiio:UnassociatedAlpha");
  // Into another format the parts are noted with the channels.
  const bool carry_parts =
      (same_format && format.name == "openexr") || (carry_pages && PagesIntoParts(with_alpha, settings.compression, notes));
  if (same_format && !carry_parts && !parts_.empty())
    notes->push_back(std::to_string(parts_.size()) + " further subimage(s) are not written");
  if (in_place) return WriteInPlace(path, out, result, write_associated, carry_parts, settings.replace, error);

  ResultIntoPixels(result, out, out_map, roles, write_associated, pixels);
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
                              sim::SimWorld& result, bool associated, bool carry_parts,
                              bool replace, std::string* error) {
  auto to_file = [&](sim::SimWorld& world) {
    sim::WorldBuffer& buf = world.buffer();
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
        dropped += (dropped.empty() ? "" : ", ") + Printable(desc_.channel_name(c));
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
    void* const alpha[4] = {nullptr, nullptr, nullptr, row.data()};
    for (std::int32_t y = 0; y < h; ++y) {
      HostRowToFile<float>(buf.PixelAt(0, y), w, 16, PlanarTargets(alpha, sizeof(float)));
      OIIO::convert_image(1, w, 1, 1, row.data(), TypeDesc::FLOAT, OIIO::AutoStride, OIIO::AutoStride,
                          OIIO::AutoStride, grey.data() + static_cast<std::size_t>(y) * w * t.size(), t,
                          OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride);
    }
    return EncodeImage(path, {out}, {grey.data()}, t, settings.replace, error);
  }
  std::vector<std::uint16_t> grey(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y) {
    void* const alpha[4] = {nullptr, nullptr, nullptr, grey.data() + static_cast<std::size_t>(y) * w};
    HostRowToFile<std::uint16_t>(buf.PixelAt(0, y), w, 16, PlanarTargets(alpha, 2));
  }
  return EncodeImage(path, {out}, {grey.data()}, TypeDesc::UINT16, settings.replace, error);
}

void ImageFrame::FindViews(const std::vector<std::string>& channels) {
  views_.clear();
  if (!channels.empty() || in_format_ != "openexr") return;  // named channels are the one image
  for (const std::string& prefix : OtherViews(desc_)) {
    View v{prefix, {}};
    if (!ChannelsOfLayer(desc_, prefix, v.map)) {
      std::fill(v.map, v.map + 4, -1);
      for (int c = 0; c < desc_.nchannels; ++c) {
        const std::string name = desc_.channel_name(c);
        if (name == prefix + "Y") v.map[0] = v.map[1] = v.map[2] = c;
        if (name == prefix + "A") v.map[3] = c;
      }
    }
    if (v.map[0] >= 0) views_.push_back(v);
  }
}

std::unique_ptr<sim::SimWorld> ImageFrame::ReadView(std::size_t k) const {
  const View& v = views_[k];
  const std::int32_t w = desc_.width, h = desc_.height;
  if (!native_) return nullptr;
  auto world = std::make_unique<sim::SimWorld>(w, h, bitdepth_, 0, false, 0, sim::WorldFill::kNone);
  const std::size_t px = desc_.pixel_bytes(true);
  // OpenEXR's colour is associated: the light, with alpha full.
  static constexpr int kRgb[4] = {0, 4, 8, -1};
  std::vector<float> row(static_cast<std::size_t>(w) * 3);
  for (std::int32_t y = 0; y < h; ++y) {
    const unsigned char* s = native_.get() + static_cast<std::size_t>(y) * w * px;
    for (int r = 0; r < 3; ++r)
      OIIO::convert_image(1, w, 1, 1, s + ChannelOffset(desc_, v.map[r]), ChannelType(desc_, v.map[r]), px,
                          OIIO::AutoStride, OIIO::AutoStride, &row[r], TypeDesc::FLOAT, 3 * sizeof(float),
                          OIIO::AutoStride, OIIO::AutoStride);
    FileRowToHost<float>(PackedSamples(row.data(), 3 * sizeof(float), kRgb), w, bitdepth_,
                         world->buffer().PixelAt(0, y));
  }
  return world;
}

void ImageFrame::StoreView(std::size_t k, sim::SimWorld& result) {
  View& v = views_[k];
  const std::int32_t w = desc_.width, h = desc_.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (v.map[3] < 0) {
    // The view's alpha, added beside its channels in its colour's type.
    const std::size_t old_px = desc_.pixel_bytes(true);
    const TypeDesc t = ChannelType(desc_, v.map[0]);
    if (!desc_.channelformats.empty() || t != desc_.format) {
      desc_.channelformats.resize(static_cast<std::size_t>(desc_.nchannels), desc_.format);
      desc_.channelformats.push_back(t);
    }
    desc_.channelnames.push_back(v.prefix + "A");
    desc_.nchannels += 1;
    v.map[3] = desc_.nchannels - 1;
    const std::size_t new_px = desc_.pixel_bytes(true);
    std::unique_ptr<unsigned char[]> grown(new unsigned char[n * new_px]);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(grown.get() + i * new_px, native_.get() + i * old_px, old_px);
    native_ = std::move(grown);
  }
  const std::size_t px = desc_.pixel_bytes(true);
  const bool grey = v.map[0] == v.map[1];
  // Associated again, as OpenEXR stores colour; a grey view's one channel.
  static constexpr int kRgba[4] = {0, 4, 8, 12};
  std::vector<float> row(static_cast<std::size_t>(w) * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    HostRowToAssociatedFloat(result.buffer().PixelAt(0, y), w, bitdepth_,
                             PackedTargets(row.data(), 4 * sizeof(float), kRgba));
    unsigned char* d = native_.get() + static_cast<std::size_t>(y) * w * px;
    for (int r : {0, 1, 2, 3}) {
      if (grey && (r == 1 || r == 2)) continue;
      OIIO::convert_image(1, w, 1, 1, &row[r], TypeDesc::FLOAT, 4 * sizeof(float), OIIO::AutoStride,
                          OIIO::AutoStride, d + ChannelOffset(desc_, v.map[r]), ChannelType(desc_, v.map[r]), px,
                          OIIO::AutoStride, OIIO::AutoStride);
    }
  }
}

bool WritePreview(const std::string& path, sim::SimWorld& input, sim::SimWorld& output,
                  bool replace, std::string* error) {
  const std::int32_t w = input.buffer().width(), h = input.buffer().height();
  const int bitdepth = input.bitdepth();
  static constexpr int kRgba[4] = {0, 4, 8, 12};
  std::vector<float> in_row(static_cast<std::size_t>(w) * 4), out_row(in_row.size());
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * 2 * h * 3);
  for (std::int32_t y = 0; y < h; ++y) {
    HostRowToFile<float>(input.buffer().PixelAt(0, y), w, bitdepth, PackedTargets(in_row.data(), 16, kRgba));
    HostRowToFile<float>(output.buffer().PixelAt(0, y), w, bitdepth, PackedTargets(out_row.data(), 16, kRgba));
    for (std::int32_t x = 0; x < w; ++x) {
      const float* in = &in_row[static_cast<std::size_t>(x) * 4];
      const float* out = &out_row[static_cast<std::size_t>(x) * 4];
      const float check = ((x / 16 + y / 16) % 2) ? 0.45f : 0.25f;
      std::uint8_t* left = &px[(static_cast<std::size_t>(y) * 2 * w + x) * 3];
      std::uint8_t* right = left + static_cast<std::size_t>(w) * 3;
      const float a = std::clamp(out[3], 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        left[c] = FloatTo8(in[c] * in[3]);
        right[c] = FloatTo8(out[c] * a + check * (1.0f - a));
      }
    }
  }
  OIIO::ImageSpec layout(2 * w, h, 3, TypeDesc::UINT8);
  return EncodeImage(path, {layout}, {px.data()}, TypeDesc::UINT8, replace, error);
}

}  // namespace fendri::tool
