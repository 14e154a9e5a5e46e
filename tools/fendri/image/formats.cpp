// What each image format can do, and what a header carries into another format.
#include "tools/fendri/image/image_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "tools/fendri/base/carried.h"
#include "tools/fendri/base/colour.h"
#include "tools/fendri/image/image_detail.h"

namespace fendri::tool {

using namespace image_detail;

namespace {

// How a format's colour relates to its alpha, the same for reading and
// writing (see StoresAssociatedAlpha).
enum class AlphaRule { kAssociated, kStraight, kReader };

// How a format's header keeps a pixel aspect: as such, or as what stands for
// it (PNG's and TIFF's print resolution, JPEG's density, Targa's ratio, which
// round or scale it), or not at all. An image's own attribute is carried
// into either kind as the format keeps it; a clip's aspect only where it
// stays what it was.
enum class AspectRule { kNone, kApproximate, kExact };

// Every question about a format is answered from its row. Formats the tool
// knows nothing of hold every depth, and their reader says their alpha.
struct Format {
  const char* name;   // OpenImageIO's
  const char* shown;  // as messages name it
  const char* depths;  // for messages
  bool d8, d16, d32;
  AlphaRule alpha;
  bool rate_and_timecode;  // as such, for a clip's frames too
  bool windows;            // data and display windows
  AspectRule aspect;
};

constexpr Format kFormats[] = {
    {"openexr", "OpenEXR", "8, 16 and 32 bits (as half or float)", true, true, true, AlphaRule::kAssociated, true,
     true, AspectRule::kExact},
    {"tiff", "TIFF", "8, 16 and 32 bits", true, true, true, AlphaRule::kReader, false, true,
     AspectRule::kApproximate},
    {"png", "PNG", "8 and 16 bits", true, true, false, AlphaRule::kStraight, false, false, AspectRule::kApproximate},
    {"dpx", "DPX", "8 and 16 bits", true, true, false, AlphaRule::kStraight, true, true, AspectRule::kExact},
    {"sgi", "SGI", "8 and 16 bits", true, true, false, AlphaRule::kStraight, false, false, AspectRule::kNone},
    {"pnm", "PNM", "8 and 16 bits", true, true, false, AlphaRule::kReader, false, false, AspectRule::kNone},
    {"jpeg", "JPEG", "8 bits", true, false, false, AlphaRule::kReader, false, false, AspectRule::kApproximate},
    {"targa", "TGA", "8 bits", true, false, false, AlphaRule::kStraight, false, false, AspectRule::kApproximate},
    {"bmp", "BMP", "8 bits", true, false, false, AlphaRule::kStraight, false, false, AspectRule::kNone},
    {"webp", "WebP", "8 bits", true, false, false, AlphaRule::kStraight, false, false, AspectRule::kNone},
    {"gif", "GIF", "8 bits", true, false, false, AlphaRule::kStraight, false, false, AspectRule::kNone},
    {"ico", "ICO", "8 bits", true, false, false, AlphaRule::kStraight, false, false, AspectRule::kNone},
    {"hdr", "HDR", "32 bits", false, false, true, AlphaRule::kReader, false, false, AspectRule::kNone},
    {"iff", "Maya IFF", "8, 16 and 32 bits", true, true, true, AlphaRule::kAssociated, false, false,
     AspectRule::kNone},
};

const Format* FormatNamed(const std::string& name) {
  for (const Format& f : kFormats)
    if (name == f.name) return &f;
  return nullptr;
}

// " (OpenEXR and DPX can)": the formats that hold what `holds` asks, for a
// note about a format that does not.
std::string ThoseThatCan(bool (*holds)(const Format&)) {
  std::vector<std::string> names;
  for (const Format& f : kFormats)
    if (holds(f)) names.push_back(f.shown);
  return " (" + WordList(names, " and ") + " can)";
}

bool KeepsRate(const Format& f) { return f.rate_and_timecode; }
bool KeepsWindows(const Format& f) { return f.windows; }
bool KeepsExactAspect(const Format& f) { return f.aspect == AspectRule::kExact; }

// The compression methods a format's writer holds by OpenImageIO's names,
// lossless and lossy, and the one it uses unasked.
struct Compressions {
  const char* format;
  std::vector<std::string> lossless, lossy;
  const char* own;
};
const Compressions* CompressionsOf(const std::string& format) {
  // PNG is deflated as OpenEXR's and TIFF's zip is: it holds that one.
  static const Compressions table[] = {
      {"openexr", {"none", "rle", "zip", "zips", "piz"}, {"pxr24", "b44", "b44a", "dwaa", "dwab"}, "zip"},
      {"tiff", {"none", "lzw", "zip", "packbits"}, {"jpeg"}, "zip"},
      {"png", {"zip"}, {}, "zip"},
      {"targa", {"none"}, {}, "none"},  // OpenImageIO 2.4 writes no RLE Targa
      {"sgi", {"none"}, {}, "none"},    // nor RLE SGI from its I/O proxy
      {"iff", {"none", "rle"}, {}, "rle"},
      {"dpx", {"none"}, {}, "none"},
      {"bmp", {"none"}, {}, "none"},
  };
  for (const Compressions& c : table)
    if (format == c.format) return &c;
  return nullptr;
}

// The input's compression into another format: kept where that format holds
// the same lossless method (set in `out` unless it is the writer's own
// anyway), else one note that says what the output gets instead. Lossy
// compression is never brought into another format.
void CarryCompression(const std::string& method_text, const std::string& to, OIIO::ImageSpec* out,
                      std::vector<std::string>* notes) {
  const std::string method = Lower(method_text.substr(0, method_text.find(':')));
  if (method.empty() || method == "none") return;
  const Compressions* c = CompressionsOf(to);
  const auto has = [&](const std::vector<std::string>& methods) {
    return std::find(methods.begin(), methods.end(), method) != methods.end();
  };
  if (c && has(c->lossless)) {
    if (method != c->own) out->attribute("compression", method_text);
    return;
  }
  const std::string why = c && has(c->lossy) ? "it is lossy, and only lossless compression is carried into the output"
                                              : to + " files cannot carry it";
  notes->push_back(DropNote("the compression " + Printable(method_text),
                            why + (c ? "; the output's compression is " + std::string(c->own)
                                     : "; the output's own is used")));
}

// Whether libpng writes `key` as a text keyword as it is: 1 to 79 Latin-1
// characters (no control character), no space at either end nor two in a
// row. Others it changes without a word or refuses, failing the write.
bool PngKeyword(const std::string& key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ' || key.find("  ") != key.npos)
    return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 32 && u <= 126) || u >= 161;
  });
}

// What the header of an image states besides its pixels.
SourceDescription DescribeHeader(const OIIO::ImageSpec& in) {
  SourceDescription d;
  if (in.find_attribute("smpte:TimeCode")) d.Add(Trait::kTimecode, "the timecode");
  if (in.find_attribute("FramesPerSecond") || in.find_attribute("dpx:FrameRate"))
    d.Add(Trait::kFrameRate, "the frame rate");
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
  const Format* f = FormatNamed(format);
  if (f && f->rate_and_timecode) d.holds.insert(d.holds.end(), {Trait::kTimecode, Trait::kFrameRate});
  if (f && f->windows) d.holds.push_back(Trait::kWindows);
  if (f && f->aspect != AspectRule::kNone) d.holds.push_back(Trait::kPixelAspect);
  d.elsewhere = {{Trait::kTimecode, ThoseThatCan(KeepsRate)},
                 {Trait::kFrameRate, ThoseThatCan(KeepsRate)},
                 {Trait::kWindows, ThoseThatCan(KeepsWindows)}};
  return d;
}

}  // namespace

namespace image_detail {

// The type of the result's channels in `format` at `bitdepth`; `like`: the
// type of the input's colour. OpenEXR keeps half unless float is asked for,
// TIFF holds float, the others at most 16 bits.
TypeDesc ResultType(const std::string& format, int bitdepth, TypeDesc like) {
  if (format == "openexr") return bitdepth == 32 && like != TypeDesc::HALF ? TypeDesc::FLOAT : TypeDesc::HALF;
  if (bitdepth == 32) return format == "tiff" ? TypeDesc::FLOAT : TypeDesc::UINT16;
  return bitdepth == 16 ? TypeDesc::UINT16 : TypeDesc::UINT8;
}

// What the header of `in` states that `to` cannot carry, one note each.
void NoteHeaderLeftOut(const OIIO::ImageSpec& in, const std::string& to, bool compression_kept,
                       OIIO::ImageSpec* out, std::vector<std::string>* notes) {
  for (std::string& n : DropNotes(DescribeHeader(in), ImageSink(to))) notes->push_back(std::move(n));
  if (compression_kept) CarryCompression(in.get_string_attribute("compression"), to, out, notes);
  if (to == "dpx" && !in.find_attribute("dpx:FrameRate")) {  // DPX keeps its rate as a float of its own
    const float fps = in.get_float_attribute("FramesPerSecond", 0.0f);
    if (fps > 0) out->attribute("dpx:FrameRate", fps);
  }
}

const OIIO::TypeDesc kChromaticities(OIIO::TypeDesc::FLOAT, 8);

// Whether PNG's own chunks state `tags`: sRGB, or gAMA with Rec.709.
bool StatesAsChunk(const ColourTags& tags) {
  const bool rec709 = tags.primaries == h273::kBt709 || tags.primaries == h273::kUnstated;
  return rec709 && (tags.transfer == h273::kSrgb || tags.linear() || tags.transfer == h273::kGamma22);
}

std::optional<ColourTags> PngCicp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char head[8];
  if (!f.read(head, 8) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char h[8];
    if (!f.read(reinterpret_cast<char*>(h), 8)) return std::nullopt;
    const std::uint32_t length =
        std::uint32_t{h[0]} << 24 | std::uint32_t{h[1]} << 16 | std::uint32_t{h[2]} << 8 | h[3];
    const std::string type(reinterpret_cast<const char*>(h + 4), 4);
    if (type == "IDAT" || type == "IEND") return std::nullopt;
    if (type == "cICP" && length == 4) {
      unsigned char c[4];
      if (!f.read(reinterpret_cast<char*>(c), 4)) return std::nullopt;
      return ColourTags{c[0], c[1]};
    }
    if (!f.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur)) return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// An OpenEXR's values in a space of the config's own, which stands for the
// attributes the input's header had.
void StateNamedSpace(const NamedSpace& named, OIIO::ImageSpec* out, std::vector<std::string>* notes) {
  out->erase_attribute("chromaticities");
  out->attribute("colorInteropID", named.name);
  if (named.has_chromaticities) out->attribute("chromaticities", kChromaticities, named.chromaticities);
  if (std::string note = NamedSpaceNote(named); notes && !note.empty()) notes->push_back(std::move(note));
}

}  // namespace

// Values written as they are: `out`, a header of `format`, states their
// encoding where the format can (PNG through OpenImageIO's colour space
// names, which its writer turns into sRGB and gAMA chunks, or a cICP chunk
// of the encoder's).
void StateColour(const ColourTags& tags, const std::string& format, OIIO::ImageSpec* out,
                 std::vector<std::string>* notes, const NamedSpace* named, bool encoded) {
  if (notes)
    for (std::string& n : ColourNotes(tags, format, false, encoded)) notes->push_back(std::move(n));
  if (!tags.stated() && named && !named->name.empty() && format == "openexr") {
    StateNamedSpace(*named, out, notes);
    return;
  }
  if (!tags.stated() || !StatesColour(format, tags)) return;
  if (format == "openexr") {
    const int primaries = tags.primaries == h273::kUnstated ? h273::kBt709 : tags.primaries;
    if (const float* xy = Chromaticities(primaries)) out->attribute("chromaticities", kChromaticities, xy);
    out->attribute("colorInteropID", ColourSpaceOf(tags));
  } else if (format == "png" && !StatesAsChunk(tags)) {
    const unsigned char cicp[4] = {static_cast<unsigned char>(tags.primaries),
                                   static_cast<unsigned char>(tags.transfer), 0, 1};
    out->attribute(kCicpAttribute, OIIO::TypeDesc(OIIO::TypeDesc::UINT8, 4), cicp);
    out->erase_attribute("oiio:ColorSpace");  // no sRGB chunk beside it
  } else if (format == "png") {
    out->attribute("oiio:ColorSpace", tags.linear() ? "Linear" : tags.transfer == h273::kSrgb ? "sRGB" : "Gamma2.2");
  } else if (format == "dpx") {
    out->attribute("oiio:ColorSpace", tags.linear() ? "Linear" : "Rec709");
    out->attribute("dpx:Transfer", tags.linear() ? "Linear" : "ITU-R 709-4");
    if (!tags.linear()) out->attribute("dpx:Colorimetric", "ITU-R 709-4");
  }
}

void LeaveOutPngText(const std::string& format, OIIO::ImageSpec* out, std::vector<std::string>* notes) {
  if (format != "png") return;
  std::string left_out;
  auto& attribs = out->extra_attribs;
  for (auto p = attribs.begin(); p != attribs.end();) {
    const std::string key = p->name().string();
    if (p->type() != TypeDesc::STRING || PngKeyword(key)) {
      ++p;
      continue;
    }
    left_out += (left_out.empty() ? "'" : ", '") + key.substr(0, 80) + (key.size() > 80 ? "..." : "") + "'";
    p = attribs.erase(p);
  }
  if (!left_out.empty())
    notes->push_back(DropNote("the text under " + left_out,
                              "a PNG keyword is 1 to 79 Latin-1 characters with single spaces inside"));
}

bool HoldsGreyAlpha(const std::string& format) { return format == "png" || format == "tiff" || format == "openexr"; }

}  // namespace image_detail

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

// Each one's alpha read back as written (AStraightPixelWrittenAndReadBackByTheToolIsTheSame).
const char kFormatsWithAlpha[] =
    "OpenEXR (.exr), PNG (.png), TIFF (.tif), DPX (.dpx), TGA (.tga), BMP (.bmp), ICO (.ico), SGI (.sgi) or "
    "WebP (.webp) (GIF holds 1-bit transparency at most, and OpenImageIO 2.4's GIF writer drops even that)";

bool WritesAssociatedAlpha(const std::string& format) {
  const Format* f = FormatNamed(format);
  return f && f->alpha == AlphaRule::kAssociated;
}

// One convention per format, the same for reading and writing: OpenEXR's and
// Maya IFF's colour is associated (IFF keeps no mark of straight colour, so
// straight colour written there would read back as associated); TIFF's as
// its ExtraSamples tag says (OpenImageIO, asked to keep unassociated alpha,
// marks it so); PNG, WebP, TGA, BMP, ICO and GIF store straight colour, as
// each format defines it, and SGI and DPX, whose formats leave it open, are
// taken as straight, as the tool writes them. Other formats: as their reader
// marks them.
bool StoresAssociatedAlpha(const std::string& format, const OIIO::ImageSpec& desc) {
  const Format* f = FormatNamed(format);
  if (f && f->alpha != AlphaRule::kReader) return f->alpha == AlphaRule::kAssociated;
  return desc.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
}

bool FormatHoldsDepth(const std::string& format, int depth, std::string* holds) {
  const Format* f = FormatNamed(format);
  if (!f) return true;
  *holds = f->depths;
  return depth == 8 ? f->d8 : depth == 16 ? f->d16 : f->d32;
}

SinkDescription FramesOfFormat(const std::string& format, bool turned) {
  SinkDescription d{format + " files", {}, {}};
  const Format* f = FormatNamed(format);
  if (f && f->rate_and_timecode) d.holds = {Trait::kFrameRate, Trait::kTimecode};
  if (f && f->aspect == AspectRule::kExact) d.holds.push_back(Trait::kPixelAspect);
  d.elsewhere = {{Trait::kFrameRate, ThoseThatCan(KeepsRate)},
                 {Trait::kTimecode, ThoseThatCan(KeepsRate)},
                 {Trait::kPixelAspect, ThoseThatCan(KeepsExactAspect)}};
  d.elsewhere.push_back({Trait::kHdrMetadata, " (MOV and Matroska can)"});
  if (turned) d.holds.push_back(Trait::kRotation);
  d.holds.push_back(Trait::kColourTags);  // where the format cannot state them, ColourNotes says so
  return d;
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

}  // namespace fendri::tool
