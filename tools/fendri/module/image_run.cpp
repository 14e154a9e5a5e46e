// The tool on image files and sequences: the frames planned, then read,
// rendered and written on worker threads.
#include "tools/fendri/module/image_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tools/fendri/base/frame_loop.h"
#include "tools/fendri/base/frames.h"
#include "tools/fendri/base/image_files.h"
#include "tools/fendri/image/image_io.h"
#include "tools/fendri/base/output_file.h"
#include "tools/fendri/base/budget.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/base/renderer.h"
#include "tools/fendri/base/say.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

struct Job {
  std::string input, output, matte;
  bool preview = false;
  std::string error_file, error;  // a failure known while planning
};

struct JobList {
  std::vector<Job> jobs;
  std::vector<std::pair<std::string, std::string>> errors;  // failures with no job
  std::size_t failed = 0;                                   // frames those stand for
  std::vector<std::pair<std::string, std::string>> gaps;    // frames a sequence lacks
  std::size_t missing = 0;                                  // frames those stand for
};

// The frames between the first and the last of `frames` (sorted) that it lacks.
std::vector<std::int64_t> GapsOf(const std::vector<std::int64_t>& frames) {
  std::vector<std::int64_t> gaps;
  for (std::size_t k = 1; k < frames.size() && gaps.size() < kMaxFrames; ++k)
    for (std::int64_t f = frames[k - 1] + 1; f < frames[k] && gaps.size() < kMaxFrames; ++f) gaps.push_back(f);
  return gaps;
}

// The views of a multi-view file after the first, each rendered on its own.
bool RenderViews(ImageFrame& img, Renderer& renderer, std::string* error) {
  for (std::size_t k = 0; k < img.ViewCount(); ++k) {
    const std::unique_ptr<hostcore::HostWorld> view = img.ReadView(k);
    if (!view) {
      *error = "cannot read the file's other views";
      return false;
    }
    if (!renderer.Render(*view, *view, error)) return false;
    img.StoreView(k, *view);
  }
  return true;
}

// Where an image output of `in_path` goes: the frame's name in a pattern, the
// input's name in a folder, or the one file.
std::string Place(const std::optional<FramePattern>& pattern, bool folder, const std::string& target,
                  const std::string& in_path, std::int64_t frame) {
  if (pattern) return FormatFrame(*pattern, frame);
  if (folder) return (fs::path(target) / fs::path(in_path).filename()).string();
  return target;
}

// Every output's format holds the depth the user asked for, and the
// result's alpha unless the user says how the alpha is kept or that colour
// alone is wanted.
bool CheckOutputFormats(const RunPlan& plan, std::string* usage_error) {
  const SinkPlan& sink = plan.sink;
  const int depth = plan.source.read.depth;
  for (const PlannedInput& input : plan.source.inputs) {
    const std::string probe_name = Place(sink.pattern, sink.folder, sink.path, input.path, 0);
    OutputFormat format;
    std::string error, holds;
    if (!ProbeOutputFormat(probe_name, &format, &error)) continue;
    if (depth != 0 && !FormatHoldsDepth(format.name, depth, &holds)) {
      *usage_error = probe_name + ": " + format.name + " holds " + holds + " a channel, not --depth " +
                     std::to_string(depth) + "; choose another depth or format";
      return false;
    }
    if (sink.channels == OutputChannels::kRgba && sink.matte.empty() && !format.alpha) {
      *usage_error = probe_name + ": " + format.name + " holds no alpha, which the result needs; write " +
                     kFormatsWithAlpha +
                     ", or add --matte FILE for the alpha, --colour-only for the colour alone or "
                     "--output-channels a for the matte alone";
      return false;
    }
  }
  return true;
}

// The frames of a sequence that are there, of those wanted; what is missing
// goes to `list`.
std::vector<std::int64_t> SequenceFrames(const SourcePlan& source, const std::string& input,
                                         const FramePattern& pattern, JobList* list) {
  const std::vector<std::int64_t> on_disk = FramesOnDisk(pattern);
  if (!source.frames) {
    if (on_disk.empty()) {
      list->errors.emplace_back(input, "no frame matches this pattern");
      ++list->failed;
    }
    const std::vector<std::int64_t> gaps = GapsOf(on_disk);
    if (!gaps.empty()) {
      list->gaps.emplace_back(input, "missing from the sequence: " + FormatFrameRanges(gaps));
      list->missing += gaps.size();
    }
    return on_disk;
  }
  const std::set<std::int64_t> there(on_disk.begin(), on_disk.end());
  std::vector<std::int64_t> frames, missing;
  for (std::int64_t f : *source.frames) (there.count(f) ? frames : missing).push_back(f);
  if (!missing.empty()) {
    list->errors.emplace_back(input, "missing: " + FormatFrameRanges(missing));
    list->failed += missing.size();
  }
  return frames;
}

// One job per file and frame, each output claimed once: no two jobs write
// one file, and none writes over an input.
void ListJobs(const RunPlan& plan, JobList* list) {
  const SinkPlan& sink = plan.sink;
  std::vector<std::pair<std::string, std::int64_t>> inputs;  // file and frame
  for (const PlannedInput& input : plan.source.inputs) {
    if (const auto& pattern = input.pattern) {
      for (std::int64_t f : SequenceFrames(plan.source, input.path, *pattern, list))
        inputs.emplace_back(FormatFrame(*pattern, f), f);
    } else {
      inputs.emplace_back(input.path, 0);
    }
  }
  OutputClaims claims;
  for (const auto& in : inputs) claims.AddInput(in.first);
  for (const auto& [input, frame] : inputs) {
    Job job;
    job.input = input;
    job.output = Place(sink.pattern, sink.folder, sink.path, input, frame);
    if (!sink.matte.empty()) job.matte = Place(sink.matte_pattern, sink.matte_folder, sink.matte, input, frame);
    std::string error;
    if (!claims.Claim(job.output, job.input, &error)) {
      job.error_file = job.output, job.error = error;
    } else if (!job.matte.empty() && !claims.Claim(job.matte, job.input, &error)) {
      job.error_file = job.matte, job.error = error;
    } else if (!sink.preview.empty() && list->jobs.empty()) {
      job.preview = true;
      if (!claims.Claim(sink.preview, job.input + " (its preview)", &error))
        job.error_file = sink.preview, job.error = error;
    }
    list->jobs.push_back(std::move(job));
  }
}

// What every image of a run shares.
struct ImageRun {
  const ReadSettings& read;
  const SinkPlan& sink;
  Renderer& renderer;
  MemoryBudget& budget;
  Messages& messages;
  WriteSettings settings;
  std::atomic<bool> notes_shown{false};
};

// The image read and its levels, pages and views rendered, in place unless the
// preview needs the input beside the result (`separate`).
bool ReadAndRender(ImageRun& run, const Job& job, ImageFrame& img, std::unique_ptr<hostcore::HostWorld>* separate,
                   std::string* err) {
  std::string warning;
  if (!img.Read(err, &warning)) return false;
  if (!warning.empty()) run.messages.Warning(job.input, warning);
  if (!img.ReadLevels(job.output, run.sink.channels, err) || !img.ReadPages(job.output, run.sink.channels, err))
    return false;
  for (auto* further : {&img.levels(), &img.pages()})
    for (auto& image : *further)
      if (!run.renderer.Render(*image, *image, err)) return false;
  if (job.preview) *separate = NewFrameWorld(img.input().world().width, img.input().world().height, img.bitdepth());
  hostcore::HostWorld* out = *separate ? separate->get() : &img.input();
  return run.renderer.Render(img.input(), *out, err) && RenderViews(img, run.renderer, err);
}

// The preview, the matte and the result written; each failure said.
// A file that a stop kept from its name is no failure of its own: the
// closing line says that the run stopped.
bool WriteResults(ImageRun& run, const Job& job, ImageFrame& img, hostcore::HostWorld& out, bool separate) {
  const SinkPlan& sink = run.sink;
  std::string err;
  bool ok = true;
  auto failed = [&](const std::string& file) {
    if (!StopRequested()) run.messages.Error(file, err);
    ok = false;
  };
  if (job.preview && !WritePreview(sink.preview, img.input(), out, sink.replace, &err)) failed(sink.preview);
  if (separate) img.DropInput();
  if (!job.matte.empty() && !img.WriteMatte(job.matte, out, sink.replace, &err)) failed(job.matte);
  std::vector<std::string> notes;
  if (!img.Write(job.output, out, run.settings, &notes, &err)) failed(job.output);
  if (!notes.empty() && !run.notes_shown.exchange(true))
    for (const std::string& n : notes) run.messages.Warning(job.output, n);
  return ok;
}

// The world a preview needs beside the result, once the header is read.
std::uint64_t PreviewBytes(const Job& job, const ImageFrame& img) {
  if (!job.preview) return 0;
  return static_cast<std::uint64_t>(img.desc().width) * img.desc().height * hostcore::BytesPerPixelForDepth(img.bitdepth());
}

// One file read, rendered and written by one worker. A stopped frame is
// lost too, never counted: the stop ends the run before the sink takes it.
Step ProcessImage(ImageRun& run, const Job& job) {
  if (!job.error.empty()) {
    run.messages.Error(job.error_file, job.error);
    return Step::kLost;
  }
  if (run.sink.skip_existing && OutputInPlace(job.output) && (job.matte.empty() || OutputInPlace(job.matte)))
    return Step::kSkipped;
  std::string err;
  ImageFrame img;
  MemoryReservation memory;
  std::unique_ptr<hostcore::HostWorld> separate;
  if (!img.Open(job.input, run.read.depth, run.read.channels, &err, run.read.alpha) ||
      !memory.Reserve(run.budget, img.MemoryNeeded() + PreviewBytes(job, img), &err) ||
      (!StopRequested() && !ReadAndRender(run, job, img, &separate, &err))) {
    run.messages.Error(job.input, err);
    return Step::kLost;
  }
  if (StopRequested()) return Step::kLost;
  const bool ok = WriteResults(run, job, img, separate ? *separate : img.input(), separate != nullptr);
  return ok ? Step::kOk : Step::kLost;
}

}  // namespace

int RunImages(const RunPlan& plan) {
  std::string error;
  if (!CheckOutputFormats(plan, &error)) return UsageError(error);
  JobList list;
  ListJobs(plan, &list);
  const ProgressMode mode = plan.limits.quiet ? ProgressMode::kOff : ProgressModeOfTerminal();
  Progress progress(list.jobs.size(), mode);
  Messages messages(&progress);
  for (const auto& [file, message] : list.errors) messages.Error(file, message);
  for (const auto& [file, gap] : list.gaps) messages.Warning(file, gap);

  Renderer renderer(ProgramServices().entry);
  if (!renderer.Load(&error)) {
    messages.Note("error: " + error);
    return 1;
  }
  InstallStopSignals();
  SetStopNote("; the files finished are kept (--skip-existing goes on from there)");
  std::vector<std::string> outputs{plan.sink.preview};
  for (const Job& job : list.jobs) outputs.insert(outputs.end(), {job.output, job.matte});
  SweepStaleTemps(outputs, plan.limits.quiet);
  const unsigned threads = ThreadBudget(plan.limits.jobs);
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(list.jobs.size(), 1)));
  // Threads the workers leave over go to the libraries' shared pools.
  LimitLibraryThreads(threads - workers);
  const std::uint64_t max_memory = plan.limits.max_memory;
  MemoryBudget budget(max_memory ? max_memory : DefaultMemoryBudget());
  ImageRun run{plan.source.read, plan.sink, renderer, budget, messages, {}};
  run.settings.replace = plan.sink.replace;
  run.settings.compression = plan.sink.compression;
  run.settings.channels = plan.sink.channels;

  // Each file is read, rendered and written by one worker; the sink has
  // nothing left to do but count, in order.
  struct Ticket {
    std::size_t job = 0;
  };
  FrameStages<Ticket> stages;
  std::size_t next = 0;
  stages.read = [&](Ticket& t, std::string*) {
    if (next == list.jobs.size()) return Step::kEnd;
    t.job = next++;
    return Step::kOk;
  };
  stages.render = [&](Ticket& t, unsigned, std::string*) { return ProcessImage(run, list.jobs[t.job]); };
  stages.write = [](Ticket&, Step, std::string*) { return Step::kOk; };
  stages.name = [&](const Ticket& t) { return list.jobs[t.job].input; };
  const LoopResult loop = RunFrameLoop(stages, LoopLimits{workers, 4 * static_cast<std::int64_t>(workers)},
                                       progress, messages);
  RunCounts counts = loop.counts;
  counts.not_run = list.jobs.size() - counts.done - counts.failed - counts.skipped;
  RemoveAllTempFiles();
  SettleRun();
  const int signal = StopSignal();
  counts.failed += list.failed;
  counts.missing = list.missing;
  if (!plan.limits.quiet || signal) messages.Note(Summary(counts, progress.elapsed(), signal));
  return ExitStatus(counts.failed, signal);
}

}  // namespace fendri::tool
