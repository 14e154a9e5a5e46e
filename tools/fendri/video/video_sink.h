// Writing rendered host worlds as a video file with alpha, with FFmpeg's
// libraries. The file is written under a temporary name beside the output and
// renamed into place only once complete.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/fendri/video/codecs.h"
#include "tools/fendri/base/output_file.h"
#include "tools/fendri/video/video_source.h"

namespace fendri::tool {

struct SinkSettings {
  const Codec* codec = nullptr;  // a row of the codec table
  bool prores_xq = false;    // ProRes 4444 XQ instead of 4444
  int prores_quality = 0;    // ProRes's quantiser 1..64 (ffmpeg's -q:v); 0: the profile's data rate
  int bitdepth = 8;          // of the rendered worlds
  bool encoded = false;      // floats a working space encoded into the output's transfer
  unsigned threads = 1;      // the encoder's
  bool audio = true;         // copy the input's audio if the container takes it
  bool replace = false;      // an existing output may be replaced
  std::string timecode;      // of the first output frame, or empty
  // Input timestamp that becomes 0 in the output: the clip's earliest start
  // (VideoInfo::clip_start), or the video's own when no audio is written.
  std::int64_t first_pts = 0;
  bool to_stdout = false;    // Matroska to standard output, written as it is made
};

class VideoSink {
 public:
  ~VideoSink();  // an unfinished output is removed
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  // `notes` gets one line for each thing the output cannot carry.
  static std::unique_ptr<VideoSink> Open(const std::string& path, const VideoInfo& input,
                                         const SinkSettings& settings,
                                         std::vector<std::string>* notes, std::string* error);

  // In presentation order, from one thread. `pts` and `duration` are in the
  // input's time base.
  bool WriteFrame(AVFrame* frame, std::int64_t pts, std::int64_t duration, std::string* error);
  bool WriteAudio(AVPacket* packet, std::string* error);  // input packet, input time base
  // The input timestamp that becomes 0, when known only once the first frame
  // is decoded; before anything is written.
  void set_first_pts(std::int64_t pts) { settings_.first_pts = pts; }
  // Flushes, closes and renames the file into place.
  bool Finish(std::string* error);

  const Codec& codec() const { return *settings_.codec; }
  // "ProRes 4444 XQ", "FFV1": the codec as written.
  std::string label() const;
  AVPixelFormat pixel_format() const { return pixel_format_; }
  AVColorSpace matrix() const { return matrix_; }
  // Of the output: a rotation that the container cannot state is applied
  // to the pixels, which may swap them.
  int width() const { return width_; }
  int height() const { return height_; }
  const Orientation& orientation() const { return orientation_; }  // applied to the pixels
  int bitdepth() const { return settings_.bitdepth; }
  // A frame of the sink's format and size from a pool, so that frames in
  // flight reuse their memory instead of faulting in fresh pages.
  FramePtr NewFrame(std::string* error) const;

 private:
  VideoSink() = default;
  bool OpenEncoder(const std::string& muxer, std::vector<std::string>* notes, std::string* error);
  void SetTimes(AVCodecContext* e);
  void SetRotation(const std::string& muxer, std::vector<std::string>* notes);
  bool Drain(std::string* error);
  bool MuxLastVideo(std::string* error);
  bool Fail(int code, const char* what, std::string* error);
  // Packets go to the muxer on a thread of their own, in the order given,
  // so that the encoder goes on with the next frame while one is written.
  bool Mux(AVPacket* packet, std::string* error);  // takes the packet's data
  void MuxLoop();
  // Ends the muxer's thread once it has written what is queued (or, without
  // `write_rest`, dropped it); the first muxer error, or 0.
  int StopMuxer(bool write_rest);

  std::string path_;
  OutputFile file_;
  VideoInfo input_;
  SinkSettings settings_;
  AVPixelFormat pixel_format_ = AV_PIX_FMT_NONE;
  AVColorSpace matrix_ = AVCOL_SPC_RGB;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  PacketPtr packet_;
  std::map<std::int64_t, std::int64_t> durations_;  // by output pts, for delayed packets
  int width_ = 0, height_ = 0;
  Orientation orientation_;
  AVRational time_base_{1, 1};  // the encoder's
  // A constant rate's frames land exactly on its grid: `frame_ticks_` per
  // frame from the first frame's time; timestamps within one input tick of
  // it are the clip's rounding. 0 when the time base has no whole frame.
  std::int64_t frame_ticks_ = 0, input_tick_ = 1, grid_start_ = AV_NOPTS_VALUE, last_pts_ = AV_NOPTS_VALUE;
  bool header_written_ = false, finished_ = false;
  bool delay_shortens_edit_ = false;  // see MuxLastVideo
  PacketPtr held_video_;              // the latest video packet, until the next or the end
  std::int64_t first_video_pts_ = AV_NOPTS_VALUE;  // in the stream's time base
  AVBufferPool* pool_ = nullptr;
  int pool_size_ = 0;
  std::thread muxer_;
  std::mutex mux_mu_;
  std::condition_variable mux_cv_;
  std::deque<PacketPtr> mux_queue_;
  bool mux_closing_ = false;
  int mux_error_ = 0;
};

// Turns rendered worlds into frames of the sink's pixel format; one per thread.
class HostToFrame {
 public:
  explicit HostToFrame(const VideoSink& sink) : sink_(sink) {}
  ~HostToFrame();
  HostToFrame(const HostToFrame&) = delete;
  HostToFrame& operator=(const HostToFrame&) = delete;
  // Into `into` (one of the sink's frames) when given, else a new frame.
  FramePtr Convert(hostcore::HostWorld& world, std::string* error, FramePtr into = nullptr);

 private:
  const VideoSink& sink_;
  std::unique_ptr<hostcore::HostWorld> turned_;  // the rendered frame turned, for sinks that turn it
  SwsContext* sws_ = nullptr;
  std::vector<std::uint16_t> rgba64_;  // one row
  ScratchImage scratch_;
};

}  // namespace fendri::tool
