// The program's runs: a clip run (a clip or an image sequence in, a clip or
// a clip's frames as images out), and the image files' run, which the image
// module does.
#pragma once

#include "tools/fendri/base/run_plan.h"

namespace fendri::tool {

// Each runs the whole job and returns the exit status: 0 on success, 1 when
// the output could not be made (nothing is left under its name), 64 for a
// usage error; see the usage text.
int RunClip(const RunPlan& plan);
int RunImageFiles(const RunPlan& plan);

}  // namespace fendri::tool
