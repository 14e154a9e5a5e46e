// fendri: applies the effect to image files, sequences and video, driving the
// plug-in through EntryPointFunc exactly as the host does.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/fendri/cli/options.h"
#include "tools/fendri/cli/plan.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/run/runs.h"

int main(int argc, char** argv) {
  using namespace fendri::tool;
  std::string error;
  const auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) return UsageError(error);
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // OpenImageIO sizes its pool from this when first used; Run sets the size it
  // needs, which then never starts with one thread per core.
  setenv("OPENIMAGEIO_THREADS", "1", 0);
  int status = 0;
  const auto plan = Plan(*options, &status);
  if (!plan) return status;
  return plan->video() ? RunClip(*plan) : RunImageFiles(*plan);
}
