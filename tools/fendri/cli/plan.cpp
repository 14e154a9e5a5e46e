#include "tools/fendri/cli/plan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// An animated WebP goes whole into an animated WebP or frame by frame into
// a numbered sequence (frame 0 first, as a clip's); a matte or a preview
// is of one image.
std::optional<std::string> AnimationRules(const Options& o, const SinkPlan& sink) {
  if (!o.matte.empty() || !o.preview.empty())
    return "--matte and --preview are for still images; " + o.inputs[0] + " is an animated WebP";
  if (!sink.pattern && !sink.folder && Extension(o.output) != ".webp")
    return o.inputs[0] + " is an animated WebP: write an animated WebP (.webp) or a numbered sequence such as " +
           "out.####.png";
  return std::nullopt;
}

// Image files in, image files out: one file to one, several into a folder,
// a sequence to a pattern or folder.
std::optional<std::string> ImageRules(const Options& o, bool animated, RunPlan* plan) {
  if (o.stream >= 0) return "--stream is for clips";
  if (!o.frames && !o.frames_text.empty()) return "timecodes in --frames need a video input";
  if (o.rate_num) return "--frame-rate is for an image sequence made into a video file";
  if (!o.profile.empty() || o.quality) return "--profile and --quality are for ProRes clips";
  const std::vector<PlannedInput>& inputs = plan->source.inputs;
  const bool sequence_in =
      std::any_of(inputs.begin(), inputs.end(), [](const PlannedInput& in) { return in.pattern.has_value(); });
  SinkPlan& sink = plan->sink;
  // Outputs are patterns only for sequences and animations.
  if (sequence_in || animated) sink.pattern = ParsePattern(o.output);
  sink.folder = !sink.pattern && IsFolderName(o.output);
  if (!o.matte.empty()) {
    if (sequence_in) sink.matte_pattern = ParsePattern(o.matte);
    sink.matte_folder = !sink.matte_pattern && IsFolderName(o.matte);
  }
  if (inputs.size() > 1 && !sink.folder) return "several inputs need an output folder";
  for (const PlannedInput& input : inputs) {
    const bool pattern = input.pattern.has_value();
    if (!pattern && o.frames) return "--frames needs a sequence pattern such as shot.####.exr";
    if ((sink.pattern || sink.matte_pattern) && !pattern && !animated)
      return "a sequence output needs a sequence input";
    if (pattern && !sink.pattern && !sink.folder) return "a sequence needs an output pattern or folder";
    if (pattern && !o.matte.empty() && !sink.matte_pattern && !sink.matte_folder)
      return "a sequence needs a pattern or folder for --matte";
  }
  return animated ? AnimationRules(o, sink) : std::nullopt;
}

// A clip into an image name that is no pattern: one frame of it (a still),
// which --frames names; into a folder, a pattern to write is suggested.
std::optional<std::string> StillRules(const Options& o, RunPlan* plan) {
  const std::string stem = fs::path(o.inputs[0]).stem().string();
  if (IsFolderName(o.output)) {
    const fs::path folder(o.output);
    return o.output + " is a folder: write the clip's frames as a sequence such as " +
           (folder / (stem + ".####.png")).string() + ", or a clip such as " + (folder / (stem + ".mov")).string();
  }
  const std::string one = "; --frames N writes frame N (from 0), a sequence such as " +
                          (fs::path(o.output).parent_path() / (stem + ".####" + Extension(o.output))).string() +
                          " every frame";
  if (o.frames_text.empty()) return o.output + " is one image, and the clip has many frames" + one;
  if (o.frames && o.frames->size() != 1)
    return "--frames " + o.frames_text + " names several frames for one image" + one;
  plan->sink.still = true;
  plan->source.one_frame = true;
  plan->sink.pattern = FramePattern{o.output, "", 0};
  plan->sink.kind = SinkKind::kImageSequence;
  return std::nullopt;
}

// A clip or an image sequence in, a clip or the clip's frames as images out.
std::optional<std::string> VideoRules(const Options& o, bool clip_input, bool video_output, RunPlan* plan) {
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
  SinkPlan& sink = plan->sink;
  sink.pattern = ParsePattern(o.output);
  sink.kind = sink.pattern ? SinkKind::kImageSequence : SinkKind::kClip;
  if (clip_input && !sink.pattern && !video_output)
    if (const std::optional<std::string> refusal = StillRules(o, plan)) return refusal;
  sink.standard_output = sink.standard_output && sink.kind == SinkKind::kClip;
  if (sink.standard_output && o.progress == "-") return "--progress - and the clip cannot share standard output";
  if (plan->source.first().standard_input && !clip_input) return "standard input (-) is read as a clip";
  std::string error;
  // Standard output carries Matroska, which needs no seeking back.
  const std::string container = sink.standard_output ? "-.mkv" : o.output;
  if (sink.kind == SinkKind::kClip && !ChooseCodec(container, o.codec, &sink.codec, &error)) return error;
  if ((!o.profile.empty() || o.quality) && (sink.kind != SinkKind::kClip || sink.codec != "prores"))
    return "--profile and --quality are for ProRes clips (.mov, --codec prores)";
  sink.prores_xq = o.profile == "4444xq";
  sink.prores_quality = o.quality;
  plan->source.audio = sink.kind == SinkKind::kClip && !o.no_audio;
  return std::nullopt;
}

}  // namespace

bool IsAnimatedWebP(const std::string& path) {
  // RIFF, its size, WEBP, then the extended header VP8X whose flags (byte 20)
  // mark an animation.
  char head[21];
  std::ifstream f(path, std::ios::binary);
  return f.read(head, sizeof head) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBPVP8X", 8) == 0 &&
         (head[20] & 0x02) != 0;
}

RunPlan SettleOptions(const Options& o) {
  RunPlan plan;
  SourcePlan& source = plan.source;
  for (const std::string& input : o.inputs)
    source.inputs.push_back({input, InputPattern(input, o.literal_names), IsStandardStream(input, o.literal_names)});
  source.read = {o.depth, o.channels, o.input_alpha};
  source.frames = o.frames;
  source.frames_text = o.frames_text;
  source.stream = o.stream;
  source.rate_num = o.rate_num;
  source.rate_den = o.rate_den;
  source.keep_going = o.keep_going;
  SinkPlan& sink = plan.sink;
  sink.path = o.output;
  sink.standard_output = IsStandardStream(o.output, o.literal_names);
  sink.matte = o.matte;
  sink.preview = o.preview;
  sink.compression = o.compression;
  sink.channels = o.output_channels;
  sink.replace = o.force;
  sink.skip_existing = o.skip_existing;
  sink.audio = !o.no_audio;
  plan.limits.jobs = o.jobs;
  plan.limits.max_memory = o.max_memory;
  plan.limits.log_level = o.log_level;
  plan.limits.progress_shown = o.log_level == LogLevel::kInfo && !o.no_progress;
  plan.limits.report = o.progress;
  plan.colour = {o.working_space, o.input_space, o.output_space};
  // A working space holds linear light, which only floats keep.
  if (plan.colour.active()) source.read.depth = 32;
  return plan;
}

// The working space and the encodings that go with it.
std::optional<std::string> ColourRules(const Options& o) {
  if (o.working_space.empty() && (!o.input_space.empty() || !o.output_space.empty()))
    return "--input-space and --output-space go with --working-space";
  if (!o.working_space.empty() && o.depth != 0 && o.depth != 32)
    return "--working-space renders in float: --depth " + std::to_string(o.depth) + " cannot go with it";
  return std::nullopt;
}

bool ApplyRules(const Options& options, const PathFacts& facts, RunPlan* plan, std::string* error) {
  std::optional<std::string> refusal = ColourRules(options);
  if (!refusal)
    refusal = facts.clip_input || facts.video_output
                  ? VideoRules(options, facts.clip_input, facts.video_output, plan)
                  : ImageRules(options, facts.animated_input, plan);
  if (refusal) *error = *refusal;
  return !refusal;
}

std::optional<RunPlan> PlanRun(const Options& options, const PathFacts& facts, std::string* error) {
  RunPlan plan = SettleOptions(options);
  if (!ApplyRules(options, facts, &plan, error)) return std::nullopt;
  return plan;
}

}  // namespace fendri::tool
