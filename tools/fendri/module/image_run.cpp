// The tool on image files and sequences: the frames planned, then read,
// rendered and written on worker threads.
#include "tools/fendri/module/image_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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
#include "tools/fendri/colour/colour_spaces.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

struct Job {
  std::string input, output, matte;
  std::optional<FramePattern> frames_into;  // an animation's frames after the first, by their numbers
  bool preview = false;
  std::string error_file, error;  // a failure known while planning
};

struct JobList {
  std::vector<Job> jobs;
  std::string overwrite;        // an input that would be an output: the run is refused
  std::size_t overwrites = 0;   // how many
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

// The views of a multi-view file after the first, each rendered on its own,
// in the working space like the first.
bool RenderViews(ImageFrame& img, Renderer& renderer, const WorkingSpace& space, std::string* error) {
  for (std::size_t k = 0; k < img.ViewCount(); ++k) {
    const std::unique_ptr<hostcore::HostWorld> view = img.ReadView(k);
    if (!view) {
      *error = "cannot read the file's other views";
      return false;
    }
    if ((space.decode && !space.decode->Apply(*view, error)) || !renderer.Render(*view, *view, error) ||
        (space.encode && !space.encode->Apply(*view, error)))
      return false;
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

// Every output's format holds the depth the user asked for (a working
// space's floats are its own: integer formats take 16 bits of them), and
// the result's alpha unless the user says how the alpha is kept or that
// colour alone is wanted; the config has the spaces asked for.
bool CheckOutputFormats(const RunPlan& plan, std::string* usage_error) {
  if (plan.colour.active() && !CheckColourPlan(plan.colour, usage_error)) return false;
  const SinkPlan& sink = plan.sink;
  const int depth = plan.colour.active() ? 0 : plan.source.read.depth;
  for (const PlannedInput& input : plan.source.inputs) {
    const std::string probe_name = Place(sink.pattern, sink.folder, sink.path, input.path, 0);
    OutputFormat format;
    std::string error, holds;
    if (!ProbeOutputFormat(probe_name, &format, &error)) {
      *usage_error = probe_name + ": " + error;
      return false;
    }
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
  // A pattern for a file that is no sequence: an animation, frame by frame.
  const bool animation_frames = sink.pattern && !plan.source.inputs.empty() && !plan.source.first().pattern;
  for (const auto& [input, frame] : inputs) {
    Job job;
    job.input = input;
    job.output = Place(sink.pattern, sink.folder, sink.path, input, frame);
    if (animation_frames) job.frames_into = sink.pattern;
    if (!sink.matte.empty()) job.matte = Place(sink.matte_pattern, sink.matte_folder, sink.matte, input, frame);
    job.preview = !sink.preview.empty() && list->jobs.empty();
    const std::string* outputs[] = {&job.output, &job.matte, job.preview ? &sink.preview : nullptr};
    for (const std::string* out : outputs)
      if (out && !out->empty() && claims.IsInput(*out) && list->overwrites++ == 0) list->overwrite = *out;
    std::string error;
    // What stops a file from being read is said as the system says it.
    if (::access(input.c_str(), R_OK) != 0) {
      job.error_file = input, job.error = std::strerror(errno);
    } else if (!claims.Claim(job.output, job.input, &error)) {
      job.error_file = job.output, job.error = error;
    } else if (!job.matte.empty() && !claims.Claim(job.matte, job.input, &error)) {
      job.error_file = job.matte, job.error = error;
    } else if (job.preview && !claims.Claim(sink.preview, job.input + " (its preview)", &error)) {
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
  const ColourPlan& colour;
  std::atomic<bool> notes_shown{false}, space_noted{false};
};

// The working space's conversion, where it has one, of the world and of
// the further levels and pages beside it.
bool Convert(const std::unique_ptr<ColourConversion>& conversion, hostcore::HostWorld& world, ImageFrame& img,
             std::string* err) {
  if (!conversion) return true;
  bool ok = conversion->Apply(world, err);
  for (auto* further : {&img.levels(), &img.pages()})
    for (auto& image : *further) ok = ok && conversion->Apply(*image, err);
  return ok;
}

// With a working space: the conversions for this image and its output.
bool OpenSpace(ImageRun& run, const Job& job, ImageFrame& img, WorkingSpace* space, std::string* err) {
  if (!run.colour.active()) return true;
  OutputFormat format;
  std::vector<std::string> notes;
  if (!ProbeOutputFormat(job.output, &format, err) ||
      !OpenWorkingSpace(run.colour, img.colour(), job.input, false, format.name, false, space, &notes, err))
    return false;
  if (job.preview) {
    space->display = MakeDisplayConversion(run.colour.working, &space->display_srgb, err);
    if (!err->empty()) return false;
  }
  if (!notes.empty() && !run.space_noted.exchange(true))
    for (const std::string& n : notes) run.messages.Warning(job.input, n);
  img.Restate(space->output, space->named);
  return true;
}

// The image read and its levels, pages and views rendered, in place unless the
// preview needs the input beside the result (`separate`); the result's
// encoding waits for the preview, which shows the working space's values.
bool ReadAndRender(ImageRun& run, const Job& job, ImageFrame& img, const WorkingSpace& space,
                   std::unique_ptr<hostcore::HostWorld>* separate, std::string* err) {
  std::string warning;
  if (!img.Read(err, &warning)) return false;
  if (!warning.empty()) run.messages.Warning(job.input, warning);
  if (!img.ReadLevels(job.output, run.sink.channels, err) || !img.ReadPages(job.output, run.sink.channels, err))
    return false;
  if (!Convert(space.decode, img.input(), img, err)) return false;
  for (auto* further : {&img.levels(), &img.pages()})
    for (auto& image : *further)
      if (!run.renderer.Render(*image, *image, err)) return false;
  if (job.preview) *separate = NewFrameWorld(img.input().world().width, img.input().world().height, img.bitdepth());
  hostcore::HostWorld* out = *separate ? separate->get() : &img.input();
  return run.renderer.Render(img.input(), *out, err) && RenderViews(img, run.renderer, space, err) &&
         (job.preview || Convert(space.encode, *out, img, err));
}

// The preview, the matte and the result written; each failure said.
// A file that a stop kept from its name is no failure of its own: the
// closing line says that the run stopped.
bool WriteResults(ImageRun& run, const Job& job, ImageFrame& img, hostcore::HostWorld& out, bool separate,
                  const WorkingSpace& space) {
  const SinkPlan& sink = run.sink;
  std::string err;
  bool ok = true;
  auto failed = [&](const std::string& file) {
    if (!StopRequested()) run.messages.Error(file, err);
    ok = false;
  };
  if (job.preview && !WritePreview(sink.preview, img.input(), out, space, sink.replace, &err)) failed(sink.preview);
  if (separate) img.DropInput();
  if (job.preview && !Convert(space.encode, out, img, &err)) {
    run.messages.Error(job.input, err);
    return false;
  }
  if (!job.matte.empty() && !img.WriteMatte(job.matte, out, sink.replace, &err)) failed(job.matte);
  std::vector<std::string> notes;
  WriteSettings settings = run.settings;
  settings.one_frame = job.frames_into.has_value();
  if (!img.Write(job.output, out, settings, &notes, &err)) failed(job.output);
  for (std::size_t k = 0; job.frames_into && k < img.pages().size(); ++k) {  // the first frame's notes say it all
    const std::string frame = FormatFrame(*job.frames_into, static_cast<std::int64_t>(k + 1));
    std::vector<std::string> same;
    if (!img.Write(frame, *img.pages()[k], settings, &same, &err)) failed(frame);
  }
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
  WorkingSpace space;
  if (!img.Open(job.input, run.read.depth, run.read.channels, &err, run.read.alpha) ||
      !OpenSpace(run, job, img, &space, &err) ||
      !memory.Reserve(run.budget, img.MemoryNeeded() + PreviewBytes(job, img), &err) ||
      (!StopRequested() && !ReadAndRender(run, job, img, space, &separate, &err))) {
    run.messages.Error(job.input, err);
    return Step::kLost;
  }
  if (StopRequested()) return Step::kLost;
  const bool ok = WriteResults(run, job, img, separate ? *separate : img.input(), separate != nullptr, space);
  return ok ? Step::kOk : Step::kLost;
}

}  // namespace

int RunImages(const RunPlan& plan) {
  SetLogLevel(plan.limits.log_level);
  std::string error;
  if (!CheckOutputFormats(plan, &error)) return UsageError(error);
  JobList list;
  ListJobs(plan, &list);
  // Nothing is attempted when outputs fall on inputs (a folder that is the
  // inputs' own, say): one line, not one a frame.
  if (list.overwrites) {
    const std::string more = " (and " + std::to_string(list.overwrites - 1) + " more outputs would)";
    return UsageError(list.overwrite + ": would overwrite an input" + (list.overwrites > 1 ? more : "") +
                      "; write into another folder or under other names");
  }
  const ProgressMode mode = plan.limits.progress_shown ? ProgressModeOfTerminal() : ProgressMode::kOff;
  Progress progress(list.jobs.size(), mode);
  if (!plan.limits.report.empty() && !progress.ReportTo(plan.limits.report, &error)) return UsageError(error);
  Messages messages(&progress);
  for (const auto& [file, message] : list.errors) messages.Error(file, message);
  for (const auto& [file, gap] : list.gaps) messages.Warning(file, gap);

  Renderer renderer(ProgramServices().entry);
  if (!renderer.Load(&error)) {
    messages.Line(NoteLine("error: " + error), LogLevel::kError);
    return 1;
  }
  InstallStopSignals();
  SetStopNote("; the files finished are kept (--skip-existing goes on from there)");
  std::vector<std::string> outputs{plan.sink.preview};
  for (const Job& job : list.jobs) outputs.insert(outputs.end(), {job.output, job.matte});
  SweepStaleTemps(outputs);
  const unsigned threads = ThreadBudget(plan.limits.jobs);
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(list.jobs.size(), 1)));
  // Threads the workers leave over go to the libraries' shared pools.
  LimitLibraryThreads(threads - workers);
  const std::uint64_t max_memory = plan.limits.max_memory;
  MemoryBudget budget(max_memory ? max_memory : DefaultMemoryBudget());
  ImageRun run{plan.source.read, plan.sink, renderer, budget, messages, {}, plan.colour};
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
  if (plan.limits.progress_shown || signal)
    messages.Line(NoteLine(Summary(counts, progress.elapsed(), signal)), signal ? LogLevel::kError : LogLevel::kInfo);
  return ExitStatus(counts.failed, signal);
}

}  // namespace fendri::tool
