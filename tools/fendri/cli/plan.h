// The command line into a plan: the paths probed with the libraries that
// know, each input resolved once, and every rule of which options go with
// which source and sink checked before anything is opened.
#pragma once

#include <optional>
#include <string>

#include "tools/fendri/base/run_plan.h"
#include "tools/fendri/cli/options.h"

namespace fendri::tool {

// The codec for `path`: `name` ("prores", "qtrle", "png", "ffv1", "vp9") or,
// when empty, the extension's default (.mov ProRes 4444, .mkv FFV1, .webm
// VP9). False with `error` for a name or container that cannot carry alpha.
bool ChooseCodec(const std::string& path, const std::string& name, VideoCodec* codec, std::string* error);

// What the program finds out of the paths before planning, with the libraries
// that know: whether the one input is a clip, by its content where it is
// there (FFmpeg's probe), and whether the output names a video file.
struct PathFacts {
  bool clip_input = false;
  bool video_output = false;
  bool unknown_input = false;  // the one input is a file FFmpeg's probe knows nothing of
};

// Each input resolved once (a file, or a sequence pattern: the file system
// is asked here and nowhere else), and the settings of the source, the sink
// and the run as the options give them.
RunPlan SettleOptions(const Options& options);
// The kinds of source and sink, and what goes with them; false with `error`
// set to the usage error that forbids the options.
bool ApplyRules(const Options& options, const PathFacts& facts, RunPlan* plan, std::string* error);
// The two above: the plan, or nothing with `error` set.
std::optional<RunPlan> PlanRun(const Options& options, const PathFacts& facts, std::string* error);

// What FFmpeg's probe finds in the one input (by its name when it is not
// there to probe: a sequence pattern, a typo), and whether the output names
// a video file.
PathFacts FindPathFacts(const RunPlan& settled);

// The plan of a command line, its paths probed; or nothing, with the exit
// status of the refusal, which has been said.
std::optional<RunPlan> Plan(const Options& options, int* status);

}  // namespace fendri::tool
