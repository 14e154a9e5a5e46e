// The tool on image files and sequences.
#pragma once

#include "tools/fendri/cli/options.h"

namespace fendri::tool {

// Runs the whole job and returns the exit status (see the usage text).
int RunImages(const Options& o);

}  // namespace fendri::tool
