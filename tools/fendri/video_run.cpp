#include "tools/fendri/video_run.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "host/entry_point.h"
#include "hostsim/sim_host.h"
#include "tools/fendri/frames.h"
#include "tools/fendri/image_io.h"
#include "tools/fendri/video_sink.h"
#include "tools/fendri/video_source.h"

#include <unistd.h>

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const fs::path pa = fs::weakly_canonical(a, ec1), pb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 ? pa == pb : a == b;
}

std::string Clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// One line of progress: frames, rate and time left.
class VideoProgress {
 public:
  VideoProgress(std::int64_t total, bool quiet)
      : total_(total), quiet_(quiet), tty_(isatty(2) != 0), start_(std::chrono::steady_clock::now()),
        last_(start_) {}

  void Update(std::int64_t done, bool force = false) {
    if (quiet_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - last_;
    if (!force && since < (tty_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000))) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    std::string eta = "?";
    if (total_ > 0 && fps > 0) eta = Clock(static_cast<double>(std::max<std::int64_t>(total_ - done, 0)) / fps);
    char line[160];
    if (total_ > 0)
      std::snprintf(line, sizeof line, "frame %lld/%lld  %.1f fps  ETA %s", static_cast<long long>(done),
                    static_cast<long long>(total_), fps, eta.c_str());
    else
      std::snprintf(line, sizeof line, "frame %lld  %.1f fps", static_cast<long long>(done), fps);
    std::fprintf(stderr, tty_ ? "\r%-60s" : "fendri: %s\n", line);
    std::fflush(stderr);
    drawn_ = tty_;
  }
  // Clears the bar so that a message starts on a clean line.
  void Clear() {
    if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
    drawn_ = false;
  }
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::int64_t total_;
  bool quiet_, tty_, drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_{};
};

struct Work {
  std::int64_t seq = 0;  // position in the output
  DecodedFrame decoded;
};

struct Done {
  FramePtr frame;  // null for an image sequence, whose frames are already written
  std::int64_t index = 0, pts = 0, duration = 0;
  std::vector<PacketPtr> audio;
};

}  // namespace

bool WantsVideo(const Options& o) {
  return (o.inputs.size() == 1 && IsVideoPath(o.inputs[0])) || IsVideoPath(o.output);
}

int RunVideo(const Options& o) {
  auto fail = [&](const std::string& what, const std::string& message) {
    std::fprintf(stderr, "fendri: error: %s: %s\n", what.c_str(), message.c_str());
    return 1;
  };
  if (o.inputs.size() != 1 || !IsVideoPath(o.inputs[0]))
    return std::fprintf(stderr, "fendri: error: a video output needs one video input\ntry 'fendri --help'\n"), 64;
  const std::string& input = o.inputs[0];
  const std::string& output = o.output;
  const auto pattern = ParsePattern(output);
  if (!pattern && SamePath(input, output)) return fail(output, "would overwrite its input");
  VideoCodec codec = VideoCodec::kProRes;
  std::string error;
  if (!pattern && !ChooseCodec(output, o.codec, &codec, &error))
    return std::fprintf(stderr, "fendri: error: %s\ntry 'fendri --help'\n", error.c_str()), 64;

  av_log_set_level(AV_LOG_FATAL);  // the libraries' chatter; the tool reports what matters
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = o.jobs ? o.jobs : cores;
  auto source = VideoSource::Open(input, workers, &error);
  if (!source) return fail(input, error);
  const VideoInfo& info = source->info();
  const int bitdepth = o.depth ? o.depth : info.file_depth > 8 ? 16 : 8;

  std::vector<std::int64_t> wanted;
  if (!o.frames_text.empty()) {
    wanted = SelectFrames(o.frames_text, info.timecode, info.frame_rate.num, info.frame_rate.den, &error);
    if (wanted.empty()) return std::fprintf(stderr, "fendri: error: %s\n", error.c_str()), 64;
  }
  const std::set<std::int64_t> wanted_set(wanted.begin(), wanted.end());
  const bool selecting = !wanted.empty();

  std::vector<std::string> notes;
  std::string timecode = info.timecode;
  if (selecting && !timecode.empty() && info.frame_rate.num > 0) {
    AVTimecode tc;
    char buf[AV_TIMECODE_STR_SIZE];
    if (av_timecode_init_from_string(&tc, info.frame_rate, timecode.c_str(), nullptr) == 0)
      timecode = av_timecode_make_string(&tc, buf, static_cast<int>(wanted.front()));
  }

  std::unique_ptr<VideoSink> sink;
  std::vector<std::string> written;  // image sequence frames, removed if the run fails
  std::mutex written_mu;
  if (!pattern) {
    SinkSettings s;
    s.codec = codec;
    s.bitdepth = bitdepth;
    s.threads = workers;
    s.audio = !o.no_audio && !selecting;
    s.replace = o.force;
    s.timecode = timecode;
    s.first_pts = info.start_pts;
    if (info.audio && o.no_audio) notes.push_back("the audio is dropped (--no-audio)");
    if (info.audio && !o.no_audio && selecting)
      notes.push_back("the audio is dropped: --frames cuts the picture only");
    sink = VideoSink::Open(output, info, s, &notes, &error);
    if (!sink) return fail(output, error);
  } else {
    if (info.audio) notes.push_back("the audio is dropped: image sequences carry none");
    const fs::path folder = fs::path(pattern->prefix).parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
  }
  if (!o.quiet)
    for (const std::string& n : notes) std::fprintf(stderr, "fendri: note: %s\n", n.c_str());

  sim::SimHost host(&EntryPointFunc);
  if (const PF_Err err = host.Load(); err != PF_Err_NONE)
    return fail(input, "the effect failed to load (error " + std::to_string(err) + ")");

  const std::int64_t total = selecting ? static_cast<std::int64_t>(wanted.size()) : info.frame_count;
  VideoProgress progress(total, o.quiet);

  std::mutex mu;
  std::condition_variable work_cv, done_cv, slot_cv;
  std::deque<Work> queue;
  std::map<std::int64_t, Done> done;
  std::int64_t issued = 0, written_seq = 0, skipped = 0;
  bool reader_done = false, stop = false;
  std::string fatal;  // the first error that stops the run
  std::vector<PacketPtr> tail_audio;
  const std::int64_t max_in_flight = 2 * static_cast<std::int64_t>(workers) + 2;
  auto report = [&](const std::string& line) {  // called with `mu` held
    progress.Clear();
    std::fprintf(stderr, "fendri: %s\n", line.c_str());
  };
  auto set_fatal = [&](const std::string& message) {  // with `mu` held
    if (fatal.empty()) fatal = message;
    stop = true;
    work_cv.notify_all();
    done_cv.notify_all();
    slot_cv.notify_all();
  };

  std::thread reader([&] {
    std::int64_t last_index = -1;
    while (true) {
      DecodedFrame d;
      std::string problem;
      const VideoSource::Status st = source->Next(&d, &problem);
      std::unique_lock<std::mutex> lock(mu);
      if (stop) break;
      if (st == VideoSource::Status::kEnd) break;
      if (st == VideoSource::Status::kBad) {
        if (!o.keep_going) {
          set_fatal(input + ": " + problem);
          break;
        }
        ++skipped;
        report("warning: " + input + ": " + problem + "; skipped");
        continue;
      }
      last_index = d.index;
      if (selecting && !wanted_set.count(d.index)) {
        if (d.index > wanted.back()) break;
        continue;
      }
      slot_cv.wait(lock, [&] { return stop || issued - written_seq < max_in_flight; });
      if (stop) break;
      queue.push_back(Work{issued++, std::move(d)});
      work_cv.notify_one();
    }
    std::lock_guard<std::mutex> lock(mu);
    if (!stop && selecting && last_index < wanted.back())
      set_fatal(input + ": --frames asks for frame " + std::to_string(wanted.back()) + " but the clip has " +
                std::to_string(source->frames_seen()) + " frames (0-" +
                std::to_string(source->frames_seen() - 1) + ")");
    if (!stop && issued == 0 && skipped == 0) set_fatal(input + ": has no video frames");
    if (!stop && issued == 0) set_fatal(input + ": no frame could be decoded");
    if (!selecting) tail_audio = source->TakeAudio();
    reader_done = true;
    done_cv.notify_all();
    work_cv.notify_all();
  });

  auto worker = [&] {
    FrameToHost to_host(info, bitdepth);
    std::unique_ptr<HostToFrame> to_frame;
    if (sink) to_frame = std::make_unique<HostToFrame>(*sink);
    sim::SimWorld in(info.width, info.height, bitdepth, 16);
    sim::SimWorld out(info.width, info.height, bitdepth, 16);
    while (true) {
      Work w;
      {
        std::unique_lock<std::mutex> lock(mu);
        work_cv.wait(lock, [&] { return stop || !queue.empty() || reader_done; });
        if (stop || queue.empty()) return;
        w = std::move(queue.front());
        queue.pop_front();
      }
      std::string err;
      Done result;
      result.index = w.decoded.index;
      result.pts = w.decoded.pts;
      result.duration = w.decoded.duration;
      result.audio = std::move(w.decoded.audio);
      bool ok = to_host.Convert(*w.decoded.frame, in, &err);
      w.decoded.frame.reset();
      if (ok) {
        const sim::FrameResult r = host.RenderFrame(in, out, bitdepth);
        const PF_Err e = r.pre_render_err ? r.pre_render_err : r.render_err;
        if (e != PF_Err_NONE) {
          ok = false;
          err = "the effect failed with error " + std::to_string(e);
        }
      }
      if (ok && sink) {
        result.frame = to_frame->Convert(out, &err);
        ok = result.frame != nullptr;
      } else if (ok) {
        const std::string path = FormatFrame(*pattern, w.decoded.index);
        ok = WriteImage(path, out, bitdepth, false, o.force, &err);
        if (ok) {
          std::lock_guard<std::mutex> lock(written_mu);
          written.push_back(path);
        } else {
          err = path + ": " + err;
        }
      }
      std::lock_guard<std::mutex> lock(mu);
      if (!ok) {
        set_fatal(err.find(": ") != std::string::npos && pattern ? err
                  : input + ": frame " + std::to_string(w.decoded.index) + ": " + err);
        return;
      }
      done.emplace(w.seq, std::move(result));
      done_cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < workers; ++t) pool.emplace_back(worker);

  // Writes in order on this thread.
  std::int64_t first_delta = -1, prev_pts = 0;
  bool variable_noted = false;
  std::unique_lock<std::mutex> lock(mu);
  while (true) {
    done_cv.wait_for(lock, std::chrono::milliseconds(100),
                     [&] { return stop || done.count(written_seq) || (reader_done && written_seq == issued); });
    progress.Update(written_seq);
    if (stop) break;
    if (reader_done && written_seq == issued) break;
    auto it = done.find(written_seq);
    if (it == done.end()) continue;
    Done d = std::move(it->second);
    done.erase(it);
    lock.unlock();
    std::string err;
    bool ok = true;
    for (PacketPtr& p : d.audio)
      if (ok && sink) ok = sink->WriteAudio(p.get(), &err);
    if (ok && sink) ok = sink->WriteFrame(d.frame.get(), d.pts, d.duration, &err);
    lock.lock();
    if (!ok) {
      set_fatal(output + ": " + err);
      break;
    }
    if (written_seq > 0) {
      const std::int64_t delta = d.pts - prev_pts;
      if (first_delta < 0) first_delta = delta;
      // Timestamps in coarse time bases alternate by a tick at a steady rate.
      else if ((delta > first_delta + 1 || delta + 1 < first_delta) && !variable_noted && !selecting &&
               !o.quiet) {
        variable_noted = true;
        report("note: " + input + " has a variable frame rate; its timestamps are kept");
      }
    }
    prev_pts = d.pts;
    ++written_seq;
    slot_cv.notify_all();
  }
  lock.unlock();
  reader.join();
  for (std::thread& t : pool) t.join();
  progress.Clear();

  std::string err;
  bool ok = fatal.empty();
  if (ok && sink) {
    for (PacketPtr& p : tail_audio)
      if (ok) ok = sink->WriteAudio(p.get(), &err);
    ok = ok && sink->Finish(&err);
    if (!ok) fatal = output + ": " + err;
  }
  host.Unload();
  skipped = source->frames_bad();
  if (!ok) {
    sink.reset();  // removes the unfinished file
    std::error_code ec;
    for (const std::string& f : written) fs::remove(f, ec);
    std::fprintf(stderr, "fendri: error: %s%s\n", fatal.c_str(),
                 pattern ? "; the frames written are removed" : "; no output written");
    return 1;
  }
  if (!o.quiet) {
    const double seconds = progress.Elapsed();
    std::fprintf(stderr, "fendri: %lld frame%s, %lld skipped, %.2f s, %.1f frames/s -> %s (%s)\n",
                 static_cast<long long>(written_seq), written_seq == 1 ? "" : "s",
                 static_cast<long long>(skipped), seconds,
                 seconds > 0 ? static_cast<double>(written_seq) / seconds : 0.0, output.c_str(),
                 pattern ? "image sequence" : CodecLabel(codec));
  }
  return static_cast<int>(std::min<std::int64_t>(skipped, 63));
}

}  // namespace fendri::tool
