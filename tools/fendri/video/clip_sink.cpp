/*
 * Carries rendered frames and their audio into one clip through a VideoSink. Above 8 bits Lend
 * first attaches an encoder frame whose memory the source may borrow; Prepare then converts the
 * rendered world into an encoder frame, and Write passes on the audio and the picture. Open must
 * succeed before any of these, as they rely on sink_, and Start must size the worker slots before
 * Prepare. Finish adds the audio left over and completes the clip, while Abandon drops it.
 */
#include "tools/fendri/video/clip_sink.h"

#include "tools/fendri/video/clip_frame.h"
#include "tools/fendri/video/video_sink.h"

namespace fendri::tool {
namespace {

class ClipSink final : public FrameSink {
 public:
  ClipSink(const StreamFacts& facts, std::string path) : facts_(facts), path_(std::move(path)) {}
  bool Open(const SinkPlan& plan, unsigned threads, std::string* error);
  bool encoder_paced() const override { return true; }
  void Start(unsigned workers) override { to_frame_.resize(workers); }
  bool Lend(Frame& frame, std::string* error) override;
  bool Prepare(Frame& frame, hostcore::HostWorld& rendered, unsigned worker, std::string* who,
               std::string* error) override;
  bool Write(Frame& frame, Step rendered, std::string* error) override;
  bool Finish(std::unique_ptr<FrameData> rest, std::string* error) override;
  void Abandon() override { sink_.reset(); }  // removes the unfinished file
  std::string Abandoned() const override { return "; no output written"; }
  const std::string& path() const override { return path_; }
  std::string Label() const override { return sink_->label(); }

 private:
  // Held by reference, so the facts passed in must outlive the sink.
  const StreamFacts& facts_;
  std::string path_;
  std::unique_ptr<VideoSink> sink_;
  std::vector<std::unique_ptr<HostToFrame>> to_frame_;  // each worker's, made on its first frame
  std::int64_t written_ = 0;
};

bool ClipSink::Open(const SinkPlan& plan, unsigned threads, std::string* error) {
  const VideoInfo& info = facts_.info;
  SinkSettings settings;
  settings.codec = FindCodec(plan.codec);
  settings.prores_xq = plan.prores_xq;
  settings.prores_quality = plan.prores_quality;
  settings.to_stdout = plan.standard_output;
  settings.bitdepth = facts_.bitdepth;
  settings.encoded = facts_.encoded;
  settings.threads = threads;
  // Audio packets are copied whole, so a selection keeps its sound only as one run: frames 10-19
  // keep it, 10 and 12 alone lose it.
  settings.audio = plan.audio && (!facts_.selecting || facts_.contiguous);
  settings.replace = plan.replace;
  settings.timecode = facts_.timecode;
  // A default: Write replaces it for a selection or an unknown start.
  settings.first_pts = info.clip_start;
  if (info.audio && !plan.audio) notes_.push_back(DropNote("the audio", "--no-audio"));
  if (info.audio && plan.audio && facts_.selecting && !facts_.contiguous)
    notes_.push_back(DropNote("the audio", "--frames " + facts_.frames_text + " is not one run of frames"));
  sink_ = VideoSink::Open(path_, info, settings, &notes_, error);
  return sink_ != nullptr;
}

// Deeper than 8 bits the source's conversion borrows the encoder's frame.
bool ClipSink::Lend(Frame& frame, std::string* error) {
  if (facts_.bitdepth == 8) return true;
  auto out = std::make_unique<EncoderFrame>();
  if (!(out->frame = sink_->NewFrame(error))) return false;
  frame.out = std::move(out);
  return true;
}

bool ClipSink::Prepare(Frame& frame, hostcore::HostWorld& rendered, unsigned worker, std::string*, std::string* error) {
  std::unique_ptr<HostToFrame>& to_frame = to_frame_[worker];
  if (!to_frame) to_frame = std::make_unique<HostToFrame>(*sink_);
  // The cast is unchecked: frame.out must hold what Lend put there, or nothing.
  auto* lent = static_cast<EncoderFrame*>(frame.out.get());
  auto out = std::make_unique<EncoderFrame>();
  // The lent frame is reused for the rendered pixels, as the source has finished with its memory
  // by now. If conversion fails, frame.out is left with an emptied holder.
  out->frame = to_frame->Convert(rendered, error, lent ? std::move(lent->frame) : nullptr);
  if (!out->frame) return false;
  frame.out = std::move(out);
  return true;
}

// The frame's audio, then the frame. A selection starts at its first frame,
// which the timecode names, and so does a raw stream, which states no start.
bool ClipSink::Write(Frame& frame, Step rendered, std::string* error) {
  // Must come before the first audio or picture is written. A first frame whose render failed
  // counts too, so its pts still sets the start.
  if (written_++ == 0 && (facts_.selecting || !facts_.info.start_known)) sink_->set_first_pts(frame.pts);
  bool ok = true;
  if (auto* picture = dynamic_cast<ClipPicture*>(frame.in.get()))
    for (PacketPtr& p : picture->audio)
      if (ok) ok = sink_->WriteAudio(p.get(), error);
  // A failed render leaves out the picture only; its audio has already been written, so the sound
  // has no gap.
  if (ok && rendered == Step::kOk)
    ok = sink_->WriteFrame(static_cast<EncoderFrame&>(*frame.out).frame.get(), frame.pts, frame.duration, error);
  if (!ok) *error = path_ + ": " + *error;
  return ok;
}

bool ClipSink::Finish(std::unique_ptr<FrameData> rest, std::string* error) {
  bool ok = true;
  // A null or different rest yields null here, and only the sink is finished.
  if (auto* audio = dynamic_cast<ClipAudio*>(rest.get()))
    for (PacketPtr& p : audio->packets)
      if (ok) ok = sink_->WriteAudio(p.get(), error);
  ok = ok && sink_->Finish(error);
  if (!ok) *error = path_ + ": " + *error;
  return ok;
}

}  // namespace

std::unique_ptr<FrameSink> OpenClipSink(const SinkPlan& plan, const FrameSource& source, unsigned threads,
                                        OpenFailure* failure) {
  auto sink = std::make_unique<ClipSink>(source.facts(), plan.path);
  failure->file = plan.path;
  if (!sink->Open(plan, threads, &failure->error)) return nullptr;
  return sink;
}

}  // namespace fendri::tool
