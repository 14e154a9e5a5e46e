// Reading video files with FFmpeg's libraries: frames in presentation order,
// converted to host worlds with the file's own colour matrix, range and
// chroma siting.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/host_core.h"
#include "tools/fendri/run/carried.h"
#include "tools/fendri/run/colour.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {

struct AvFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AvPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;

// True for names whose extension is a video container rather than an image:
// for outputs, and a hint for inputs that are not there to be probed.
bool IsVideoPath(const std::string& path);

// "25", "24000/1001".
std::string RateText(AVRational r);

// What an input is, by its content as FFmpeg probes it (the name only a
// hint, as FFmpeg takes it): a clip, an image (a format FFmpeg reads only as
// a picture, which OpenImageIO reads better), or nothing FFmpeg knows.
enum class InputKind { kClip, kImage, kUnknown };
InputKind ProbeInput(const std::string& path);

// What a clip carries besides its pixels, and what the output keeps of it.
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
  AVFieldOrder field_order = AV_FIELD_UNKNOWN;  // of the first frame, else as the container states it
  // The earliest start of the video and audio streams, in time_base: what
  // becomes 0 in the output, so the streams keep their offsets.
  std::int64_t clip_start = 0;
  // One line each: which video stream is read when there are several, and
  // the streams that are left out (subtitles, data, other video and audio).
  std::string stream_choice, streams_dropped;
  // The first audio stream, for stream copy; null without one.
  const AVCodecParameters* audio = nullptr;
  AVRational audio_time_base{1, 1};
};

// The matrix that YUV pixels of this clip are decoded with: the tagged one,
// or what players assume for untagged video (BT.709 from 720 lines up).
AVColorSpace EffectiveMatrix(const VideoInfo& info);
// The clip's primaries and transfer tags, in the run's colour vocabulary
// (FFmpeg's enums are H.273's code points).
ColourTags TagsOf(const VideoInfo& info);

// The clockwise quarter turns (0 to 3) that show the clip upright, as its
// display matrix says; -1 for a matrix that is no quarter turn, or mirrors.
int QuarterTurns(const VideoInfo& info);
// `src` turned clockwise by `turns` quarter turns into `dst`, whose size is
// `src`'s turned; pixels move exactly.
void TurnWorld(sim::SimWorld& src, sim::SimWorld& dst, int turns);
// "the rotation (90 degrees clockwise) is applied to the pixels: SINK cannot
// carry it".
std::string TurnedNote(int turns, const std::string& sink);

// What a clip carries besides its pictures, in the terms its sink is held
// against; `timecode`: the one its first frame out states, if any.
SourceDescription DescribeClip(const VideoInfo& info, const std::string& timecode);

// Frame indices from the text of --frames for a clip whose first frame has
// `timecode` at `rate`: plain ranges ("0-99", "5,7,9-12x3") or timecodes
// ("01:00:00:00-01:00:04:23"). Sorted, no duplicates; empty with `error` set
// for malformed text or a timecode before the clip's start.
std::vector<std::int64_t> SelectFrames(const std::string& text, const std::string& timecode,
                                       int rate_num, int rate_den, std::string* error);

// One decoded frame and the audio read before it.
struct DecodedFrame {
  std::int64_t index = 0;  // in presentation order, from 0
  std::int64_t pts = 0, duration = 0;  // in the stream's time base
  FramePtr frame;
  std::vector<PacketPtr> audio;
};

class VideoSource {
 public:
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // Opens the video stream of `path` that av_find_best_stream picks, or
  // stream number `stream` of the file. `threads` is the decoder's.
  static std::unique_ptr<VideoSource> Open(const std::string& path, unsigned threads,
                                           std::string* error, int stream = -1);
  // The same from bytes in memory (for the fuzzers); `data` must outlive it.
  static std::unique_ptr<VideoSource> OpenMemory(const std::uint8_t* data, std::size_t size,
                                                 unsigned threads, std::string* error);
  const VideoInfo& info() const { return info_; }

  enum class Status { kFrame, kEnd, kBad };
  // The next frame. kBad names the bad packet or frame in `problem` (with its
  // index and time); calling again goes on past it.
  Status Next(DecodedFrame* out, std::string* problem);
  // Audio packets read since the last frame (and, at the end, the rest).
  std::vector<PacketPtr> TakeAudio() { return std::move(audio_); }
  // Once no more frames are wanted: reads on past the picture until an audio
  // packet starts at or after `end` (in the video's time base) or the file
  // ends, and returns the audio read since the last frame.
  std::vector<PacketPtr> TakeAudioUntil(std::int64_t end);
  std::int64_t frames_seen() const { return frames_out_ + frames_bad_; }
  std::int64_t frames_bad() const { return frames_bad_; }

 private:
  VideoSource() = default;
  static std::unique_ptr<VideoSource> Finish(std::unique_ptr<VideoSource> s, int opened,
                                             unsigned threads, int stream, std::string* error);
  bool ChooseStream(int wanted, const AVCodec** codec, std::string* error);
  void DescribeStreams();
  std::string Where(std::int64_t pts) const;
  Status AtEnd(std::string* problem);

  VideoInfo info_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  int video_ = -1, audio_index_ = -1;
  PacketPtr packet_;
  std::vector<PacketPtr> audio_;
  std::int64_t packets_ = 0, frames_out_ = 0, frames_bad_ = 0;
  std::int64_t last_pts_ = AV_NOPTS_VALUE, last_duration_ = 0;
  bool draining_ = false, ended_ = false, truncation_reported_ = false;
  struct Memory;
  std::unique_ptr<Memory> memory_;
  AVIOContext* io_ = nullptr;
};

// Converts decoded frames to host worlds at one depth; one per thread.
class FrameToHost {
 public:
  FrameToHost(const VideoInfo& info, int bitdepth) : info_(info), bitdepth_(bitdepth) {}
  ~FrameToHost();
  FrameToHost(const FrameToHost&) = delete;
  FrameToHost& operator=(const FrameToHost&) = delete;
  // `world` has the frame's size and this converter's depth. `spare`, when
  // given, is a frame about to be overwritten (the encoder's, before it is
  // filled): its buffer holds the pixels between the two steps instead of a
  // buffer of the converter's own.
  bool Convert(const AVFrame& frame, sim::SimWorld& world, std::string* error, AVFrame* spare = nullptr);

 private:
  bool Setup(const AVFrame& frame, std::string* error);
  SwsContext* NewConverter(const AVFrame& frame, int height, int v_chroma_pos, std::string* error) const;

  const VideoInfo& info_;
  int bitdepth_;
  SwsContext* sws_ = nullptr;
  // Interlaced 4:2:0 goes field by field: each field's chroma belongs to its
  // own lines, and sits a quarter line from where progressive chroma would.
  SwsContext* field_sws_[2] = {nullptr, nullptr};
  int sws_format_ = -1;
  bool sws_interlaced_ = false;
  bool planar_ = false;  // the converter writes planes G, B, R, A one above the other
  ScratchImage scratch_;
};

}  // namespace fendri::tool
