// A clip's frames as the images of a pattern, each written on its worker by
// the image path's own writer: the same types, alpha conventions, attribute
// rules and checks as an image's result in that format. The clip's rate goes
// where the format keeps one (OpenEXR's framesPerSecond, DPX's frame rate),
// and so do the frame's timecode (their timeCode and time code) and the
// pixel aspect, so that the frames can be made into a clip again, and the
// encoding of the values where the format can state it; what the format
// cannot hold is said once, before the first frame.
#include <OpenImageIO/imageio.h>

#include <cmath>

#include "tools/fendri/base/output_file.h"
#include "tools/fendri/base/renderer.h"
#include "tools/fendri/base/timecode.h"
#include "tools/fendri/image/image_io.h"
#include "tools/fendri/image/sequence.h"

namespace fendri::tool {
namespace {

// What a clip states that each of its frames keeps as an image, where the
// format has room for it.
struct FrameStamp {
  int rate_num = 0, rate_den = 0;         // none when 0
  std::optional<std::uint32_t> timecode;  // the frame's own, a SMPTE 12M word
  double pixel_aspect = 1.0;
  ColourTags colour;  // how the values are encoded, which the format states where it can
  NamedSpace named;   // the space they are in, where `colour` states none
};

bool WriteFrameImage(const std::string& path, const FrameStamp& stamp, hostcore::HostWorld& world, bool replace,
                     std::string* error) {
  hostcore::WorldPixels& b = world.buffer();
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
  frame.Describe(desc, depth, stamp.colour, stamp.named);
  WriteSettings settings;
  settings.replace = replace;
  std::vector<std::string> notes;
  return frame.Write(path, world, settings, &notes, error);
}

class FramesSink final : public FrameSink {
 public:
  FramesSink(const SinkPlan& plan, const StreamFacts& facts)
      : path_(plan.path), pattern_(*plan.pattern), replace_(plan.replace), skip_existing_(plan.skip_existing),
        still_(plan.still), facts_(facts) {}
  void Open(const std::string& format, const SourceDescription& carried);
  void Start(unsigned workers) override { turned_.resize(workers); }
  bool Skip(const Frame& frame) const override {
    return skip_existing_ && OutputInPlace(FormatFrame(pattern_, frame.index));
  }
  bool Prepare(Frame& frame, hostcore::HostWorld& rendered, unsigned worker, std::string* who,
               std::string* error) override;
  bool Write(Frame&, Step, std::string*) override { return true; }
  bool Finish(std::unique_ptr<FrameData>, std::string*) override { return true; }
  // Each frame is whole under its name, and known by its number: a run that
  // stops (a farm's pre-emption, a damaged frame) keeps what it finished, so
  // that --skip-existing goes on from there. Only the frame being written is
  // removed, by its output file.
  std::string Abandoned() const override {
    return "; the frames finished are kept (--skip-existing goes on from there)";
  }
  const std::string& path() const override { return path_; }
  std::string Label() const override { return still_ ? "image" : "image sequence"; }

 private:
  std::string path_;
  FramePattern pattern_;
  bool replace_, skip_existing_, still_;
  const StreamFacts& facts_;
  FrameStamp stamp_;       // what every frame states but its timecode
  Orientation orientation_;  // that shows the frames upright
  std::vector<std::unique_ptr<hostcore::HostWorld>> turned_;  // each worker's upright frame
};

void FramesSink::Open(const std::string& format, const SourceDescription& carried) {
  const VideoInfo& info = facts_.info;
  // A turn that is no quarter turn is dropped.
  orientation_ = facts_.orientation.value_or(Orientation{});
  const bool turned = !orientation_.Identity();
  const SinkDescription frames = FramesOfFormat(format, turned);
  for (std::string& n : DropNotes(carried, frames)) notes_.push_back(std::move(n));
  if (turned) notes_.push_back(OrientedNote(orientation_, format + " files"));
  stamp_.colour = TagsOf(info);
  for (std::string& n : ColourNotes(stamp_.colour, format, false, facts_.encoded)) notes_.push_back(std::move(n));
  if (format == "openexr" && !stamp_.colour.stated()) {
    stamp_.named = facts_.named;
    if (std::string note = NamedSpaceNote(stamp_.named); !note.empty()) notes_.push_back(std::move(note));
  }
  stamp_.rate_num = info.frame_rate.num;
  stamp_.rate_den = info.frame_rate.den;
  if (frames.Holds(Trait::kPixelAspect) && info.sample_aspect.num > 0 && info.sample_aspect.den > 0)
    stamp_.pixel_aspect = av_q2d(orientation_.Swaps() ? av_inv_q(info.sample_aspect) : info.sample_aspect);
}

// Each frame states its own timecode: the clip's first, counted on by the
// frame's index.
bool FramesSink::Prepare(Frame& frame, hostcore::HostWorld& rendered, unsigned worker, std::string* who,
                         std::string* error) {
  const VideoInfo& info = facts_.info;
  *who = FormatFrame(pattern_, frame.index);
  FrameStamp stamp = stamp_;
  if (!facts_.timecode.empty()) stamp.timecode = SmpteOfFrame(info.timecode, info.frame_rate, frame.index);
  hostcore::HostWorld* upright = &rendered;
  if (!orientation_.Identity()) {
    const auto& b = rendered.buffer();
    const bool across = orientation_.Swaps();
    std::unique_ptr<hostcore::HostWorld>& turned = turned_[worker];
    if (!turned)
      turned = NewFrameWorld(across ? b.height() : b.width(), across ? b.width() : b.height(), facts_.bitdepth);
    OrientWorld(rendered, *turned, orientation_);
    upright = turned.get();
  }
  return WriteFrameImage(*who, stamp, *upright, replace_, error);
}

}  // namespace

std::unique_ptr<FrameSink> OpenFramesSink(const SinkPlan& plan, const std::string& format, const FrameSource& source,
                                          OpenFailure*) {
  auto sink = std::make_unique<FramesSink>(plan, source.facts());
  sink->Open(format, source.description());
  return sink;
}

}  // namespace fendri::tool
