#include "tools/fendri/cli/plan.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tools/fendri/video/codecs.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

bool IsFolderName(const std::string& path) {
  std::error_code ec;
  const bool trailing_slash = !path.empty() && (path.back() == '/' || path.back() == '\\');
  return trailing_slash || fs::is_directory(path, ec);
}

// Image files in, image files out: one file to one, several into a folder,
// a sequence to a pattern or folder.
std::optional<std::string> ImageRules(const Options& o, RunPlan* plan) {
  if (o.stream >= 0) return "--stream is for clips";
  if (!o.frames && !o.frames_text.empty()) return "timecodes in --frames need a video input";
  if (o.rate_num) return "--frame-rate is for an image sequence made into a video file";
  const std::vector<PlannedInput>& inputs = plan->source.inputs;
  const bool sequence_in =
      std::any_of(inputs.begin(), inputs.end(), [](const PlannedInput& in) { return in.pattern.has_value(); });
  SinkPlan& sink = plan->sink;
  // Outputs are patterns only for sequences.
  if (sequence_in) sink.pattern = ParsePattern(o.output);
  sink.folder = !sink.pattern && IsFolderName(o.output);
  if (!o.matte.empty()) {
    if (sequence_in) sink.matte_pattern = ParsePattern(o.matte);
    sink.matte_folder = !sink.matte_pattern && IsFolderName(o.matte);
  }
  if (inputs.size() > 1 && !sink.folder) return "several inputs need an output folder";
  for (const PlannedInput& input : inputs) {
    const bool pattern = input.pattern.has_value();
    if (!pattern && o.frames) return "--frames needs a sequence pattern such as shot.####.exr";
    if ((sink.pattern || sink.matte_pattern) && !pattern) return "a sequence output needs a sequence input";
    if (pattern && !sink.pattern && !sink.folder) return "a sequence needs an output pattern or folder";
    if (pattern && !o.matte.empty() && !sink.matte_pattern && !sink.matte_folder)
      return "a sequence needs a pattern or folder for --matte";
  }
  return std::nullopt;
}

// A clip or an image sequence in, a clip or the clip's frames as images out.
std::optional<std::string> VideoRules(const Options& o, bool clip_input, RunPlan* plan) {
  if (o.output_channels != OutputChannels::kRgba && !o.colour_only)
    return "--output-channels is for images, not video";
  if (clip_input) {
    plan->source.kind = SourceKind::kClip;
    plan->source.inputs.front().pattern.reset();
  } else if (plan->source.inputs.size() == 1 && plan->source.first().pattern) {
    plan->source.kind = SourceKind::kImageSequence;
  } else {
    return "a video output needs one clip or one image sequence (shot.####.exr)";
  }
  if (!o.matte.empty() || !o.preview.empty() || o.colour_only)
    return "--matte, --preview and --colour-only are for images, not video";
  if (clip_input && !o.channels.empty()) return "--channels is for images, not video";
  if (clip_input && o.rate_num) return "--frame-rate is for image sequences; a clip keeps its own rate";
  if (!clip_input && o.stream >= 0) return "--stream is for clips";
  if (!clip_input && !o.frames_text.empty() && !o.frames) return "timecodes in --frames need a video input";
  plan->sink.pattern = ParsePattern(o.output);
  plan->sink.kind = plan->sink.pattern ? SinkKind::kImageSequence : SinkKind::kClip;
  std::string error;
  if (plan->sink.kind == SinkKind::kClip && !ChooseCodec(o.output, o.codec, &plan->sink.codec, &error)) return error;
  plan->source.audio = plan->sink.kind == SinkKind::kClip && !o.no_audio;
  return std::nullopt;
}

}  // namespace

RunPlan SettleOptions(const Options& o) {
  RunPlan plan;
  SourcePlan& source = plan.source;
  for (const std::string& input : o.inputs) source.inputs.push_back({input, InputPattern(input, o.literal_names)});
  source.read = {o.depth, o.channels, o.input_alpha};
  source.frames = o.frames;
  source.frames_text = o.frames_text;
  source.stream = o.stream;
  source.rate_num = o.rate_num;
  source.rate_den = o.rate_den;
  source.keep_going = o.keep_going;
  SinkPlan& sink = plan.sink;
  sink.path = o.output;
  sink.matte = o.matte;
  sink.preview = o.preview;
  sink.compression = o.compression;
  sink.channels = o.output_channels;
  sink.replace = o.force;
  sink.skip_existing = o.skip_existing;
  sink.audio = !o.no_audio;
  plan.limits = {o.jobs, o.max_memory, o.quiet};
  return plan;
}

bool ApplyRules(const Options& options, const PathFacts& facts, RunPlan* plan, std::string* error) {
  const std::optional<std::string> refusal = facts.clip_input || facts.video_output
                                                 ? VideoRules(options, facts.clip_input, plan)
                                                 : ImageRules(options, plan);
  if (refusal) *error = *refusal;
  return !refusal;
}

std::optional<RunPlan> PlanRun(const Options& options, const PathFacts& facts, std::string* error) {
  RunPlan plan = SettleOptions(options);
  if (!ApplyRules(options, facts, &plan, error)) return std::nullopt;
  return plan;
}

}  // namespace fendri::tool
