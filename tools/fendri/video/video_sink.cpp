#include "tools/fendri/video/video_sink.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#include "tools/fendri/base/renderer.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/video/codecs.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {
namespace {

// The finest time base that holds both every input timestamp and a whole
// number of ticks a frame at `rate` (1/30000 for 30000/1001 from 1/1000),
// else the input's.
AVRational OutputTimeBase(AVRational in, AVRational rate) {
  // Both fractions are reduced first so that the common multiple stays small. For 1/1000 and
  // 30000/1001 it is lcm(1000, 30000) = 30000: an input tick is then 30 output ticks and a frame
  // exactly 1001.
  av_reduce(&in.num, &in.den, in.num, in.den, INT_MAX);
  if (rate.num <= 0 || rate.den <= 0 || in.num <= 0 || in.den <= 0) return in;
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT_MAX);
  const std::int64_t lcm = std::lcm<std::int64_t>(in.den, rate.num);
  // The bound keeps the denominator within an int. Past it the input's base stays, frames may not
  // be whole ticks, and SetTimes then checks whether a grid exists.
  return lcm <= (1 << 30) ? AVRational{1, static_cast<int>(lcm)} : in;
}

// What a clip out in `format` carries of its input: its rate, timecode,
// pixel aspect and colour tags always; its rotation where MOV and MP4 state
// it or where it is a quarter turn, applied to the pixels (SetRotation); the
// field order where the container states it; the audio where the container
// takes its codec, and where it is not to be copied anyway (said by the run).
SinkDescription ClipSink(const AVOutputFormat* format, const VideoInfo& input, const SinkSettings& settings) {
  const std::string muxer = format->name;
  SinkDescription d{muxer + " files", {Trait::kFrameRate, Trait::kTimecode, Trait::kPixelAspect, Trait::kColourTags}, {}};
  if (muxer == "mov" || muxer == "mp4" || DisplayOrientation(input)) d.holds.push_back(Trait::kRotation);
  if (muxer == "mov" || muxer == "matroska") d.holds.push_back(Trait::kFieldOrder);
  if (muxer == "mov" || muxer == "mp4" || muxer == "matroska" || muxer == "webm")
    d.holds.push_back(Trait::kHdrMetadata);
  else
    d.elsewhere.push_back({Trait::kHdrMetadata, " (MOV and Matroska can)"});
  if (!input.audio || !settings.audio ||
      avformat_query_codec(format, input.audio->codec_id, FF_COMPLIANCE_NORMAL) == 1)
    d.holds.push_back(Trait::kAudio);
  return d;
}

}  // namespace

std::string VideoSink::label() const {
  const bool xq = settings_.prores_xq && std::string(settings_.codec->name) == "prores";
  return std::string(settings_.codec->label) + (xq ? " XQ" : "");
}

// The thread writes through format_, so it has to be joined before the context is freed. After a
// successful Finish the thread is already joined and the file handle closed, and those steps do
// nothing.
VideoSink::~VideoSink() {
  StopMuxer(false);  // the file is removed: what waits is dropped
  avcodec_free_context(&encoder_);
  av_buffer_pool_uninit(&pool_);  // buffers still out free themselves later
  if (format_) {
    if (format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
  }
}

// Returns false so that a caller can report and leave in one statement; `code` is a negative
// FFmpeg error.
bool VideoSink::Fail(int code, const char* what, std::string* error) {
  *error = std::string(what) + ": " + AvError(code);
  return false;
}

// The encoder for the settings' codec, opened, in the pixel format that keeps
// alpha; `notes` gets what the codec cannot hold of the result.
bool VideoSink::OpenEncoder(const std::string& muxer, std::vector<std::string>* notes, std::string* error) {
  const Codec& c = *settings_.codec;
  const char* encoder_name = c.encoder;
  pixel_format_ = settings_.bitdepth == 8 ? c.format8 : c.deep_format;
  if (!c.deep && settings_.bitdepth != 8)
    notes->push_back(std::string(c.label) + " holds 8 bits: the result is rounded to 8 bits");
  // A working space's floats reach the encoder encoded already: what is
  // clipped is what the encoding puts outside 0..1, not the light above 1.
  const std::string encoding = input_.transfer == AVCOL_TRC_UNSPECIFIED ? "the output space"
                                                                        : TransferName(input_.transfer);
  if (c.deep && settings_.bitdepth == 32)
    notes->push_back(std::string(c.label) + " holds no floats: " +
                     (settings_.encoded ? "the result is encoded as " + encoding +
                                              " and stored as integers, encoded values outside 0..1 clipped"
                                        : "the result is clamped to 0..1 and stored as integers"));
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name);
  if (!codec) {
    *error = std::string("this FFmpeg build has no ") + encoder_name + " encoder";
    return false;
  }
  encoder_ = avcodec_alloc_context3(codec);
  AVCodecContext* e = encoder_;
  e->width = width_;
  e->height = height_;
  e->pix_fmt = pixel_format_;
  SetTimes(e);
  if (input_.sample_aspect.num > 0)
    e->sample_aspect_ratio = orientation_.Swaps() ? av_inv_q(input_.sample_aspect) : input_.sample_aspect;
  e->color_primaries = input_.primaries;
  e->color_trc = input_.transfer;
  for (std::string& n : ColourNotes(TagsOf(input_), muxer, true, settings_.encoded)) notes->push_back(std::move(n));
  if (c.yuv) {
    matrix_ = EffectiveMatrix(input_);
    if (matrix_ == AVCOL_SPC_RGB) matrix_ = AVCOL_SPC_BT709;
    e->colorspace = matrix_;
    e->color_range = AVCOL_RANGE_MPEG;
  } else {
    matrix_ = AVCOL_SPC_RGB;
    e->colorspace = AVCOL_SPC_RGB;
    e->color_range = AVCOL_RANGE_JPEG;
  }
  e->thread_count = static_cast<int>(std::max(1u, settings_.threads));
  if (format_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c.options(e, EncoderChoices{input_.field_order >= AV_FIELD_TT && (muxer == "mov" || muxer == "matroska"),
                              settings_.prores_xq, settings_.prores_quality});
  if (const int r = avcodec_open2(e, codec, nullptr); r < 0)
    return Fail(r, (std::string("cannot open the ") + encoder_name + " encoder").c_str(), error);
  return true;
}

std::unique_ptr<VideoSink> VideoSink::Open(const std::string& path, const VideoInfo& input,
                                           const SinkSettings& settings,
                                           std::vector<std::string>* notes, std::string* error) {
  std::unique_ptr<VideoSink> s(new VideoSink);
  s->path_ = path;
  s->input_ = input;
  s->input_.audio = nullptr;  // not owned; only read here
  s->settings_ = settings;
  s->width_ = input.width;
  s->height_ = input.height;
  if (!settings.to_stdout && !s->file_.Open(path, settings.replace, error)) return nullptr;
  int r = avformat_alloc_output_context2(&s->format_, nullptr, settings.to_stdout ? "matroska" : nullptr,
                                         settings.to_stdout ? nullptr : path.c_str());
  if (r < 0 || !s->format_) {
    *error = "no muxer for this file name";
    return nullptr;
  }
  const std::string muxer = s->format_->oformat->name;
  s->delay_shortens_edit_ = muxer == "mov" || muxer == "mp4";
  s->SetRotation(muxer, notes);
  const SinkDescription carries = ClipSink(s->format_->oformat, input, settings);
  for (std::string& n : DropNotes(DescribeClip(input, settings.timecode), carries)) notes->push_back(std::move(n));

  if (!s->OpenEncoder(muxer, notes, error)) return nullptr;

  const AVCodecContext* e = s->encoder_;
  s->video_ = avformat_new_stream(s->format_, nullptr);
  avcodec_parameters_from_context(s->video_->codecpar, e);
  s->video_->time_base = e->time_base;
  if (input.frame_rate.num > 0) s->video_->avg_frame_rate = s->video_->r_frame_rate = input.frame_rate;
  s->video_->sample_aspect_ratio = e->sample_aspect_ratio;
  if (carries.Holds(Trait::kFieldOrder) && input.field_order >= AV_FIELD_TT)
    s->video_->codecpar->field_order = input.field_order;
  // A timecode comes only with a rate to count it in (FirstTimecode).
  if (!settings.timecode.empty()) av_dict_set(&s->video_->metadata, "timecode", settings.timecode.c_str(), 0);
  if (carries.Holds(Trait::kHdrMetadata))
    for (const auto& [type, bytes] : {std::pair{AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &input.mastering_display},
                                      std::pair{AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &input.content_light}})
      if (!bytes->empty())
        if (std::uint8_t* d = av_stream_new_side_data(s->video_, type, bytes->size()))
          std::memcpy(d, bytes->data(), bytes->size());
  if (input.display_matrix.size() == 36 && (muxer == "mov" || muxer == "mp4"))
    if (std::uint8_t* m = av_stream_new_side_data(s->video_, AV_PKT_DATA_DISPLAYMATRIX, 36))
      std::memcpy(m, input.display_matrix.data(), 36);

  if (!input.audio || !settings.audio) s->settings_.first_pts = input.start_pts;
  if (input.audio && settings.audio) {
    if (carries.Holds(Trait::kAudio)) {
      s->audio_ = avformat_new_stream(s->format_, nullptr);
      avcodec_parameters_copy(s->audio_->codecpar, input.audio);
      s->audio_->codecpar->codec_tag = 0;
      s->audio_->time_base = input.audio_time_base;
      s->input_.audio_time_base = input.audio_time_base;
    } else {
      s->settings_.first_pts = input.start_pts;
    }
  }

  // The muxer writes the temporary file through its own handle.
  const std::string url = settings.to_stdout ? "pipe:1" : s->file_.temp_path();
  s->format_->interrupt_callback = kStopInterrupt;
  if ((r = avio_open2(&s->format_->pb, url.c_str(), AVIO_FLAG_WRITE, &kStopInterrupt, nullptr)) < 0) {
    s->Fail(r, "cannot create the output", error);
    return nullptr;
  }
  if ((r = avformat_write_header(s->format_, nullptr)) < 0) {
    s->Fail(r, "cannot write the file header", error);
    return nullptr;
  }
  s->header_written_ = true;
  s->muxer_ = std::thread([sink = s.get()] { sink->MuxLoop(); });
  s->packet_.reset(av_packet_alloc());
  s->pool_size_ = av_image_get_buffer_size(s->pixel_format_, s->width_, s->height_, 64);
  // A frame of 8 bytes a pixel also holds the decoded side's 16-bit pixels
  // on their way into the world (FrameToHost), laid out with its room to
  // spare, so that no renderer keeps a buffer of its own for them.
  if (s->pool_size_ >= static_cast<std::int64_t>(s->width_) * s->height_ * 8) {
    const std::size_t scratch = std::max(ScratchImage::Bytes(input.width, 4 * input.height, 2),
                                         ScratchImage::Bytes(input.width, input.height, 8));
    s->pool_size_ = std::max(s->pool_size_, static_cast<int>(std::min<std::size_t>(scratch, INT_MAX - 64)));
  }
  s->pool_ = s->pool_size_ > 0 ? av_buffer_pool_init(static_cast<std::size_t>(s->pool_size_) + 64, nullptr) : nullptr;
  if (!s->pool_) {
    *error = "out of memory";
    return nullptr;
  }
  return s;
}

void VideoSink::SetTimes(AVCodecContext* e) {
  const AVRational rate = input_.frame_rate;
  time_base_ = e->time_base = OutputTimeBase(input_.time_base, rate);
  if (rate.num > 0 && rate.den > 0) e->framerate = rate;
  // One input tick in output ticks, 30 for 1/1000 into 1/30000: the rounding error WriteFrame may
  // correct. At least 1, so that it never vanishes.
  input_tick_ = std::max<std::int64_t>(1, av_rescale_q(1, input_.time_base, time_base_));
  // Exact when the time base was made for the rate.
  const std::int64_t ticks = rate.num > 0 ? static_cast<std::int64_t>(time_base_.den) * rate.den : 0;
  // For 30000/1001 in 1/30000 this gives 1001 ticks. If the base stayed 1/1000, 1001000 does not
  // divide by 30000, so frame_ticks_ is not set and WriteFrame snaps nothing.
  if (ticks > 0 && time_base_.num == 1 && ticks % (static_cast<std::int64_t>(rate.num)) == 0)
    frame_ticks_ = ticks / rate.num;
}

// A display matrix the container cannot state is applied to the pixels when
// it turns by quarter turns, mirrored or not (which moves pixels exactly);
// else ClipSink drops it.
void VideoSink::SetRotation(const std::string& muxer, std::vector<std::string>* notes) {
  const std::optional<Orientation> o = DisplayOrientation(input_);
  if (muxer == "mov" || muxer == "mp4" || !o || o->Identity()) return;
  orientation_ = *o;
  if (orientation_.Swaps()) std::swap(width_, height_);
  notes->push_back(OrientedNote(orientation_, muxer + " files"));
}

// A frame-threaded encoder holds a frame for each of its threads, seconds
// of work at 8K: a stop is taken between two of them.
bool VideoSink::Drain(std::string* error) {
  while (true) {
    if (StopRequested()) {
      *error = "stopped";
      return false;
    }
    int r = avcodec_receive_packet(encoder_, packet_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail(r, "encoding failed", error);
    if (packet_->duration <= 0) {
      auto it = durations_.find(packet_->pts);
      if (it != durations_.end()) packet_->duration = it->second;
    }
    durations_.erase(durations_.begin(), durations_.upper_bound(packet_->pts));
    packet_->stream_index = video_->index;
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
    if (packet_->pts != AV_NOPTS_VALUE && (first_video_pts_ == AV_NOPTS_VALUE || packet_->pts < first_video_pts_))
      first_video_pts_ = packet_->pts;
    if (!delay_shortens_edit_) {
      if (!Mux(packet_.get(), error)) return false;
      continue;
    }
    if (held_video_ && !Mux(held_video_.get(), error)) return false;
    if (!held_video_) held_video_.reset(av_packet_alloc());
    if (!held_video_) return Fail(AVERROR(ENOMEM), "encoding failed", error);
    av_packet_move_ref(held_video_.get(), packet_.get());
  }
}

// The MOV muxer of FFmpeg 5.1 states a video track that starts late (after
// the audio) as an empty edit and then the media, but takes the empty
// edit's length off the media's, which cuts the last frame short by it (to
// a millisecond, or away, on clips whose audio starts a frame earlier). The
// last packet is held back and lengthened by it, so that the edit ends where
// the last frame does.
bool VideoSink::MuxLastVideo(std::string* error) {
  if (!held_video_) return true;
  if (first_video_pts_ != AV_NOPTS_VALUE && first_video_pts_ > 0) held_video_->duration += first_video_pts_;
  const bool ok = Mux(held_video_.get(), error);
  held_video_.reset();
  return ok;
}

// A few packets wait at most: memory stays bounded when the disk is slower
// than the encoder.
constexpr std::size_t kMuxQueue = 4;

// Hands a packet to the writing thread and blocks while the queue is full. A write error therefore
// shows up on a later call here, or in StopMuxer, not on the call that queued the packet.
bool VideoSink::Mux(AVPacket* packet, std::string* error) {
  PacketPtr p(av_packet_alloc());
  if (!p) {
    *error = "out of memory";
    return false;
  }
  // Moves the data out without copying and leaves the caller's packet blank, ready for reuse.
  av_packet_move_ref(p.get(), packet);
  std::unique_lock<std::mutex> lock(mux_mu_);
  // An error also ends the wait, so the caller does not wait for room once writing has failed.
  mux_cv_.wait(lock, [&] { return mux_error_ || mux_queue_.size() < kMuxQueue; });
  if (mux_error_) return Fail(mux_error_, "cannot write to the output", error);
  mux_queue_.push_back(std::move(p));
  mux_cv_.notify_all();
  return true;
}

void VideoSink::MuxLoop() {
  std::unique_lock<std::mutex> lock(mux_mu_);
  while (true) {
    mux_cv_.wait(lock, [&] { return mux_closing_ || !mux_queue_.empty(); });
    // An empty queue after the wait means closing was asked for; packets still queued at that
    // moment are written first.
    if (mux_queue_.empty()) return;
    PacketPtr p = std::move(mux_queue_.front());
    mux_queue_.pop_front();
    const bool failed = mux_error_ != 0;
    lock.unlock();
    // Written without the lock, so that the encoder can queue more during a slow write. After a
    // first error the remaining packets are only discarded, and since r is then 0 that first error
    // is kept.
    const int r = failed ? 0 : av_interleaved_write_frame(format_, p.get());
    p.reset();
    lock.lock();
    if (r < 0) mux_error_ = r;
    mux_cv_.notify_all();
  }
}

int VideoSink::StopMuxer(bool write_rest) {
  // No thread was started, or it is already joined; this makes a second call harmless.
  if (!muxer_.joinable()) return mux_error_;
  {
    std::lock_guard<std::mutex> lock(mux_mu_);
    mux_closing_ = true;
    // Clears only what waits; a packet already being written is finished before the join returns.
    if (!write_rest) mux_queue_.clear();
  }
  mux_cv_.notify_all();
  muxer_.join();
  return mux_error_;
}

bool VideoSink::WriteFrame(AVFrame* frame, std::int64_t pts, std::int64_t duration, std::string* error) {
  std::int64_t t = av_rescale_q(pts - settings_.first_pts, input_.time_base, time_base_);
  std::int64_t d = av_rescale_q(duration, input_.time_base, time_base_);
  if (frame_ticks_ > 0) {
    // Less than half a frame either way, so a frame held for two stays two.
    const std::int64_t tolerance = std::min(input_tick_, (frame_ticks_ - 1) / 2);
    // The grid begins at the first frame written, so that one keeps its time.
    if (grid_start_ == AV_NOPTS_VALUE) grid_start_ = t;
    const std::int64_t k = (t - grid_start_ + frame_ticks_ / 2) / frame_ticks_;
    // A frame further off the grid keeps its own time, as in a clip of variable rate.
    if (const std::int64_t grid = grid_start_ + k * frame_ticks_; std::abs(t - grid) <= tolerance) t = grid;
    if (std::abs(d - frame_ticks_) <= tolerance) d = frame_ticks_;
  }
  // Timestamps only go forward, whatever the input's say.
  if (last_pts_ != AV_NOPTS_VALUE && t <= last_pts_) t = last_pts_ + 1;
  last_pts_ = t;
  frame->pts = t;
  frame->pkt_duration = d;
  if (encoder_->flags & AV_CODEC_FLAG_INTERLACED_DCT) {
    frame->interlaced_frame = 1;
    // TT and BT are the two orders that display the top field first; the first letter says which
    // field is coded first.
    frame->top_field_first = input_.field_order == AV_FIELD_TT || input_.field_order == AV_FIELD_BT;
  }
  // ProRes writes the frame's own tags into every frame header.
  frame->color_primaries = encoder_->color_primaries;
  frame->color_trc = encoder_->color_trc;
  frame->colorspace = encoder_->colorspace;
  frame->color_range = encoder_->color_range;
  frame->sample_aspect_ratio = encoder_->sample_aspect_ratio;
  durations_[frame->pts] = d;
  // Drain empties the encoder after each frame, so it has room for this one and "try again" need
  // not be handled.
  const int r = avcodec_send_frame(encoder_, frame);
  if (r < 0) return Fail(r, "encoding failed", error);
  return Drain(error);
}

bool VideoSink::WriteAudio(AVPacket* packet, std::string* error) {
  // Without an audio stream the packet is ignored and counts as written.
  if (!audio_) return true;
  // The same start as for video, in audio ticks: 1000 at 1/1000 takes 48000 from packets counted
  // in 1/48000.
  const std::int64_t offset = av_rescale_q(settings_.first_pts, input_.time_base, input_.audio_time_base);
  // A missing timestamp is a marker, not a number, and must not be shifted.
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset;
  packet->stream_index = audio_->index;
  av_packet_rescale_ts(packet, input_.audio_time_base, audio_->time_base);
  return Mux(packet, error);
}

bool VideoSink::Finish(std::string* error) {
  int r = avcodec_send_frame(encoder_, nullptr);
  if (r < 0 && r != AVERROR_EOF) return Fail(r, "encoding failed", error);
  HoldForTest("drain");
  if (!Drain(error) || !MuxLastVideo(error)) return false;
  if ((r = StopMuxer(true)) < 0) return Fail(r, "cannot write to the output", error);
  HoldForTest("trailer");
  if ((r = av_write_trailer(format_)) < 0) return Fail(r, "cannot finish the output", error);
  if (format_->pb->error < 0) return Fail(format_->pb->error, "cannot write to the output", error);
  if ((r = avio_closep(&format_->pb)) < 0) return Fail(r, "cannot close the output", error);
  if (!settings_.to_stdout && !file_.Commit(error)) return false;
  finished_ = true;
  return true;
}

HostToFrame::~HostToFrame() { sws_freeContext(sws_); }

// Takes a buffer from the pool, to which it returns when the frame's last reference goes. Its
// contents are left over from earlier use, so the caller must fill every plane.
FramePtr VideoSink::NewFrame(std::string* error) const {
  FramePtr f(av_frame_alloc());
  AVBufferRef* buf = f ? av_buffer_pool_get(pool_) : nullptr;
  if (!buf) {
    *error = "out of memory for a frame";
    return nullptr;
  }
  // The frame now owns the buffer; the data pointers set below merely point into it.
  f->buf[0] = buf;
  f->format = pixel_format_;
  f->width = width_;
  f->height = height_;
  av_image_fill_arrays(f->data, f->linesize, buf->data, pixel_format_, width_, height_, 64);
  return f;
}

FramePtr HostToFrame::Convert(hostcore::HostWorld& rendered, std::string* error, FramePtr into) {
  const int w = sink_.width(), h = sink_.height();
  FramePtr f = into ? std::move(into) : sink_.NewFrame(error);
  if (!f) return nullptr;
  if (!sink_.orientation().Identity() && !turned_)
    turned_ = std::make_unique<hostcore::HostWorld>(w, h, rendered.bitdepth());
  if (turned_) OrientWorld(rendered, *turned_, sink_.orientation());
  hostcore::HostWorld& world = turned_ ? *turned_ : rendered;
  if (sink_.codec().pack) {
    sink_.codec().pack(world, *f, &rgba64_);
    return f;
  }

  // YUV: the filtered converter, from ARGB straight out of an 8-bit world or
  // from 16-bit RGBA, with the sink's matrix into limited range.
  const bool eight = world.bitdepth() == 8;
  if (!sws_) {
    sws_ = sws_getContext(w, h, eight ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGBA64LE, w, h, sink_.pixel_format(),
                          SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (!sws_) {
      *error = "cannot convert to the encoder's pixel format";
      return nullptr;
    }
    const int* coefficients = sws_getCoefficients(sink_.matrix());
    sws_setColorspaceDetails(sws_, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  }
  // ARGB straight from a world whose rows the converter may read.
  const bool direct = eight && ConverterRows(world.buffer(), 4);
  if (!direct && !scratch_.Ensure(w, h, eight ? 4 : 8)) {
    *error = "out of memory for a frame";
    return nullptr;
  }
  for (int y = 0; y < h && !direct; ++y) {
    if (eight)
      std::memcpy(scratch_.row(y), world.buffer().PixelAt(0, y), static_cast<std::size_t>(w) * 4);
    else
      RowToRgba64(world, y, reinterpret_cast<std::uint16_t*>(scratch_.row(y)));
  }
  const std::uint8_t* const base = direct ? world.buffer().data() : scratch_.data();
  const int stride = direct ? world.buffer().rowbytes() : scratch_.stride();
  const std::uint8_t* planes[4] = {base, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  sws_scale(sws_, planes, strides, 0, h, f->data, f->linesize);
  // The converter widens alpha by shifting; rounding keeps it to the nearest
  // code, and the alpha of the effect is what this output is for.
  const bool ten = sink_.pixel_format() == AV_PIX_FMT_YUVA444P10LE;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = f->data[3] + static_cast<std::ptrdiff_t>(y) * f->linesize[3];
    if (eight) {
      const std::uint8_t* s = base + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const std::uint32_t a = s[x * 4];
        if (ten) reinterpret_cast<std::uint16_t*>(row)[x] = static_cast<std::uint16_t>((a * 1023 + 127) / 255);
        else row[x] = static_cast<std::uint8_t>(a);
      }
    } else {
      const auto* s = reinterpret_cast<const std::uint16_t*>(scratch_.row(y));
      for (int x = 0; x < w; ++x) {
        const std::uint32_t a = s[x * 4 + 3];
        if (ten) reinterpret_cast<std::uint16_t*>(row)[x] = static_cast<std::uint16_t>((a * 1023 + 32767) / 65535);
        else row[x] = static_cast<std::uint8_t>((a * 255 + 32767) / 65535);
      }
    }
  }
  return f;
}

}  // namespace fendri::tool
