#include "tools/fendri/video_run.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "host/entry_point.h"
#include "hostsim/host_core.h"
#include "tools/fendri/convert.h"
#include "tools/fendri/frames.h"
#include "tools/fendri/image_files.h"
#include "tools/fendri/output_file.h"
#include "tools/fendri/pipeline.h"
#include "tools/fendri/progress.h"
#include "tools/fendri/timecode.h"
#include "tools/fendri/video_sink.h"
#include "tools/fendri/video_source.h"
#include "tools/fendri/video_util.h"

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

std::string RateText(AVRational r) {
  return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

bool FileThere(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

struct Work {
  std::int64_t seq = 0;  // position in the output
  DecodedFrame decoded;  // for an image sequence: no frame; its index is the frame number
  std::unique_ptr<SequenceFrame> image;  // a frame of an image sequence, header read
};

struct Done {
  FramePtr frame;  // null for an image sequence, whose frames are already written
  std::int64_t index = 0, pts = 0, duration = 0;
  std::vector<PacketPtr> audio;
  bool kept = false;  // its image was there already (--skip-existing)
  bool lost = false;  // a frame of an input sequence that could not be read (--keep-going)
};

}  // namespace

bool WantsVideo(const Options& o) {
  return (o.inputs.size() == 1 && IsVideoPath(o.inputs[0])) || IsVideoPath(o.output);
}

int RunVideo(const Options& o) {
  const ProgressMode mode = o.quiet ? ProgressMode::kOff : ::isatty(2) ? ProgressMode::kTerminal : ProgressMode::kLog;
  auto fail = [](const std::string& file, const std::string& message) {
    std::fprintf(stderr, "fendri: error: %s: %s\n", file.c_str(), message.c_str());
    return 1;
  };
  const bool video_in = o.inputs.size() == 1 && IsVideoPath(o.inputs[0]);
  const auto in_pattern = o.inputs.size() == 1 && !video_in ? ParsePattern(o.inputs[0]) : std::nullopt;
  if (!video_in && !in_pattern)
    return UsageError("a video output needs one video input or one image sequence (shot.####.exr)");
  if (!o.matte.empty() || !o.preview.empty() || o.colour_only)
    return UsageError("--matte, --preview and --colour-only are for images, not video");
  if (video_in && !o.channels.empty()) return UsageError("--channels is for images, not video");
  if (video_in && o.rate_num) return UsageError("--frame-rate is for image sequences; a clip keeps its own rate");
  if (in_pattern && !o.frames_text.empty() && !o.frames) return UsageError("timecodes in --frames need a video input");
  const std::string& input = o.inputs[0];
  const std::string& output = o.output;
  const auto pattern = ParsePattern(output);
  if (!pattern && NormalisedPath(input) == NormalisedPath(output)) return fail(output, "would overwrite its input");
  VideoCodec codec = VideoCodec::kProRes;
  std::string error;
  if (!pattern && !ChooseCodec(output, o.codec, &codec, &error)) return UsageError(error);
  // Image files in or out: the module that reads and writes them.
  const ImageFiles* images = nullptr;
  if (pattern || in_pattern) {
    images = LoadImageFiles(&error);
    if (!images) {
      std::fprintf(stderr, "fendri: error: %s\n", error.c_str());
      return 1;
    }
  }
  // Every frame of a sequence has the same format: it is checked once, before
  // anything is decoded.
  std::string frame_format;
  if (pattern) {
    bool alpha = false;
    if (!images->probe_output(FormatFrame(*pattern, 0), &frame_format, &alpha, &error)) return fail(output, error);
    if (!alpha)
      return UsageError(output + ": " + frame_format + " holds no alpha, which the result needs; write " +
                        images->formats_with_alpha);
  }
  const bool frames_exr = frame_format == "openexr";
  // OpenEXR and DPX keep a pixel aspect as such; other formats would make it
  // a print resolution, or round it.
  const bool frames_keep_aspect = frames_exr || frame_format == "dpx";
  if (o.skip_existing && !pattern && OutputInPlace(output)) {
    std::fprintf(stderr, "fendri: note: %s is there already; skipped (--skip-existing)\n", output.c_str());
    return 0;
  }

  av_log_set_level(AV_LOG_FATAL);  // the libraries' chatter; the tool reports what matters
  const unsigned workers = ThreadBudget(o.jobs);
  std::vector<std::string> notes;
  std::unique_ptr<VideoSource> source;
  // An image sequence: its frames in order (missing ones included), and the
  // layout of the first one there, which every other must share.
  VideoInfo sequence_info;
  std::vector<std::int64_t> sequence;
  std::string first_frame, first_layout;
  int sequence_depth = 8;
  if (video_in) {
    source = VideoSource::Open(input, workers, &error);
    if (!source) return fail(input, error);
  } else {
    const std::vector<std::int64_t> on_disk = FramesOnDisk(*in_pattern);
    if (o.frames) {
      sequence = *o.frames;
    } else if (!on_disk.empty()) {
      if (on_disk.back() - on_disk.front() >= static_cast<std::int64_t>(kMaxFrames))
        return fail(input, "frames " + std::to_string(on_disk.front()) + " to " + std::to_string(on_disk.back()) +
                               " are too many for one clip; choose some with --frames");
      for (std::int64_t f = on_disk.front(); f <= on_disk.back(); ++f) sequence.push_back(f);
    }
    const std::set<std::int64_t> there(on_disk.begin(), on_disk.end());
    const auto first = std::find_if(sequence.begin(), sequence.end(), [&](std::int64_t f) { return there.count(f); });
    if (first == sequence.end())
      return fail(input, on_disk.empty() ? "no frame matches this pattern"
                                         : "missing: " + FormatFrameRanges(sequence));
    first_frame = FormatFrame(*in_pattern, *first);
    const std::unique_ptr<SequenceFrame> head = images->open_frame(first_frame, o.depth, o.channels, &error);
    if (!head) return fail(first_frame, error);
    first_layout = head->Layout();
    sequence_depth = head->bitdepth();
    std::optional<AVRational> stated;
    if (int num = 0, den = 1; head->StatedRate(&num, &den)) stated = AVRational{num, den};
    AVRational rate{24, 1};
    if (o.rate_num) {
      rate = AVRational{o.rate_num, o.rate_den};
      if (stated && av_cmp_q(*stated, rate) != 0)
        notes.push_back(first_frame + " states " + RateText(*stated) + " frames/s; --frame-rate " + RateText(rate) +
                        " is used");
    } else if (stated) {
      rate = *stated;
    } else {
      notes.push_back("the image sequence states no frame rate: 24 frames/s (--frame-rate to choose)");
    }
    VideoInfo& in = sequence_info;
    in.width = head->width();
    in.height = head->height();
    in.file_depth = sequence_depth;
    in.alpha = head->alpha();
    in.frame_rate = rate;
    in.time_base = av_inv_q(rate);
    in.frame_count = static_cast<std::int64_t>(sequence.size());
    in.duration = static_cast<double>(sequence.size()) / av_q2d(rate);
    const double aspect = head->PixelAspect();
    if (aspect > 0 && std::abs(aspect - 1.0) > 1e-4) in.sample_aspect = av_d2q(aspect, 10000);
    // The clip's timecode is the first file's own, counted at the clip's
    // rate; frames missing before it (--keep-going) keep their time in the
    // clip, so the count goes back over them.
    if (const std::optional<std::uint32_t> smpte = head->StatedTimecode()) {
      const std::string stated = TimecodeOfSmpte(*smpte, rate);
      if (stated.empty())
        notes.push_back("the timecode is dropped: " + first_frame + " states " + SmpteLabel(*smpte) +
                        ", which is no timecode at " + RateText(rate) + " frames/s");
      else
        in.timecode = ShiftTimecode(stated, rate, -(first - sequence.begin()));
    }
  }
  const VideoInfo& info = source ? source->info() : sequence_info;
  const int bitdepth = !source ? sequence_depth : o.depth ? o.depth : info.file_depth > 8 ? 16 : 8;

  std::vector<std::int64_t> wanted;
  if (source && !o.frames_text.empty()) {
    wanted = SelectFrames(o.frames_text, info.timecode, info.frame_rate.num, info.frame_rate.den, &error);
    if (wanted.empty()) return UsageError(error);
  }
  const std::set<std::int64_t> wanted_set(wanted.begin(), wanted.end());
  const bool selecting = !wanted.empty();
  // One run of frames keeps the audio under it; copied packets cannot be cut,
  // so it keeps every packet that overlaps the picture.
  const bool contiguous =
      selecting && wanted.back() - wanted.front() + 1 == static_cast<std::int64_t>(wanted.size());

  // The output's timecode is the input's at the first frame written, where
  // the clip's rate can count it; the muxers would drop it or keep it as
  // unreadable text.
  std::string timecode;
  if (!info.timecode.empty()) {
    if (info.frame_rate.num <= 0)
      notes.push_back("the timecode is dropped: the clip has no frame rate to count it in");
    else if ((timecode = ShiftTimecode(info.timecode, info.frame_rate, selecting ? wanted.front() : 0)).empty())
      notes.push_back("the timecode is dropped: " + info.timecode + " is no timecode at " + RateText(info.frame_rate) +
                      " frames/s");
  }

  std::unique_ptr<VideoSink> sink;
  if (!pattern) {
    SinkSettings s;
    s.codec = codec;
    s.bitdepth = bitdepth;
    s.threads = workers;
    s.audio = !o.no_audio && (!selecting || contiguous);
    s.replace = o.force;
    s.timecode = timecode;
    s.first_pts = info.start_pts;
    if (info.audio && o.no_audio) notes.push_back("the audio is dropped (--no-audio)");
    if (info.audio && !o.no_audio && selecting && !contiguous)
      notes.push_back("the audio is dropped: --frames " + o.frames_text + " is not one run of frames");
    sink = VideoSink::Open(output, info, s, &notes, &error);
    if (!sink) return fail(output, error);
  } else {
    if (info.audio) notes.push_back("the audio is dropped: image sequences carry none");
    // The frames are written as the clip's own values, but no image file here
    // says which primaries and transfer those are.
    if (info.primaries != AVCOL_PRI_UNSPECIFIED || info.transfer != AVCOL_TRC_UNSPECIFIED) {
      const char* primaries = av_color_primaries_name(info.primaries);
      const char* transfer = av_color_transfer_name(info.transfer);
      notes.push_back(std::string("the colour tags are dropped (primaries ") + (primaries ? primaries : "unknown") +
                      ", transfer " + (transfer ? transfer : "unknown") + "): image sequences carry none");
    }
    if (!frames_keep_aspect && info.sample_aspect.num > 0 && info.sample_aspect.den > 0 &&
        av_cmp_q(info.sample_aspect, AVRational{1, 1}) != 0)
      notes.push_back("the pixel aspect " + std::to_string(info.sample_aspect.num) + ":" +
                      std::to_string(info.sample_aspect.den) + " is dropped: " + frame_format +
                      " files carry none (OpenEXR and DPX do)");
  }
  // Into an image sequence each frame states its own timecode: the clip's
  // first, counted on by the frame's index.
  const bool frame_timecodes = pattern && !timecode.empty();

  Renderer renderer(&EntryPointFunc);
  if (!renderer.Load(&error)) return fail(input, error);
  InstallStopSignals();

  // The container's count, or its duration at its rate, for the progress.
  std::int64_t expected = info.frame_count;
  if (expected <= 0 && info.frame_rate.num > 0) expected = std::llround(info.duration * av_q2d(info.frame_rate));
  const std::size_t total = selecting ? wanted.size() : static_cast<std::size_t>(std::max<std::int64_t>(expected, 0));
  std::int64_t sequence_skipped = 0;  // missing or unreadable frames of an input sequence
  Progress progress(total, mode);
  Messages messages(&progress);
  for (const std::string& n : notes) messages.Note("note: " + n);

  std::mutex mu;
  std::condition_variable work_cv, done_cv, slot_cv;
  std::deque<Work> queue;
  std::map<std::int64_t, Done> done;
  std::int64_t issued = 0, written_seq = 0;
  bool reader_done = false, stop = false;
  std::string fatal;  // the first error that stops the run: "FILE: MESSAGE"
  std::vector<PacketPtr> tail_audio;
  std::vector<std::string> written;  // image sequence frames, removed if the run fails
  // Frames in flight (decoded, rendering, or waiting for their turn to be
  // written): one per renderer and two more. Each renderer also keeps a
  // world and two conversion buffers. The memory budget bounds both: it
  // decides how many renderers there are (the codecs keep every thread) and
  // how many frames wait.
  const std::uint64_t pixels = static_cast<std::uint64_t>(info.width) * info.height;
  const std::uint64_t world_bytes = pixels * sim::BytesPerPixelForDepth(bitdepth);
  const std::uint64_t per_worker = world_bytes + 2 * pixels * 8;
  const std::uint64_t per_frame = 2 * pixels * 8;  // the decoded and the encoder's frame, at most
  const std::uint64_t budget = o.max_memory ? o.max_memory : DefaultMemoryBudget();
  if (budget < per_worker + per_frame)
    return fail(input, "needs at least " + FormatBytes(per_worker + per_frame) + " for one frame, more than " +
                           (o.max_memory ? "--max-memory " : "the default memory budget ") + FormatBytes(budget) +
                           "; raise --max-memory");
  const unsigned renderers = static_cast<unsigned>(
      std::clamp<std::uint64_t>(budget / (per_worker + per_frame), 1, workers));
  const std::uint64_t room = (budget - per_worker * renderers) / per_frame;
  const std::int64_t max_in_flight =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(room), 1, static_cast<std::int64_t>(renderers) + 2);
  auto set_fatal = [&](const std::string& message) {  // with `mu` held
    if (fatal.empty()) fatal = message;
    stop = true;
    work_cv.notify_all();
    done_cv.notify_all();
    slot_cv.notify_all();
  };

  const bool cut_audio = sink && info.audio && !o.no_audio && contiguous;
  // An input sequence: headers are read here, in order, so that the first
  // frame that is missing or differs is the one named; pixels are read by
  // the workers.
  auto read_sequence = [&] {
    const std::string span = FormatFrameRanges(sequence);
    for (std::size_t k = 0; k < sequence.size(); ++k) {
      if (StopRequested()) {
        std::lock_guard<std::mutex> lock(mu);
        set_fatal("");
        break;
      }
      const std::string file = FormatFrame(*in_pattern, sequence[k]);
      std::unique_ptr<SequenceFrame> image;
      std::string problem;
      bool skippable = true;
      if (!FileThere(file)) {
        problem = "missing (the sequence is " + span + ")";
      } else if ((image = images->open_frame(file, o.depth, o.channels, &problem))) {
        if (const std::string layout = image->Layout(); layout != first_layout) {
          problem = layout + " differs from " + first_frame + " (" + first_layout +
                    "); the frames of one clip share their size and channels";
          skippable = false;
        }
      }
      std::unique_lock<std::mutex> lock(mu);
      if (stop) break;
      if (!problem.empty()) {
        if (!skippable || !o.keep_going) {
          set_fatal(file + ": " + problem + (skippable ? "; --keep-going skips it" : ""));
          break;
        }
        ++sequence_skipped;
        messages.Warning(file, problem + "; skipped");
        continue;
      }
      slot_cv.wait(lock, [&] { return stop || issued - written_seq < max_in_flight; });
      if (stop) break;
      Work w;
      w.seq = issued++;
      w.decoded.index = sequence[k];
      w.decoded.pts = static_cast<std::int64_t>(k);  // skipped frames leave their time empty
      w.decoded.duration = 1;
      w.image = std::move(image);
      queue.push_back(std::move(w));
      work_cv.notify_one();
    }
    std::lock_guard<std::mutex> lock(mu);
    if (!stop && issued == 0) set_fatal(input + ": no frame of the sequence could be read");
    reader_done = true;
    done_cv.notify_all();
    work_cv.notify_all();
  };
  std::thread reader(source ? std::function<void()>([&] {
    std::int64_t last_index = -1;
    // The cut's audio: packets wait here until the picture shows whether they
    // overlap [cut_start, cut_end), the selected frames' span.
    std::vector<PacketPtr> held;
    std::int64_t cut_start = AV_NOPTS_VALUE, cut_end = AV_NOPTS_VALUE;
    const AVRational audio_base = info.audio_time_base, video_base = info.time_base;
    while (true) {
      if (StopRequested()) {
        std::lock_guard<std::mutex> lock(mu);
        set_fatal("");
        break;
      }
      DecodedFrame d;
      std::string problem;
      const VideoSource::Status st = source->Next(&d, &problem);
      std::unique_lock<std::mutex> lock(mu);
      if (stop || st == VideoSource::Status::kEnd) break;
      if (st == VideoSource::Status::kBad) {
        if (!o.keep_going) {
          set_fatal(input + ": " + problem);
          break;
        }
        messages.Warning(input, problem + "; skipped");
        continue;
      }
      last_index = d.index;
      if (cut_audio) {
        for (PacketPtr& p : d.audio) held.push_back(std::move(p));
        d.audio.clear();
      }
      if (selecting && !wanted_set.count(d.index)) {
        if (d.index > wanted.back()) break;
        // Frames come in presentation order: what ends by this one ends
        // before the cut.
        if (cut_audio)
          std::erase_if(held, [&](const PacketPtr& p) { return EndsBy(*p, audio_base, d.pts, video_base); });
        continue;
      }
      if (cut_audio) {
        if (cut_start == AV_NOPTS_VALUE) cut_start = d.pts;
        cut_end = d.pts + d.duration;
        std::vector<PacketPtr> later;
        for (PacketPtr& p : held) {
          if (EndsBy(*p, audio_base, cut_start, video_base)) continue;
          if (StartsFrom(*p, audio_base, cut_end, video_base)) later.push_back(std::move(p));
          else d.audio.push_back(std::move(p));
        }
        held = std::move(later);
      }
      slot_cv.wait(lock, [&] { return stop || issued - written_seq < max_in_flight; });
      if (stop) break;
      queue.push_back(Work{issued++, std::move(d), nullptr});
      work_cv.notify_one();
    }
    std::lock_guard<std::mutex> lock(mu);
    if (!stop && selecting && last_index < wanted.back())
      set_fatal(input + ": --frames asks for frame " + std::to_string(wanted.back()) + " but the clip has " +
                std::to_string(source->frames_seen()) + " frames (0-" + std::to_string(source->frames_seen() - 1) +
                ")");
    if (!stop && issued == 0)
      set_fatal(input + (source->frames_bad() ? ": no frame could be decoded" : ": has no video frames"));
    if (!selecting) tail_audio = source->TakeAudio();
    if (cut_audio && !stop && cut_end != AV_NOPTS_VALUE) {
      for (PacketPtr& p : source->TakeAudioUntil(cut_end)) held.push_back(std::move(p));
      for (PacketPtr& p : held)
        if (!EndsBy(*p, audio_base, cut_start, video_base) && !StartsFrom(*p, audio_base, cut_end, video_base))
          tail_audio.push_back(std::move(p));
    }
    reader_done = true;
    done_cv.notify_all();
    work_cv.notify_all();
  }) : std::function<void()>(read_sequence));

  auto worker = [&] {
    FrameToHost to_host(info, bitdepth);
    std::unique_ptr<HostToFrame> to_frame;
    if (sink) to_frame = std::make_unique<HostToFrame>(*sink);
    // Every pixel is written by the converter before it is read, and the
    // frame is rendered in place, as the image path does: the host's copy
    // then has nothing to move.
    const auto world = source ? NewFrameWorld(info.width, info.height, bitdepth) : nullptr;
    sim::SimWorld* const in = world.get();
    sim::SimWorld* const out = world.get();
    while (true) {
      Work w;
      {
        std::unique_lock<std::mutex> lock(mu);
        work_cv.wait(lock, [&] { return stop || !queue.empty() || reader_done; });
        if (stop || queue.empty()) return;
        w = std::move(queue.front());
        queue.pop_front();
      }
      std::string err, file = input;
      Done result;
      result.index = w.decoded.index;
      result.pts = w.decoded.pts;
      result.duration = w.decoded.duration;
      result.audio = std::move(w.decoded.audio);
      if (!sink && o.skip_existing && OutputInPlace(FormatFrame(*pattern, w.decoded.index))) {
        result.kept = true;
        std::lock_guard<std::mutex> lock(mu);
        done.emplace(w.seq, std::move(result));
        done_cv.notify_all();
        continue;
      }
      bool ok = true, unreadable = false;
      sim::SimWorld* rendered = out;
      if (w.image) {  // read, and rendered in place, as the image path does
        file = FormatFrame(*in_pattern, w.decoded.index);
        std::string warning;
        unreadable = !w.image->Read(&err, &warning);
        ok = !unreadable && renderer.Render(w.image->input(), w.image->input(), &err);
        if (!warning.empty()) messages.Warning(file, warning);
        rendered = &w.image->input();
      } else {
        ok = to_host.Convert(*w.decoded.frame, *in, &err) && renderer.Render(*in, *out, &err);
        w.decoded.frame.reset();
      }
      if (ok && sink) {
        result.frame = to_frame->Convert(*rendered, &err);
        ok = result.frame != nullptr;
      } else if (ok) {
        file = FormatFrame(*pattern, w.decoded.index);
        FrameStamp stamp;
        stamp.rate_num = info.frame_rate.num;
        stamp.rate_den = info.frame_rate.den;
        if (frame_timecodes) stamp.timecode = SmpteOfFrame(info.timecode, info.frame_rate, w.decoded.index);
        if (frames_keep_aspect && info.sample_aspect.num > 0 && info.sample_aspect.den > 0)
          stamp.pixel_aspect = av_q2d(info.sample_aspect);
        ok = images->write_frame(file, frames_exr, stamp, *out, o.force, &err);
      }
      w.image.reset();
      std::lock_guard<std::mutex> lock(mu);
      if (unreadable && o.keep_going && !stop) {
        ++sequence_skipped;
        messages.Warning(file, err + "; skipped");
        result.lost = true;
        result.frame.reset();
        ok = true;
      }
      if (!ok) {
        set_fatal(file + ": " + (!in_pattern && (sink || file == input) ? "frame " + std::to_string(w.decoded.index) + ": " : "") + err);
        return;
      }
      if (!sink) written.push_back(file);
      done.emplace(w.seq, std::move(result));
      done_cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < renderers; ++t) pool.emplace_back(worker);

  // Writes in order on this thread.
  std::int64_t first_delta = -1, prev_pts = 0, kept = 0, lost = 0;
  bool variable_noted = false;
  std::unique_lock<std::mutex> lock(mu);
  while (true) {
    done_cv.wait_for(lock, std::chrono::milliseconds(100),
                     [&] { return stop || done.count(written_seq) || (reader_done && written_seq == issued); });
    progress.Tick();
    if (StopRequested()) set_fatal("");
    if (stop || (reader_done && written_seq == issued)) break;
    auto it = done.find(written_seq);
    if (it == done.end()) continue;
    Done d = std::move(it->second);
    done.erase(it);
    lock.unlock();
    // A selection starts at its first frame, which the timecode names.
    if (written_seq == 0 && selecting && sink) sink->set_first_pts(d.pts);
    std::string err;
    bool ok = true;
    for (PacketPtr& p : d.audio)
      if (ok && sink) ok = sink->WriteAudio(p.get(), &err);
    if (ok && sink && !d.lost) ok = sink->WriteFrame(d.frame.get(), d.pts, d.duration, &err);
    lock.lock();
    if (!ok) {
      set_fatal(output + ": " + err);
      break;
    }
    if (written_seq > 0) {
      const std::int64_t delta = d.pts - prev_pts;
      if (first_delta < 0) {
        first_delta = delta;
      } else if ((delta > first_delta + 1 || delta + 1 < first_delta) && !variable_noted && !selecting && source) {
        // Timestamps in coarse time bases alternate by a tick at a steady rate.
        variable_noted = true;
        messages.Note("note: " + input + " has a variable frame rate; its timestamps are kept");
      }
    }
    prev_pts = d.pts;
    kept += d.kept;
    lost += d.lost;
    ++written_seq;
    progress.FrameDone();
    slot_cv.notify_all();
  }
  lock.unlock();
  reader.join();
  for (std::thread& t : pool) t.join();

  std::string err;
  bool ok = fatal.empty() && !StopRequested();
  if (ok && sink) {
    for (PacketPtr& p : tail_audio)
      if (ok) ok = sink->WriteAudio(p.get(), &err);
    ok = ok && sink->Finish(&err);
    if (!ok) fatal = output + ": " + err;
  }
  progress.Finish();
  const std::int64_t skipped = source ? source->frames_bad() : sequence_skipped;
  if (!ok) {
    sink.reset();  // removes the unfinished file
    std::error_code ec;
    for (const std::string& f : written) fs::remove(f, ec);
    RemoveAllTempFiles();
    if (const int signal = StopSignal()) {
      std::fprintf(stderr, "fendri: stopped by a signal; no output written\n");
      return ExitStatus(0, signal);
    }
    std::fprintf(stderr, "fendri: error: %s%s\n", fatal.c_str(),
                 pattern ? "; the frames written are removed" : "; no output written");
    return 1;
  }
  if (!o.quiet) {
    const double seconds = progress.elapsed();
    const std::string there = kept ? ", " + std::to_string(kept) + " already there" : "";
    const std::int64_t frames = written_seq - lost;
    std::fprintf(stderr, "fendri: %lld frame%s, %lld skipped%s, %.2f s, %.1f frames/s -> %s (%s)\n",
                 static_cast<long long>(frames), frames == 1 ? "" : "s", static_cast<long long>(skipped),
                 there.c_str(), seconds, seconds > 0 ? static_cast<double>(frames) / seconds : 0.0, output.c_str(),
                 pattern ? "image sequence" : CodecLabel(codec));
  }
  return ExitStatus(static_cast<std::size_t>(skipped), 0);
}

}  // namespace fendri::tool
