#include "tools/fendri/run/video_run.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <set>

#include <unistd.h>

#include "host/entry_point.h"
#include "hostsim/host_core.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/run/frame_loop.h"
#include "tools/fendri/run/frames.h"
#include "tools/fendri/image/image_files.h"
#include "tools/fendri/run/output_file.h"
#include "tools/fendri/run/pipeline.h"
#include "tools/fendri/run/progress.h"
#include "tools/fendri/video/timecode.h"
#include "tools/fendri/video/video_sink.h"
#include "tools/fendri/video/video_source.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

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

bool FileThere(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A frame on its way from the clip or the sequence to the clip or the
// sequence.
struct ClipFrame {
  DecodedFrame decoded;  // for an image sequence: no frame; its index is the frame number
  std::unique_ptr<SequenceFrame> image;  // a frame of an image sequence, header read
  FramePtr out;  // for a clip: the encoder's frame
};

// What one worker keeps from frame to frame.
struct ClipRenderer {
  ClipRenderer(const VideoInfo& info, int bitdepth, bool clip_in, const VideoSink* sink)
      : to_host(info, bitdepth),
        to_frame(sink ? std::make_unique<HostToFrame>(*sink) : nullptr),
        world(clip_in ? NewFrameWorld(info.width, info.height, bitdepth) : nullptr) {}
  FrameToHost to_host;
  std::unique_ptr<HostToFrame> to_frame;
  std::unique_ptr<sim::SimWorld> world;
  std::unique_ptr<sim::SimWorld> turned;  // the frame upright, for images of a rotated clip
};

// The frames of a clip in order: those `wanted` (all when empty), each with
// the audio packets to write before it; a cut's audio waits until the
// picture shows whether it overlaps [cut_start, cut_end), the selected
// frames' span. At the end the rest of the audio goes to `tail_audio`.
std::function<Step(ClipFrame&, std::string*)> ClipReader(const Options& o, const VideoInfo& info,
                                                         VideoSource& source, const std::vector<std::int64_t>& wanted,
                                                         bool cut_audio, Messages& messages, const std::string& input,
                                                         std::vector<PacketPtr>* tail_audio) {
  struct State {
    std::set<std::int64_t> wanted_set;
    std::int64_t last_index = -1, issued = 0;
    std::vector<PacketPtr> held;
    std::int64_t cut_start = AV_NOPTS_VALUE, cut_end = AV_NOPTS_VALUE;
  };
  auto st = std::make_shared<State>();
  st->wanted_set.insert(wanted.begin(), wanted.end());
  const AVRational audio_base = info.audio_time_base, video_base = info.time_base;
  auto finish = [&source, &wanted, cut_audio, &input, tail_audio, st, audio_base, video_base](std::string* err) {
    const bool selecting = !wanted.empty();
    if (selecting && st->last_index < wanted.back()) {
      *err = input + ": --frames asks for frame " + std::to_string(wanted.back()) + " but the clip has " +
             std::to_string(source.frames_seen()) + " frames (0-" + std::to_string(source.frames_seen() - 1) + ")";
      return Step::kFatal;
    }
    if (st->issued == 0) {
      *err = input + (source.frames_bad() ? ": no frame could be decoded" : ": has no video frames");
      return Step::kFatal;
    }
    if (!selecting) *tail_audio = source.TakeAudio();
    if (cut_audio && st->cut_end != AV_NOPTS_VALUE) {
      for (PacketPtr& p : source.TakeAudioUntil(st->cut_end)) st->held.push_back(std::move(p));
      for (PacketPtr& p : st->held)
        if (!EndsBy(*p, audio_base, st->cut_start, video_base) && !StartsFrom(*p, audio_base, st->cut_end, video_base))
          tail_audio->push_back(std::move(p));
    }
    return Step::kEnd;
  };
  return [&o, &source, &wanted, cut_audio, &messages, &input, st, audio_base, video_base, finish](
             ClipFrame& f, std::string* err) {
    DecodedFrame& d = f.decoded;
    while (true) {
      std::string problem;
      const VideoSource::Status status = source.Next(&d, &problem);
      if (status == VideoSource::Status::kEnd) return finish(err);
      if (status == VideoSource::Status::kBad) {
        if (!o.keep_going) {
          *err = input + ": " + problem;
          return Step::kFatal;
        }
        messages.Warning(input, problem + "; skipped");
        continue;
      }
      st->last_index = d.index;
      if (cut_audio) {
        for (PacketPtr& p : d.audio) st->held.push_back(std::move(p));
        d.audio.clear();
      }
      if (!wanted.empty() && !st->wanted_set.count(d.index)) {
        if (d.index > wanted.back()) return finish(err);
        // Frames come in presentation order: what ends by this one ends
        // before the cut.
        if (cut_audio)
          std::erase_if(st->held, [&](const PacketPtr& p) { return EndsBy(*p, audio_base, d.pts, video_base); });
        d = DecodedFrame{};
        continue;
      }
      if (cut_audio) {
        if (st->cut_start == AV_NOPTS_VALUE) st->cut_start = d.pts;
        st->cut_end = d.pts + d.duration;
        std::vector<PacketPtr> later;
        for (PacketPtr& p : st->held) {
          if (EndsBy(*p, audio_base, st->cut_start, video_base)) continue;
          if (StartsFrom(*p, audio_base, st->cut_end, video_base)) later.push_back(std::move(p));
          else d.audio.push_back(std::move(p));
        }
        st->held = std::move(later);
      }
      ++st->issued;
      return Step::kOk;
    }
  };
}

// The frames of an image sequence in order, headers read here so that the
// first frame that is missing or differs is the one named; pixels are read
// by the workers. A missing frame is skipped with --keep-going (its time
// stays empty), counted in `skipped`.
std::function<Step(ClipFrame&, std::string*)> SequenceReader(const Options& o, const ImageFiles& images,
                                                             const FramePattern& pattern,
                                                             const std::vector<std::int64_t>& sequence,
                                                             const std::string& first_frame,
                                                             const std::string& first_layout, Messages& messages,
                                                             const std::string& input,
                                                             std::atomic<std::int64_t>* skipped) {
  auto next = std::make_shared<std::size_t>(0);
  auto issued = std::make_shared<std::int64_t>(0);
  const std::string span = FormatFrameRanges(sequence);
  return [&o, &images, &pattern, &sequence, &first_frame, &first_layout, &messages, &input, skipped, next, issued,
          span](ClipFrame& f, std::string* err) {
    for (; *next < sequence.size(); ++*next) {
      const std::size_t k = *next;
      const std::string file = FormatFrame(pattern, sequence[k]);
      std::unique_ptr<SequenceFrame> image;
      std::string problem;
      bool skippable = true;
      if (!FileThere(file)) {
        problem = "missing (the sequence is " + span + ")";
      } else if ((image = images.open_frame(file, o.depth, o.channels, o.input_alpha, &problem))) {
        if (const std::string layout = image->Layout(); layout != first_layout) {
          problem = layout + " differs from " + first_frame + " (" + first_layout +
                    "); the frames of one clip share their size and channels";
          skippable = false;
        }
      }
      if (!problem.empty()) {
        if (!skippable || !o.keep_going) {
          *err = file + ": " + problem + (skippable ? "; --keep-going skips it" : "");
          return Step::kFatal;
        }
        ++*skipped;
        messages.Warning(file, problem + "; skipped");
        continue;
      }
      f.decoded.index = sequence[k];
      f.decoded.pts = static_cast<std::int64_t>(k);  // skipped frames leave their time empty
      f.decoded.duration = 1;
      f.image = std::move(image);
      ++*next;
      ++*issued;
      return Step::kOk;
    }
    if (*issued > 0) return Step::kEnd;
    *err = input + ": no frame of the sequence could be read";
    return Step::kFatal;
  };
}

// An image sequence as a clip's input: its frames in order (missing ones
// included), the first one there, whose layout every other must share, and
// what that file states (rate, pixel aspect, timecode).
struct SequenceInput {
  VideoInfo info;
  std::vector<std::int64_t> frames;
  std::string first_frame, first_layout;
  int depth = 8;
};

bool OpenSequence(const Options& o, const ImageFiles& images, const FramePattern& pattern, SequenceInput* in,
                  std::vector<std::string>* notes, std::string* file, std::string* error) {
  const std::string& input = o.inputs[0];
  *file = input;
  const std::vector<std::int64_t> on_disk = FramesOnDisk(pattern);
  std::vector<std::int64_t>& sequence = in->frames;
  if (o.frames) {
    sequence = *o.frames;
  } else if (!on_disk.empty()) {
    if (on_disk.back() - on_disk.front() >= static_cast<std::int64_t>(kMaxFrames)) {
      *error = "frames " + std::to_string(on_disk.front()) + " to " + std::to_string(on_disk.back()) +
               " are too many for one clip; choose some with --frames";
      return false;
    }
    for (std::int64_t f = on_disk.front(); f <= on_disk.back(); ++f) sequence.push_back(f);
  }
  const std::set<std::int64_t> there(on_disk.begin(), on_disk.end());
  const auto first = std::find_if(sequence.begin(), sequence.end(), [&](std::int64_t f) { return there.count(f); });
  if (first == sequence.end()) {
    *error = on_disk.empty() ? "no frame matches this pattern" : "missing: " + FormatFrameRanges(sequence);
    return false;
  }
  in->first_frame = *file = FormatFrame(pattern, *first);
  const std::unique_ptr<SequenceFrame> head = images.open_frame(in->first_frame, o.depth, o.channels, o.input_alpha, error);
  if (!head) return false;
  in->first_layout = head->Layout();
  in->depth = head->bitdepth();
  std::optional<AVRational> stated;
  if (int num = 0, den = 1; head->StatedRate(&num, &den)) stated = AVRational{num, den};
  AVRational rate{24, 1};
  if (o.rate_num) {
    rate = AVRational{o.rate_num, o.rate_den};
    if (stated && av_cmp_q(*stated, rate) != 0)
      notes->push_back(in->first_frame + " states " + RateText(*stated) + " frames/s; --frame-rate " +
                       RateText(rate) + " is used");
  } else if (stated) {
    rate = *stated;
  } else {
    notes->push_back("the image sequence states no frame rate: 24 frames/s (--frame-rate to choose)");
  }
  VideoInfo& info = in->info;
  info.width = head->width();
  info.height = head->height();
  info.file_depth = in->depth;
  info.alpha = head->alpha();
  info.frame_rate = rate;
  info.time_base = av_inv_q(rate);
  info.frame_count = static_cast<std::int64_t>(sequence.size());
  info.start_known = true;  // its first frame's time is 0, even when it is missing
  info.duration = static_cast<double>(sequence.size()) / av_q2d(rate);
  const ColourTags colour = head->StatedColour();  // which the clip's tags say
  info.primaries = static_cast<AVColorPrimaries>(colour.primaries);
  info.transfer = static_cast<AVColorTransferCharacteristic>(colour.transfer);
  const double aspect = head->PixelAspect();
  if (aspect > 0 && std::abs(aspect - 1.0) > 1e-4) info.sample_aspect = av_d2q(aspect, 10000);
  // The clip's timecode is the first file's own, counted at the clip's
  // rate; frames missing before it (--keep-going) keep their time in the
  // clip, so the count goes back over them.
  if (const std::optional<std::uint32_t> smpte = head->StatedTimecode()) {
    const std::string text = TimecodeOfSmpte(*smpte, rate);
    if (text.empty())
      notes->push_back("the timecode is dropped: " + in->first_frame + " states " + SmpteLabel(*smpte) +
                       ", which is no timecode at " + RateText(rate) + " frames/s");
    else
      info.timecode = ShiftTimecode(text, rate, -(first - sequence.begin()));
  }
  return true;
}

// Frames in flight (decoded, rendering, or waiting for their turn to be
// written): one per renderer and two more. Each renderer also keeps a world
// and two conversion buffers. The memory budget bounds both: it decides how
// many renderers there are (the codecs keep every thread) and how many
// frames wait. From a clip into a clip the encoder sets the pace and its
// threads hold frames of their own: the frame it takes, one decoded and a
// few rendering keep it busy, and more would only wait in memory. (The
// workers read an image sequence's files themselves, so those keep every
// job.)
constexpr unsigned kEncodedRenderers = 3;

bool ClipLimits(const Options& o, const VideoInfo& info, int bitdepth, unsigned workers, bool encoded,
                LoopLimits* limits, std::string* error) {
  if (encoded) workers = std::min(workers, kEncodedRenderers);
  const std::uint64_t pixels = static_cast<std::uint64_t>(info.width) * info.height;
  const std::uint64_t world_bytes = pixels * sim::BytesPerPixelForDepth(bitdepth);
  const std::uint64_t per_worker = world_bytes + 2 * pixels * 8;
  const std::uint64_t per_frame = 2 * pixels * 8;  // the decoded and the encoder's frame, at most
  const std::uint64_t budget = o.max_memory ? o.max_memory : DefaultMemoryBudget();
  if (budget < per_worker + per_frame) {
    *error = "needs at least " + FormatBytes(per_worker + per_frame) + " for one frame, more than " +
             (o.max_memory ? "--max-memory " : "the default memory budget ") + FormatBytes(budget) +
             "; raise --max-memory";
    return false;
  }
  limits->workers = static_cast<unsigned>(std::clamp<std::uint64_t>(budget / (per_worker + per_frame), 1, workers));
  const std::uint64_t room = (budget - per_worker * limits->workers) / per_frame;
  limits->in_flight = std::clamp<std::int64_t>(static_cast<std::int64_t>(room), 1,
                                               static_cast<std::int64_t>(limits->workers) + 2);
  return true;
}

// After the loop: the audio left and the file closed, and the closing line;
// on a failure or a stop nothing is left (the unfinished file, the frames
// written). Frames the input lost (--keep-going) make the exit status.
int FinishClip(const Options& o, VideoCodec codec, std::unique_ptr<VideoSink> sink,
               std::vector<PacketPtr>& tail_audio, const std::vector<std::string>& written, const LoopResult& loop,
               std::int64_t skipped, Progress& progress) {
  std::string fatal = loop.fatal, err;
  bool ok = fatal.empty() && !loop.stopped && !StopRequested();
  if (ok && sink) {
    for (PacketPtr& p : tail_audio)
      if (ok) ok = sink->WriteAudio(p.get(), &err);
    ok = ok && sink->Finish(&err);
    if (!ok) fatal = o.output + ": " + err;
  }
  if (!ok) {
    const bool frames_out = !sink;
    sink.reset();  // removes the unfinished file
    std::error_code ec;
    for (const std::string& f : written) fs::remove(f, ec);
    RemoveAllTempFiles();
    if (const int signal = StopSignal()) {
      std::fprintf(stderr, "fendri: stopped by a signal; no output written\n");
      return ExitStatus(0, signal);
    }
    std::fprintf(stderr, "fendri: error: %s%s\n", fatal.c_str(),
                 frames_out ? "; the frames written are removed" : "; no output written");
    return 1;
  }
  if (!o.quiet) {
    const double seconds = progress.elapsed();
    const std::size_t kept = loop.counts.skipped;
    const std::string there = kept ? ", " + std::to_string(kept) + " already there" : "";
    const std::size_t frames = loop.counts.done + kept;
    std::fprintf(stderr, "fendri: %zu frame%s, %lld skipped%s, %.2f s, %.1f frames/s -> %s (%s)\n", frames,
                 frames == 1 ? "" : "s", static_cast<long long>(skipped), there.c_str(), seconds,
                 seconds > 0 ? static_cast<double>(frames) / seconds : 0.0, o.output.c_str(),
                 sink ? CodecLabel(codec) : "image sequence");
  }
  return ExitStatus(static_cast<std::size_t>(skipped), 0);
}

// What a clip's frames as images of `format` carry of it: OpenEXR and DPX
// state its rate, timecode and pixel aspect as such; other formats would make
// the aspect a print resolution, or round it, and have no rate or timecode.
// The colour tags go where the format can state them (ColourNotes).
// A rotation by quarter turns is applied to the pixels (`turned`).
SinkDescription FramesSink(const std::string& format, bool turned) {
  SinkDescription d{format + " files", {}, {}};
  if (format == "openexr" || format == "dpx") {
    d.holds = {Trait::kFrameRate, Trait::kTimecode, Trait::kPixelAspect};
  } else {
    const std::string there = " (OpenEXR and DPX can)";
    d.elsewhere = {{Trait::kFrameRate, there}, {Trait::kTimecode, there}, {Trait::kPixelAspect, there}};
  }
  if (turned) d.holds.push_back(Trait::kRotation);
  d.holds.push_back(Trait::kColourTags);  // where the format cannot state them, ColourNotes says so
  return d;
}

// What the render and the writer of a clip's frames share.
struct ClipRun {
  const Options& o;
  const VideoInfo& info;
  int bitdepth;
  VideoSource* source;  // null for an image sequence in
  VideoSink* sink;      // null for an image sequence out
  const ImageFiles* images;
  const std::optional<FramePattern>& in_pattern;
  const std::optional<FramePattern>& out_pattern;
  FrameStamp stamp;          // what every frame out as an image states: rate, pixel aspect
  bool timecode;             // the clip has one, which each frame out states
  bool selecting;            // --frames picks some of a clip's frames
  int quarter_turns;         // clockwise, that the frames out as images are turned by
  Renderer& renderer;
  Messages& messages;
  std::atomic<std::int64_t>& sequence_skipped;  // missing or unreadable frames of a sequence in
  std::vector<std::unique_ptr<ClipRenderer>> workers{};  // each worker's, made on its first frame
  std::mutex written_mu{};
  std::vector<std::string> written{};  // frames written as images, removed if the run fails
};

// A frame of a sequence in: read, and rendered in place, as the image path
// does. A clip's frame: converted into the worker's world, every pixel
// written before it is read, and rendered in place, so that the host's copy
// has nothing to move.
Step RenderInput(ClipRun& run, ClipFrame& f, ClipRenderer& r, sim::SimWorld** rendered, std::string* err) {
  if (f.image) {
    const std::string file = FormatFrame(*run.in_pattern, f.decoded.index);
    std::string warning;
    const bool read = f.image->Read(err, &warning);
    if (!warning.empty()) run.messages.Warning(file, warning);
    if (!read && run.o.keep_going) {
      ++run.sequence_skipped;
      run.messages.Warning(file, *err + "; skipped");
      return Step::kLost;
    }
    *rendered = &f.image->input();
    return read && run.renderer.Render(**rendered, **rendered, err) ? Step::kOk : Step::kFatal;
  }
  // Deeper than 8 bits the conversion needs room for its own pixels: the
  // encoder's frame, filled only once the frame is rendered, lends it.
  if (run.sink && run.bitdepth != 8 && !(f.out = run.sink->NewFrame(err))) return Step::kFatal;
  const bool ok = r.to_host.Convert(*f.decoded.frame, *r.world, err, f.out.get()) &&
                  run.renderer.Render(*r.world, *r.world, err);
  f.decoded.frame.reset();
  *rendered = r.world.get();
  return ok ? Step::kOk : Step::kFatal;
}

// The rendered frame as the encoder's frame, or written as an image with
// what the clip states that the format keeps.
bool RenderOutput(ClipRun& run, ClipFrame& f, ClipRenderer& r, sim::SimWorld& rendered, std::string* file,
                  std::string* err) {
  if (run.sink) {
    f.out = r.to_frame->Convert(rendered, err, std::move(f.out));
    return f.out != nullptr;
  }
  const VideoInfo& info = run.info;
  *file = FormatFrame(*run.out_pattern, f.decoded.index);
  FrameStamp stamp = run.stamp;
  // Each frame states its own timecode: the clip's first, counted on by the
  // frame's index.
  if (run.timecode) stamp.timecode = SmpteOfFrame(info.timecode, info.frame_rate, f.decoded.index);
  sim::SimWorld* upright = &rendered;
  if (run.quarter_turns) {
    const auto& b = rendered.buffer();
    const bool across = run.quarter_turns % 2 != 0;
    if (!r.turned)
      r.turned = NewFrameWorld(across ? b.height() : b.width(), across ? b.width() : b.height(), run.bitdepth);
    TurnWorld(rendered, *r.turned, run.quarter_turns);
    upright = r.turned.get();
  }
  if (!run.images->write_frame(*file, stamp, *upright, run.o.force, err)) return false;
  std::lock_guard<std::mutex> lock(run.written_mu);
  run.written.push_back(*file);
  return true;
}

Step RenderClipFrame(ClipRun& run, ClipFrame& f, unsigned worker, std::string* err) {
  if (!run.sink && run.o.skip_existing && OutputInPlace(FormatFrame(*run.out_pattern, f.decoded.index)))
    return Step::kSkipped;
  std::unique_ptr<ClipRenderer>& r = run.workers[worker];
  if (!r) r = std::make_unique<ClipRenderer>(run.info, run.bitdepth, run.source != nullptr, run.sink);
  sim::SimWorld* rendered = nullptr;
  std::string file = f.image ? FormatFrame(*run.in_pattern, f.decoded.index) : run.o.inputs[0];
  Step step = RenderInput(run, f, *r, &rendered, err);
  if (step == Step::kOk && !RenderOutput(run, f, *r, *rendered, &file, err)) step = Step::kFatal;
  f.image.reset();
  if (step == Step::kFatal) {
    const bool name_frame = !run.in_pattern && (run.sink || file == run.o.inputs[0]);
    *err = file + ": " + (name_frame ? "frame " + std::to_string(f.decoded.index) + ": " : "") + *err;
  }
  return step;
}

// Writes in order on the loop's calling thread: the frame's audio, then the
// frame, and notes once that the rate varies.
struct ClipWriter {
  ClipRun& run;
  std::int64_t written = 0, first_delta = -1, prev_pts = 0;
  bool variable_noted = false;

  Step Write(ClipFrame& f, Step rendered, std::string* err) {
    const bool selecting = run.selecting;
    // A selection starts at its first frame, which the timecode names, and
    // so does a raw stream, which states no start.
    if (written == 0 && (selecting || !run.info.start_known) && run.sink) run.sink->set_first_pts(f.decoded.pts);
    bool ok = true;
    for (PacketPtr& p : f.decoded.audio)
      if (ok && run.sink) ok = run.sink->WriteAudio(p.get(), err);
    if (ok && run.sink && rendered == Step::kOk)
      ok = run.sink->WriteFrame(f.out.get(), f.decoded.pts, f.decoded.duration, err);
    if (!ok) {
      *err = run.o.output + ": " + *err;
      return Step::kFatal;
    }
    if (written > 0) {
      const std::int64_t delta = f.decoded.pts - prev_pts;
      if (first_delta < 0) {
        first_delta = delta;
      } else if ((delta > first_delta + 1 || delta + 1 < first_delta) && !variable_noted && !selecting &&
                 run.source) {
        // Timestamps in coarse time bases alternate by a tick at a steady rate.
        variable_noted = true;
        run.messages.Note("note: " + run.o.inputs[0] + " has a variable frame rate; its timestamps are kept");
      }
    }
    prev_pts = f.decoded.pts;
    ++written;
    return Step::kOk;
  }
};

// Prints "fendri: error: FILE: MESSAGE" and gives the status of a run that
// could not make its output.
int Fail(const std::string& file, const std::string& message) {
  std::fprintf(stderr, "fendri: error: %s: %s\n", file.c_str(), message.c_str());
  return 1;
}

// What a clip run opens before its loop, and what it learns from them.
struct ClipSetup {
  const ImageFiles* images = nullptr;  // for image files in or out
  std::unique_ptr<VideoSource> source;  // a clip in
  SequenceInput sequence;               // or a sequence in
  const VideoInfo* info = nullptr;      // the one or the other's
  int bitdepth = 8;                     // of the rendered worlds
  std::vector<std::int64_t> wanted;     // --frames of a clip; empty: all
  bool selecting = false, contiguous = false;  // some frames; one run of them
  std::string timecode;                 // of the first frame out
  std::string frame_format;             // of the frames out as images
  FrameStamp stamp;                     // what each of those states but its timecode
  int quarter_turns = 0;                // that those are turned by, clockwise
  std::unique_ptr<VideoSink> sink;      // a clip out
  std::vector<std::string> notes;       // what the output cannot carry, and choices made
};

// Returned by a step of the set-up that found nothing to stop the run.
constexpr int kGoOn = -1;

// What can be known of the output before anything is opened.
int CheckOutput(const RunPlan& plan, ClipSetup& s) {
  const Options& o = plan.options;
  if (!plan.output_pattern && NormalisedPath(o.inputs[0]) == NormalisedPath(o.output))
    return Fail(o.output, "would overwrite its input");
  std::string error;
  if (plan.input_pattern || plan.output_pattern) {
    s.images = LoadImageFiles(&error);
    if (!s.images) {
      std::fprintf(stderr, "fendri: error: %s\n", error.c_str());
      return 1;
    }
  }
  // Every frame of a sequence has the same format: it is checked once, before
  // anything is decoded.
  if (plan.output_pattern) {
    bool alpha = false;
    if (!s.images->probe_output(FormatFrame(*plan.output_pattern, 0), &s.frame_format, &alpha, &error))
      return Fail(o.output, error);
    if (!alpha)
      return UsageError(o.output + ": " + s.frame_format + " holds no alpha, which the result needs; write " +
                        s.images->formats_with_alpha);
  }
  if (o.skip_existing && !plan.output_pattern && OutputInPlace(o.output)) {
    std::fprintf(stderr, "fendri: note: %s is there already; skipped (--skip-existing)\n", o.output.c_str());
    return 0;
  }
  return kGoOn;
}

// The clip or the sequence opened, the frames chosen, and the timecode of
// the first one out.
int OpenInput(const RunPlan& plan, unsigned threads, ClipSetup& s) {
  const Options& o = plan.options;
  const std::string& input = o.inputs[0];
  std::string error;
  if (plan.source == SourceKind::kClip) {
    s.source = VideoSource::Open(input, threads, &error, o.stream);
    if (!s.source) return Fail(input, error);
    if (!s.source->info().stream_choice.empty()) s.notes.push_back(input + ": " + s.source->info().stream_choice);
    if (!s.source->info().streams_dropped.empty()) s.notes.push_back(input + ": " + s.source->info().streams_dropped);
  } else if (std::string file; !OpenSequence(o, *s.images, *plan.input_pattern, &s.sequence, &s.notes, &file, &error)) {
    return Fail(file, error);
  }
  const VideoInfo& info = *(s.info = s.source ? &s.source->info() : &s.sequence.info);
  s.bitdepth = !s.source ? s.sequence.depth : o.depth ? o.depth : info.file_depth > 8 ? 16 : 8;
  if (s.source && !o.frames_text.empty()) {
    s.wanted = SelectFrames(o.frames_text, info.timecode, info.frame_rate.num, info.frame_rate.den, &error);
    if (s.wanted.empty()) return UsageError(error);
  }
  s.selecting = !s.wanted.empty();
  // One run of frames keeps the audio under it; copied packets cannot be cut,
  // so it keeps every packet that overlaps the picture.
  s.contiguous = s.selecting && s.wanted.back() - s.wanted.front() + 1 == static_cast<std::int64_t>(s.wanted.size());
  // The output's timecode is the input's at the first frame written, where
  // the clip's rate can count it; the muxers would drop it or keep it as
  // unreadable text.
  if (!info.timecode.empty()) {
    if (info.frame_rate.num <= 0)
      s.notes.push_back("the timecode is dropped: the clip has no frame rate to count it in");
    else if ((s.timecode = ShiftTimecode(info.timecode, info.frame_rate, s.selecting ? s.wanted.front() : 0)).empty())
      s.notes.push_back("the timecode is dropped: " + info.timecode + " is no timecode at " +
                        RateText(info.frame_rate) + " frames/s");
  }
  return kGoOn;
}

// The clip out opened under its temporary name, or what the frames out as
// images cannot state.
int OpenOutput(const RunPlan& plan, unsigned threads, ClipSetup& s) {
  const Options& o = plan.options;
  const VideoInfo& info = *s.info;
  if (plan.sink == SinkKind::kImageSequence) {
    s.quarter_turns = std::max(QuarterTurns(info), 0);  // a turn that is no quarter turn is dropped
    const SinkDescription frames = FramesSink(s.frame_format, s.quarter_turns > 0);
    for (std::string& n : DropNotes(DescribeClip(info, s.timecode), frames)) s.notes.push_back(std::move(n));
    if (s.quarter_turns > 0) s.notes.push_back(TurnedNote(s.quarter_turns, s.frame_format + " files"));
    s.stamp.colour = TagsOf(info);
    for (std::string& n : ColourNotes(s.stamp.colour, s.frame_format, false)) s.notes.push_back(std::move(n));
    s.stamp.rate_num = info.frame_rate.num;
    s.stamp.rate_den = info.frame_rate.den;
    if (frames.Holds(Trait::kPixelAspect) && info.sample_aspect.num > 0 && info.sample_aspect.den > 0)
      s.stamp.pixel_aspect = av_q2d(s.quarter_turns % 2 ? av_inv_q(info.sample_aspect) : info.sample_aspect);
    return kGoOn;
  }
  SinkSettings settings;
  settings.codec = plan.codec;
  settings.bitdepth = s.bitdepth;
  settings.threads = threads;
  settings.audio = !o.no_audio && (!s.selecting || s.contiguous);
  settings.replace = o.force;
  settings.timecode = s.timecode;
  settings.first_pts = info.clip_start;
  if (info.audio && o.no_audio) s.notes.push_back("the audio is dropped (--no-audio)");
  if (info.audio && !o.no_audio && s.selecting && !s.contiguous)
    s.notes.push_back("the audio is dropped: --frames " + o.frames_text + " is not one run of frames");
  std::string error;
  s.sink = VideoSink::Open(o.output, info, settings, &s.notes, &error);
  return s.sink ? kGoOn : Fail(o.output, error);
}

// The frames the progress counts on: those chosen, else the container's
// count, or its duration at its rate.
std::size_t ExpectedFrames(const ClipSetup& s) {
  if (s.selecting) return s.wanted.size();
  std::int64_t expected = s.info->frame_count;
  if (expected <= 0 && s.info->frame_rate.num > 0)
    expected = std::llround(s.info->duration * av_q2d(s.info->frame_rate));
  return static_cast<std::size_t>(std::max<std::int64_t>(expected, 0));
}

}  // namespace

PathFacts FindPathFacts(const Options& o) {
  PathFacts facts;
  facts.video_output = IsVideoPath(o.output);
  if (o.inputs.size() != 1) return facts;
  const std::string& in = o.inputs[0];
  av_log_set_level(AV_LOG_FATAL);  // a probe's doubts are not the user's
  if (InputPattern(in, o.literal_names) || !FileThere(in)) {
    facts.clip_input = IsVideoPath(in);
    return facts;
  }
  const InputKind kind = ProbeInput(in);
  facts.clip_input = kind == InputKind::kClip;
  facts.unknown_input = kind == InputKind::kUnknown;
  return facts;
}

bool ReadableAsImage(const Options& o, const PathFacts& facts, const ImageFiles& images) {
  if (!facts.unknown_input) return true;
  const std::string& in = o.inputs[0];
  std::string error;
  if (images.open_frame(in, 0, {}, InputAlpha::kFormat, &error)) return true;
  Fail(in, "neither a clip nor an image: FFmpeg's probe knows no format in it, and OpenImageIO: " + error);
  return false;
}

bool ReadableAsClip(const Options& o, const PathFacts& facts) {
  if (!facts.video_output || !facts.unknown_input) return true;
  Fail(o.inputs[0], "no clip: FFmpeg's probe knows no format in it (a video output needs one clip or one image "
                    "sequence)");
  return false;
}

int RunVideo(const RunPlan& plan) {
  const Options& o = plan.options;
  const unsigned threads = ThreadBudget(o.jobs);
  ClipSetup s;
  if (const int status = CheckOutput(plan, s); status != kGoOn) return status;
  av_log_set_level(AV_LOG_FATAL);  // the libraries' chatter; the tool reports what matters
  if (const int status = OpenInput(plan, threads, s); status != kGoOn) return status;
  if (const int status = OpenOutput(plan, threads, s); status != kGoOn) return status;
  const std::string& input = o.inputs[0];
  std::string error;
  Renderer renderer(&EntryPointFunc);
  if (!renderer.Load(&error)) return Fail(input, error);
  InstallStopSignals();

  const ProgressMode mode = o.quiet ? ProgressMode::kOff : ::isatty(2) ? ProgressMode::kTerminal : ProgressMode::kLog;
  Progress progress(ExpectedFrames(s), mode);
  Messages messages(&progress);
  for (const std::string& n : s.notes) messages.Note("note: " + n);
  LoopLimits limits;
  if (!ClipLimits(o, *s.info, s.bitdepth, threads, s.source && s.sink, &limits, &error)) return Fail(input, error);

  std::vector<PacketPtr> tail_audio;
  std::atomic<std::int64_t> sequence_skipped{0};  // missing or unreadable frames of an input sequence
  FrameStages<ClipFrame> stages;
  const bool cut_audio = s.sink && s.info->audio && !o.no_audio && s.contiguous;
  stages.read = s.source ? ClipReader(o, *s.info, *s.source, s.wanted, cut_audio, messages, input, &tail_audio)
                         : SequenceReader(o, *s.images, *plan.input_pattern, s.sequence.frames, s.sequence.first_frame,
                                          s.sequence.first_layout, messages, input, &sequence_skipped);
  ClipRun run{o, *s.info, s.bitdepth, s.source.get(), s.sink.get(), s.images, plan.input_pattern,
              plan.output_pattern, s.stamp, !s.timecode.empty(), s.selecting, s.quarter_turns, renderer, messages,
              sequence_skipped};
  run.workers.resize(limits.workers);
  stages.render = [&run](ClipFrame& f, unsigned worker, std::string* err) { return RenderClipFrame(run, f, worker, err); };
  ClipWriter writer{run};
  stages.write = [&writer](ClipFrame& f, Step rendered, std::string* err) { return writer.Write(f, rendered, err); };
  stages.name = [&](const ClipFrame& f) {
    return plan.input_pattern ? FormatFrame(*plan.input_pattern, f.decoded.index)
                              : input + ": frame " + std::to_string(f.decoded.index);
  };
  const LoopResult loop = RunFrameLoop(stages, limits, progress, messages);
  const std::int64_t skipped = s.source ? s.source->frames_bad() : sequence_skipped.load();
  return FinishClip(o, plan.codec, std::move(s.sink), tail_audio, run.written, loop, skipped, progress);
}

}  // namespace fendri::tool
