#include "tools/fendri/video/video_source.h"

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

#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/run/frames.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {
namespace {

// The host's largest layer side.
constexpr int kMaxSide = 30000;

// FFmpeg stores whatever number a file states in its colour enum fields, so
// they are read as plain integers and anything FFmpeg does not name becomes
// "unspecified": no enum value outside its range is ever formed.
template <typename E>
E Named(const E& field, int count, E unspecified) {
  static_assert(sizeof(E) == sizeof(int));
  int v;
  std::memcpy(&v, &field, sizeof v);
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
AVPixelFormat PixelFormatOf(int format) {
  return format >= 0 && format < AV_PIX_FMT_NB ? static_cast<AVPixelFormat>(format) : AV_PIX_FMT_NONE;
}

// JPEG-range YUV formats are the plain ones with full range.
AVPixelFormat PlainFormat(AVPixelFormat f, bool* full) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: *full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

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
  for (AVRational r : {st.avg_frame_rate, st.r_frame_rate}) {
    if (!valid(r)) continue;
    const AVRational* nearest = nullptr;
    double distance = 2e-4;
    for (const AVRational& standard : kStandard)
      if (const double d = std::abs(av_q2d(r) / av_q2d(standard) - 1.0); d < distance) nearest = &standard, distance = d;
    if (nearest) return *nearest;
  }
  return valid(st.avg_frame_rate) ? st.avg_frame_rate : valid(st.r_frame_rate) ? st.r_frame_rate : AVRational{0, 1};
}

// Formats that FFmpeg reads as a lone picture: OpenImageIO reads these.
bool IsImageFormat(const char* name) {
  const std::string n = name;
  return n.ends_with("_pipe") || n == "image2" || n == "gif" || n == "apng" || n == "ico";
}

// Big-endian and Matroska's variable-length numbers, for the structure walk.
std::uint64_t ReadBe(AVIOContext* pb, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned>(avio_r8(pb));
  return v;
}
// Sets `unknown` for a size of all ones, which Matroska uses for "until the end".
std::uint64_t ReadEbmlNumber(AVIOContext* pb, bool keep_marker, bool* unknown) {
  const unsigned first = static_cast<unsigned>(avio_r8(pb));
  int length = 1;
  while (length <= 8 && !(first & (0x80u >> (length - 1)))) ++length;
  if (length > 8) return 0;
  std::uint64_t v = keep_marker ? first : first & ((0x80u >> (length - 1)) - 1);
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
  const std::int64_t size = avio_size(pb);
  if (size <= 0) return false;
  const auto end = static_cast<std::uint64_t>(size);
  if (format.find("mov") != std::string::npos) {
    std::uint64_t at = 0;
    for (int boxes = 0; at + 8 <= end && boxes < 100000; ++boxes) {
      if (avio_seek(pb, static_cast<std::int64_t>(at), SEEK_SET) < 0) return false;
      std::uint64_t box = ReadBe(pb, 4);
      ReadBe(pb, 4);  // the type
      if (box == 1) box = ReadBe(pb, 8);
      if (box == 0) return false;  // to the end of the file
      if (box < 8) return false;   // no box: not this walk's to judge
      if (box > end - at) return true;
      at += box;
    }
    return false;
  }
  if (format.find("matroska") != std::string::npos) {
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
    for (const int packet : {188, 192, 204}) {
      const int sync = packet == 192 ? 4 : 0;
      if (end < static_cast<std::uint64_t>(2 * packet) || avio_seek(pb, sync, SEEK_SET) < 0 || avio_r8(pb) != 0x47 ||
          avio_seek(pb, sync + packet, SEEK_SET) < 0 || avio_r8(pb) != 0x47)
        continue;
      return end % static_cast<std::uint64_t>(packet) != 0;
    }
    return false;
  }
  if (format == "avi") {
    std::uint64_t at = 0;
    for (int chunks = 0; at + 8 <= end && chunks < 10000; ++chunks) {
      if (avio_seek(pb, static_cast<std::int64_t>(at), SEEK_SET) < 0) return false;
      const std::uint64_t id = ReadBe(pb, 4);
      const std::uint64_t chunk = avio_rl32(pb);
      if (id != 0x52494646) return false;  // "RIFF"
      if (chunk + 8 > end - at) return true;
      at += chunk + 8 + (chunk & 1);
    }
  }
  return false;
}

}  // namespace

InputKind ProbeInput(const std::string& path) {
  AVIOContext* pb = nullptr;
  if (avio_open(&pb, ("file:" + path).c_str(), AVIO_FLAG_READ) < 0) return InputKind::kUnknown;
  const AVInputFormat* format = nullptr;
  // As avformat_open_input probes: the content, with the name as a hint.
  const int score = av_probe_input_buffer2(pb, &format, path.c_str(), nullptr, 0, 0);
  // HEIF and AVIF stills are MP4 boxes too, which FFmpeg 5.1 takes for a clip
  // it then cannot read; their brand says they are pictures.
  std::uint8_t head[12] = {};
  const bool still = avio_seek(pb, 0, SEEK_SET) == 0 && avio_read(pb, head, sizeof head) == sizeof head &&
                     std::memcmp(head + 4, "ftyp", 4) == 0 &&
                     (std::memcmp(head + 8, "mif1", 4) == 0 || std::memcmp(head + 8, "heic", 4) == 0 ||
                      std::memcmp(head + 8, "heix", 4) == 0 || std::memcmp(head + 8, "avif", 4) == 0);
  avio_closep(&pb);
  if (score < 0 || !format) return InputKind::kUnknown;
  return still || IsImageFormat(format->name) ? InputKind::kImage : InputKind::kClip;
}

bool IsVideoPath(const std::string& path) {
  static const char* const kExtensions[] = {".mov", ".mp4", ".m4v", ".mkv", ".webm", ".avi",
                                            ".mxf", ".mts", ".m2ts", ".ts", ".mpg", ".mpeg",
                                            ".flv", ".ogv", ".wmv", ".3gp", ".y4m", ".nut"};
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

std::string RateText(AVRational r) {
  return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

int QuarterTurns(const VideoInfo& info) {
  if (info.display_matrix.size() != 36) return 0;
  std::int32_t m[9];
  std::memcpy(m, info.display_matrix.data(), sizeof m);
  const double angle = av_display_rotation_get(m);
  const bool mirrored = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3] < 0;
  // FFmpeg's players turn by minus the matrix's angle, clockwise.
  const double clockwise = std::fmod(-std::round(angle) + 360.0 * 2, 360.0);
  const long turns = std::lround(clockwise / 90.0);
  if (std::isnan(angle) || mirrored || std::abs(clockwise - 90.0 * static_cast<double>(turns)) > 0.5) return -1;
  return static_cast<int>(turns % 4);
}

void TurnWorld(sim::SimWorld& src, sim::SimWorld& dst, int turns) {
  const int w = src.buffer().width(), h = src.buffer().height();
  const std::size_t bytes = sim::BytesPerPixelForDepth(src.bitdepth());
  const int dw = dst.buffer().width(), dh = dst.buffer().height();
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const int sx = turns == 1 ? y : turns == 2 ? w - 1 - x : w - 1 - y;
      const int sy = turns == 1 ? h - 1 - x : turns == 2 ? h - 1 - y : x;
      std::memcpy(dst.buffer().PixelAt(x, y), src.buffer().PixelAt(sx, sy), bytes);
    }
}

std::string TurnedNote(int turns, const std::string& sink) {
  return "the rotation (" + std::to_string(90 * turns) + " degrees clockwise) is applied to the pixels: " + sink +
         " cannot carry it";
}

SourceDescription DescribeClip(const VideoInfo& info, const std::string& timecode) {
  SourceDescription d;
  if (info.frame_rate.num > 0 && info.frame_rate.den > 0) d.Add(Trait::kFrameRate, "the frame rate " + RateText(info.frame_rate));
  if (!timecode.empty()) d.Add(Trait::kTimecode, "the timecode " + timecode);
  if (info.sample_aspect.num > 0 && info.sample_aspect.den > 0 && av_cmp_q(info.sample_aspect, AVRational{1, 1}) != 0)
    d.Add(Trait::kPixelAspect, "the pixel aspect " + std::to_string(info.sample_aspect.num) + ":" +
                                   std::to_string(info.sample_aspect.den));
  // The frames keep the clip's own values, whatever their tags said.
  if (info.primaries != AVCOL_PRI_UNSPECIFIED || info.transfer != AVCOL_TRC_UNSPECIFIED)
    d.Add(Trait::kColourTags, TagsText(TagsOf(info)));
  if (info.field_order >= AV_FIELD_TT)
    d.Add(Trait::kFieldOrder,
          std::string("the field order (") +
              (info.field_order == AV_FIELD_TT || info.field_order == AV_FIELD_BT ? "top" : "bottom") + " field first)",
          "; the frames keep their interleaved fields");
  if (const int turns = QuarterTurns(info); turns != 0)
    d.Add(Trait::kRotation, "the rotation", turns < 0 ? ", and it is no quarter turn" : "");
  if (info.audio) d.Add(Trait::kAudio, std::string("the audio (") + avcodec_get_name(info.audio->codec_id) + ")");
  return d;
}

std::vector<std::int64_t> SelectFrames(const std::string& text, const std::string& timecode,
                                       int rate_num, int rate_den, std::string* error) {
  std::vector<std::int64_t> frames;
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
    auto index_of = [&](const std::string& tc, std::int64_t* out) {
      AVTimecode t;
      if (av_timecode_init_from_string(&t, rate, tc.c_str(), nullptr) < 0) return false;
      *out = static_cast<std::int64_t>(t.start) - start.start;
      return *out >= 0;
    };
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t comma = std::min(text.find(',', at), text.size());
      const std::string part = text.substr(at, comma - at);
      const std::size_t dash = part.find('-');
      std::int64_t first = 0, last = 0;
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
  if (frames.empty()) return frames;
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  if (frames.front() < 0) {
    *error = "--frames: video frames count from 0";
    return {};
  }
  return frames;
}

ColourTags TagsOf(const VideoInfo& info) {
  return {static_cast<int>(info.primaries), static_cast<int>(info.transfer)};
}

AVColorSpace EffectiveMatrix(const VideoInfo& info) {
  if (info.matrix != AVCOL_SPC_UNSPECIFIED && info.matrix != AVCOL_SPC_RESERVED) return info.matrix;
  return info.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

struct VideoSource::Memory {
  const std::uint8_t* data;
  std::size_t size, at = 0;

  static int Read(void* opaque, std::uint8_t* buf, int n) {
    auto* m = static_cast<Memory*>(opaque);
    const std::size_t k = std::min(static_cast<std::size_t>(n), m->size - m->at);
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

VideoSource::~VideoSource() {
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

std::unique_ptr<VideoSource> VideoSource::Open(const std::string& path, unsigned threads,
                                               std::string* error, int stream) {
  std::unique_ptr<VideoSource> s(new VideoSource);
  const int r = avformat_open_input(&s->format_, path.c_str(), nullptr, nullptr);
  return Finish(std::move(s), r, threads, stream, error);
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
    if (!s->io_) av_free(buffer);
    *error = "out of memory";
    return nullptr;
  }
  s->format_->pb = s->io_;
  s->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int r = avformat_open_input(&s->format_, nullptr, nullptr, nullptr);
  return Finish(std::move(s), r, threads, -1, error);
}

bool VideoSource::ChooseStream(int wanted, const AVCodec** codec, std::string* error) {
  if (wanted >= 0) {
    if (static_cast<unsigned>(wanted) >= format_->nb_streams ||
        format_->streams[wanted]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      *error = "--stream " + std::to_string(wanted) + ": the file's stream " + std::to_string(wanted) +
               " is no video stream (ffprobe lists them)";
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
  if (!dropped.empty()) info_.streams_dropped = "streams left out: " + dropped;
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
                                                 unsigned threads, int stream, std::string* error) {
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
  if (!s->ChooseStream(stream, &codec, error)) return nullptr;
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

std::string VideoSource::Where(std::int64_t pts) const {
  if (pts == AV_NOPTS_VALUE) return "time unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(pts - info_.start_pts) * av_q2d(info_.time_base));
  return buf;
}

VideoSource::Status VideoSource::Next(DecodedFrame* out, std::string* problem) {
  FramePtr frame(av_frame_alloc());
  while (true) {
    if (ended_) return Status::kEnd;
    int r = avcodec_receive_frame(decoder_, frame.get());
    if (r == 0 && (frame->flags & AV_FRAME_FLAG_DISCARD)) {  // before an edit list's start
      av_frame_unref(frame.get());
      continue;
    }
    if (r == 0) {
      const std::int64_t pts = frame->best_effort_timestamp;
      if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags) {
        *problem = "frame " + std::to_string(frames_out_ + frames_bad_) + " (" + Where(pts) +
                   ") is damaged";
        ++frames_bad_;
        return Status::kBad;
      }
      out->index = frames_out_++;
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
    if (r == AVERROR_EOF) return AtEnd(problem);
    if (r != AVERROR(EAGAIN)) {
      *problem = "frame " + std::to_string(frames_out_ + frames_bad_) + " cannot be decoded: " + AvError(r);
      ++frames_bad_;
      return Status::kBad;
    }
    if (draining_) {  // a decoder that wants input while draining is broken
      ended_ = true;
      continue;
    }
    av_packet_unref(packet_.get());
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

// The frames that decode are the clip: a header's count or duration is an
// estimate (edit lists, coarse time bases, start offsets and fragments all
// make it wrong), so only a structure that runs past the end of the file
// says the end came early, and the estimate then says about how much is lost.
VideoSource::Status VideoSource::AtEnd(std::string* problem) {
  ended_ = true;
  if (truncation_reported_ || !StructureRunsPast(format_->pb, format_->iformat->name)) return Status::kEnd;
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

std::vector<PacketPtr> VideoSource::TakeAudioUntil(std::int64_t end) {
  if (audio_index_ < 0) return TakeAudio();
  const AVRational audio_base = format_->streams[audio_index_]->time_base;
  auto reaches = [&](const AVPacket& p) {
    const std::int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    return t != AV_NOPTS_VALUE && av_compare_ts(t, audio_base, end, info_.time_base) >= 0;
  };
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

FrameToHost::~FrameToHost() {
  sws_freeContext(sws_);
  for (SwsContext* c : field_sws_) sws_freeContext(c);
}

// A converter of `height` lines of the frame's format to this converter's
// output; `v_chroma_pos` (in 1/256 of a line) overrides the chroma siting
// when not negative.
SwsContext* FrameToHost::NewConverter(const AVFrame& frame, int height, int v_chroma_pos, std::string* error) const {
  bool full = false;
  const AVPixelFormat src = PlainFormat(PixelFormatOf(frame.format), &full);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src);
  const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 || desc->nb_components < 3;
  const AVPixelFormat dst = bitdepth_ == 8 ? AV_PIX_FMT_ARGB : planar_ ? AV_PIX_FMT_GBRAP16LE : AV_PIX_FMT_RGBA64LE;
  SwsContext* c = sws_alloc_context();
  // RGB to RGB is a plain repacking, exact; YUV goes through the filtered
  // path so chroma is interpolated from where the file says it sits.
  const int flags = rgb ? SWS_POINT : SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  av_opt_set_int(c, "srcw", frame.width, 0);
  av_opt_set_int(c, "srch", height, 0);
  av_opt_set_int(c, "src_format", src, 0);
  av_opt_set_int(c, "dstw", frame.width, 0);
  av_opt_set_int(c, "dsth", height, 0);
  av_opt_set_int(c, "dst_format", dst, 0);
  av_opt_set_int(c, "sws_flags", flags, 0);
  const AVChromaLocation frame_loc = Named(frame.chroma_location);
  const AVChromaLocation loc = frame_loc != AVCHROMA_LOC_UNSPECIFIED ? frame_loc : info_.chroma_location;
  int xpos = 0, ypos = 0;
  if (!rgb && loc != AVCHROMA_LOC_UNSPECIFIED && avcodec_enum_to_chroma_pos(&xpos, &ypos, loc) == 0) {
    av_opt_set_int(c, "src_h_chr_pos", xpos, 0);
    av_opt_set_int(c, "src_v_chr_pos", ypos, 0);
  }
  if (!rgb && v_chroma_pos >= 0) av_opt_set_int(c, "src_v_chr_pos", v_chroma_pos, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    *error = std::string("cannot convert pixel format ") + desc->name;
    return nullptr;
  }
  if (!rgb) {
    VideoInfo tagged = info_;
    const AVColorSpace frame_matrix = Named(frame.colorspace);
    const AVColorRange frame_range = Named(frame.color_range);
    if (frame_matrix != AVCOL_SPC_UNSPECIFIED) tagged.matrix = frame_matrix;
    const bool src_full = full || frame_range == AVCOL_RANGE_JPEG ||
                          (frame_range == AVCOL_RANGE_UNSPECIFIED && info_.range == AVCOL_RANGE_JPEG);
    const int* coefficients = sws_getCoefficients(EffectiveMatrix(tagged));
    sws_setColorspaceDetails(c, coefficients, src_full ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  }
  return c;
}

bool FrameToHost::Setup(const AVFrame& frame, std::string* error) {
  bool full = false;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(PlainFormat(PixelFormatOf(frame.format), &full));
  if (!desc) {
    *error = "decoded frames have no pixel format";
    return false;
  }
  const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0 || desc->nb_components < 3;
  // Codecs such as FFV1 leave interlacing to the container.
  const bool fields = frame.interlaced_frame || info_.field_order >= AV_FIELD_TT;
  const bool interlaced = fields && !rgb && desc->log2_chroma_h == 1 && frame.height % 4 == 0;
  if (sws_ && sws_format_ == frame.format && sws_interlaced_ == interlaced) return true;
  sws_freeContext(sws_);
  for (SwsContext*& c : field_sws_) sws_freeContext(c), c = nullptr;
  sws_ = nullptr;
  // 8-bit worlds take ARGB straight from the converter; the others go through
  // 16-bit RGBA, whose 0..65535 maps exactly onto the host's 0..32768. From
  // YUV with full-height chroma the converter gives the same values as planes
  // six times faster (its packed 16-bit writer looks up the pixel format for
  // every value); with chroma subsampled vertically the two differ, so those
  // stay packed.
  planar_ = bitdepth_ != 8 && !rgb && desc->log2_chroma_h == 0;
  if (interlaced) {
    // Each field's chroma lines lie a quarter of a field line below (top)
    // or above (bottom) where progressive 4:2:0 puts them, as MPEG-2 has it.
    for (int f = 0; f < 2; ++f)
      if (!(field_sws_[f] = NewConverter(frame, frame.height / 2, f == 0 ? 64 : 192, error))) return false;
  }
  if (!(sws_ = NewConverter(frame, frame.height, -1, error))) return false;
  sws_format_ = frame.format;
  sws_interlaced_ = interlaced;
  return true;
}

bool FrameToHost::Convert(const AVFrame& frame, sim::SimWorld& world, std::string* error, AVFrame* spare) {
  const int w = world.buffer().width(), h = world.buffer().height();
  if (frame.width != w || frame.height != h) {
    *error = "the frame size changes mid-clip (" + std::to_string(frame.width) + "x" +
             std::to_string(frame.height) + ")";
    return false;
  }
  if (!Setup(frame, error)) return false;

  sim::WorldBuffer& buf = world.buffer();
  const int bpp = bitdepth_ == 8 ? 4 : planar_ ? 2 : 8;
  // ARGB goes straight into a world whose rows the converter may write.
  const bool direct = bitdepth_ == 8 && ConverterRows(buf, 4);
  const AVBufferRef* lent = spare ? spare->buf[0] : nullptr;
  if (!direct && !scratch_.Borrow(lent ? lent->data : nullptr, lent ? lent->size : 0, w, planar_ ? 4 * h : h, bpp)) {
    *error = "out of memory for a frame";
    return false;
  }
  std::uint8_t* const base = direct ? buf.data() : scratch_.data();
  const int stride = direct ? buf.rowbytes() : scratch_.stride();
  std::uint8_t* planes[4] = {base, nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  if (planar_)
    for (int p = 0; p < 4; ++p) planes[p] = scratch_.row(p * h), strides[p] = scratch_.stride();
  if (sws_interlaced_) {
    for (int f = 0; f < 2; ++f) {
      const std::uint8_t* src[4] = {};
      int src_strides[4] = {};
      for (int p = 0; p < 4 && frame.data[p]; ++p)
        src[p] = frame.data[p] + f * frame.linesize[p], src_strides[p] = 2 * frame.linesize[p];
      std::uint8_t* dst[4] = {base + static_cast<std::ptrdiff_t>(f) * stride, nullptr, nullptr, nullptr};
      int dst_strides[4] = {2 * stride, 0, 0, 0};
      sws_scale(field_sws_[f], src, src_strides, 0, h / 2, dst, dst_strides);
    }
  } else {
    sws_scale(sws_, frame.data, frame.linesize, 0, h, planes, strides);
  }
  if (bitdepth_ == 8) {
    for (int y = 0; y < h && !direct; ++y)
      std::memcpy(buf.PixelAt(0, y), scratch_.row(y), static_cast<std::size_t>(w) * 4);
    return true;
  }
  // The converter's 16-bit values, planes G, B, R, A or packed RGBA.
  static constexpr int kRgba64[4] = {0, 2, 4, 6};
  for (int y = 0; y < h; ++y) {
    FileSamples from = PackedSamples(scratch_.row(y), 8, kRgba64);
    if (planar_) {
      const void* planes[4] = {scratch_.row(2 * h + y), scratch_.row(y), scratch_.row(h + y), scratch_.row(3 * h + y)};
      from = PlanarSamples(planes, 2);
    }
    FileRowToHost<std::uint16_t>(from, w, bitdepth_, buf.PixelAt(0, y));
  }
  return true;
}

}  // namespace fendri::tool
