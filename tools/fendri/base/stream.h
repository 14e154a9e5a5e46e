// The facts of a stream of frames in order, in FFmpeg's terms, which are
// the clip sink's: a clip source takes them from the file, an image sequence
// source from its first frame and --frame-rate.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>  // AVFieldOrder alone: nothing of libavcodec is linked
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fendri/base/orientation.h"
#include "tools/fendri/base/colour.h"

struct AVCodecParameters;

namespace fendri::tool {

// What a stream of frames carries besides its pixels, as a clip states it
// or an image sequence made into one: what a sink of frames in order is
// opened against.
struct VideoInfo {
  int width = 0, height = 0;
  int file_depth = 8;   // bits per channel of the decoded pixel format
  bool alpha = false;   // the decoded frames carry alpha
  std::string codec, pixel_format;
  AVRational frame_rate{0, 1};  // average; 0/1 when the file gives none
  AVRational time_base{1, 1};   // of the video stream's timestamps
  std::int64_t start_pts = 0;   // of the first frame, in time_base
  bool start_known = false;     // else (raw streams) the first frame decoded says
  std::int64_t frame_count = 0;  // stated by the container, 0 when unknown
  double duration = 0;           // seconds, 0 when unknown
  bool maybe_variable = false;   // the container's rates disagree
  std::string timecode;          // "HH:MM:SS:FF" of the first frame, or empty
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;  // as tagged
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVChromaLocation chroma_location = AVCHROMA_LOC_UNSPECIFIED;
  AVRational sample_aspect{0, 1};
  std::vector<std::uint8_t> display_matrix;  // rotation, 36 bytes when present
  // HDR10's static metadata, as the stream's side data states it (an
  // AVMasteringDisplayMetadata, an AVContentLightMetadata), when present.
  std::vector<std::uint8_t> mastering_display, content_light;
  AVFieldOrder field_order = AV_FIELD_UNKNOWN;  // of the first frame, else as the container states it
  // The earliest start of the video and audio streams, in time_base: what
  // becomes 0 in the output, so the streams keep their offsets.
  std::int64_t clip_start = 0;
  // Which video stream is read when there are several, as one line; the
  // streams left out (subtitles, data, other video and audio), as a list:
  // "#2 subtitle (mov_text)".
  std::string stream_choice, streams_dropped;
  // The first audio stream, for stream copy; null without one.
  const AVCodecParameters* audio = nullptr;
  AVRational audio_time_base{1, 1};
};

// The stream's primaries and transfer tags in the run's colour vocabulary
// (FFmpeg's enums are H.273's code points).
inline ColourTags TagsOf(const VideoInfo& info) {
  return {static_cast<int>(info.primaries), static_cast<int>(info.transfer)};
}

}  // namespace fendri::tool
