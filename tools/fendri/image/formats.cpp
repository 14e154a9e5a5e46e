// What each image format can do, and what a header carries into another format.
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

bool IsLinear(const std::string& space) {
  const std::string s = Lower(space);
  return s.rfind("lin_", 0) == 0 || s.find("linear") != std::string::npos;
}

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

// What the header of `in` states that `to` cannot carry, one note each; the
// colour space is carried into `out` where `to` can tag it.
void NoteHeaderLeftOut(const OIIO::ImageSpec& in, const std::string& to, bool compression_kept,
                       OIIO::ImageSpec* out, std::vector<std::string>* notes) {
  const auto holds = [&](std::initializer_list<const char*> formats) {
    return std::find_if(formats.begin(), formats.end(), [&](const char* f) { return to == f; }) != formats.end();
  };
  for (std::string& n : DropNotes(DescribeHeader(in, compression_kept), ImageSink(to))) notes->push_back(std::move(n));
  if (to == "dpx" && !in.find_attribute("dpx:FrameRate")) {  // DPX keeps its rate as a float of its own
    const float fps = in.get_float_attribute("FramesPerSecond", 0.0f);
    if (fps > 0) out->attribute("dpx:FrameRate", fps);
  }
  const std::string space = in.get_string_attribute("oiio:ColorSpace");
  if (space.empty()) return;
  out->attribute("oiio:ColorSpace", space);  // PNG says linear with a gamma of 1, DPX by its transfer
  if (IsLinear(space) && !holds({"openexr", "hdr"}))
    notes->push_back("the input's linear values are written as they are, not converted to sRGB" +
                     std::string(holds({"png", "dpx"}) ? "; the file says they are linear" : ""));
}

}  // namespace image_detail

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

SinkDescription FramesOfFormat(const std::string& format, bool turned) {
  SinkDescription d{format + " files", {}, {}};
  if (format == "openexr" || format == "dpx") {
    d.holds = {Trait::kFrameRate, Trait::kTimecode, Trait::kPixelAspect};
  } else {
    const std::string there = " (OpenEXR and DPX can)";
    d.elsewhere = {{Trait::kFrameRate, there}, {Trait::kTimecode, there}, {Trait::kPixelAspect, there}};
  }
  if (turned) d.holds.push_back(Trait::kRotation);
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
