#include "tools/fendri/video/clip_source.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "tools/fendri/base/renderer.h"
#include "tools/fendri/video/clip_frame.h"

namespace fendri::tool {
namespace {

// Where an audio packet lies against a time `t` of the picture.
std::int64_t AudioStart(const AVPacket& p) { return p.pts != AV_NOPTS_VALUE ? p.pts : p.dts; }
bool EndsBy(const AVPacket& p, AVRational audio_base, std::int64_t t, AVRational video_base) {
  const std::int64_t start = AudioStart(p);
  return start != AV_NOPTS_VALUE &&
         av_compare_ts(start + std::max<std::int64_t>(p.duration, 0), audio_base, t, video_base) <= 0;
}
bool StartsFrom(const AVPacket& p, AVRational audio_base, std::int64_t t, AVRational video_base) {
  const std::int64_t start = AudioStart(p);
  return start != AV_NOPTS_VALUE && av_compare_ts(start, audio_base, t, video_base) >= 0;
}

// The frames of a clip in order: those wanted (all when none is), each with
// the audio packets to write before it; a cut's audio waits until the
// picture shows whether it overlaps [cut_start, cut_end), the selected
// frames' span. At the end the rest of the audio is the source's rest.
class ClipSource final : public FrameSource {
 public:
  ClipSource(const SourcePlan& plan, std::unique_ptr<VideoSource> clip)
      : input_(plan.first().path), keep_going_(plan.keep_going), clip_(std::move(clip)) {}

  bool Open(const SourcePlan& plan, OpenFailure* failure);
  void Start(unsigned workers) override { workers_.resize(workers); }
  bool borrows() const override { return true; }
  Step Next(Frame& frame, Messages& messages, std::string* error) override;
  Step Load(Frame& frame, unsigned worker, hostcore::HostWorld** loaded, Messages& messages, std::string* error) override;
  std::string Name(const Frame& frame) const override { return input_ + ": frame " + std::to_string(frame.index); }
  std::unique_ptr<FrameData> Rest() override { return std::move(rest_); }
  std::int64_t lost() const override { return clip_->frames_bad(); }

 private:
  // What one worker keeps from frame to frame.
  struct Worker {
    Worker(const VideoInfo& info, int bitdepth)
        : to_host(info, bitdepth), world(NewFrameWorld(info.width, info.height, bitdepth)) {}
    FrameToHost to_host;
    std::unique_ptr<hostcore::HostWorld> world;
  };

  Step Finish(std::string* error);
  void HoldAudio(DecodedFrame& d);
  void NoteRate(std::int64_t index, std::int64_t pts, Messages& messages);

  std::string input_;
  bool keep_going_;
  std::unique_ptr<VideoSource> clip_;
  std::vector<std::int64_t> wanted_;  // --frames; empty: all
  std::set<std::int64_t> wanted_set_;
  bool cut_audio_ = false;
  std::int64_t issued_ = 0;
  std::vector<PacketPtr> held_;
  std::int64_t cut_start_ = AV_NOPTS_VALUE, cut_end_ = AV_NOPTS_VALUE;
  std::unique_ptr<ClipAudio> rest_ = std::make_unique<ClipAudio>();
  std::int64_t first_delta_ = -1, prev_pts_ = 0, prev_index_ = 0;
  bool variable_noted_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;  // each made on its first frame
};

bool ClipSource::Open(const SourcePlan& plan, OpenFailure* failure) {
  const VideoInfo& info = clip_->info();
  facts_.info = info;
  if (!info.stream_choice.empty()) notes_.push_back(input_ + ": " + info.stream_choice);
  if (!info.streams_dropped.empty())
    notes_.push_back(input_ + ": " +
                     DropNote("the streams " + info.streams_dropped, "the video and its audio alone go on", true));
  const int depth = plan.read.depth;
  facts_.bitdepth = depth ? depth : info.file_depth > 8 ? 16 : 8;
  if (!plan.frames_text.empty()) {
    wanted_ = SelectFrames(plan.frames_text, info.timecode, info.frame_rate.num, info.frame_rate.den,
                           &failure->error);
    if (wanted_.empty()) {
      failure->usage = true;
      return false;
    }
    if (plan.one_frame && wanted_.size() != 1) {
      failure->usage = true;
      failure->error = "--frames " + plan.frames_text + " names several frames for one image";
      return false;
    }
    clip_->SkipBefore(wanted_.front());
  }
  wanted_set_.insert(wanted_.begin(), wanted_.end());
  facts_.selecting = !wanted_.empty();
  facts_.frames_text = plan.frames_text;
  // One run of frames keeps the audio under it; copied packets cannot be cut,
  // so it keeps every packet that overlaps the picture.
  facts_.contiguous = facts_.selecting &&
                      wanted_.back() - wanted_.front() + 1 == static_cast<std::int64_t>(wanted_.size());
  cut_audio_ = plan.audio && info.audio && facts_.contiguous;
  facts_.timecode = FirstTimecode(info, facts_.selecting ? wanted_.front() : 0, &notes_);
  description_ = DescribeClip(info, facts_.timecode);
  facts_.orientation = DisplayOrientation(info);
  // The progress counts on the frames chosen, else the container's count,
  // or its duration at its rate.
  std::int64_t expected = facts_.selecting ? static_cast<std::int64_t>(wanted_.size()) : info.frame_count;
  if (expected <= 0 && info.frame_rate.num > 0) expected = std::llround(info.duration * av_q2d(info.frame_rate));
  facts_.expected = static_cast<std::size_t>(std::max<std::int64_t>(expected, 0));
  return true;
}

Step ClipSource::Finish(std::string* error) {
  const bool selecting = !wanted_.empty();
  if (selecting && clip_->frames_seen() <= wanted_.back()) {
    *error = input_ + ": --frames asks for frame " + std::to_string(wanted_.back()) + " but the clip has " +
             std::to_string(clip_->frames_seen()) + " frames (0-" + std::to_string(clip_->frames_seen() - 1) + ")";
    return Step::kFatal;
  }
  if (issued_ == 0) {
    *error = input_ + (clip_->frames_bad() ? ": no frame could be decoded" : ": has no video frames");
    return Step::kFatal;
  }
  std::vector<PacketPtr>& tail = rest_->packets;
  if (!selecting) tail = clip_->TakeAudio();
  const AVRational audio_base = facts_.info.audio_time_base, video_base = facts_.info.time_base;
  if (cut_audio_ && cut_end_ != AV_NOPTS_VALUE) {
    for (PacketPtr& p : clip_->TakeAudioUntil(cut_end_)) held_.push_back(std::move(p));
    for (PacketPtr& p : held_)
      if (!EndsBy(*p, audio_base, cut_start_, video_base) && !StartsFrom(*p, audio_base, cut_end_, video_base))
        tail.push_back(std::move(p));
  }
  return Step::kEnd;
}

// The audio that goes with the chosen frame `d`: what overlaps the cut so
// far; what starts after it waits.
void ClipSource::HoldAudio(DecodedFrame& d) {
  const AVRational audio_base = facts_.info.audio_time_base, video_base = facts_.info.time_base;
  if (cut_start_ == AV_NOPTS_VALUE) cut_start_ = d.pts;
  cut_end_ = d.pts + d.duration;
  std::vector<PacketPtr> later;
  for (PacketPtr& p : held_) {
    if (EndsBy(*p, audio_base, cut_start_, video_base)) continue;
    if (StartsFrom(*p, audio_base, cut_end_, video_base)) later.push_back(std::move(p));
    else d.audio.push_back(std::move(p));
  }
  held_ = std::move(later);
}

// Says once that the frames of the whole clip come at a varying pace.
// Timestamps in coarse time bases alternate by a tick at a steady rate. Only
// neighbours tell the rate: a frame lost between two (--keep-going) leaves
// its time empty.
void ClipSource::NoteRate(std::int64_t index, std::int64_t pts, Messages& messages) {
  if (issued_ > 0 && index == prev_index_ + 1) {
    const std::int64_t delta = pts - prev_pts_;
    if (first_delta_ < 0) {
      first_delta_ = delta;
    } else if ((delta > first_delta_ + 1 || delta + 1 < first_delta_) && !variable_noted_ && wanted_.empty()) {
      variable_noted_ = true;
      messages.Note("note: " + input_ + " has a variable frame rate; its timestamps are kept");
    }
  }
  prev_pts_ = pts;
  prev_index_ = index;
}

Step ClipSource::Next(Frame& frame, Messages& messages, std::string* error) {
  const AVRational audio_base = facts_.info.audio_time_base, video_base = facts_.info.time_base;
  DecodedFrame d;
  while (true) {
    std::string problem;
    const VideoSource::Status status = clip_->Next(&d, &problem);
    if (status == VideoSource::Status::kEnd) return Finish(error);
    if (status == VideoSource::Status::kBad) {
      if (!keep_going_) {
        *error = input_ + ": " + problem;
        return Step::kFatal;
      }
      messages.Warning(input_, problem + "; skipped");
      continue;
    }
    if (cut_audio_) {
      for (PacketPtr& p : d.audio) held_.push_back(std::move(p));
      d.audio.clear();
    }
    if (!wanted_.empty() && !wanted_set_.count(d.index)) {
      if (d.index > wanted_.back()) return Finish(error);
      // Frames come in presentation order: what ends by this one ends
      // before the cut.
      if (cut_audio_)
        std::erase_if(held_, [&](const PacketPtr& p) { return EndsBy(*p, audio_base, d.pts, video_base); });
      d = DecodedFrame{};
      continue;
    }
    if (cut_audio_) HoldAudio(d);
    NoteRate(d.index, d.pts, messages);
    ++issued_;
    frame.index = d.index;
    frame.pts = d.pts;
    frame.duration = d.duration;
    auto picture = std::make_unique<ClipPicture>();
    picture->frame = std::move(d.frame);
    picture->audio = std::move(d.audio);
    frame.in = std::move(picture);
    return Step::kOk;
  }
}

// Converted into the worker's world, every pixel written before it is read,
// so that the render in place has nothing to move. Deeper than 8 bits the
// conversion needs room for its own pixels: the encoder's frame, filled
// only once the frame is rendered, lends it.
Step ClipSource::Load(Frame& frame, unsigned worker, hostcore::HostWorld** loaded, Messages&, std::string* error) {
  std::unique_ptr<Worker>& w = workers_[worker];
  if (!w) w = std::make_unique<Worker>(facts_.info, facts_.bitdepth);
  auto& picture = static_cast<ClipPicture&>(*frame.in);
  auto* spare = dynamic_cast<EncoderFrame*>(frame.out.get());
  const bool ok = w->to_host.Convert(*picture.frame, *w->world, error, spare ? spare->frame.get() : nullptr);
  picture.frame.reset();
  *loaded = w->world.get();
  return ok ? Step::kOk : Step::kFatal;
}

}  // namespace

std::unique_ptr<FrameSource> OpenClipSource(const SourcePlan& plan, unsigned threads, OpenFailure* failure) {
  failure->file = plan.first().path;
  bool wrong_stream = false;
  std::unique_ptr<VideoSource> clip = VideoSource::Open(plan.first().standard_input ? "pipe:0" : plan.first().path,
                                                        threads, &failure->error, plan.stream, &wrong_stream);
  if (wrong_stream) {  // a stream the file lacks: the command line is wrong
    failure->usage = true;
    failure->error = failure->file + ": " + failure->error;
  }
  if (!clip) return nullptr;
  auto source = std::make_unique<ClipSource>(plan, std::move(clip));
  if (!source->Open(plan, failure)) return nullptr;
  return source;
}

}  // namespace fendri::tool
