// The tool on image files and sequences.
#pragma once

#include "tools/fendri/base/run_plan.h"

namespace fendri::tool {

// Runs the whole job and returns the exit status (see the usage text).
int RunImages(const RunPlan& plan);

}  // namespace fendri::tool
