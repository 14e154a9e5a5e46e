// The tool on image files and sequences: the frames planned, then read,
// rendered and written on worker threads.
#include "tools/fendri/run/image_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tools/fendri/run/frame_loop.h"
#include "tools/fendri/run/frames.h"
#include "tools/fendri/image/image_files.h"
#include "tools/fendri/image/image_io.h"
#include "tools/fendri/run/output_file.h"
#include "tools/fendri/run/pipeline.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

// Turns the options into a complete list of jobs, then runs that list on worker threads. MakePlan
// settles names, missing frames and clashing outputs; it either refuses the whole run or records a
// failure in the plan. RunImages passes job indices through RunFrameLoop, whose render stage does
// all the work for a file, from opening to writing, and reports its own errors. The workers share
// the plan, the renderer, the memory budget and the messages, and the plan no longer changes once
// the loop starts.
struct Job {
  std::string input, output, matte;
  bool preview = false;
  std::string error_file, error;  // a failure known while planning
};

// Failures come in two kinds. One tied to a job sits in that job and is counted by the loop; one
// in `errors` has no job, so `failed` carries its number to the final count. Gaps are only warned
// about and go to `missing`.
struct Plan {
  std::vector<Job> jobs;
  std::vector<std::pair<std::string, std::string>> errors;  // failures with no job
  std::size_t failed = 0;                                   // frames those stand for
  std::vector<std::pair<std::string, std::string>> gaps;    // frames a sequence lacks
  std::size_t missing = 0;                                  // frames those stand for
};

// A trailing slash makes the name a folder even when nothing exists there yet: `out/` counts at
// once, `out` only if that folder is on disk. The error code keeps is_directory from throwing, so
// a path that cannot be examined is simply no folder.
bool IsFolderName(const std::string& path) {
  std::error_code ec;
  const bool trailing_slash = !path.empty() && (path.back() == '/' || path.back() == '\\');
  return trailing_slash || fs::is_directory(path, ec);
}

// Every output's format holds the depth the user asked for.
bool CheckDepth(const Options& o, const std::string& probe_name, std::string* usage_error) {
  // Depth 0 passes unchecked, and so does a name whose format cannot be probed: its error text is
  // dropped here.
  OutputFormat format;
  std::string error, holds;
  if (o.depth == 0 || !ProbeOutputFormat(probe_name, &format, &error) ||
      FormatHoldsDepth(format.name, o.depth, &holds))
    return true;
  *usage_error = probe_name + ": " + format.name + " holds " + holds + " a channel, not --depth " +
                 std::to_string(o.depth) + "; choose another depth or format";
  return false;
}

// The frames between the first and the last of `frames` (sorted) that it lacks.
std::vector<std::int64_t> GapsOf(const std::vector<std::int64_t>& frames) {
  // Frames 1, 2, 5, 7 give 3, 4 and 6; fewer than two frames give nothing. Both loops test
  // kMaxFrames, so two frames with numbers very far apart cannot grow the list beyond that limit.
  std::vector<std::int64_t> gaps;
  for (std::size_t k = 1; k < frames.size() && gaps.size() < kMaxFrames; ++k)
    for (std::int64_t f = frames[k - 1] + 1; f < frames[k] && gaps.size() < kMaxFrames; ++f) gaps.push_back(f);
  return gaps;
}

// The views of a multi-view file after the first, each rendered on its own.
bool RenderViews(ImageFrame& img, Renderer& renderer, std::string* error) {
  // The loop holds one view's world at a time. A failure may leave earlier views already replaced
  // by their results, which does no harm because the caller then drops the job before writing.
  for (std::size_t k = 0; k < img.ViewCount(); ++k) {
    const std::unique_ptr<sim::SimWorld> view = img.ReadView(k);
    if (!view) {
      *error = "cannot read the file's other views";
      return false;
    }
    if (!renderer.Render(*view, *view, error)) return false;
    img.StoreView(k, *view);
  }
  return true;
}

// Works in three passes: formats are checked for each input, then frames are listed and input
// paths registered, then jobs are made and their outputs claimed. False means a usage error that
// ends the run; a missing frame or a name clash goes into the plan instead, and the other jobs
// still run.
bool MakePlan(const Options& o, Plan* plan, std::string* usage_error) {
  // Outputs are patterns only for sequences.
  bool sequence_in = false;
  for (const std::string& input : o.inputs) sequence_in = sequence_in || InputPattern(input, o.literal_names);
  // A pattern in the output name is parsed only when some input is a sequence; otherwise the name
  // is taken as it stands.
  const auto out_pattern = sequence_in ? ParsePattern(o.output) : std::nullopt;
  const bool out_dir = !out_pattern && IsFolderName(o.output);
  const auto matte_pattern = o.matte.empty() || !sequence_in ? std::nullopt : ParsePattern(o.matte);
  const bool matte_dir = !o.matte.empty() && !matte_pattern && IsFolderName(o.matte);
  // Even an output pattern is refused here: two sequences could both have a frame 1, and both
  // would land on the same file.
  if (o.inputs.size() > 1 && !out_dir) {
    *usage_error = "several inputs need an output folder";
    return false;
  }
  // Every output's format must hold the result's alpha unless the user says
  // how the alpha is kept or that colour alone is wanted.
  for (const std::string& input : o.inputs) {
    // Serves only to find the format, so frame 0 stands for the whole sequence. With a folder the
    // input's own name decides: `in/a.png` into `out/` is probed as `out/a.png`.
    const std::string probe_name =
        out_pattern ? FormatFrame(*out_pattern, 0)
        : out_dir   ? (fs::path(o.output) / fs::path(input).filename()).string()
                    : o.output;
    if (!CheckDepth(o, probe_name, usage_error)) return false;
    if (o.output_channels == OutputChannels::kRgba && o.matte.empty()) {
      OutputFormat format;
      std::string error;
      if (ProbeOutputFormat(probe_name, &format, &error) && !format.alpha) {
        *usage_error = probe_name + ": " + format.name + " holds no alpha, which the result needs; "
                       "write " + kFormatsWithAlpha +
                       ", or add --matte FILE for the alpha, --colour-only for the colour "
                       "alone or --output-channels a for the matte alone";
        return false;
      }
    }
  }
  // One register for the whole run. Input paths go in during the first loop, before any output is
  // claimed in the second, so an output can be checked against inputs later in the list too. Of a
  // sequence, only the frames to be rendered are added.
  OutputClaims claims;
  struct Source {
    std::string input;
    std::optional<FramePattern> pattern;
    std::vector<std::int64_t> frames;
  };
  std::vector<Source> sources;
  for (const std::string& input : o.inputs) {
    Source s{input, InputPattern(input, o.literal_names), {}};
    if (!s.pattern && o.frames) {
      *usage_error = "--frames needs a sequence pattern such as shot.####.exr";
      return false;
    }
    // Tested for each input, so a mix of sequences and single files gets through only with a
    // folder for the output and, if there is one, for the matte.
    if ((out_pattern || matte_pattern) && !s.pattern) {
      *usage_error = "a sequence output needs a sequence input";
      return false;
    }
    if (s.pattern && !out_pattern && !out_dir) {
      *usage_error = "a sequence needs an output pattern or folder";
      return false;
    }
    if (s.pattern && !o.matte.empty() && !matte_pattern && !matte_dir) {
      *usage_error = "a sequence needs a pattern or folder for --matte";
      return false;
    }
    if (s.pattern) {
      const std::vector<std::int64_t> on_disk = FramesOnDisk(*s.pattern);
      // Without --frames the disk defines the sequence, and holes inside it are gaps, not
      // failures. With it, absent frames are failures: if 1 to 5 are asked for and 1, 2 and 4
      // exist, those three become jobs and `failed` grows by 2.
      if (!o.frames) {
        s.frames = on_disk;
        if (s.frames.empty()) {
          plan->errors.emplace_back(input, "no frame matches this pattern");
          // No frame count is known for an unmatched pattern, so it counts as one; this keeps the
          // failure count above zero even when the plan has no jobs.
          ++plan->failed;
        }
        const std::vector<std::int64_t> gaps = GapsOf(on_disk);
        if (!gaps.empty()) {
          plan->gaps.emplace_back(input, "missing from the sequence: " + FormatFrameRanges(gaps));
          plan->missing += gaps.size();
        }
      } else {
        const std::set<std::int64_t> there(on_disk.begin(), on_disk.end());
        std::vector<std::int64_t> missing;
        for (std::int64_t f : *o.frames) (there.count(f) ? s.frames : missing).push_back(f);
        if (!missing.empty()) {
          plan->errors.emplace_back(input, "missing: " + FormatFrameRanges(missing));
          plan->failed += missing.size();
        }
      }
      for (std::int64_t f : s.frames) claims.AddInput(FormatFrame(*s.pattern, f));
    } else {
      claims.AddInput(input);
    }
    sources.push_back(std::move(s));
  }
  auto place = [&](const std::optional<FramePattern>& pattern, bool dir, const std::string& target,
                   const std::string& in_path, std::int64_t frame) {
    // The folder case ignores the frame number because the input's file name already carries it.
    if (pattern) return FormatFrame(*pattern, frame);
    if (dir) return (fs::path(target) / fs::path(in_path).filename()).string();
    return target;
  };
  for (const Source& s : sources) {
    // A single file becomes one made-up frame 0 so that both kinds share the loop. The number is
    // never used in a name, since patterns were refused for such an input above.
    std::vector<std::int64_t> frames = s.pattern ? s.frames : std::vector<std::int64_t>{0};
    for (std::int64_t f : frames) {
      Job job;
      job.input = s.pattern ? FormatFrame(*s.pattern, f) : s.input;
      job.output = place(out_pattern, out_dir, o.output, job.input, f);
      if (!o.matte.empty()) job.matte = place(matte_pattern, matte_dir, o.matte, job.input, f);
      std::string error;
      // A clash is stored, not returned, so the job keeps its place and is reported and counted
      // when its turn comes. The chain ends at the first failure: a job refused its output does
      // not claim its matte.
      if (!claims.Claim(job.output, job.input, &error)) {
        job.error_file = job.output, job.error = error;
      } else if (!job.matte.empty() && !claims.Claim(job.matte, job.input, &error)) {
        job.error_file = job.matte, job.error = error;
      } else if (!o.preview.empty() && plan->jobs.empty()) {
        // Only the first job can carry the preview, and only if its own names were free; after it
        // the list is no longer empty.
        job.preview = true;
        if (!claims.Claim(o.preview, job.input + " (its preview)", &error))
          job.error_file = o.preview, job.error = error;
      }
      plan->jobs.push_back(std::move(job));
    }
  }
  return true;
}

}  // namespace

// Usage errors end the run before the renderer is loaded, and a renderer that cannot load gives
// status 1. From then on a failure costs only its own job and shows in the final status.
int RunImages(const Options& o) {
  if (!o.frames && !o.frames_text.empty()) return UsageError("timecodes in --frames need a video input");
  if (o.rate_num) return UsageError("--frame-rate is for an image sequence made into a video file");
  Plan plan;
  std::string usage_error;
  if (!MakePlan(o, &plan, &usage_error)) return UsageError(usage_error);
  const ProgressMode mode = o.quiet ? ProgressMode::kOff
                            : ::isatty(2) ? ProgressMode::kTerminal
                                          : ProgressMode::kLog;
  Progress progress(plan.jobs.size(), mode);
  Messages messages(&progress);
  for (const auto& [file, error] : plan.errors) messages.Error(file, error);
  for (const auto& [file, gap] : plan.gaps) messages.Warning(file, gap);

  Renderer renderer(ProgramServices().entry);
  std::string error;
  if (!renderer.Load(&error)) {
    messages.Note("error: " + error);
    return 1;
  }
  InstallStopSignals();

  const unsigned threads = ThreadBudget(o.jobs);
  // With 8 threads, 3 jobs get 3 workers and leave 5 threads over; 100 jobs get 8 and leave none.
  // The inner max covers an empty plan, and the min keeps the subtraction below from wrapping.
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(plan.jobs.size(), 1)));
  // Threads the workers leave over go to the libraries' shared pools.
  LimitLibraryThreads(threads - workers);
  MemoryBudget budget(o.max_memory ? o.max_memory : DefaultMemoryBudget());
  WriteSettings settings;
  settings.replace = o.force;
  settings.compression = o.compression;
  settings.channels = o.output_channels;
  std::atomic<bool> notes_shown{false};

  // A stopped frame is lost too, never counted: the stop ends the run
  // before the sink takes it.
  auto frame = [&](std::size_t i) -> Step {
    // Several workers run this at once, each with its own index, so the plan is only read and the
    // image and its worlds stay local.
    const Job& job = plan.jobs[i];
    if (!job.error.empty()) {
      messages.Error(job.error_file, job.error);
      return Step::kLost;
    }
    // An output in place without its matte is not enough: the job then runs in full. The preview
    // is not considered.
    if (o.skip_existing && OutputInPlace(job.output) && (job.matte.empty() || OutputInPlace(job.matte)))
      return Step::kSkipped;
    std::string err, warning;
    ImageFrame img;
    if (!img.Open(job.input, o.depth, o.channels, &err, o.input_alpha)) {
      messages.Error(job.input, err);
      return Step::kLost;
    }
    MemoryReservation memory;
    // The preview adds a second world of the frame's size, counted before any pixels are read. The
    // cast comes first so that the whole product is computed in 64 bits.
    const std::uint64_t preview_world =
        job.preview ? static_cast<std::uint64_t>(img.desc().width) * img.desc().height *
                          sim::BytesPerPixelForDepth(img.bitdepth())
                    : 0;
    if (!memory.Reserve(budget, img.MemoryNeeded() + preview_world, &err)) {
      messages.Error(job.input, err);
      return Step::kLost;
    }
    if (StopRequested()) return Step::kLost;
    if (!img.Read(&err, &warning)) {
      messages.Error(job.input, err);
      return Step::kLost;
    }
    if (!warning.empty()) messages.Warning(job.input, warning);
    if (!img.ReadLevels(job.output, o.output_channels, &err) || !img.ReadPages(job.output, o.output_channels, &err)) {
      messages.Error(job.input, err);
      return Step::kLost;
    }
    // Levels and pages are rendered as images of their own, not derived from the main result. One
    // failure loses the whole job while nothing of it has been written.
    for (auto* further : {&img.levels(), &img.pages()})
      for (auto& image : *further)
        if (!renderer.Render(*image, *image, &err)) {
          messages.Error(job.input, err);
          return Step::kLost;
        }
    // In place, unless the preview needs the input beside the result.
    std::unique_ptr<sim::SimWorld> separate;
    if (job.preview)
      separate = NewFrameWorld(img.input().world().width, img.input().world().height, img.bitdepth());
    sim::SimWorld* out = separate ? separate.get() : &img.input();
    if (!renderer.Render(img.input(), *out, &err)) {
      messages.Error(job.input, err);
      return Step::kLost;
    }
    if (!RenderViews(img, renderer, &err)) {
      messages.Error(job.input, err);
      return Step::kLost;
    }
    // The last check before writing: a stop seen here leaves none of the job's files begun.
    if (StopRequested()) return Step::kLost;
    // From here a failure is remembered but does not return, so preview, matte and output are each
    // tried; the job is lost if one of them fails.
    bool ok = true;
    if (job.preview && !WritePreview(o.preview, img.input(), *out, o.force, &err)) {
      messages.Error(o.preview, err);
      ok = false;
    }
    // The input has served its purpose once the preview is written. Without `separate` the result
    // lies in the input itself, so it must be kept for the writes below.
    if (separate) img.DropInput();
    if (!job.matte.empty() && !img.WriteMatte(job.matte, *out, o.force, &err)) {
      messages.Error(job.matte, err);
      ok = false;
    }
    std::vector<std::string> notes;
    if (!img.Write(job.output, *out, settings, &notes, &err)) {
      messages.Error(job.output, err);
      ok = false;
    }
    // The exchange lets exactly one worker through, even when two finish together, so the notes
    // appear for one file instead of being repeated for each.
    if (!notes.empty() && !notes_shown.exchange(true))
      for (const std::string& n : notes) messages.Warning(job.output, n);
    return ok ? Step::kOk : Step::kLost;
  };
  // Each file is read, rendered and written by one worker; the sink has
  // nothing left to do but count, in order.
  struct Ticket {
    std::size_t job = 0;
  };
  FrameStages<Ticket> stages;
  // A plain counter, so the read stage must not run on two threads at once.
  std::size_t next = 0;
  stages.read = [&](Ticket& t, std::string*) {
    if (next == plan.jobs.size()) return Step::kEnd;
    t.job = next++;
    return Step::kOk;
  };
  // Errors have already gone out through `messages`, so the loop's error string is left unset.
  stages.render = [&](Ticket& t, unsigned, std::string*) { return frame(t.job); };
  stages.write = [](Ticket&, Step, std::string*) { return Step::kOk; };
  stages.name = [&](const Ticket& t) { return plan.jobs[t.job].input; };
  // Four workers allow 16 tickets in flight; a waiting ticket is only an index and holds no
  // pixels.
  const LoopResult loop = RunFrameLoop(stages, LoopLimits{workers, 4 * static_cast<std::int64_t>(workers)},
                                       progress, messages);
  RunCounts counts = loop.counts;
  // Jobs the loop never reached: 10 jobs with 4 done, 1 failed and 2 skipped leave 3. This must
  // come before planning's failures are added below, because those have no job and could make the
  // unsigned subtraction wrap.
  counts.not_run = plan.jobs.size() - counts.done - counts.failed - counts.skipped;
  RemoveAllTempFiles();
  const int signal = StopSignal();
  counts.failed += plan.failed;
  counts.missing = plan.missing;
  // A stop is summed up even when quiet. Missing frames show in the summary only; the exit status
  // takes just the failures and the signal.
  if (!o.quiet || signal) messages.Note(Summary(counts, progress.elapsed(), signal));
  return ExitStatus(counts.failed, signal);
}

}  // namespace fendri::tool
