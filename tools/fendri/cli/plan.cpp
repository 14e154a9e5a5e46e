#include "tools/fendri/cli/plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

std::string Extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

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
  if (!o.profile.empty() || o.quality) return "--profile and --quality are for ProRes clips";
  bool sequence_in = false;
  for (const std::string& input : o.inputs) sequence_in = sequence_in || InputPattern(input, o.literal_names);
  // Outputs are patterns only for sequences.
  if (sequence_in) plan->output_pattern = ParsePattern(o.output);
  plan->output_folder = !plan->output_pattern && IsFolderName(o.output);
  if (!o.matte.empty()) {
    if (sequence_in) plan->matte_pattern = ParsePattern(o.matte);
    plan->matte_folder = !plan->matte_pattern && IsFolderName(o.matte);
  }
  if (o.inputs.size() > 1 && !plan->output_folder) return "several inputs need an output folder";
  for (const std::string& input : o.inputs) {
    const bool pattern = InputPattern(input, o.literal_names).has_value();
    if (!pattern && o.frames) return "--frames needs a sequence pattern such as shot.####.exr";
    if ((plan->output_pattern || plan->matte_pattern) && !pattern) return "a sequence output needs a sequence input";
    if (pattern && !plan->output_pattern && !plan->output_folder) return "a sequence needs an output pattern or folder";
    if (pattern && !o.matte.empty() && !plan->matte_pattern && !plan->matte_folder)
      return "a sequence needs a pattern or folder for --matte";
  }
  return std::nullopt;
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
  plan->still = true;
  plan->output_pattern = FramePattern{o.output, "", 0};
  plan->sink = SinkKind::kImageSequence;
  return std::nullopt;
}

// A clip or an image sequence in, a clip or the clip's frames as images out.
std::optional<std::string> VideoRules(const Options& o, bool clip_input, bool video_output, RunPlan* plan) {
  if (o.output_channels != OutputChannels::kRgba && !o.colour_only)
    return "--output-channels is for images, not video";
  if (clip_input) {
    plan->source = SourceKind::kClip;
  } else if (o.inputs.size() == 1 && (plan->input_pattern = InputPattern(o.inputs[0], o.literal_names))) {
    plan->source = SourceKind::kImageSequence;
  } else {
    return "a video output needs one clip or one image sequence (shot.####.exr)";
  }
  if (!o.matte.empty() || !o.preview.empty() || o.colour_only)
    return "--matte, --preview and --colour-only are for images, not video";
  if (clip_input && !o.channels.empty()) return "--channels is for images, not video";
  if (clip_input && o.rate_num) return "--frame-rate is for image sequences; a clip keeps its own rate";
  if (!clip_input && o.stream >= 0) return "--stream is for clips";
  if (!clip_input && !o.frames_text.empty() && !o.frames) return "timecodes in --frames need a video input";
  plan->output_pattern = ParsePattern(o.output);
  plan->sink = plan->output_pattern ? SinkKind::kImageSequence : SinkKind::kClip;
  if (clip_input && !plan->output_pattern && !video_output)
    if (const std::optional<std::string> refusal = StillRules(o, plan)) return refusal;
  plan->from_stdin = IsStandardStream(o.inputs[0], o.literal_names);
  plan->to_stdout = plan->sink == SinkKind::kClip && IsStandardStream(o.output, o.literal_names);
  if (plan->to_stdout && o.progress == "-") return "--progress - and the clip cannot share standard output";
  if (plan->from_stdin && !clip_input) return "standard input (-) is read as a clip";
  std::string error;
  // Standard output carries Matroska, which needs no seeking back.
  const std::string container = plan->to_stdout ? "-.mkv" : o.output;
  if (plan->sink == SinkKind::kClip && !ChooseCodec(container, o.codec, &plan->codec, &error)) return error;
  if ((!o.profile.empty() || o.quality) && (plan->sink != SinkKind::kClip || plan->codec != VideoCodec::kProRes))
    return "--profile and --quality are for ProRes clips (.mov, --codec prores)";
  return std::nullopt;
}

}  // namespace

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

std::optional<RunPlan> PlanRun(const Options& options, const PathFacts& facts, std::string* error) {
  RunPlan plan;
  plan.options = options;
  const std::optional<std::string> refusal = facts.clip_input || facts.video_output
                                                 ? VideoRules(options, facts.clip_input, facts.video_output, &plan)
                                                 : ImageRules(options, &plan);
  if (refusal) {
    *error = *refusal;
    return std::nullopt;
  }
  return plan;
}

}  // namespace fendri::tool
