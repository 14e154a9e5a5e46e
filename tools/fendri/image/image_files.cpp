// The module of the tool's image files: the image path's run, and what the
// video path reads and writes as images.
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <numeric>

#include "tools/fendri/image/image_files.h"
#include "tools/fendri/image/image_io.h"
#include "tools/fendri/image/library_output.h"
#include "tools/fendri/run/image_run.h"
#include "tools/fendri/run/pipeline.h"

namespace fendri::tool {
namespace {

// Writes one rendered frame of a clip as an image of a sequence, by the
// image path's own writer: the same types, alpha conventions, attribute rules
// and checks as an image's result in that format (its alpha convention; the
// formats hold alpha, as checked once for the whole sequence). The clip's rate goes where the format keeps one (OpenEXR's
// framesPerSecond, DPX's frame rate), and so do the frame's timecode (their
// timeCode and time code) and the pixel aspect, so that the frames can be
// made into a clip again, and the encoding of its values. What the format
// cannot hold the clip path says.
bool WriteFrameImage(const std::string& path, const FrameStamp& stamp, sim::SimWorld& world, bool replace,
                     std::string* error) {
  sim::WorldBuffer& b = world.buffer();
  const int depth = world.bitdepth();
  using OIIO::TypeDesc;
  OIIO::ImageSpec desc(b.width(), b.height(), 4,
                       depth == 8 ? TypeDesc::UINT8 : depth == 16 ? TypeDesc::UINT16 : TypeDesc::FLOAT);
  desc.alpha_channel = 3;
  if (stamp.rate_num > 0 && stamp.rate_den > 0) {
    const int r[2] = {stamp.rate_num, stamp.rate_den};
    desc.attribute("FramesPerSecond", OIIO::TypeRational, r);
    desc.attribute("dpx:FrameRate", static_cast<float>(stamp.rate_num) / stamp.rate_den);  // DPX keeps a float
  }
  if (stamp.timecode) {
    const std::uint32_t words[2] = {*stamp.timecode, 0};  // no user bits
    desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, words);
  }
  if (stamp.pixel_aspect > 0 && std::abs(stamp.pixel_aspect - 1.0) > 1e-4)
    desc.attribute("PixelAspectRatio", static_cast<float>(stamp.pixel_aspect));
  ImageFrame frame;
  frame.Describe(desc, depth, stamp.colour);
  WriteSettings settings;
  settings.replace = replace;
  std::vector<std::string> notes;
  return frame.Write(path, world, settings, &notes, error);
}

// The rate a frame states, as OpenImageIO reads OpenEXR's framesPerSecond
// and DPX's frame rate.
bool RateOf(const OIIO::ImageSpec& desc, int* num, int* den) {
  if (const OIIO::ParamValue* p = desc.find_attribute("FramesPerSecond")) {
    const OIIO::TypeDesc t = p->type();
    if (t.basetype == OIIO::TypeDesc::INT && t.aggregate == OIIO::TypeDesc::VEC2 && t.arraylen == 0) {
      const int* v = static_cast<const int*>(p->data());
      if (v[0] > 0 && v[1] > 0) {
        *num = v[0], *den = v[1];
        return true;
      }
    }
  }
  // Rates stored as floats: the NTSC family as the ratio they stand for.
  const float fps = desc.get_float_attribute("FramesPerSecond", desc.get_float_attribute("dpx:FrameRate", 0));
  if (!(fps > 0 && fps < 1e6f)) return false;
  for (int n : {24, 30, 48, 60, 120})
    if (std::abs(fps - n * 1000.0 / 1001) < 0.002) {
      *num = n * 1000, *den = 1001;
      return true;
    }
  // Other rates to a thousandth of a frame.
  const long milli = std::lround(fps * 1000.0);
  const long g = std::gcd(milli, 1000L);
  *num = static_cast<int>(milli / g), *den = static_cast<int>(1000 / g);
  return true;
}

// What every frame of a sequence made into one clip must share.
std::string LayoutOf(const ImageFrame& f) {
  const OIIO::ImageSpec& d = f.desc();
  std::string s = std::to_string(d.width) + "x" + std::to_string(d.height) + ", channels ";
  for (int c = 0; c < d.nchannels; ++c) s += (c ? "," : "") + std::string(d.channel_name(c));
  return s + ", " + std::to_string(f.bitdepth()) + "-bit";
}

class ImageSequenceFrame final : public SequenceFrame {
 public:
  bool Open(const std::string& path, int depth, const std::vector<std::string>& channels, InputAlpha alpha,
            std::string* error) {
    return frame_.Open(path, depth, channels, error, alpha);
  }
  bool Read(std::string* error, std::string* warning) override { return frame_.Read(error, warning); }
  sim::SimWorld& input() override { return frame_.input(); }
  int bitdepth() const override { return frame_.bitdepth(); }
  int width() const override { return frame_.desc().width; }
  int height() const override { return frame_.desc().height; }
  bool alpha() const override { return frame_.desc().alpha_channel >= 0; }
  std::string Layout() const override { return LayoutOf(frame_); }
  bool StatedRate(int* num, int* den) const override { return RateOf(frame_.desc(), num, den); }
  std::optional<std::uint32_t> StatedTimecode() const override {
    const OIIO::ParamValue* p = frame_.desc().find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
    if (!p) return std::nullopt;
    return static_cast<const std::uint32_t*>(p->data())[0];
  }
  double PixelAspect() const override { return frame_.desc().get_float_attribute("PixelAspectRatio", 1.0f); }
  ColourTags StatedColour() const override { return frame_.colour(); }

 private:
  ImageFrame frame_;
};

std::unique_ptr<SequenceFrame> OpenFrame(const std::string& path, int depth, const std::vector<std::string>& channels,
                                         InputAlpha alpha,
                                         std::string* error) {
  auto f = std::make_unique<ImageSequenceFrame>();
  if (!f->Open(path, depth, channels, alpha, error)) return nullptr;
  return f;
}

bool ProbeOutput(const std::string& path, std::string* name, bool* alpha, std::string* error) {
  OutputFormat format;
  if (!ProbeOutputFormat(path, &format, error)) return false;
  *name = format.name;
  *alpha = format.alpha;
  return true;
}

const ImageFiles kImageFiles = {RunImages, ProbeOutput, kFormatsWithAlpha, OpenFrame, WriteFrameImage};

Services g_services{};

}  // namespace

const Services& ProgramServices() { return g_services; }

}  // namespace fendri::tool

extern "C" __attribute__((visibility("default"))) const fendri::tool::ImageFiles* FendriImageFiles(
    const fendri::tool::Services* services) {
  using namespace fendri::tool;
  if (services == nullptr || services->entry == nullptr || services->install_stop_signals == nullptr ||
      services->stop_signal == nullptr)
    return nullptr;
  g_services = *services;
  ShareStopSignals(g_services.install_stop_signals, g_services.stop_signal);
  InstallLibraryOutput();
  return &kImageFiles;
}
