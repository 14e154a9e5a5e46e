// The tool on image files and sequences: one source of files and one sink
// of their outputs; each file read, rendered and written on a worker.
#include "tools/fendri/module/image_run.h"

#include <algorithm>
#include <string>

#include "tools/fendri/base/budget.h"
#include "tools/fendri/base/frame_loop.h"
#include "tools/fendri/base/image_files.h"
#include "tools/fendri/base/output_file.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/base/renderer.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/colour/colour_spaces.h"
#include "tools/fendri/image/files.h"

namespace fendri::tool {
namespace {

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

// The image's levels, pages and views rendered in place, and the image into
// its result, encoded out of the working space; with a preview, which shows
// the working space's values, the sink encodes the result after it.
bool RenderImage(Renderer& renderer, ImageIn& in, bool preview, std::string* error) {
  for (auto* further : {&in.img.levels(), &in.img.pages()})
    for (auto& image : *further)
      if (!renderer.Render(*image, *image, error)) return false;
  return renderer.Render(in.img.input(), in.result(), error) && RenderViews(in.img, renderer, in.space, error) &&
         (preview || ConvertImage(in.space.encode, in.result(), in.img, error));
}

// A preview in a working space shows it through the config's display.
bool OpenDisplay(const ColourPlan& colour, WorkingSpace* space, std::string* error) {
  space->display = MakeDisplayConversion(colour.working, &space->display_srgb, error);
  return error->empty();
}

// What the render stage shares.
struct ImageRun {
  ImageFilesSource& source;
  ImageFilesSink& sink;
  Renderer& renderer;
  Messages& messages;
  const ColourPlan& colour;
};

// One file read, rendered and written by one worker; the sink and the
// source say their own failures.
Step RenderFrame(ImageRun& run, Frame& f, unsigned worker, std::string* err) {
  if (run.sink.Skip(f)) return Step::kSkipped;
  hostcore::HostWorld* world = nullptr;
  Step step = run.sink.Lend(f, err) ? run.source.Load(f, worker, &world, run.messages, err) : Step::kLost;
  if (step == Step::kOk) {
    ImageIn& in = static_cast<ImageIn&>(*f.in);
    const bool preview = static_cast<const ImageOut&>(*f.out).preview;
    if ((preview && run.colour.active() && !OpenDisplay(run.colour, &in.space, err)) ||
        !RenderImage(run.renderer, in, preview, err)) {
      run.messages.Error(run.source.Name(f), *err);
      step = Step::kLost;
    } else if (StopRequested() || !run.sink.Prepare(f, in.result(), worker, nullptr, err)) {
      step = Step::kLost;
    }
  }
  run.source.Release(f);
  return step;
}

// After the loop: the closing line and the exit status, with the frames
// planning found missing.
int Finish(const RunPlan& plan, const ImageFilesSource& source, const LoopResult& loop, const Progress& progress,
           Messages& messages) {
  RunCounts counts = loop.counts;
  counts.not_run = source.files().size() - counts.done - counts.failed - counts.skipped;
  RemoveAllTempFiles();
  SettleRun();
  const int signal = StopSignal();
  counts.failed += source.failed();
  counts.missing = source.missing();
  if (plan.limits.progress_shown || signal)
    messages.Line(NoteLine(Summary(counts, progress.elapsed(), signal)), signal ? LogLevel::kError : LogLevel::kInfo);
  return ExitStatus(counts.failed, signal);
}

}  // namespace

int RunImages(const RunPlan& plan) {
  SetLogLevel(plan.limits.log_level);
  std::string error;
  const int depth = plan.colour.active() ? 0 : plan.source.read.depth;
  if ((plan.colour.active() && !CheckColourPlan(plan.colour, &error)) ||
      !CheckImageOutputs(plan.source, plan.sink, depth, &error))
    return UsageError(error);
  MemoryBudget budget(plan.limits.max_memory ? plan.limits.max_memory : DefaultMemoryBudget());
  ImageFilesSource source(plan.source, plan.colour, &OpenWorkingSpace, budget);
  const ProgressMode mode = plan.limits.progress_shown ? ProgressModeOfTerminal() : ProgressMode::kOff;
  Progress progress(source.files().size(), mode);
  Messages messages(&progress);
  ImageFilesSink sink(plan.sink, messages);
  // A pattern for a file that is no sequence: an animation, frame by frame.
  const bool animation_frames = plan.sink.pattern && !plan.source.inputs.empty() && !plan.source.first().pattern;
  if (!sink.Place(source, animation_frames, &error)) return UsageError(error);
  if (!plan.limits.report.empty() && !progress.ReportTo(plan.limits.report, &error)) return UsageError(error);
  source.SayPlanned(messages);
  Renderer renderer(ProgramServices().entry);
  if (!renderer.Load(&error)) {
    messages.Line(NoteLine("error: " + error), LogLevel::kError);
    return 1;
  }
  InstallStopSignals();
  SetStopNote(sink.Abandoned());
  SweepStaleTemps(sink.outputs());
  const unsigned threads = ThreadBudget(plan.limits.jobs);
  const auto workers = static_cast<unsigned>(std::clamp<std::size_t>(source.files().size(), 1, threads));
  LimitLibraryThreads(threads - workers);  // what the workers leave goes to the libraries' pools

  ImageRun run{source, sink, renderer, messages, plan.colour};
  FrameStages<Frame> stages;
  stages.read = [&](Frame& f, std::string* err) { return source.Next(f, messages, err); };
  stages.render = [&](Frame& f, unsigned worker, std::string* err) { return RenderFrame(run, f, worker, err); };
  stages.write = [&](Frame& f, Step rendered, std::string* err) {
    return sink.Write(f, rendered, err) ? Step::kOk : Step::kFatal;
  };
  stages.name = [&](const Frame& f) { return source.Name(f); };
  const LoopResult loop = RunFrameLoop(stages, LoopLimits{workers, 4 * static_cast<std::int64_t>(workers)},
                                       progress, messages);
  return Finish(plan, source, loop, progress, messages);
}

}  // namespace fendri::tool
