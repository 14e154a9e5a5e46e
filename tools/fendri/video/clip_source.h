// A clip as the source of a run: its frames in order, those --frames picks,
// each with the audio to write before it.
#pragma once

#include <memory>

#include "tools/fendri/base/run_plan.h"
#include "tools/fendri/base/source_sink.h"

namespace fendri::tool {

// Null with `failure` set when the clip cannot be opened or --frames names
// no frame of it. `threads`: the decoder's.
std::unique_ptr<FrameSource> OpenClipSource(const SourcePlan& plan, unsigned threads, OpenFailure* failure);

}  // namespace fendri::tool
