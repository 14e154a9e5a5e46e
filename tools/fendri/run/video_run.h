// The tool on a video file: decode in order, render on --jobs workers, write
// in order, with a bounded number of frames in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fendri/cli/options.h"

namespace fendri::tool {

// True when the one input is a clip: by what FFmpeg's probe finds in it, or
// by its name when it is not there to probe (a sequence pattern, a typo).
bool IsClipInput(const Options& o);

// True when the command line asks for the video path: one input that is a
// clip, or a video output.
bool WantsVideo(const Options& o);

struct ImageFiles;
// For a lone input file that FFmpeg's probe does not know: whether
// OpenImageIO reads it; else says, in one line, that neither library does.
bool ReadableAsImage(const Options& o, const ImageFiles& images);

// Runs the whole job and returns the exit status: 0 on success, 1 when the
// output could not be made (nothing is left under its name), 64 for a usage
// error.
int RunVideo(const Options& o);

}  // namespace fendri::tool
