/*
 * Turns parsed options into a run plan, or into the text of a usage error. SettleOptions copies
 * the options over and resolves each input, then ApplyRules hands the plan to the video rules when
 * either end is a clip and to the image rules otherwise. Those rules fill in what depends on
 * combinations: kinds, patterns, folders and the codec. They write into the plan as they go, so a
 * refused plan may be half filled, and PlanRun drops it.
 */
#include "tools/fendri/cli/plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

// Lower case and with its dot, so "A.MOV" gives ".mov"; a name without an extension gives an empty
// string. The lambda takes unsigned char because tolower is undefined for negative values.
std::string Extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// A trailing slash names a folder even when nothing exists there yet; without one, only an
// existing directory counts. The error_code overload makes a missing path answer false instead of
// throwing.
bool IsFolderName(const std::string& path) {
  std::error_code ec;
  const bool trailing_slash = !path.empty() && (path.back() == '/' || path.back() == '\\');
  return trailing_slash || fs::is_directory(path, ec);
}

// Image files in, image files out: one file to one, several into a folder,
// a sequence to a pattern or folder.
std::optional<std::string> ImageRules(const Options& o, RunPlan* plan) {
  // Stream 0 is a real choice, so the unset value is -1 and the test is not for zero.
  if (o.stream >= 0) return "--stream is for clips";
  // Text without parsed indices means --frames was given as timecodes.
  if (!o.frames && !o.frames_text.empty()) return "timecodes in --frames need a video input";
  if (o.rate_num) return "--frame-rate is for an image sequence made into a video file";
  const std::vector<PlannedInput>& inputs = plan->source.inputs;
  const bool sequence_in =
      std::any_of(inputs.begin(), inputs.end(), [](const PlannedInput& in) { return in.pattern.has_value(); });
  SinkPlan& sink = plan->sink;
  // Outputs are patterns only for sequences.
  if (sequence_in) sink.pattern = ParsePattern(o.output);
  // A pattern wins over a folder, and the two are never both set. With no sequence among the
  // inputs the output is not parsed as a pattern at all, so a "####" in it stays an ordinary part
  // of the name.
  sink.folder = !sink.pattern && IsFolderName(o.output);
  if (!o.matte.empty()) {
    if (sequence_in) sink.matte_pattern = ParsePattern(o.matte);
    sink.matte_folder = !sink.matte_pattern && IsFolderName(o.matte);
  }
  // This holds for several sequences too: one output pattern cannot take them all.
  if (inputs.size() > 1 && !sink.folder) return "several inputs need an output folder";
  for (const PlannedInput& input : inputs) {
    const bool pattern = input.pattern.has_value();
    if (!pattern && o.frames) return "--frames needs a sequence pattern such as shot.####.exr";
    // With several inputs the folder check above has already ruled out sink.pattern, so what trips
    // here is a matte pattern when a still stands beside a sequence.
    if ((sink.pattern || sink.matte_pattern) && !pattern) return "a sequence output needs a sequence input";
    if (pattern && !sink.pattern && !sink.folder) return "a sequence needs an output pattern or folder";
    if (pattern && !o.matte.empty() && !sink.matte_pattern && !sink.matte_folder)
      return "a sequence needs a pattern or folder for --matte";
  }
  return std::nullopt;
}

// A clip or an image sequence in, a clip or the clip's frames as images out.
std::optional<std::string> VideoRules(const Options& o, bool clip_input, RunPlan* plan) {
  // Under --colour-only the channels differ from RGBA as well; that case is left to the check
  // below, whose message names the option the user gave.
  if (o.output_channels != OutputChannels::kRgba && !o.colour_only)
    return "--output-channels is for images, not video";
  if (clip_input) {
    plan->source.kind = SourceKind::kClip;
    // A clip is read by its path alone, so a name such as "shot.####.mov" must not stay a pattern.
    // front() needs an input: FindPathFacts sets clip_input only when there is exactly one.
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
  // An output pattern means numbered images, anything else a clip. Only a clip needs a codec, so
  // --codec is not looked at for images.
  plan->sink.kind = plan->sink.pattern ? SinkKind::kImageSequence : SinkKind::kClip;
  std::string error;
  if (plan->sink.kind == SinkKind::kClip && !ChooseCodec(o.output, o.codec, &plan->sink.codec, &error)) return error;
  plan->source.audio = plan->sink.kind == SinkKind::kClip && !o.no_audio;
  return std::nullopt;
}

}  // namespace

// Leaves the source and sink kinds, the sink's patterns and folders, and the codec at their
// defaults; ApplyRules settles those.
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

// Without a name the extension decides; with one, the table must list the extension for it.
// `codec` is written only on success. The extension is matched in any case, the codec name only in
// lower case.
bool ChooseCodec(const std::string& path, const std::string& name, VideoCodec* codec, std::string* error) {
  const std::string ext = Extension(path);
  if (name.empty()) {
    if (ext == ".mov") *codec = VideoCodec::kProRes;
    else if (ext == ".mkv") *codec = VideoCodec::kFfv1;
    else if (ext == ".webm") *codec = VideoCodec::kVp9;
    else {
      *error = "no video codec with alpha for '" + ext + "' files; write .mov, .mkv or .webm";
      return false;
    }
    return true;
  }
  struct Known {
    const char* name;
    VideoCodec codec;
    std::vector<std::string> containers;
  };
  static const Known kKnown[] = {
      {"prores", VideoCodec::kProRes, {".mov"}},
      {"qtrle", VideoCodec::kQtrle, {".mov"}},
      {"png", VideoCodec::kPng, {".mov", ".mkv"}},
      {"ffv1", VideoCodec::kFfv1, {".mkv", ".mov"}},
      {"vp9", VideoCodec::kVp9, {".webm", ".mkv"}},
  };
  for (const Known& k : kKnown) {
    if (name != k.name) continue;
    // For example "png" to "a.webm" finds its row, but .webm is not among .mov and .mkv, so it is
    // refused.
    if (std::find(k.containers.begin(), k.containers.end(), ext) == k.containers.end()) {
      *error = "--codec " + name + " cannot be written to '" + ext + "' files";
      return false;
    }
    *codec = k.codec;
    return true;
  }
  *error = "--codec takes prores, qtrle, png, ffv1 or vp9";
  return false;
}

// `error` is written only on a refusal.
bool ApplyRules(const Options& options, const PathFacts& facts, RunPlan* plan, std::string* error) {
  const std::optional<std::string> refusal = facts.clip_input || facts.video_output
                                                 ? VideoRules(options, facts.clip_input, plan)
                                                 : ImageRules(options, plan);
  if (refusal) *error = *refusal;
  return !refusal;
}

// For a caller that already has the facts. Plan runs the two steps itself, because it needs the
// settled plan to find them.
std::optional<RunPlan> PlanRun(const Options& options, const PathFacts& facts, std::string* error) {
  RunPlan plan = SettleOptions(options);
  if (!ApplyRules(options, facts, &plan, error)) return std::nullopt;
  return plan;
}

}  // namespace fendri::tool
