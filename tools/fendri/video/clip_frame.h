// What a clip's frame holds on its way between the clip source and the clip
// sink: the decoded picture with the audio to write before it, the encoder's
// frame, and the audio after the last frame.
#pragma once

#include <vector>

#include "tools/fendri/base/source_sink.h"
#include "tools/fendri/video/video_source.h"

namespace fendri::tool {

struct ClipPicture final : FrameData {
  FramePtr frame;                 // gone once converted
  std::vector<PacketPtr> audio;  // to write before the frame
};

struct EncoderFrame final : FrameData {
  FramePtr frame;
};

struct ClipAudio final : FrameData {
  std::vector<PacketPtr> packets;
};

}  // namespace fendri::tool
