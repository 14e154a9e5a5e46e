// A clip run: decode in order, render on the workers, write in order, with a
// bounded number of frames in flight; one source and one sink, of whichever
// kind the plan names.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

#include "host/entry_point.h"
#include "tools/fendri/base/budget.h"
#include "tools/fendri/base/frame_loop.h"
#include "tools/fendri/base/image_files.h"
#include "tools/fendri/base/output_file.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/base/renderer.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/base/source_sink.h"
#include "tools/fendri/run/runs.h"
#include "tools/fendri/video/clip_sink.h"
#include "tools/fendri/video/clip_source.h"

namespace fendri::tool {
namespace {

// Prints "fendri: error: FILE: MESSAGE" and gives the status of a run that
// could not make its output; after a stop (which interrupts FFmpeg's opening
// of a file) the run ends as stopped.
int Fail(const std::string& file, const std::string& message) {
  if (StopRequested()) EndStoppedRun();
  SayError(file, message);
  return 1;
}

int Refuse(const OpenFailure& failure) {
  if (StopRequested()) EndStoppedRun();
  return failure.usage ? UsageError(failure.error) : Fail(failure.file, failure.error);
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

bool ClipLimits(std::uint64_t max_memory, const StreamFacts& facts, unsigned workers, bool encoded,
                LoopLimits* limits, std::string* error) {
  if (encoded) workers = std::min(workers, kEncodedRenderers);
  const std::uint64_t pixels = static_cast<std::uint64_t>(facts.info.width) * facts.info.height;
  const std::uint64_t world_bytes = pixels * hostcore::BytesPerPixelForDepth(facts.bitdepth);
  const std::uint64_t per_worker = world_bytes + 2 * pixels * 8;
  const std::uint64_t per_frame = 2 * pixels * 8;  // the decoded and the encoder's frame, at most
  const std::uint64_t budget = max_memory ? max_memory : DefaultMemoryBudget();
  if (budget < per_worker + per_frame) {
    *error = "needs at least " + FormatBytes(per_worker + per_frame) + " for one frame, more than " +
             (max_memory ? "--max-memory " : "the default memory budget ") + FormatBytes(budget) +
             "; raise --max-memory";
    return false;
  }
  limits->workers = static_cast<unsigned>(std::clamp<std::uint64_t>(budget / (per_worker + per_frame), 1, workers));
  const std::uint64_t room = (budget - per_worker * limits->workers) / per_frame;
  limits->in_flight = std::clamp<std::int64_t>(static_cast<std::int64_t>(room), 1,
                                               static_cast<std::int64_t>(limits->workers) + 2);
  return true;
}

// Returned by a step of the set-up that found nothing to stop the run.
constexpr int kGoOn = -1;

// What can be known of the output before anything is opened. Every frame of
// a sequence out has the same format: it is checked once, before anything
// is decoded.
int CheckOutput(const RunPlan& plan, const ImageFiles** images, std::string* frame_format) {
  const SinkPlan& sink = plan.sink;
  if (!sink.pattern && !plan.source.first().standard_input && !sink.standard_output &&
      NormalisedPath(plan.source.first().path) == NormalisedPath(sink.path))
    return UsageError(sink.path + ": would overwrite its input");
  std::string error;
  if (plan.source.kind == SourceKind::kImageSequence || sink.pattern) {
    if (!(*images = LoadImageFiles(&error))) {
      SayError(error);
      return 1;
    }
  }
  if (sink.pattern) {
    bool alpha = false;
    if (!(*images)->probe_output(FormatFrame(*sink.pattern, 0), frame_format, &alpha, &error))
      return Fail(sink.path, error);
    if (!alpha)
      return UsageError(sink.path + ": " + *frame_format + " holds no alpha, which the result needs; write " +
                        (*images)->formats_with_alpha);
  }
  if (sink.skip_existing && !sink.pattern && OutputInPlace(sink.path)) {
    Say(NoteLine("note: " + sink.path + " is there already; skipped (--skip-existing)"), LogLevel::kInfo);
    return 0;
  }
  return kGoOn;
}

// What the render and the writer share.
struct ClipRun {
  FrameSource& source;
  FrameSink& sink;
  Renderer& renderer;
  Messages& messages;
  const WorkingSpace& space;
};

// The working space's conversion, where it has one.
bool Convert(const std::unique_ptr<ColourConversion>& conversion, hostcore::HostWorld& world, std::string* error) {
  return !conversion || conversion->Apply(world, error);
}

// With a working space the source's values are decoded into it and the
// rendered ones encoded out of it, as the sink's format wants them.
int OpenWorkingSpace(const RunPlan& plan, const ImageFiles*& images, const std::string& frame_format,
                     FrameSource& source, WorkingSpace* space, std::vector<std::string>* notes) {
  if (!plan.colour.active()) return kGoOn;
  std::string error;
  if (!images && !(images = LoadImageFiles(&error))) {
    SayError(error);
    return 1;
  }
  const bool clip_out = plan.sink.kind == SinkKind::kClip;
  const std::string format =
      clip_out ? std::filesystem::path(plan.sink.path).extension().string().substr(1) : frame_format;
  if (!images->working_space(plan.colour, TagsOf(source.facts().info), plan.source.first().path,
                             plan.source.kind == SourceKind::kClip, format, clip_out, space, notes, &error))
    return UsageError(error);
  source.Restate(space->output, space->named);
  return kGoOn;
}

// The frame loaded by the source, rendered in place, and made the sink's.
Step RenderFrame(ClipRun& run, Frame& f, unsigned worker, std::string* err) {
  if (run.sink.Skip(f)) return Step::kSkipped;
  hostcore::HostWorld* world = nullptr;
  std::string who;
  Step step = run.source.borrows() && !run.sink.Lend(f, err)
                  ? Step::kFatal
                  : run.source.Load(f, worker, &world, run.messages, err);
  if (step == Step::kOk) {
    HoldForTest("render", f.index);
    if (!Convert(run.space.decode, *world, err) || !run.renderer.Render(*world, *world, err) ||
        !Convert(run.space.encode, *world, err) || !run.sink.Prepare(f, *world, worker, &who, err))
      step = Step::kFatal;
  }
  run.source.Release(f);
  if (step == Step::kFatal) *err = (who.empty() ? run.source.Name(f) : who) + ": " + *err;
  return step;
}

// After the loop: the rest of the source written and the output closed, and
// the closing line; on a failure or a stop nothing is left. Frames the input
// lost (--keep-going) make the exit status.
int Finish(const RunPlan& plan, FrameSource& source, FrameSink& sink, const LoopResult& loop,
           const Progress& progress) {
  std::string fatal = loop.fatal, err;
  bool ok = fatal.empty() && !loop.stopped && !StopRequested();
  if (ok && !sink.Finish(source.Rest(), &err)) {
    ok = false;
    fatal = err;
  }
  if (!ok) {
    if (StopRequested()) EndStoppedRun();  // the codecs' threads are not waited for
    sink.Abandon();
    RemoveAllTempFiles();
    SettleRun();
    SayError(fatal + sink.Abandoned());
    return 1;
  }
  SettleRun();  // the output is whole: a stop from now on changes nothing
  RunCounts counts = loop.counts;
  counts.failed = static_cast<std::size_t>(source.lost());  // a clip's lost frames never reach the loop
  if (plan.limits.progress_shown)
    Say(NoteLine(Summary(counts, progress.elapsed(), 0, sink.path() + " (" + sink.Label() + ")")), LogLevel::kInfo);
  return ExitStatus(counts.failed, 0);
}

// The outputs whose folders may hold what killed runs left.
std::vector<std::string> OutputsOf(const SinkPlan& sink) {
  return {sink.pattern ? FormatFrame(*sink.pattern, 0) : sink.path};
}

}  // namespace

int RunClip(const RunPlan& plan) {
  // From the start, so that a stop while the files are opened leaves no
  // temporary file either.
  InstallStopSignals();
  const unsigned threads = ThreadBudget(plan.limits.jobs);
  const ImageFiles* images = nullptr;
  std::string frame_format;
  if (const int status = CheckOutput(plan, &images, &frame_format); status != kGoOn) return status;
  av_log_set_level(AV_LOG_FATAL);  // the libraries' chatter; the tool reports what matters
  OpenFailure failure;
  const std::unique_ptr<FrameSource> source = plan.source.kind == SourceKind::kClip
                                                  ? OpenClipSource(plan.source, threads, &failure)
                                                  : images->open_sequence(plan.source, &failure);
  if (!source) return Refuse(failure);
  WorkingSpace space;
  std::vector<std::string> colour_notes;
  if (const int status = OpenWorkingSpace(plan, images, frame_format, *source, &space, &colour_notes);
      status != kGoOn)
    return status;
  std::unique_ptr<FrameSink> sink = plan.sink.kind == SinkKind::kClip
                                        ? OpenClipSink(plan.sink, *source, threads, &failure)
                                        : images->open_frames(plan.sink, frame_format, *source, &failure);
  if (!sink) return Refuse(failure);
  SetStopNote(sink->Abandoned());
  const std::string& input = plan.source.first().path;
  std::string error;
  Renderer renderer(&EntryPointFunc);
  if (!renderer.Load(&error)) return Fail(input, error);
  // A reader that goes away is a failed write ("Broken pipe"), reported as
  // one, not a signal that ends the process unannounced.
  if (plan.sink.standard_output) std::signal(SIGPIPE, SIG_IGN);
  else SweepStaleTemps(OutputsOf(plan.sink));

  const ProgressMode mode = plan.limits.progress_shown ? ProgressModeOfTerminal() : ProgressMode::kOff;
  Progress progress(source->facts().expected, mode);
  if (!plan.limits.report.empty() && !progress.ReportTo(plan.limits.report, &error)) return UsageError(error);
  Messages messages(&progress);
  for (const std::vector<std::string>* notes : {&source->notes(), &std::as_const(colour_notes), &sink->notes()})
    for (const std::string& n : *notes) messages.Note("note: " + n);
  LoopLimits limits;
  const bool encoded = sink->encoder_paced() && !source->reads_on_workers();
  if (!ClipLimits(plan.limits.max_memory, source->facts(), threads, encoded, &limits, &error))
    return Fail(input, error);
  source->Start(limits.workers);
  sink->Start(limits.workers);

  ClipRun run{*source, *sink, renderer, messages, space};
  FrameStages<Frame> stages;
  std::int64_t reads = 0;
  stages.read = [&](Frame& f, std::string* err) {
    HoldForTest("read", reads++);
    return source->Next(f, messages, err);
  };
  stages.render = [&](Frame& f, unsigned worker, std::string* err) { return RenderFrame(run, f, worker, err); };
  stages.write = [&](Frame& f, Step rendered, std::string* err) {
    HoldForTest("write", f.index);
    return sink->Write(f, rendered, err) ? Step::kOk : Step::kFatal;
  };
  stages.name = [&](const Frame& f) { return source->Name(f); };
  const LoopResult loop = RunFrameLoop(stages, limits, progress, messages);
  return Finish(plan, *source, *sink, loop, progress);
}

}  // namespace fendri::tool
