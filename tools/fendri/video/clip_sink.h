// A clip as the sink of a run: each rendered frame converted on its worker
// into the encoder's format, written in order with the audio before it.
#pragma once

#include <memory>

#include "tools/fendri/base/run_plan.h"
#include "tools/fendri/base/source_sink.h"

namespace fendri::tool {

// Opened under its temporary name against what `source` carries; null with
// `failure` set. `threads`: the encoder's.
std::unique_ptr<FrameSink> OpenClipSink(const SinkPlan& plan, const FrameSource& source, unsigned threads,
                                        OpenFailure* failure);

}  // namespace fendri::tool
