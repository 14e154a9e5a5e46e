// The tool on a video file: decode in order, render on --jobs workers, write
// in order, with a bounded number of frames in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fendri/base/plan.h"

namespace fendri::tool {

// What FFmpeg's probe finds in the one input (by its name when it is not
// there to probe: a sequence pattern, a typo), and whether the output names
// a video file.
PathFacts FindPathFacts(const Options& o);

struct ImageFiles;
// For a lone input file that FFmpeg's probe does not know: whether
// OpenImageIO reads it; else says, in one line, that neither library does.
bool ReadableAsImage(const Options& o, const PathFacts& facts, const ImageFiles& images);
// For a video output: says, in one line, that the input is no clip when
// FFmpeg's probe knows nothing of it.
bool ReadableAsClip(const Options& o, const PathFacts& facts);

// Runs the whole job and returns the exit status: 0 on success, 1 when the
// output could not be made (nothing is left under its name), 64 for a usage
// error.
int RunVideo(const RunPlan& plan);

}  // namespace fendri::tool
