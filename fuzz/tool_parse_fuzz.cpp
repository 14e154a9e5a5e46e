// The image tool's own text parsing: command lines and the plans made of
// them, frame patterns and frame ranges. Besides not crashing: a pattern formats and matches its own frames,
// a range either fails with a reason or yields frames within bounds, no
// frame twice.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tools/fendri/base/frames.h"
#include "tools/fendri/cli/options.h"
#include "tools/fendri/cli/plan.h"

using namespace fendri::tool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\n') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  std::string error;
  const auto options = ParseOptions(args, &error);
  if (!options && error.empty()) std::abort();
  if (options && !options->help && options->inputs.empty())
    std::abort();
  // Every plan names its source and sink, or says why there is none, for
  // whatever the probes would find.
  for (int facts = 0; options && !options->help && facts < 8; ++facts) {
    std::string plan_error;
    const auto plan = PlanRun(*options, PathFacts{(facts & 1) != 0, (facts & 2) != 0, (facts & 4) != 0}, &plan_error);
    if (!plan && plan_error.empty()) std::abort();
    if (plan && plan->source.kind == SourceKind::kImageSequence && !plan->source.first().pattern) std::abort();
    if (plan && plan->sink.kind == SinkKind::kImageSequence && !plan->sink.pattern) std::abort();
  }

  for (const std::string& a : args) {
    if (const auto p = ParsePattern(a)) {
      if (p->width < 1) std::abort();
      for (std::int64_t f : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-12}, kMaxFrame}) {
        const std::string path = FormatFrame(*p, f);
        const auto back = MatchFrame(*p, path);
        if (!back || *back != f) {
          std::fprintf(stderr, "pattern '%s' does not match its frame %lld\n", a.c_str(),
                       static_cast<long long>(f));
          std::abort();
        }
      }
    }
    std::string range_error;
    const std::vector<std::int64_t> frames = ParseFrameRange(a, &range_error);
    if (frames.empty() == range_error.empty() || frames.size() > kMaxFrames) std::abort();
    std::set<std::int64_t> seen;
    for (std::int64_t f : frames)
      if (f < -kMaxFrame || f > kMaxFrame || !seen.insert(f).second) std::abort();
  }
  return 0;
}
