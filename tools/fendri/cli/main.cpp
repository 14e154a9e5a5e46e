// fendri: applies the effect to image files, sequences and video, driving the
// plug-in through EntryPointFunc exactly as the host does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fendri/cli/options.h"
#include "tools/fendri/cli/plan.h"
#include "tools/fendri/image/image_files.h"
#include "tools/fendri/run/pipeline.h"
#include "tools/fendri/run/video_run.h"

int main(int argc, char** argv) {
  using namespace fendri::tool;
  std::string error;
  const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) return UsageError(error);
  if (options->help || options->version) {
    std::fputs(options->help ? kUsage : kVersion, stdout);
    return 0;
  }
  SetLogLevel(options->log_level);
  // OpenImageIO sizes its pool from this when first used; Run sets the size it
  // needs, which then never starts with one thread per core.
  setenv("OPENIMAGEIO_THREADS", "1", 0);
  const PathFacts facts = FindPathFacts(*options);
  if (!ReadableAsClip(*options, facts)) return 1;
  const auto plan = PlanRun(*options, facts, &error);
  if (!plan) return UsageError(error);
  if (plan->video()) return RunVideo(*plan);
  const ImageFiles* images = LoadImageFiles(&error);
  if (!images) {
    if (Logs(LogLevel::kError)) std::fprintf(stderr, "fendri: error: %s\n", error.c_str());
    return 1;
  }
  if (!ReadableAsImage(*options, facts, *images)) return 1;
  return images->run(*plan);
}
