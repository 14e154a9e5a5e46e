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
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
// a picture, which OpenImageIO reads better), a file FFmpeg finds no video
// stream in, or nothing FFmpeg knows.
enum class InputKind { kClip, kImage, kNoVideo, kUnknown };
InputKind ProbeInput(const std::string& path);

// The matrix that YUV pixels of this clip are decoded with: the tagged one,
// or what players assume for untagged video (BT.709 from 720 lines up).
AVColorSpace EffectiveMatrix(const VideoInfo& info);

// The clip's orientation (the identity without a display matrix); none for a
// matrix that turns by other angles, or scales one side alone.
std::optional<Orientation> DisplayOrientation(const VideoInfo& info);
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
  // stream number `stream` of the file. `threads` is the decoder's. When the
  // file has no video stream of that number, `wrong_stream` is set too.
  static std::unique_ptr<VideoSource> Open(const std::string& path, unsigned threads,
                                           std::string* error, int stream = -1, bool* wrong_stream = nullptr);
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
  // The frames before `first` are not wanted, and mostly not decoded, so
  // that a chunk late in a clip costs about what it renders. Where every
  // frame stands alone (ProRes, DNxHD, PNG...) each packet is one frame in
  // order, counted undecoded. Other codecs in MOV, MP4 and Matroska, which
  // time every packet, decode from the last key frame that lies at least 16
  // frames before `first`; elsewhere every frame is decoded.
  void SkipBefore(std::int64_t first);

 private:
  VideoSource() = default;
  static std::unique_ptr<VideoSource> Finish(std::unique_ptr<VideoSource> s, int opened,
                                             unsigned threads, int stream, std::string* error,
                                             bool* wrong_stream = nullptr);
  bool ChooseStream(int wanted, const AVCodec** codec, std::string* error, bool* wrong_stream);
  void DescribeStreams();
  std::string Where(std::int64_t pts) const;
  Status AtEnd(std::string* problem);
  bool SamplesAllThere() const;
  bool BeforeStart(std::int64_t pts) const;
  bool Hidden(const AVFrame& frame) const;
  Status LostFrame(std::string* problem);
  bool PacketHidden() const;
  bool SendPacket(std::int64_t index);
  void CountPacket(std::int64_t pts);
  bool SkipPacket(std::int64_t index, std::int64_t pts);
  bool FirstWanted(std::int64_t pts);

  VideoInfo info_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  int video_ = -1, audio_index_ = -1;
  PacketPtr packet_;
  std::vector<PacketPtr> audio_;
  std::int64_t packets_ = 0, frames_out_ = 0, frames_bad_ = 0;
  // Skipping to frame skip_before_: kCount counts packets as frames; kHold
  // holds the packets since the last key frame; kRank decodes them and
  // numbers frames by their times among those read.
  enum class Skip { kNone, kCount, kHold, kRank } skip_ = Skip::kNone;
  std::int64_t skip_before_ = 0, packet_frames_ = 0;
  std::deque<std::pair<PacketPtr, std::int64_t>> held_packets_;  // with their indices
  std::vector<std::int64_t> times_;  // the frames' times read, in order
  std::int64_t last_pts_ = AV_NOPTS_VALUE, last_duration_ = 0;
  bool draining_ = false, ended_ = false, truncation_reported_ = false;
  // Packets whose frame will not come, by presentation time, with what
  // happened to them, until their turn in presentation order; and the frame
  // that waits behind them.
  std::vector<std::pair<std::int64_t, std::string>> lost_;
  FramePtr held_frame_;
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
  // The converter gives 8-bit ARGB: for 8-bit worlds, and for 8-bit clips
  // at any depth, whose values then go on as an 8-bit image's do (white is
  // full scale at every depth).
  bool Eight() const { return bitdepth_ == 8 || info_.file_depth <= 8; }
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
