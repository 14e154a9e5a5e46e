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

#include "hostcore/host_core.h"
#include "tools/fendri/base/carried.h"
#include "tools/fendri/base/stream.h"
#include "tools/fendri/base/timecode.h"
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

// What an input is, by its content as FFmpeg probes it (the name only a
// hint, as FFmpeg takes it): a clip, an image (a format FFmpeg reads only as
// a picture, which OpenImageIO reads better), or nothing FFmpeg knows.
enum class InputKind { kClip, kImage, kUnknown };
InputKind ProbeInput(const std::string& path);

// The matrix that YUV pixels of this clip are decoded with: the tagged one,
// or what players assume for untagged video (BT.709 from 720 lines up).
AVColorSpace EffectiveMatrix(const VideoInfo& info);

// The clockwise quarter turns (0 to 3) that show the clip upright, as its
// display matrix says; -1 for a matrix that is no quarter turn, or mirrors.
int QuarterTurns(const VideoInfo& info);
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
  bool Convert(const AVFrame& frame, hostcore::HostWorld& world, std::string* error, AVFrame* spare = nullptr);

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
