// The tool on a video file: decode in order, render on --jobs workers, write
// in order, with a bounded number of frames in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fendri/options.h"

namespace fendri::tool {

// True when the command line asks for the video path: one input that is a
// video file, or a video output.
bool WantsVideo(const Options& o);

// Runs the whole job and returns the exit status: 0 on success, 1 when the
// output could not be made (nothing is left under its name), 64 for a usage
// error.
int RunVideo(const Options& o);

}  // namespace fendri::tool
