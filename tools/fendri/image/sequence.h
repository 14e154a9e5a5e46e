// Image sequences as the two ends of a clip run: a sequence made into a clip
// (its frames in order, missing ones skipped with --keep-going, each read on
// a worker) and a clip's frames written as the images of a pattern, each
// with what the clip states that its format keeps.
#pragma once

#include <memory>
#include <string>

#include "tools/fendri/base/run_plan.h"
#include "tools/fendri/base/source_sink.h"

namespace fendri::tool {

// Null with `failure` set when no frame is there or the first one cannot be
// read.
std::unique_ptr<FrameSource> OpenSequenceSource(const SourcePlan& plan, OpenFailure* failure);

// `format`: the format of the pattern's files, as probed. Null with
// `failure` set.
std::unique_ptr<FrameSink> OpenFramesSink(const SinkPlan& plan, const std::string& format, const FrameSource& source,
                                          OpenFailure* failure);

}  // namespace fendri::tool
