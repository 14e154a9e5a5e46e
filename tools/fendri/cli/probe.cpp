// The paths asked about before the plan is made, by the libraries that
// know: FFmpeg's probe for clips, the image module for what it leaves.
#include <filesystem>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/fendri/base/image_files.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/cli/plan.h"
#include "tools/fendri/video/video_source.h"

namespace fendri::tool {
namespace {

bool FileThere(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// For a video output: says, in one line, that the input is no clip when
// FFmpeg's probe knows nothing of it.
bool ReadableAsClip(const RunPlan& plan, const PathFacts& facts) {
  if (!facts.video_output || !facts.unknown_input) return true;
  SayError(plan.source.first().path,
           "no clip: FFmpeg's probe knows no format in it (a video output needs one clip or one image sequence)");
  return false;
}

// For a lone input file that FFmpeg's probe does not know: whether
// OpenImageIO reads it; else says, in one line, that neither library does.
bool ReadableAsImage(const RunPlan& plan, const PathFacts& facts, int* status) {
  *status = 1;
  if (!facts.unknown_input) return true;
  std::string error;
  const ImageFiles* images = LoadImageFiles(&error);
  if (!images) {
    SayError(error);
    return false;
  }
  const std::string& in = plan.source.first().path;
  if (images->readable(in, &error)) return true;
  SayError(in, "neither a clip nor an image: FFmpeg's probe knows no format in it, and OpenImageIO: " + error);
  return false;
}

}  // namespace

PathFacts FindPathFacts(const RunPlan& settled) {
  PathFacts facts;
  facts.video_output = IsVideoPath(settled.sink.path);
  if (settled.source.inputs.size() != 1) return facts;
  const PlannedInput& in = settled.source.first();
  av_log_set_level(AV_LOG_FATAL);  // a probe's doubts are not the user's
  if (in.pattern || !FileThere(in.path)) {
    facts.clip_input = IsVideoPath(in.path);
    return facts;
  }
  const InputKind kind = ProbeInput(in.path);
  facts.clip_input = kind == InputKind::kClip;
  facts.unknown_input = kind == InputKind::kUnknown;
  return facts;
}

std::optional<RunPlan> Plan(const Options& options, int* status) {
  RunPlan plan = SettleOptions(options);
  const PathFacts facts = FindPathFacts(plan);
  *status = 1;
  if (!ReadableAsClip(plan, facts)) return std::nullopt;
  if (std::string error; !ApplyRules(options, facts, &plan, &error)) {
    *status = UsageError(error);
    return std::nullopt;
  }
  if (!plan.video() && !ReadableAsImage(plan, facts, status)) return std::nullopt;
  return plan;
}

}  // namespace fendri::tool
