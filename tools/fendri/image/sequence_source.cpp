// An image sequence made into a clip: its frames in order (missing ones
// included), the first one there, whose layout every other must share, and
// what that file states (rate, pixel aspect, timecode).
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <set>

#include "tools/fendri/base/timecode.h"
#include "tools/fendri/image/image_io.h"
#include "tools/fendri/image/sequence.h"

namespace fendri::tool {
namespace {

bool FileThere(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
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

// The SMPTE 12M word of the timecode a file states (OpenEXR's timeCode,
// DPX's time code).
std::optional<std::uint32_t> TimecodeOf(const OIIO::ImageSpec& desc) {
  const OIIO::ParamValue* p = desc.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode);
  if (!p) return std::nullopt;
  return static_cast<const std::uint32_t*>(p->data())[0];
}

// What every frame of a sequence made into one clip must share.
std::string LayoutOf(const ImageFrame& f) {
  const OIIO::ImageSpec& d = f.desc();
  std::string s = std::to_string(d.width) + "x" + std::to_string(d.height) + ", channels ";
  for (int c = 0; c < d.nchannels; ++c) s += (c ? "," : "") + std::string(d.channel_name(c));
  return s + ", " + std::to_string(f.bitdepth()) + "-bit";
}

// A frame of the sequence, its header read.
struct SequenceImage final : FrameData {
  ImageFrame image;
};

class SequenceSource final : public FrameSource {
 public:
  explicit SequenceSource(const SourcePlan& plan)
      : input_(plan.first().path), pattern_(*plan.first().pattern), read_(plan.read), keep_going_(plan.keep_going) {}

  bool Open(const SourcePlan& plan, OpenFailure* failure);
  void Start(unsigned) override {}
  bool reads_on_workers() const override { return true; }
  Step Next(Frame& frame, Messages& messages, std::string* error) override;
  Step Load(Frame& frame, unsigned worker, hostcore::HostWorld** loaded, Messages& messages, std::string* error) override;
  void Release(Frame& frame) override { frame.in.reset(); }
  std::string Name(const Frame& frame) const override { return FormatFrame(pattern_, frame.index); }
  std::int64_t lost() const override { return skipped_.load(); }

 private:
  bool Describe(const ImageFrame& head, const SourcePlan& plan, std::ptrdiff_t missing_before);

  std::string input_;
  FramePattern pattern_;
  ReadSettings read_;
  bool keep_going_;
  std::vector<std::int64_t> frames_;  // missing ones included
  std::string span_;                  // of frames_, for messages
  std::string first_frame_, first_layout_;
  std::size_t next_ = 0;
  std::int64_t issued_ = 0;
  std::atomic<std::int64_t> skipped_{0};  // missing or unreadable frames
};

bool SequenceSource::Open(const SourcePlan& plan, OpenFailure* failure) {
  failure->file = input_;
  const std::vector<std::int64_t> on_disk = FramesOnDisk(pattern_);
  if (plan.frames) {
    frames_ = *plan.frames;
  } else if (!on_disk.empty()) {
    if (on_disk.back() - on_disk.front() >= static_cast<std::int64_t>(kMaxFrames)) {
      failure->error = "frames " + std::to_string(on_disk.front()) + " to " + std::to_string(on_disk.back()) +
                       " are too many for one clip; choose some with --frames";
      return false;
    }
    for (std::int64_t f = on_disk.front(); f <= on_disk.back(); ++f) frames_.push_back(f);
  }
  const std::set<std::int64_t> there(on_disk.begin(), on_disk.end());
  const auto first = std::find_if(frames_.begin(), frames_.end(), [&](std::int64_t f) { return there.count(f); });
  if (first == frames_.end()) {
    failure->error = on_disk.empty() ? "no frame matches this pattern" : "missing: " + FormatFrameRanges(frames_);
    return false;
  }
  span_ = FormatFrameRanges(frames_);
  first_frame_ = failure->file = FormatFrame(pattern_, *first);
  ImageFrame head;
  if (!head.Open(first_frame_, read_.depth, read_.channels, &failure->error, read_.alpha)) return false;
  first_layout_ = LayoutOf(head);
  return Describe(head, plan, first - frames_.begin());
}

// The clip the sequence makes, as its first file states it.
bool SequenceSource::Describe(const ImageFrame& head, const SourcePlan& plan, std::ptrdiff_t missing_before) {
  const OIIO::ImageSpec& d = head.desc();
  std::optional<AVRational> stated;
  if (int num = 0, den = 1; RateOf(d, &num, &den)) stated = AVRational{num, den};
  AVRational rate{24, 1};
  if (plan.rate_num) {
    rate = AVRational{plan.rate_num, plan.rate_den};
    if (stated && av_cmp_q(*stated, rate) != 0)
      notes_.push_back(first_frame_ + " states " + RateText(*stated) + " frames/s; --frame-rate " + RateText(rate) +
                       " is used");
  } else if (stated) {
    rate = *stated;
  } else {
    notes_.push_back("the image sequence states no frame rate: 24 frames/s (--frame-rate to choose)");
  }
  facts_.bitdepth = head.bitdepth();
  VideoInfo& info = facts_.info;
  info.width = d.width;
  info.height = d.height;
  info.file_depth = head.bitdepth();
  info.alpha = d.alpha_channel >= 0;
  info.frame_rate = rate;
  info.time_base = av_inv_q(rate);
  info.frame_count = static_cast<std::int64_t>(frames_.size());
  info.start_known = true;  // its first frame's time is 0, even when it is missing
  info.duration = static_cast<double>(frames_.size()) / av_q2d(rate);
  const ColourTags colour = head.colour();  // which the clip's tags say
  info.primaries = static_cast<AVColorPrimaries>(colour.primaries);
  info.transfer = static_cast<AVColorTransferCharacteristic>(colour.transfer);
  const double aspect = d.get_float_attribute("PixelAspectRatio", 1.0f);
  if (aspect > 0 && std::abs(aspect - 1.0) > 1e-4) info.sample_aspect = av_d2q(aspect, 10000);
  // The clip's timecode is the first file's own, counted at the clip's
  // rate; frames missing before it (--keep-going) keep their time in the
  // clip, so the count goes back over them.
  if (const std::optional<std::uint32_t> smpte = TimecodeOf(d)) {
    const std::string text = TimecodeOfSmpte(*smpte, rate);
    if (text.empty())
      notes_.push_back(DropNote("the timecode", first_frame_ + " states " + SmpteLabel(*smpte) +
                                                    ", which is no timecode at " + RateText(rate) + " frames/s"));
    else
      info.timecode = ShiftTimecode(text, rate, -missing_before);
  }
  facts_.timecode = FirstTimecode(info, 0, &notes_);
  facts_.expected = frames_.size();
  return true;
}

// Headers are read here, in order, so that the first frame that is missing
// or differs is the one named; pixels are read by the workers. A missing
// frame is skipped with --keep-going (its time stays empty).
Step SequenceSource::Next(Frame& frame, Messages& messages, std::string* error) {
  for (; next_ < frames_.size(); ++next_) {
    const std::string file = FormatFrame(pattern_, frames_[next_]);
    auto image = std::make_unique<SequenceImage>();
    std::string problem;
    bool skippable = true;
    if (!FileThere(file)) {
      problem = "missing (the sequence is " + span_ + ")";
    } else if (image->image.Open(file, read_.depth, read_.channels, &problem, read_.alpha)) {
      if (const std::string layout = LayoutOf(image->image); layout != first_layout_) {
        problem = layout + " differs from " + first_frame_ + " (" + first_layout_ +
                  "); the frames of one clip share their size and channels";
        skippable = false;
      }
    }
    if (!problem.empty()) {
      if (!skippable || !keep_going_) {
        *error = file + ": " + problem + (skippable ? "; --keep-going skips it" : "");
        return Step::kFatal;
      }
      ++skipped_;
      messages.Warning(file, problem + "; skipped");
      continue;
    }
    frame.index = frames_[next_];
    frame.pts = static_cast<std::int64_t>(next_);  // skipped frames leave their time empty
    frame.duration = 1;
    frame.in = std::move(image);
    ++next_;
    ++issued_;
    return Step::kOk;
  }
  if (issued_ > 0) return Step::kEnd;
  *error = input_ + ": no frame of the sequence could be read";
  return Step::kFatal;
}

// Read as the image path reads a file, into the frame's own world.
Step SequenceSource::Load(Frame& frame, unsigned, hostcore::HostWorld** loaded, Messages& messages, std::string* error) {
  ImageFrame& image = static_cast<SequenceImage&>(*frame.in).image;
  const std::string file = Name(frame);
  std::string warning;
  const bool read = image.Read(error, &warning);
  if (!warning.empty()) messages.Warning(file, warning);
  if (!read && keep_going_) {
    ++skipped_;
    messages.Warning(file, *error + "; skipped");
    return Step::kLost;
  }
  *loaded = read ? &image.input() : nullptr;
  return read ? Step::kOk : Step::kFatal;
}

}  // namespace

std::unique_ptr<FrameSource> OpenSequenceSource(const SourcePlan& plan, OpenFailure* failure) {
  auto source = std::make_unique<SequenceSource>(plan);
  if (!source->Open(plan, failure)) return nullptr;
  return source;
}

}  // namespace fendri::tool
