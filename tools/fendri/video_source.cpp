/*
 * Opens a video from a path or from memory, decodes it packet by packet into frames, and repacks
 * those frames as host pixels. Both ways of opening end in one shared setup step, which picks the
 * streams, opens the decoder and fills the clip's info. Next then drives a receive, read and send
 * loop, setting audio packets aside as it meets them. Video and audio come from one demuxer with
 * one read position, so the order of calls matters: TakeAudioUntil throws away the video packets
 * it passes. FrameToHost keeps a scaler between frames and borrows the clip's info, which must
 * outlive it.
 */
#include "tools/fendri/video_source.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "tools/fendri/convert.h"
#include "tools/fendri/frames.h"
#include "tools/fendri/video_util.h"

namespace fendri::tool {
namespace {

// The host's largest layer side.
constexpr int kMaxSide = 30000;

// FFmpeg stores whatever number a file states in its colour enum fields, so
// they are read as plain integers and anything FFmpeg does not name becomes
// "unspecified": no enum value outside its range is ever formed.
template <typename E>
E Named(const E& field, int count, E unspecified) {
  // The bytes are copied into an int instead of loading the field as an enum, so both must have
  // the same size.
  static_assert(sizeof(E) == sizeof(int));
  int v;
  std::memcpy(&v, &field, sizeof v);
  // The count is the library's one-past-the-last value, so it is itself out of range and becomes
  // unspecified, as negative numbers do.
  return v >= 0 && v < count ? static_cast<E>(v) : unspecified;
}
AVColorPrimaries Named(const AVColorPrimaries& f) { return Named(f, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED); }
AVColorTransferCharacteristic Named(const AVColorTransferCharacteristic& f) {
  return Named(f, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
}
AVColorSpace Named(const AVColorSpace& f) { return Named(f, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED); }
AVColorRange Named(const AVColorRange& f) { return Named(f, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED); }
AVChromaLocation Named(const AVChromaLocation& f) {
  return Named(f, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}
// The container's format field is a plain int that can be -1 when unknown; it is range-checked
// before it becomes an enum.
AVPixelFormat PixelFormatOf(int format) {
  return format >= 0 && format < AV_PIX_FMT_NB ? static_cast<AVPixelFormat>(format) : AV_PIX_FMT_NONE;
}

// JPEG-range YUV formats are the plain ones with full range.
AVPixelFormat PlainFormat(AVPixelFormat f, bool* full) {
  // `full` is only ever set, not cleared, so the caller must start it at false.
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: *full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

// A missing tag and an empty one give the same result, which lets callers test for both with
// empty().
std::string TagOf(AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "";
}

}  // namespace

bool IsVideoPath(const std::string& path) {
  static const char* const kExtensions[] = {".mov", ".mp4", ".m4v", ".mkv", ".webm", ".avi",
                                            ".mxf", ".mts", ".m2ts", ".ts", ".mpg", ".mpeg",
                                            ".flv", ".ogv", ".wmv", ".3gp", ".y4m", ".nut"};
  const std::size_t dot = path.find_last_of('.');
  // A slash after the last dot means the dot belongs to a directory: "clips.mov/frame" has no
  // extension and is not a video.
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = path.substr(dot);
  // The parameter is unsigned char because tolower is undefined for negative values, which
  // non-ASCII bytes in a path can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

// Timecodes are turned into indices counted from the clip's first frame; both kinds of text then
// share the sorting and checks at the end. Duplicates are dropped there, so overlapping ranges are
// allowed.
std::vector<std::int64_t> SelectFrames(const std::string& text, const std::string& timecode,
                                       int rate_num, int rate_den, std::string* error) {
  std::vector<std::int64_t> frames;
  // A colon or semicolon cannot be part of a plain frame range, so either one selects the timecode
  // reading; the semicolon is the drop-frame separator.
  if (text.find(':') == std::string::npos && text.find(';') == std::string::npos) {
    frames = ParseFrameRange(text, error);
  } else {
    const AVRational rate{rate_num, rate_den};
    AVTimecode start;
    if (timecode.empty() || rate_num <= 0 ||
        av_timecode_init_from_string(&start, rate, timecode.c_str(), nullptr) < 0) {
      *error = "--frames " + text + ": the clip has no timecode to select by";
      return {};
    }
    // Both timecodes become frame numbers at the clip's rate and are subtracted. At 25 fps a clip
    // starting at 01:00:00:00 starts at 90000, and 01:00:04:23 is 90123, so the index is 123. A
    // negative result lies before the clip and is refused.
    auto index_of = [&](const std::string& tc, std::int64_t* out) {
      AVTimecode t;
      if (av_timecode_init_from_string(&t, rate, tc.c_str(), nullptr) < 0) return false;
      *out = static_cast<std::int64_t>(t.start) - start.start;
      return *out >= 0;
    };
    std::size_t at = 0;
    // The test is <= so that a trailing comma still yields one last, empty part, which fails to
    // parse and is reported rather than ignored.
    while (at <= text.size()) {
      const std::size_t comma = std::min(text.find(',', at), text.size());
      const std::string part = text.substr(at, comma - at);
      const std::size_t dash = part.find('-');
      std::int64_t first = 0, last = 0;
      // Without a dash both ends parse the same text, giving a range of one frame. The size limit
      // is tested before anything is pushed, so a huge range cannot fill memory first; it counts
      // the frames of earlier parts too, before duplicates are removed.
      if (!index_of(part.substr(0, dash), &first) ||
          !index_of(dash == std::string::npos ? part : part.substr(dash + 1), &last) || last < first ||
          last - first + frames.size() >= kMaxFrames) {
        *error = "--frames: bad timecode range '" + part + "' (the clip starts at " + timecode + ")";
        return {};
      }
      for (std::int64_t f = first; f <= last; ++f) frames.push_back(f);
      at = comma + 1;
    }
  }
  // An empty list here means ParseFrameRange gave nothing; its error stands, and front() below
  // needs at least one element.
  if (frames.empty()) return frames;
  // Sorting comes first because unique only drops neighbouring duplicates, and because the check
  // for negative frames then needs to look at the front alone.
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  if (frames.front() < 0) {
    *error = "--frames: video frames count from 0";
    return {};
  }
  return frames;
}

AVColorSpace EffectiveMatrix(const VideoInfo& info) {
  // The reserved value counts as untagged. For untagged clips the height decides: 576 lines give
  // SMPTE 170M, 720 lines give BT.709.
  if (info.matrix != AVCOL_SPC_UNSPECIFIED && info.matrix != AVCOL_SPC_RESERVED) return info.matrix;
  return info.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

// A read cursor over bytes it does not own, with the callbacks FFmpeg's I/O layer calls. `at`
// stays within 0..size, which keeps the subtraction in Read from wrapping.
struct VideoSource::Memory {
  const std::uint8_t* data;
  std::size_t size, at = 0;

  static int Read(void* opaque, std::uint8_t* buf, int n) {
    auto* m = static_cast<Memory*>(opaque);
    const std::size_t k = std::min(static_cast<std::size_t>(n), m->size - m->at);
    // The end must be reported as AVERROR_EOF; FFmpeg does not accept a return of 0 as the end of
    // the data.
    if (k == 0) return AVERROR_EOF;
    std::memcpy(buf, m->data + m->at, k);
    m->at += k;
    return static_cast<int>(k);
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(opaque);
    const std::int64_t size = static_cast<std::int64_t>(m->size);
    std::int64_t to = 0;
    // AVSEEK_FORCE is a flag that may be added to the mode, so it is masked off first. AVSEEK_SIZE
    // asks for the total size and must not move the cursor.
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: to = offset; break;
      case SEEK_CUR: to = static_cast<std::int64_t>(m->at) + offset; break;
      case SEEK_END: to = size + offset; break;
      default: return -1;
    }
    // Landing exactly on the end is allowed, and the next read then reports the end. With 1000
    // bytes, SEEK_END and -100 gives 900, while SEEK_SET to 1001 fails and leaves the cursor where
    // it was.
    if (to < 0 || to > size) return -1;
    m->at = static_cast<std::size_t>(to);
    return to;
  }
};

// Also runs on half-built objects when opening fails, so each pointer may still be null. The
// demuxer is closed before the I/O context it reads through, and memory_ goes last, as a member,
// after this body.
VideoSource::~VideoSource() {
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
  if (io_) {
    // The buffer is freed through the context because FFmpeg may have replaced the one allocated
    // in OpenMemory; freeing the context does not free it.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

std::unique_ptr<VideoSource> VideoSource::Open(const std::string& path, unsigned threads,
                                               std::string* error) {
  std::unique_ptr<VideoSource> s(new VideoSource);
  // On failure FFmpeg leaves format_ null, so the result is handed on for Finish to turn into a
  // message.
  const int r = avformat_open_input(&s->format_, path.c_str(), nullptr, nullptr);
  return Finish(std::move(s), r, threads, error);
}

std::unique_ptr<VideoSource> VideoSource::OpenMemory(const std::uint8_t* data, std::size_t size,
                                                     unsigned threads, std::string* error) {
  std::unique_ptr<VideoSource> s(new VideoSource);
  s->memory_ = std::make_unique<Memory>(Memory{data, size});
  constexpr int kBuffer = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  s->io_ = buffer ? avio_alloc_context(buffer, kBuffer, 0, s->memory_.get(), Memory::Read, nullptr, Memory::Seek)
                  : nullptr;
  // The demuxer context is allocated by hand because its I/O must be attached before the file is
  // opened.
  s->format_ = avformat_alloc_context();
  if (!s->io_ || !s->format_) {
    // Without an I/O context nothing owns the buffer yet, so it is freed here; once io_ exists the
    // destructor does it.
    if (!s->io_) av_free(buffer);
    *error = "out of memory";
    return nullptr;
  }
  s->format_->pb = s->io_;
  // Tells FFmpeg that the I/O context belongs to the caller, so closing the input leaves io_ for
  // the destructor.
  s->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int r = avformat_open_input(&s->format_, nullptr, nullptr, nullptr);
  return Finish(std::move(s), r, threads, error);
}

// Takes ownership of the source and the result of opening it. Every early return drops the source,
// whose destructor then releases whatever was set up so far.
std::unique_ptr<VideoSource> VideoSource::Finish(std::unique_ptr<VideoSource> s, int opened,
                                                 unsigned threads, std::string* error) {
  int r = opened;
  if (r == AVERROR_EOF) {
    *error = "has no video frames (the file ends before the first)";
    return nullptr;
  }
  if (r < 0) {
    *error = "cannot read this file as video: " + AvError(r);
    return nullptr;
  }
  // Reads ahead into the file to fill in stream details that the header may lack; the size, rate
  // and pixel format used below depend on it.
  if ((r = avformat_find_stream_info(s->format_, nullptr)) < 0) {
    *error = "cannot read the streams of this file: " + AvError(r);
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  s->video_ = av_find_best_stream(s->format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (s->video_ == AVERROR_STREAM_NOT_FOUND) {
    *error = "has no video stream";
    return nullptr;
  }
  AVStream* st = s->format_->streams[s->video_ >= 0 ? s->video_ : 0];
  if (s->video_ < 0 || !codec) {
    *error = std::string("no decoder in this build for its video codec '") +
             avcodec_get_name(st->codecpar->codec_id) + "'";
    return nullptr;
  }
  // FFmpeg's own VP9 decoder drops the alpha that WebM carries beside the
  // picture; libvpx's keeps it.
  if (st->codecpar->codec_id == AV_CODEC_ID_VP9 && TagOf(st->metadata, "alpha_mode") == "1")
    if (const AVCodec* vpx = avcodec_find_decoder_by_name("libvpx-vp9")) codec = vpx;

  s->decoder_ = avcodec_alloc_context3(codec);
  if (!s->decoder_ || avcodec_parameters_to_context(s->decoder_, st->codecpar) < 0) {
    *error = "cannot set up the decoder";
    return nullptr;
  }
  // Threading is fixed when the decoder opens, so the count and type have to be set before
  // avcodec_open2.
  s->decoder_->thread_count = static_cast<int>(threads);
  // ProRes and DNxHD cut every frame into many slices: a frame at a time
  // across the threads keeps them as busy, without waiting for a frame per
  // thread before the first comes out or holding a frame per thread.
  // Other codecs decode a frame per thread.
  const bool sliced = codec->id == AV_CODEC_ID_PRORES || codec->id == AV_CODEC_ID_DNXHD;
  s->decoder_->thread_type =
      sliced && (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
  s->decoder_->pkt_timebase = st->time_base;
  if ((r = avcodec_open2(s->decoder_, codec, nullptr)) < 0) {
    *error = std::string("cannot open the ") + codec->name + " decoder: " + AvError(r);
    return nullptr;
  }

  VideoInfo& in = s->info_;
  in.width = st->codecpar->width;
  in.height = st->codecpar->height;
  // These limits are checked against the stream's stated size; Convert separately refuses a frame
  // whose size differs from its world.
  if (in.width <= 0 || in.height <= 0 || in.width > kMaxSide || in.height > kMaxSide) {
    *error = "unsupported size " + std::to_string(in.width) + "x" + std::to_string(in.height);
    return nullptr;
  }
  in.codec = codec->name;
  bool full = false;
  // The opened decoder's format is preferred, with the container's as the fallback. If neither is
  // known, the descriptor is null and file_depth keeps its default of 8.
  const AVPixelFormat pf =
      PlainFormat(s->decoder_->pix_fmt != AV_PIX_FMT_NONE ? s->decoder_->pix_fmt
                                                          : PixelFormatOf(st->codecpar->format),
                  &full);
  if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pf)) {
    in.pixel_format = d->name;
    in.file_depth = d->comp[0].depth;
    in.alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  }
  // libvpx reports the plain format until it has seen the alpha of a frame.
  if (std::string(codec->name) == "libvpx-vp9") in.alpha = true;
  in.time_base = st->time_base;
  // The average rate wins, then FFmpeg's guessed base rate, then 0/1 for unknown. Code that
  // divides by the rate must test its numerator first.
  in.frame_rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                  : st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0   ? st->r_frame_rate
                                                                           : AVRational{0, 1};
  // Rates are compared as fractions, so 50/2 equals 25/1. An average of 2997/100 against
  // 30000/1001 differs and sets the flag, which is why it says only "maybe".
  in.maybe_variable = st->avg_frame_rate.num > 0 && st->r_frame_rate.num > 0 &&
                      av_cmp_q(st->avg_frame_rate, st->r_frame_rate) != 0;
  in.start_pts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  in.frame_count = st->nb_frames;
  // The stream's duration is in its own ticks, so 90000 ticks of 1/30000 are 3 seconds; the
  // container's fallback is in units of 1/AV_TIME_BASE.
  in.duration = st->duration != AV_NOPTS_VALUE ? st->duration * av_q2d(st->time_base)
                : s->format_->duration != AV_NOPTS_VALUE ? static_cast<double>(s->format_->duration) / AV_TIME_BASE
                                                         : 0.0;
  in.timecode = TagOf(st->metadata, "timecode");
  if (in.timecode.empty()) in.timecode = TagOf(s->format_->metadata, "timecode");
  // The timecode may be a tag of another stream, as with the timecode track of a MOV file, so all
  // streams are searched until one has it.
  for (unsigned i = 0; in.timecode.empty() && i < s->format_->nb_streams; ++i)
    in.timecode = TagOf(s->format_->streams[i]->metadata, "timecode");
  in.primaries = Named(st->codecpar->color_primaries);
  in.transfer = Named(st->codecpar->color_trc);
  in.matrix = Named(st->codecpar->color_space);
  // A JPEG-range pixel format overrides the range tag, because PlainFormat has just removed that
  // fact from the format itself.
  in.range = full ? AVCOL_RANGE_JPEG : Named(st->codecpar->color_range);
  in.chroma_location = Named(st->codecpar->chroma_location);
  in.sample_aspect = st->sample_aspect_ratio.num ? st->sample_aspect_ratio
                                                 : st->codecpar->sample_aspect_ratio;
  // The matrix is nine 32-bit integers, 36 bytes. It is copied because the side data belongs to
  // the stream.
  std::size_t matrix_size = 0;
  if (const std::uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
      m && matrix_size >= 36)
    in.display_matrix.assign(m, m + 36);
  s->audio_index_ = av_find_best_stream(s->format_, AVMEDIA_TYPE_AUDIO, -1, s->video_, nullptr, 0);
  if (s->audio_index_ >= 0) {
    // This pointer is borrowed from the demuxer: a copy of VideoInfo must not use it after the
    // VideoSource is gone.
    in.audio = s->format_->streams[s->audio_index_]->codecpar;
    in.audio_time_base = s->format_->streams[s->audio_index_]->time_base;
  }
  s->packet_.reset(av_packet_alloc());
  return s;
}

// Times are relative to the clip's start: with a start of 1000 in a 1/1000 time base, 3500 prints
// as "2.500 s".
std::string VideoSource::Where(std::int64_t pts) const {
  if (pts == AV_NOPTS_VALUE) return "time unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(pts - info_.start_pts) * av_q2d(info_.time_base));
  return buf;
}

// Asks the decoder for a frame first and reads one more packet only when it says EAGAIN. That
// order leaves the decoder ready to accept the next packet, and lets it hold frames back for
// reordering. Each kBad return leaves the state such that the next call carries on.
VideoSource::Status VideoSource::Next(DecodedFrame* out, std::string* problem) {
  FramePtr frame(av_frame_alloc());
  while (true) {
    if (ended_) return Status::kEnd;
    int r = avcodec_receive_frame(decoder_, frame.get());
    if (r == 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      // A damaged frame is dropped, not delivered. Messages number frames by delivered plus bad
      // ones, while DecodedFrame::index counts delivered ones only.
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
        *problem = "frame " + std::to_string(frames_out_ + frames_bad_) + " (" + Where(pts) +
                   ") is damaged";
        ++frames_bad_;
        return Status::kBad;
      }
      out->index = frames_out_++;
      // A frame without a timestamp is placed one tick after the previous one, or at 0 if it is
      // the first.
      out->pts = pts != AV_NOPTS_VALUE ? pts : (last_pts_ != AV_NOPTS_VALUE ? last_pts_ + 1 : 0);
      // A missing duration becomes one frame at the average rate, and at least one tick: at 25 fps
      // in a 1/12800 time base that is 512. With no known rate it stays as the decoder gave it.
      out->duration = frame->pkt_duration;
      if (out->duration <= 0 && info_.frame_rate.num > 0)
        out->duration = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(info_.frame_rate), info_.time_base));
      last_pts_ = out->pts;
      last_duration_ = out->duration;
      out->frame = std::move(frame);
      out->audio = TakeAudio();
      return Status::kFrame;
    }
    if (r == AVERROR_EOF) {
      // Set before the check for missing frames, so that after a kBad for an early end the next
      // call returns kEnd.
      ended_ = true;
      // The container's frame count, or its duration, says when the end came
      // early. Durations are compared as times, which holds for variable rates.
      if (truncation_reported_) return Status::kEnd;
      std::int64_t missing = 0;
      if (info_.frame_count > 0) {
        missing = info_.frame_count - frames_seen();
      } else {
        const double seconds = info_.duration;
        // With no known rate a frame is taken to last 0.04 s.
        const double frame = info_.frame_rate.num > 0 ? 1.0 / av_q2d(info_.frame_rate) : 0.04;
        const double end = last_pts_ == AV_NOPTS_VALUE
                               ? 0.0
                               : static_cast<double>(last_pts_ - info_.start_pts + last_duration_) *
                                     av_q2d(info_.time_base);
        // Up to one and a half frames of difference is tolerated as rounding. In a 10 s clip at 25
        // fps, an end at 9.95 s passes (0.05 is below 0.06), while an end at 9 s gives 1 / 0.04 =
        // 25 missing frames.
        if (seconds > 0 && seconds - end > 1.5 * frame)
          missing = std::max<std::int64_t>(1, std::llround((seconds - end) / frame));
      }
      if (missing > 0) {
        truncation_reported_ = true;
        *problem = "the file ends early: about " + std::to_string(missing) + " frame" +
                   (missing == 1 ? "" : "s") + " from frame " + std::to_string(frames_seen()) +
                   " on are missing (" +
                   (last_pts_ == AV_NOPTS_VALUE ? std::string("none decodes") : "after " + Where(last_pts_)) + ")";
        // A stated frame count allows an exact range instead of an estimate: with 100 stated and
        // 90 seen, frames 90 to 99 are missing.
        if (info_.frame_count > 0)
          *problem = "the file ends early: frames " + std::to_string(frames_seen()) + " to " +
                     std::to_string(info_.frame_count - 1) + " are missing (" +
                     (last_pts_ == AV_NOPTS_VALUE ? std::string("none decodes") : "after " + Where(last_pts_)) +
                     ")";
        // Added only after the message is built, since the text uses frames_seen(). With a stated
        // count, frames_seen() now equals it.
        frames_bad_ += missing;
        return Status::kBad;
      }
      return Status::kEnd;
    }
    if (r != AVERROR(EAGAIN)) {
      *problem = "frame " + std::to_string(frames_out_ + frames_bad_) + " cannot be decoded: " + AvError(r);
      ++frames_bad_;
      return Status::kBad;
    }
    if (draining_) {  // a decoder that wants input while draining is broken
      ended_ = true;
      continue;
    }
    // The one packet is reused for every read, so its previous data has to be released first.
    av_packet_unref(packet_.get());
    r = av_read_frame(format_, packet_.get());
    if (r < 0) {
      // A read error ends reading just as the end of the file does: the null packet makes the
      // decoder give up the frames it still holds. An error is reported once, without counting a
      // bad frame, and later calls deliver those frames.
      draining_ = true;
      avcodec_send_packet(decoder_, nullptr);
      if (r != AVERROR_EOF) {
        *problem = "packet " + std::to_string(packets_) + " (after " + Where(last_pts_) +
                   ") cannot be read: " + AvError(r);
        return Status::kBad;
      }
      continue;
    }
    if (packet_->stream_index == audio_index_) {
      // The clone keeps its own reference to the data, so it survives the next unref. It waits in
      // audio_ until the next delivered frame or a TakeAudio call collects it.
      audio_.emplace_back(av_packet_clone(packet_.get()));
      continue;
    }
    if (packet_->stream_index != video_) continue;
    // Counts video packets only, in file order, so it can differ from the frame number when frames
    // are reordered.
    const std::int64_t index = packets_++;
    const std::int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
      *problem = "packet " + std::to_string(index) + " (" + Where(pts) + ") is incomplete";
      // Its frame will not come; count it as the bad one.
      ++frames_bad_;
      return Status::kBad;
    }
    r = avcodec_send_packet(decoder_, packet_.get());
    if (r < 0 && r != AVERROR(EAGAIN)) {
      *problem = "packet " + std::to_string(index) + " (" + Where(pts) + ") cannot be decoded: " + AvError(r);
      ++frames_bad_;
      return Status::kBad;
    }
  }
}

// Video packets read here are lost to the decoder, so Next cannot properly continue afterwards.
// The packet that reaches `end` is itself part of the result.
std::vector<PacketPtr> VideoSource::TakeAudioUntil(std::int64_t end) {
  if (audio_index_ < 0) return TakeAudio();
  const AVRational audio_base = format_->streams[audio_index_]->time_base;
  auto reaches = [&](const AVPacket& p) {
    // Falls back to the decoding time when there is no presentation time; a packet with neither
    // cannot stop the search. The comparison takes both time bases, so nothing is rescaled by
    // hand.
    const std::int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    return t != AV_NOPTS_VALUE && av_compare_ts(t, audio_base, end, info_.time_base) >= 0;
  };
  // Audio already queued may reach far enough, in which case nothing more is read.
  for (const PacketPtr& p : audio_)
    if (reaches(*p)) return TakeAudio();
  // Containers interleave audio in chunks, often well behind the picture.
  while (!draining_ && !ended_) {
    av_packet_unref(packet_.get());
    if (av_read_frame(format_, packet_.get()) < 0) break;
    if (packet_->stream_index != audio_index_) continue;
    audio_.emplace_back(av_packet_clone(packet_.get()));
    if (reaches(*packet_)) break;
  }
  return TakeAudio();
}

FrameToHost::~FrameToHost() { sws_freeContext(sws_); }

// Scales into scratch_ and then repacks each row into the host's alpha, red, green, blue order.
// The scaler is built for the first frame and rebuilt only when the pixel format changes; matrix,
// range and siting are taken from the frame that triggers the build.
bool FrameToHost::Convert(const AVFrame& frame, sim::SimWorld& world, std::string* error) {
  const int w = world.buffer().width(), h = world.buffer().height();
  if (frame.width != w || frame.height != h) {
    *error = "the frame size changes mid-clip (" + std::to_string(frame.width) + "x" +
             std::to_string(frame.height) + ")";
    return false;
  }
  bool full = false;
  const AVPixelFormat src = PlainFormat(PixelFormatOf(frame.format), &full);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src);
  if (!desc) {
    *error = "decoded frames have no pixel format";
    return false;
  }
  // Formats with fewer than three components, such as gray, are grouped with RGB: they have no
  // chroma to interpolate.
  const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 || desc->nb_components < 3;
  // 8-bit worlds take ARGB straight from the converter; the others go through
  // 16-bit RGBA, whose 0..65535 maps exactly onto the host's 0..32768. From
  // YUV with full-height chroma the converter gives the same values as planes
  // six times faster (its packed 16-bit writer looks up the pixel format for
  // every value); with chroma subsampled vertically the two differ, so those
  // stay packed.
  if (!sws_ || sws_format_ != frame.format) planar_ = bitdepth_ != 8 && !rgb && desc->log2_chroma_h == 0;
  const AVPixelFormat dst = bitdepth_ == 8 ? AV_PIX_FMT_ARGB : planar_ ? AV_PIX_FMT_GBRAP16LE : AV_PIX_FMT_RGBA64LE;
  if (!sws_ || sws_format_ != frame.format) {
    sws_freeContext(sws_);
    sws_ = sws_alloc_context();
    // RGB to RGB is a plain repacking, exact; YUV goes through the filtered
    // path so chroma is interpolated from where the file says it sits.
    const int flags = rgb ? SWS_POINT : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                                            SWS_FULL_CHR_H_INP;
    // Options are set one by one because the chroma positions must be in place before
    // sws_init_context, which the usual one-call setup does not allow.
    av_opt_set_int(sws_, "srcw", w, 0);
    av_opt_set_int(sws_, "srch", h, 0);
    av_opt_set_int(sws_, "src_format", src, 0);
    av_opt_set_int(sws_, "dstw", w, 0);
    av_opt_set_int(sws_, "dsth", h, 0);
    av_opt_set_int(sws_, "dst_format", dst, 0);
    av_opt_set_int(sws_, "sws_flags", flags, 0);
    const AVChromaLocation frame_loc = Named(frame.chroma_location);
    const AVChromaLocation loc =
        frame_loc != AVCHROMA_LOC_UNSPECIFIED ? frame_loc : info_.chroma_location;
    int xpos = 0, ypos = 0;
    // Positions are in 1/256 of a luma sample. Left siting gives 0 and 128: on a luma column,
    // halfway between two rows.
    if (!rgb && loc != AVCHROMA_LOC_UNSPECIFIED && avcodec_enum_to_chroma_pos(&xpos, &ypos, loc) == 0) {
      av_opt_set_int(sws_, "src_h_chr_pos", xpos, 0);
      av_opt_set_int(sws_, "src_v_chr_pos", ypos, 0);
    }
    if (sws_init_context(sws_, nullptr, nullptr) < 0) {
      sws_freeContext(sws_);
      // Cleared so that the next call builds a new scaler and the destructor does not free this
      // one twice.
      sws_ = nullptr;
      *error = std::string("cannot convert pixel format ") + desc->name;
      return false;
    }
    if (!rgb) {
      VideoInfo tagged = info_;
      const AVColorSpace frame_matrix = Named(frame.colorspace);
      const AVColorRange frame_range = Named(frame.color_range);
      if (frame_matrix != AVCOL_SPC_UNSPECIFIED) tagged.matrix = frame_matrix;
      // The frame's own range tag outranks the clip's, which counts only when the frame has none.
      // A JPEG-range pixel format means full range whatever the tags say.
      const bool src_full = full || frame_range == AVCOL_RANGE_JPEG ||
                            (frame_range == AVCOL_RANGE_UNSPECIFIED && info_.range == AVCOL_RANGE_JPEG);
      const int* coefficients = sws_getCoefficients(EffectiveMatrix(tagged));
      // The output is full range. Brightness 0 with contrast and saturation of 1 << 16, which is
      // 1.0 in 16.16 fixed point, leaves the picture unadjusted.
      sws_setColorspaceDetails(sws_, coefficients, src_full ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    sws_format_ = frame.format;
  }

  sim::WorldBuffer& buf = world.buffer();
  const int bpp = bitdepth_ == 8 ? 4 : planar_ ? 2 : 8;
  // Planar output stacks four planes in one image. At 1080 lines that is 4320 rows: G from row 0,
  // B from 1080, R from 2160 and A from 3240, the plane order of GBRAP.
  if (!scratch_.Ensure(w, planar_ ? 4 * h : h, bpp)) {
    *error = "out of memory for a frame";
    return false;
  }
  std::uint8_t* planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  int strides[4] = {scratch_.stride(), 0, 0, 0};
  if (planar_)
    for (int p = 0; p < 4; ++p) planes[p] = scratch_.row(p * h), strides[p] = scratch_.stride();
  sws_scale(sws_, frame.data, frame.linesize, 0, h, planes, strides);
  if (bitdepth_ == 8) {
    // ARGB is already the host's 8-bit layout, so rows are copied as they are, one at a time
    // because the strides need not match.
    for (int y = 0; y < h; ++y) std::memcpy(buf.PixelAt(0, y), scratch_.row(y), static_cast<std::size_t>(w) * 4);
    return true;
  }
  const std::uint16_t* lut = FileToHost16Table();
  if (planar_) {
    for (int y = 0; y < h; ++y) {
      // The samples are written as little-endian and read here as native integers, which relies on
      // a little-endian machine.
      const auto* g = reinterpret_cast<const std::uint16_t*>(scratch_.row(y));
      const auto* b = reinterpret_cast<const std::uint16_t*>(scratch_.row(h + y));
      const auto* r = reinterpret_cast<const std::uint16_t*>(scratch_.row(2 * h + y));
      const auto* a = reinterpret_cast<const std::uint16_t*>(scratch_.row(3 * h + y));
      if (bitdepth_ == 16) {
        auto* d = reinterpret_cast<PF_Pixel16*>(buf.PixelAt(0, y));
        for (int x = 0; x < w; ++x) d[x] = {lut[a[x]], lut[r[x]], lut[g[x]], lut[b[x]]};
      } else {
        auto* d = reinterpret_cast<PF_PixelFloat*>(buf.PixelAt(0, y));
        // Float worlds skip the table: dividing by 65535 maps 65535 to exactly 1.0.
        for (int x = 0; x < w; ++x) d[x] = {a[x] / 65535.0f, r[x] / 65535.0f, g[x] / 65535.0f, b[x] / 65535.0f};
      }
    }
    return true;
  }
  for (int y = 0; y < h; ++y) {
    const auto* s = reinterpret_cast<const std::uint16_t*>(scratch_.row(y));
    if (bitdepth_ == 16) {
      auto* d = reinterpret_cast<PF_Pixel16*>(buf.PixelAt(0, y));
      // The source is packed R, G, B, A, so alpha is read from s[3] and goes first; s moves on
      // four values per pixel.
      for (int x = 0; x < w; ++x, s += 4) d[x] = {lut[s[3]], lut[s[0]], lut[s[1]], lut[s[2]]};
    } else {
      auto* d = reinterpret_cast<PF_PixelFloat*>(buf.PixelAt(0, y));
      for (int x = 0; x < w; ++x, s += 4)
        d[x] = {s[3] / 65535.0f, s[0] / 65535.0f, s[1] / 65535.0f, s[2] / 65535.0f};
    }
  }
  return true;
}

}  // namespace fendri::tool
