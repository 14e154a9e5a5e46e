#include "tools/fendri/video/video_source.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <tuple>

#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/base/frames.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {
namespace {

// The host's largest layer side.
constexpr int kMaxSide = 30000;

// A missing key and an empty value both come back as an empty string, so callers test only for
// that.
std::string TagOf(AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "";
}

// A codec by FFmpeg's name, or by the file's own tag (an MP4 sample entry)
// when FFmpeg knows no such codec.
std::string CodecName(const AVCodecParameters& p) {
  if (p.codec_id != AV_CODEC_ID_NONE || p.codec_tag == 0) return avcodec_get_name(p.codec_id);
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  av_fourcc_make_string(tag, p.codec_tag);
  return tag;
}

// The clip's rate. Coarse time bases blur the stream's own: at 1 ms the
// average of 29.97 material comes out as 989/33 and FFmpeg's r_frame_rate is
// a guess, so the standard rate nearest to it, within 0.02%, is taken to be
// it. 24 and 24000/1001 lie 0.1% apart.
AVRational ClipRate(const AVStream& st) {
  static const AVRational kStandard[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                                         {48000, 1001}, {48, 1}, {50, 1}, {60000, 1001}, {60, 1},
                                         {100, 1},      {120000, 1001}, {120, 1}, {12, 1}, {15, 1}};
  auto valid = [](AVRational r) { return r.num > 0 && r.den > 0; };
  // Both rates are tried against the standard ones before either is returned as it stands. A clip
  // averaging 27.3 with an r_frame_rate of 30 therefore gets 30, not 27.3. For 989/33 the distance
  // to 30000/1001 is about 0.00001, well inside the limit of 0.0002.
  for (AVRational r : {st.avg_frame_rate, st.r_frame_rate}) {
    if (!valid(r)) continue;
    const AVRational* nearest = nullptr;
    double distance = 2e-4;
    for (const AVRational& standard : kStandard)
      if (const double d = std::abs(av_q2d(r) / av_q2d(standard) - 1.0); d < distance) nearest = &standard, distance = d;
    if (nearest) return *nearest;
  }
  // 0/1 means no usable rate; users of the rate test for a positive numerator before they divide
  // by it.
  return valid(st.avg_frame_rate) ? st.avg_frame_rate : valid(st.r_frame_rate) ? st.r_frame_rate : AVRational{0, 1};
}

// Big-endian and Matroska's variable-length numbers, for the structure walk.
std::uint64_t ReadBe(AVIOContext* pb, int bytes) {
  // avio_r8 gives 0 at the end of the file, so a number cut off there reads as if padded with
  // zeros rather than failing.
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned>(avio_r8(pb));
  return v;
}
// Sets `unknown` for a size of all ones, which Matroska uses for "until the end".
std::uint64_t ReadEbmlNumber(AVIOContext* pb, bool keep_marker, bool* unknown) {
  // The count of leading zero bits in the first byte gives the length: 0x40 0x02 is two bytes long
  // and means 2 with the marker bit masked off, or 0x4002 with it kept. Element IDs are compared
  // with the marker, sizes are used without it.
  const unsigned first = static_cast<unsigned>(avio_r8(pb));
  int length = 1;
  while (length <= 8 && !(first & (0x80u >> (length - 1)))) ++length;
  if (length > 8) return 0;
  std::uint64_t v = keep_marker ? first : first & ((0x80u >> (length - 1)) - 1);
  // All bits below the marker must be ones, here for the first byte and in the loop for the rest.
  // 0xFF alone is thus an unknown size, and so is 0x01 followed by seven bytes of 0xFF.
  bool ones = (first | ~((0x80u >> (length - 1)) - 1) | 0xffffff00u) == 0xffffffffu;
  for (int i = 1; i < length; ++i) {
    const unsigned b = static_cast<unsigned>(avio_r8(pb));
    ones = ones && b == 0xff;
    v = v << 8 | b;
  }
  if (unknown) *unknown = ones;
  return v;
}

// Whether the file's outermost structure states more bytes than the file
// holds (MP4 and QuickTime boxes, the Matroska segment, AVI's RIFF chunks,
// MPEG-TS's fixed-size packets): the data then stops inside a packet, which
// the demuxers take for the end.
bool StructureRunsPast(AVIOContext* pb, const std::string& format) {
  // Moves the read position and does not restore it, so it may run only once nothing more will be
  // demuxed. Where it cannot tell, for an unseekable input, an unfamiliar layout or another
  // container, the answer is false: the file is not called truncated.
  const std::int64_t size = avio_size(pb);
  if (size <= 0) return false;
  const auto end = static_cast<std::uint64_t>(size);
  if (format.find("mov") != std::string::npos) {
    // Hops from one top-level box to the next without reading their contents. The limit on the
    // number of boxes bounds the walk for a file made of countless tiny ones.
    std::uint64_t at = 0;
    for (int boxes = 0; at + 8 <= end && boxes < 100000; ++boxes) {
      if (avio_seek(pb, static_cast<std::int64_t>(at), SEEK_SET) < 0) return false;
      // The 32-bit size comes first, then the type, then a 64-bit size if the first was 1. The
      // type must be read even though it is not used, or the long size would be taken from the
      // wrong place.
      std::uint64_t box = ReadBe(pb, 4);
      ReadBe(pb, 4);  // the type
      if (box == 1) box = ReadBe(pb, 8);
      if (box == 0) return false;  // to the end of the file
      if (box < 8) return false;   // no box: not this walk's to judge
      // The loop condition keeps `at` below `end`, so the subtraction cannot wrap, whereas `at +
      // box` could with a 64-bit size. In a file of 1000 bytes a box at 40 that states 5000 is
      // more than the 960 left, so the file was cut.
      if (box > end - at) return true;
      at += box;
    }
    return false;
  }
  if (format.find("matroska") != std::string::npos) {
    // The two constants are the IDs of the EBML header and of the segment, with their marker bits.
    // The header's contents are skipped by its size to reach the segment.
    if (avio_seek(pb, 0, SEEK_SET) < 0 || ReadEbmlNumber(pb, true, nullptr) != 0x1A45DFA3) return false;
    bool unknown = false;
    const std::uint64_t header = ReadEbmlNumber(pb, false, &unknown);
    if (unknown || avio_seek(pb, static_cast<std::int64_t>(header), SEEK_CUR) < 0) return false;
    if (ReadEbmlNumber(pb, true, nullptr) != 0x18538067) return false;
    const std::uint64_t segment = ReadEbmlNumber(pb, false, &unknown);
    const auto data = static_cast<std::uint64_t>(avio_tell(pb));
    return !unknown && data <= end && segment > end - data;
  }
  if (format == "mpegts") {  // packets of 188 bytes (192 with a time stamp, 204 with a checksum)
    // The packet size is the first one for which the sync byte 0x47 appears in both of the first
    // two packets. With 192-byte packets it comes after the 4-byte time stamp.
    for (const int packet : {188, 192, 204}) {
      const int sync = packet == 192 ? 4 : 0;
      if (end < static_cast<std::uint64_t>(2 * packet) || avio_seek(pb, sync, SEEK_SET) < 0 || avio_r8(pb) != 0x47 ||
          avio_seek(pb, sync + packet, SEEK_SET) < 0 || avio_r8(pb) != 0x47)
        continue;
      // Whole packets leave no remainder; 188100 bytes in packets of 188 leave 100, so the last
      // packet is incomplete.
      return end % static_cast<std::uint64_t>(packet) != 0;
    }
    return false;
  }
  if (format == "avi") {
    // A long AVI is a row of RIFF chunks, so each one is checked, not just the first.
    std::uint64_t at = 0;
    for (int chunks = 0; at + 8 <= end && chunks < 10000; ++chunks) {
      if (avio_seek(pb, static_cast<std::int64_t>(at), SEEK_SET) < 0) return false;
      const std::uint64_t id = ReadBe(pb, 4);
      const std::uint64_t chunk = avio_rl32(pb);
      if (id != 0x52494646) return false;  // "RIFF"
      if (chunk + 8 > end - at) return true;
      // The size leaves out the 8 bytes of ID and size, and chunks are padded to an even length:
      // one that states 101 bytes moves on by 110.
      at += chunk + 8 + (chunk & 1);
    }
  }
  return false;
}

}  // namespace

// Lets FFmpeg read a clip from memory. It holds the caller's pointer and no copy, so those bytes
// must outlive the source. `at` never exceeds `size`; `Read` relies on that for its subtraction
// and `Seek` ensures it.
struct VideoSource::Memory {
  const std::uint8_t* data;
  std::size_t size, at = 0;

  static int Read(void* opaque, std::uint8_t* buf, int n) {
    auto* m = static_cast<Memory*>(opaque);
    const std::size_t k = std::min(static_cast<std::size_t>(n), m->size - m->at);
    // FFmpeg expects AVERROR_EOF at the end; a return of 0 is not a valid end of file for a read
    // callback.
    if (k == 0) return AVERROR_EOF;
    std::memcpy(buf, m->data + m->at, k);
    m->at += k;
    return static_cast<int>(k);
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* m = static_cast<Memory*>(opaque);
    const std::int64_t size = static_cast<std::int64_t>(m->size);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
      // A question about the size, not a move: the position must stay as it is.
      case AVSEEK_SIZE: return size;
      case SEEK_SET: to = offset; break;
      case SEEK_CUR: to = static_cast<std::int64_t>(m->at) + offset; break;
      case SEEK_END: to = size + offset; break;
      default: return -1;
    }
    if (to < 0 || to > size) return -1;
    m->at = static_cast<std::size_t>(to);
    return to;
  }
};

// The decoder goes first, then the demuxer, which may still use the I/O context while closing, and
// that context last. `memory_` is a member and so outlives this body.
VideoSource::~VideoSource() {
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
  if (io_) {
    // FFmpeg may have replaced the buffer given to avio_alloc_context, so the one to free is
    // whatever the context holds now. avio_context_free does not free it.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

std::unique_ptr<VideoSource> VideoSource::Open(const std::string& path, unsigned threads,
                                               std::string* error, int stream, bool* wrong_stream) {
  std::unique_ptr<VideoSource> s(new VideoSource);
  if (!(s->format_ = avformat_alloc_context())) {
    *error = "out of memory";
    return nullptr;
  }
  s->format_->interrupt_callback = kStopInterrupt;
  const int r = avformat_open_input(&s->format_, path.c_str(), nullptr, nullptr);
  return Finish(std::move(s), r, threads, stream, error, wrong_stream);
}

std::unique_ptr<VideoSource> VideoSource::OpenMemory(const std::uint8_t* data, std::size_t size,
                                                     unsigned threads, std::string* error) {
  std::unique_ptr<VideoSource> s(new VideoSource);
  s->memory_ = std::make_unique<Memory>(Memory{data, size});
  constexpr int kBuffer = 4096;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  s->io_ = buffer ? avio_alloc_context(buffer, kBuffer, 0, s->memory_.get(), Memory::Read, nullptr, Memory::Seek)
                  : nullptr;
  s->format_ = avformat_alloc_context();
  if (!s->io_ || !s->format_) {
    // Until a context takes it, nothing else owns the buffer. With `io_` set the destructor frees
    // it instead.
    if (!s->io_) av_free(buffer);
    *error = "out of memory";
    return nullptr;
  }
  s->format_->pb = s->io_;
  // Tells FFmpeg that the I/O context belongs to the caller, so closing the input leaves `io_` for
  // the destructor.
  s->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int r = avformat_open_input(&s->format_, nullptr, nullptr, nullptr);
  return Finish(std::move(s), r, threads, -1, error);
}

bool VideoSource::ChooseStream(int wanted, const AVCodec** codec, std::string* error, bool* wrong_stream) {
  if (wanted >= 0) {
    const unsigned count = format_->nb_streams;
    const bool beyond = static_cast<unsigned>(wanted) >= count;
    if (beyond) {
      *error = "--stream " + std::to_string(wanted) + ": the file has " + std::to_string(count) + " stream" +
               (count == 1 ? " (0)" : "s (0-" + std::to_string(count - 1) + ")") + "; ffprobe lists them";
    } else if (format_->streams[wanted]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      *error = "--stream " + std::to_string(wanted) + ": the file's stream " + std::to_string(wanted) +
               " is no video stream (ffprobe lists them)";
    }
    if (beyond || format_->streams[wanted]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      if (wrong_stream) *wrong_stream = true;
      return false;
    }
    video_ = wanted;
    *codec = avcodec_find_decoder(format_->streams[wanted]->codecpar->codec_id);
  } else {
    video_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, codec, 0);
    // Its choice weighs a stream's default flag first: a moving track still
    // goes before a one-frame still or a cover picture.
    auto still = [&](int i) {
      const AVStream* st = format_->streams[i];
      return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->nb_frames == 1;
    };
    for (unsigned i = 0; video_ >= 0 && still(video_) && i < format_->nb_streams; ++i) {
      const AVCodecParameters* p = format_->streams[i]->codecpar;
      const AVCodec* decoder = avcodec_find_decoder(p->codec_id);
      if (p->codec_type == AVMEDIA_TYPE_VIDEO && !still(static_cast<int>(i)) && decoder) {
        video_ = static_cast<int>(i);
        *codec = decoder;
      }
    }
  }
  if (video_ == AVERROR_STREAM_NOT_FOUND) {
    *error = "has no video stream";
    return false;
  }
  if (video_ < 0 || !*codec) {
    // Named from the stream that would be read, not whatever stream is first.
    const AVStream* st = nullptr;
    for (unsigned i = 0; i < format_->nb_streams && !st; ++i)
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) st = format_->streams[i];
    if (video_ >= 0) st = format_->streams[video_];
    *error = "no decoder in this build for its video codec '" + CodecName(*st->codecpar) + "'";
    return false;
  }
  return true;
}

void VideoSource::DescribeStreams() {
  std::vector<int> video;
  std::string dropped;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* st = format_->streams[i];
    const AVCodecParameters& p = *st->codecpar;
    const bool picture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (p.codec_type == AVMEDIA_TYPE_VIDEO && !picture) video.push_back(static_cast<int>(i));
    if (static_cast<int>(i) == video_ || static_cast<int>(i) == audio_index_) continue;
    if (p.codec_type == AVMEDIA_TYPE_VIDEO && !picture) continue;  // the choice's note names them
    // A QuickTime timecode track is carried as the clip's timecode.
    if (p.codec_type == AVMEDIA_TYPE_DATA && p.codec_tag == MKTAG('t', 'm', 'c', 'd')) continue;
    const char* type = picture ? "cover picture" : av_get_media_type_string(p.codec_type);
    dropped += std::string(dropped.empty() ? "" : ", ") + "#" + std::to_string(i) + " " +
               (type ? type : "unknown") + " (" + CodecName(p) + ")";
  }
  info_.streams_dropped = dropped;
  if (video.size() > 1) {
    const AVStream* st = format_->streams[video_];
    std::string others;
    for (int v : video)
      if (v != video_) others += (others.empty() ? "#" : ", #") + std::to_string(v);
    info_.stream_choice = "of its " + std::to_string(video.size()) + " video streams, #" + std::to_string(video_) +
                          " (" + CodecName(*st->codecpar) + " " + std::to_string(st->codecpar->width) + "x" +
                          std::to_string(st->codecpar->height) +
                          (st->nb_frames > 0 ? ", " + std::to_string(st->nb_frames) + " frames" : "") +
                          ") is read and " + others + " left out (--stream N reads another)";
  }
}

std::unique_ptr<VideoSource> VideoSource::Finish(std::unique_ptr<VideoSource> s, int opened,
                                                 unsigned threads, int stream, std::string* error,
                                                 bool* wrong_stream) {
  int r = opened;
  if (r == AVERROR_EOF) {
    *error = "has no video frames (the file ends before the first)";
    return nullptr;
  }
  if (r < 0) {
    *error = "cannot read this file as video: " + AvError(r);
    return nullptr;
  }
  if ((r = avformat_find_stream_info(s->format_, nullptr)) < 0) {
    *error = "cannot read the streams of this file: " + AvError(r);
    return nullptr;
  }
  const AVCodec* codec = nullptr;
  if (!s->ChooseStream(stream, &codec, error, wrong_stream)) return nullptr;
  AVStream* st = s->format_->streams[s->video_];
  // FFmpeg's own VP9 decoder drops the alpha that WebM carries beside the
  // picture; libvpx's keeps it.
  if (st->codecpar->codec_id == AV_CODEC_ID_VP9 && TagOf(st->metadata, "alpha_mode") == "1")
    if (const AVCodec* vpx = avcodec_find_decoder_by_name("libvpx-vp9")) codec = vpx;

  s->decoder_ = avcodec_alloc_context3(codec);
  if (!s->decoder_ || avcodec_parameters_to_context(s->decoder_, st->codecpar) < 0) {
    *error = "cannot set up the decoder";
    return nullptr;
  }
  s->decoder_->thread_count = static_cast<int>(threads);
  // ProRes and DNxHD cut every frame into many slices: a frame at a time
  // across the threads keeps them as busy, without waiting for a frame per
  // thread before the first comes out or holding a frame per thread.
  // Other codecs decode a frame per thread, but for those whose frames are
  // reordered: a picture that a later thread hands out carries its damage
  // flags as they were when that thread took its copy of the references,
  // before its own thread had concealed anything, so which damaged frames
  // are seen would vary from run to run. Their pictures are cut across the
  // threads instead (by slices where the stream has them).
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  const bool reordered = descriptor && (descriptor->props & AV_CODEC_PROP_REORDER);
  const bool sliced = codec->id == AV_CODEC_ID_PRORES || codec->id == AV_CODEC_ID_DNXHD;
  s->decoder_->thread_type = reordered || (sliced && (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS))
                                 ? FF_THREAD_SLICE
                                 : FF_THREAD_FRAME | FF_THREAD_SLICE;
  s->decoder_->pkt_timebase = st->time_base;
  if ((r = avcodec_open2(s->decoder_, codec, nullptr)) < 0) {
    *error = std::string("cannot open the ") + codec->name + " decoder: " + AvError(r);
    return nullptr;
  }

  VideoInfo& in = s->info_;
  in.width = st->codecpar->width;
  in.height = st->codecpar->height;
  if (in.width <= 0 || in.height <= 0 || in.width > kMaxSide || in.height > kMaxSide) {
    *error = "unsupported size " + std::to_string(in.width) + "x" + std::to_string(in.height);
    return nullptr;
  }
  in.codec = codec->name;
  bool full = false;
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
  in.frame_rate = ClipRate(*st);
  in.maybe_variable = st->avg_frame_rate.num > 0 && st->r_frame_rate.num > 0 &&
                      av_cmp_q(st->avg_frame_rate, st->r_frame_rate) != 0;
  in.start_known = st->start_time != AV_NOPTS_VALUE;
  in.start_pts = in.start_known ? st->start_time : 0;
  in.frame_count = st->nb_frames;
  in.duration = st->duration != AV_NOPTS_VALUE ? st->duration * av_q2d(st->time_base)
                : s->format_->duration != AV_NOPTS_VALUE ? static_cast<double>(s->format_->duration) / AV_TIME_BASE
                                                         : 0.0;
  in.timecode = TagOf(st->metadata, "timecode");
  if (in.timecode.empty()) in.timecode = TagOf(s->format_->metadata, "timecode");
  for (unsigned i = 0; in.timecode.empty() && i < s->format_->nb_streams; ++i)
    in.timecode = TagOf(s->format_->streams[i]->metadata, "timecode");
  in.primaries = Named(st->codecpar->color_primaries);
  in.transfer = Named(st->codecpar->color_trc);
  in.matrix = Named(st->codecpar->color_space);
  in.range = full ? AVCOL_RANGE_JPEG : Named(st->codecpar->color_range);
  in.chroma_location = Named(st->codecpar->chroma_location);
  in.sample_aspect = st->sample_aspect_ratio.num ? st->sample_aspect_ratio
                                                 : st->codecpar->sample_aspect_ratio;
  std::size_t matrix_size = 0;
  if (const std::uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &matrix_size);
      m && matrix_size >= 36)
    in.display_matrix.assign(m, m + 36);
  for (auto [type, bytes, to] : {std::tuple{AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata),
                                            &in.mastering_display},
                                 std::tuple{AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata),
                                            &in.content_light}})
    if (std::size_t size = 0; const std::uint8_t* d = av_stream_get_side_data(st, type, &size))
      if (size >= bytes) to->assign(d, d + bytes);
  s->audio_index_ = av_find_best_stream(s->format_, AVMEDIA_TYPE_AUDIO, -1, s->video_, nullptr, 0);
  in.clip_start = in.start_pts;
  if (s->audio_index_ >= 0) {
    const AVStream* audio = s->format_->streams[s->audio_index_];
    in.audio = audio->codecpar;
    in.audio_time_base = audio->time_base;
    if (audio->start_time != AV_NOPTS_VALUE)
      in.clip_start = std::min(in.clip_start, av_rescale_q(audio->start_time, audio->time_base, in.time_base));
  }
  in.field_order = Named(st->codecpar->field_order, AV_FIELD_BT + 1, AV_FIELD_UNKNOWN);
  s->DescribeStreams();
  s->packet_.reset(av_packet_alloc());
  return s;
}

// A time for messages, counted from the first picture rather than from the file's zero: 3003 ticks
// of 1/30000 after the start read "0.100 s".
std::string VideoSource::Where(std::int64_t pts) const {
  if (pts == AV_NOPTS_VALUE) return "time unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(pts - info_.start_pts) * av_q2d(info_.time_base));
  return buf;
}

// A packet that yields no frame is named where its frame would have come, in
// presentation order, so that every frame keeps its number: once a frame
// after it comes out of the decoder, or at the end.
VideoSource::Status VideoSource::LostFrame(std::string* problem) {
  const auto first = std::min_element(lost_.begin(), lost_.end());
  *problem = "frame " + std::to_string(frames_seen()) + " (" + Where(first->first) + ", " + first->second;
  lost_.erase(first);
  ++frames_bad_;
  return Status::kBad;
}

// Pictures decoded only as references for a later start (an edit list that
// starts between key frames) are hidden: the container's discard flag, or a
// time before the stream's start.
bool VideoSource::BeforeStart(std::int64_t pts) const {
  return info_.start_known && pts != AV_NOPTS_VALUE && pts < info_.start_pts;
}
bool VideoSource::Hidden(const AVFrame& frame) const {
  return (frame.flags & AV_FRAME_FLAG_DISCARD) || BeforeStart(frame.best_effort_timestamp);
}

VideoSource::Status VideoSource::Next(DecodedFrame* out, std::string* problem) {
  FramePtr frame(std::move(held_frame_));
  if (!frame) frame.reset(av_frame_alloc());
  while (true) {
    int r = frame->buf[0] ? 0 : ended_ ? AVERROR_EOF : avcodec_receive_frame(decoder_, frame.get());
    if (r == 0 && Hidden(*frame)) {
      av_frame_unref(frame.get());
      continue;
    }
    if (r == 0 && skip_ == Skip::kRank && !FirstWanted(frame->best_effort_timestamp)) {
      av_frame_unref(frame.get());  // before the first frame wanted
      continue;
    }
    if (r == 0 && !lost_.empty() &&
        std::min_element(lost_.begin(), lost_.end())->first < frame->best_effort_timestamp) {
      held_frame_ = std::move(frame);
      return LostFrame(problem);
    }
    if (r == AVERROR_EOF && !lost_.empty()) return LostFrame(problem);
    if (ended_) return Status::kEnd;
    if (r == 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
        *problem = "frame " + std::to_string(frames_seen()) + " (" + Where(pts) + ") is damaged";
        ++frames_bad_;
        return Status::kBad;
      }
      out->index = frames_seen();
      ++frames_out_;
      // A frame without a time follows the one before it.
      out->pts = pts != AV_NOPTS_VALUE       ? pts
                 : last_pts_ != AV_NOPTS_VALUE ? last_pts_ + std::max<std::int64_t>(last_duration_, 1)
                                               : info_.start_pts;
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
      ended_ = true;
      return AtEnd(problem);
    }
    if (r != AVERROR(EAGAIN)) {
      *problem = "frame " + std::to_string(frames_seen()) + " cannot be decoded: " + AvError(r);
      ++frames_bad_;
      return Status::kBad;
    }
    if (draining_) {  // a decoder that wants input while draining is broken
      ended_ = true;
      continue;
    }
    av_packet_unref(packet_.get());
    if (skip_ == Skip::kRank && !held_packets_.empty()) {  // decoding starts at the key frame held
      av_packet_move_ref(packet_.get(), held_packets_.front().first.get());
      const std::int64_t index = held_packets_.front().second;
      held_packets_.pop_front();
      if (SendPacket(index)) return LostFrame(problem);
      continue;
    }
    r = av_read_frame(format_, packet_.get());
    if (r < 0) {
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
      audio_.emplace_back(av_packet_clone(packet_.get()));
      continue;
    }
    if (packet_->stream_index != video_) continue;
    const std::int64_t index = packets_++;
    const std::int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    // A bad packet's frame will not come: it is the lost one, named in its
    // turn (a hidden picture's loss is no frame's).
    const bool hidden = PacketHidden();
    if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
      if (!hidden) lost_.emplace_back(pts, "packet " + std::to_string(index) + ") is incomplete");
      if (pts == AV_NOPTS_VALUE && !hidden) return LostFrame(problem);
      continue;
    }
    if (SkipPacket(index, pts)) continue;
    if (SendPacket(index)) return LostFrame(problem);
  }
}

// The packet in hand only serves a later start: its loss is no frame's.
bool VideoSource::PacketHidden() const {
  return (packet_->flags & AV_PKT_FLAG_DISCARD) || BeforeStart(packet_->pts);
}

// A packet the decoder refuses is the lost frame, named in its turn; true
// when it must be named now, having no time to wait for its turn.
bool VideoSource::SendPacket(std::int64_t index) {
  const int r = avcodec_send_packet(decoder_, packet_.get());
  if (r >= 0 || r == AVERROR(EAGAIN) || PacketHidden()) return false;
  const std::int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
  lost_.emplace_back(pts, "packet " + std::to_string(index) + ") cannot be decoded: " + AvError(r));
  return pts == AV_NOPTS_VALUE;
}

// Hidden frames are no frames of the clip.
void VideoSource::CountPacket(std::int64_t pts) {
  if (PacketHidden()) return;
  ++packet_frames_;
  times_.insert(std::upper_bound(times_.begin(), times_.end(), pts), pts);
}

// True when the packet is taken while frames before the first wanted one are
// skipped: counted (every frame standing alone), or held undecoded from the
// last key frame on, until the frames read come within a reordering's reach
// of the first wanted one (16 frames, the most H.264 and HEVC reorder).
bool VideoSource::SkipPacket(std::int64_t index, std::int64_t pts) {
  constexpr std::int64_t kReorder = 16;
  switch (skip_) {
    case Skip::kNone: return false;
    case Skip::kCount:
      if (frames_out_ >= skip_before_) {
        skip_ = Skip::kNone;
        return false;
      }
      if (PacketHidden()) return true;
      ++frames_out_;
      last_pts_ = pts;
      last_duration_ = packet_->duration;
      return true;
    case Skip::kHold:
      CountPacket(pts);
      if (packet_->flags & AV_PKT_FLAG_KEY) held_packets_.clear();
      held_packets_.emplace_back(av_packet_clone(packet_.get()), index);
      if (packet_frames_ + kReorder >= skip_before_) skip_ = Skip::kRank;
      return true;
    case Skip::kRank: CountPacket(pts); return false;
  }
  return false;
}

// A frame decoded from the held key frame on is numbered by its time among
// every frame read, since frames before the key frame never came out; true
// for the first one wanted, from which frames count on one by one.
bool VideoSource::FirstWanted(std::int64_t pts) {
  const std::int64_t rank = std::lower_bound(times_.begin(), times_.end(), pts) - times_.begin();
  if (pts != AV_NOPTS_VALUE && rank < skip_before_) return false;
  frames_out_ = pts != AV_NOPTS_VALUE ? rank : skip_before_;
  skip_ = Skip::kNone;
  times_ = {};
  return true;
}

// The frames that decode are the clip: a header's count or duration is an
// estimate (edit lists, coarse time bases, start offsets and fragments all
// make it wrong), so only a structure that runs past the end of the file
// says the end came early, and the estimate then says about how much is lost.
VideoSource::Status VideoSource::AtEnd(std::string* problem) {
  if (skip_ == Skip::kHold || skip_ == Skip::kRank) frames_out_ = packet_frames_;  // none was wanted
  if (truncation_reported_ || !StructureRunsPast(format_->pb, format_->iformat->name) || SamplesAllThere())
    return Status::kEnd;
  truncation_reported_ = true;
  std::int64_t missing = info_.frame_count - frames_seen();
  if (missing <= 0 && info_.duration > 0 && info_.frame_rate.num > 0) {
    const double end = last_pts_ == AV_NOPTS_VALUE
                           ? 0.0
                           : static_cast<double>(last_pts_ - info_.start_pts + last_duration_) * av_q2d(info_.time_base);
    missing = std::llround((info_.duration - end) * av_q2d(info_.frame_rate));
  }
  missing = std::max<std::int64_t>(missing, 1);
  *problem = "the file ends early: about " + std::to_string(missing) + " frame" + (missing == 1 ? "" : "s") +
             " from frame " + std::to_string(frames_seen()) + " on are missing (" +
             (last_pts_ == AV_NOPTS_VALUE ? std::string("none decodes") : "after " + Where(last_pts_)) +
             "; the file stops inside its data)";
  frames_bad_ += missing;
  return Status::kBad;
}

// Formats whose tables list every sample (MP4 and QuickTime) are whole when
// each listed sample lies within the file, whatever a box around them claims.
bool VideoSource::SamplesAllThere() const {
  if (!std::string(format_->iformat->name).starts_with("mov")) return false;
  const std::int64_t size = avio_size(format_->pb);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* st = format_->streams[i];
    const int n = avformat_index_get_entries_count(st);
    if (n == 0 && (static_cast<int>(i) == video_ || static_cast<int>(i) == audio_index_)) return false;
    for (int k = 0; k < n; ++k)
      if (const AVIndexEntry* e = avformat_index_get_entry(st, k); e->pos + e->size > size) return false;
  }
  return true;
}

void VideoSource::SkipBefore(std::int64_t first) {
  if (packets_ > 0 || first <= 0) return;
  skip_before_ = first;
  const AVCodecDescriptor* codec = avcodec_descriptor_get(decoder_->codec_id);
  const std::string demuxer = format_->iformat->name;
  if (codec && (codec->props & AV_CODEC_PROP_INTRA_ONLY))
    skip_ = Skip::kCount;
  else if (demuxer.find("mov") != std::string::npos || demuxer.find("matroska") != std::string::npos)
    skip_ = Skip::kHold;  // containers that give every packet its time
}

// Collects audio up to `end`, in the video's time base, including the first packet at or past it.
// Video packets met on the way are discarded, so call it only after the last frame wanted from
// `Next`.
std::vector<PacketPtr> VideoSource::TakeAudioUntil(std::int64_t end) {
  if (audio_index_ < 0) return TakeAudio();
  const AVRational audio_base = format_->streams[audio_index_]->time_base;
  // A packet with neither time never ends the search. The comparison is made across the two time
  // bases without rounding either.
  auto reaches = [&](const AVPacket& p) {
    const std::int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    return t != AV_NOPTS_VALUE && av_compare_ts(t, audio_base, end, info_.time_base) >= 0;
  };
  // Audio already queued may reach far enough; then nothing more is read from the file.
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

}  // namespace fendri::tool
