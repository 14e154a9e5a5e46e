// fendri: applies the effect to image files and sequences, driving the
// plug-in through EntryPointFunc exactly as the host does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/entry_point.h"
#include "hostsim/sim_host.h"
#include "tools/fendri/frames.h"
#include "tools/fendri/image_io.h"
#include "tools/fendri/options.h"
#include "tools/fendri/video_run.h"

#if defined(_WIN32)
#include <io.h>
#define FENDRI_ISATTY _isatty
#else
#include <unistd.h>
#define FENDRI_ISATTY isatty
#endif

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

// Kept one above the largest failure count Run returns (63), so a usage error can't be mistaken
// for 64 failed frames.
constexpr int kUsageError = 64;

struct Job {
  std::string input, output;
};

// MakePlan fills both lists. An entry in errors has no job, yet Run still reports it and counts it
// as a failure.
struct Plan {
  std::vector<Job> jobs;
  std::vector<std::string> errors;  // "file: message", each one failed item
};

// weakly_canonical resolves links and dots in the part of a path that exists, so an output not yet
// written can still be compared. If either path can't be resolved, the plain text decides.
bool SamePath(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const fs::path pa = fs::weakly_canonical(a, ec1), pb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 ? pa == pb : a == b;
}

// Lists the frame numbers present in the pattern's folder, in ascending order. A folder that can't
// be opened gives an empty list, which MakePlan turns into an error entry.
std::vector<std::int64_t> FramesOnDisk(const FramePattern& p) {
  std::vector<std::int64_t> frames;
  const fs::path dir = fs::path(p.prefix).has_parent_path() ? fs::path(p.prefix).parent_path() : ".";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Compare in the pattern's own spelling of the folder.
    const std::string name = fs::path(p.prefix).has_parent_path()
                                 ? (dir / it->path().filename()).string()
                                 : it->path().filename().string();
    if (auto f = MatchFrame(p, name)) frames.push_back(*f);
  }
  // Directory iteration has no set order, and the first job is the one that gets the preview, so
  // the frames are sorted.
  std::sort(frames.begin(), frames.end());
  return frames;
}

// Turns the options into input and output pairs. It returns false with usage_error set when the
// combination makes no sense; a pattern that matches nothing only adds to plan->errors, so the
// other inputs still run.
bool MakePlan(const Options& o, Plan* plan, std::string* usage_error) {
  const auto out_pattern = ParsePattern(o.output);
  std::error_code ec;
  const bool trailing_slash = !o.output.empty() && (o.output.back() == '/' || o.output.back() == '\\');
  // A trailing slash marks a folder that need not exist yet: "out/" is accepted at once, "out"
  // only if it is already a directory.
  const bool out_dir = !out_pattern && (trailing_slash || fs::is_directory(o.output, ec));
  if (o.inputs.size() > 1 && !out_dir) {
    *usage_error = "several inputs need an output folder";
    return false;
  }
  for (const std::string& input : o.inputs) {
    const auto pattern = ParsePattern(input);
    if (!pattern && o.frames) {
      *usage_error = "--frames needs a sequence pattern such as shot.####.exr";
      return false;
    }
    if (out_pattern && !pattern) {
      *usage_error = "a sequence output needs a sequence input";
      return false;
    }
    // The frame number matters only for an output pattern. In a folder each file keeps its input's
    // name.
    auto output_for = [&](const std::string& in_path, std::int64_t frame) {
      if (out_pattern) return FormatFrame(*out_pattern, frame);
      if (out_dir) return (fs::path(o.output) / fs::path(in_path).filename()).string();
      return o.output;
    };
    if (!pattern) {
      // The 0 is never used: a plain input with an output pattern was refused above.
      plan->jobs.push_back({input, output_for(input, 0)});
      continue;
    }
    if (!out_pattern && !out_dir) {
      *usage_error = "a sequence needs an output pattern or folder";
      return false;
    }
    // Frames asked for by number become jobs without a look at the disk; otherwise the folder
    // decides.
    const std::vector<std::int64_t> frames = o.frames ? *o.frames : FramesOnDisk(*pattern);
    if (frames.empty()) plan->errors.push_back(input + ": no frame matches this pattern");
    for (std::int64_t f : frames) {
      const std::string in_path = FormatFrame(*pattern, f);
      plan->jobs.push_back({in_path, output_for(in_path, f)});
    }
  }
  // Done after all the checks, so a usage error creates no folder.
  if (out_dir) fs::create_directories(o.output, ec);
  return true;
}

class Progress {
 public:
  Progress(std::size_t total, bool show) : total_(total), show_(show) {}
  void Draw(std::size_t done) {
    if (!show_) return;
    const int width = 40;
    // Integer division rounds down: 3 of 8 gives 40 * 3 / 8 = 15 marks and 25 blanks. An empty
    // plan shows a full bar instead of dividing by zero.
    const int filled = total_ ? static_cast<int>(width * done / total_) : width;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), done, total_);
    std::fflush(stderr);
  }
  bool shown() const { return show_; }
  void Finish() {
    if (show_) std::fprintf(stderr, "\r%*s\r", 60, "");
  }

 private:
  std::size_t total_;
  bool show_;
};

// Plans the jobs, loads the plug-in once, then lets a pool of threads take jobs while this thread
// draws the bar. The result is the process exit code.
int Run(const Options& o) {
  if (WantsVideo(o)) return RunVideo(o);
  if (!o.frames && !o.frames_text.empty()) {
    std::fprintf(stderr, "fendri: error: timecodes in --frames need a video input\ntry 'fendri --help'\n");
    return kUsageError;
  }
  Plan plan;
  std::string usage_error;
  if (!MakePlan(o, &plan, &usage_error)) {
    std::fprintf(stderr, "fendri: error: %s\ntry 'fendri --help'\n", usage_error.c_str());
    return kUsageError;
  }
  std::mutex print;
  // Workers call this at the same time, so the lock keeps messages whole. The carriage return
  // starts the message over the bar; quiet runs have no bar.
  auto report = [&](const std::string& file, const std::string& message) {
    std::lock_guard<std::mutex> lock(print);
    std::fprintf(stderr, "%sfendri: error: %s: %s\n", o.quiet ? "" : "\r", file.c_str(),
                 message.c_str());
  };
  for (const std::string& e : plan.errors) report(e.substr(0, e.find(": ")), e.substr(e.find(": ") + 2));

  // One load of the plug-in, shared read-only by every frame.
  sim::SimHost host(&EntryPointFunc);
  if (const PF_Err err = host.Load(); err != PF_Err_NONE) {
    std::fprintf(stderr, "fendri: error: the effect failed to load (error %d)\n", err);
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> next{0}, done{0}, failed{plan.errors.size()};
  auto work = [&] {
    // The atomic increment hands each index to exactly one thread. A thread stops when its index
    // is past the end.
    for (std::size_t i = next++; i < plan.jobs.size(); i = next++) {
      const Job& job = plan.jobs[i];
      std::string error;
      LoadedImage img;
      bool ok = true;
      // Tested ahead of --force, so that option can't make a job replace its own input.
      if (SamePath(job.input, job.output)) {
        report(job.output, "would overwrite its input");
        ok = false;
      } else if (!o.force && fs::exists(job.output)) {
        report(job.output, "exists; use --force to replace it");
        ok = false;
      } else if (!ReadImage(job.input, o.depth, o.channels, &img, &error)) {
        report(job.input, error);
        ok = false;
      } else {
        sim::SimWorld out(img.world->buffer().width(), img.world->buffer().height(), img.bitdepth, 16);
        const sim::FrameResult r = host.RenderFrame(*img.world, out, img.bitdepth);
        // A pre-render error takes precedence over the render error.
        const PF_Err err = r.pre_render_err ? r.pre_render_err : r.render_err;
        if (err != PF_Err_NONE) {
          report(job.input, "the effect failed with error " + std::to_string(err));
          ok = false;
        } else if (!WriteImage(job.output, out, img.bitdepth, img.half_float, o.force, &error)) {
          report(job.output, error);
          ok = false;
        } else if (i == 0 && !o.preview.empty() &&
                   !WritePreview(o.preview, *img.world, out, img.bitdepth, &error)) {
          report(o.preview, error);
          ok = false;
        }
      }
      // Failed jobs count as done too, or the progress loop below would never end.
      if (!ok) ++failed;
      ++done;
    }
  };
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // No more threads than jobs: 3 jobs on 8 cores start 3. An empty plan starts one, which finds no
  // work and ends.
  const std::size_t threads =
      std::min<std::size_t>(o.jobs ? o.jobs : cores, std::max<std::size_t>(plan.jobs.size(), 1));
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  Progress progress(plan.jobs.size(), !o.quiet && FENDRI_ISATTY(2));
  while (progress.shown() && done < plan.jobs.size()) {
    progress.Draw(done);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The workers use host and the counters by reference, so all must end before Unload and before
  // failed is read for the summary.
  for (std::thread& t : pool) t.join();
  progress.Finish();
  host.Unload();

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Includes patterns that matched nothing, while the rate below counts jobs only: 10 jobs and 1
  // such pattern print as 11 frames.
  const std::size_t total = plan.jobs.size() + plan.errors.size();
  if (!o.quiet)
    std::fprintf(stderr, "fendri: %zu frame%s, %zu failed, %.2f s, %.1f frames/s\n", total,
                 total == 1 ? "" : "s", failed.load(), seconds,
                 seconds > 0 ? static_cast<double>(plan.jobs.size()) / seconds : 0.0);
  // The exit code is the number of failures, capped: 3 gives 3, 200 gives 63.
  return static_cast<int>(std::min<std::size_t>(failed, 63));
}

}  // namespace
}  // namespace fendri::tool

int main(int argc, char** argv) {
  using namespace fendri::tool;
  std::string error;
  const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "fendri: error: %s\ntry 'fendri --help'\n", error.c_str());
    return kUsageError;
  }
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Run(*options);
}
