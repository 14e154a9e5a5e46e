// What a clip is and carries: FFmpeg's probe of a file, the clip's rotation
// and the facts a sink is held against, and the frames --frames names.
#include "tools/fendri/video/video_source.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tools/fendri/base/frames.h"
#include "tools/fendri/video/video_util.h"

namespace fendri::tool {
namespace {

// Formats that FFmpeg reads as a lone picture: OpenImageIO reads these.
bool IsImageFormat(const char* name) {
  const std::string n = name;
  return n.ends_with("_pipe") || n == "image2" || n == "gif" || n == "apng" || n == "ico";
}

}  // namespace

// The content decides, so a misnamed file is still classified by what it holds. A path that can't
// be opened and content that no demuxer recognises both give kUnknown.
InputKind ProbeInput(const std::string& path) {
  AVIOContext* pb = nullptr;
  // The explicit file: prefix keeps FFmpeg from taking a colon in the path as the end of a
  // protocol name.
  if (avio_open(&pb, ("file:" + path).c_str(), AVIO_FLAG_READ) < 0) return InputKind::kUnknown;
  const AVInputFormat* format = nullptr;
  // As avformat_open_input probes: the content, with the name as a hint.
  const int score = av_probe_input_buffer2(pb, &format, path.c_str(), nullptr, 0, 0);
  // HEIF and AVIF stills are MP4 boxes too, which FFmpeg 5.1 takes for a clip
  // it then cannot read; their brand says they are pictures.
  std::uint8_t head[12] = {};
  // Probing has consumed bytes, so the seek comes first. An MP4 file opens with a four-byte box
  // size, then "ftyp", then the major brand at offset 8. A file shorter than 12 bytes fails the
  // read and counts as no still.
  const bool still = avio_seek(pb, 0, SEEK_SET) == 0 && avio_read(pb, head, sizeof head) == sizeof head &&
                     std::memcmp(head + 4, "ftyp", 4) == 0 &&
                     (std::memcmp(head + 8, "mif1", 4) == 0 || std::memcmp(head + 8, "heic", 4) == 0 ||
                      std::memcmp(head + 8, "heix", 4) == 0 || std::memcmp(head + 8, "avif", 4) == 0);
  // Closed ahead of the returns below, so each of them leaves nothing open; format points to
  // FFmpeg's own demuxer, not into pb.
  avio_closep(&pb);
  if (score < 0 || !format) return InputKind::kUnknown;
  return still || IsImageFormat(format->name) ? InputKind::kImage : InputKind::kClip;
}

bool IsVideoPath(const std::string& path) {
  static const char* const kExtensions[] = {".mov", ".mp4", ".m4v", ".mkv", ".webm", ".avi",
                                            ".mxf", ".mts", ".m2ts", ".ts", ".mpg", ".mpeg",
                                            ".flv", ".ogv", ".wmv", ".3gp", ".y4m", ".nut"};
  const std::size_t dot = path.find_last_of('.');
  // A separator after the last dot means the dot belongs to a directory: "/a.b/clip" has no
  // extension.
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

// Returns 0 to 3 clockwise quarter turns, 0 also when there is no matrix, or -1 for a mirrored or
// oblique one.
int QuarterTurns(const VideoInfo& info) {
  // Nine 32-bit integers make 36 bytes.
  if (info.display_matrix.size() != 36) return 0;
  std::int32_t m[9];
  std::memcpy(m, info.display_matrix.data(), sizeof m);
  const double angle = av_display_rotation_get(m);
  // A negative determinant of the upper 2x2 part means a flip, which the angle alone would hide.
  // The products are taken in double because they could overflow 32 bits.
  const bool mirrored = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3] < 0;
  // FFmpeg's players turn by minus the matrix's angle, clockwise.
  const double clockwise = std::fmod(-std::round(angle) + 360.0 * 2, 360.0);
  // An angle of -90 gives 90 + 720 = 810, then 90 after fmod, so one turn; an angle of 90 gives
  // 630, then 270, so three.
  const long turns = std::lround(clockwise / 90.0);
  // The angle was rounded to whole degrees, so 89.6 passes as 90, while 45 rounds to one turn, is
  // 45 degrees off and gives -1.
  if (std::isnan(angle) || mirrored || std::abs(clockwise - 90.0 * static_cast<double>(turns)) > 0.5) return -1;
  return static_cast<int>(turns % 4);
}

SourceDescription DescribeClip(const VideoInfo& info, const std::string& timecode) {
  SourceDescription d;
  if (info.frame_rate.num > 0 && info.frame_rate.den > 0) d.Add(Trait::kFrameRate, "the frame rate " + RateText(info.frame_rate));
  if (!timecode.empty()) d.Add(Trait::kTimecode, "the timecode " + timecode);
  // A zero term means the aspect is unknown. The comparison is by value, so 2:2 counts as square
  // and adds no trait.
  if (info.sample_aspect.num > 0 && info.sample_aspect.den > 0 && av_cmp_q(info.sample_aspect, AVRational{1, 1}) != 0)
    d.Add(Trait::kPixelAspect, "the pixel aspect " + std::to_string(info.sample_aspect.num) + ":" +
                                   std::to_string(info.sample_aspect.den));
  // The frames keep the clip's own values, whatever their tags said.
  if (info.primaries != AVCOL_PRI_UNSPECIFIED || info.transfer != AVCOL_TRC_UNSPECIFIED) {
    // FFmpeg returns null for a value it has no name for, and a null must not reach the string
    // concatenation.
    const char* primaries = av_color_primaries_name(info.primaries);
    const char* transfer = av_color_transfer_name(info.transfer);
    d.Add(Trait::kColourTags, std::string("the colour tags (primaries ") + (primaries ? primaries : "unknown") +
                                  ", transfer " + (transfer ? transfer : "unknown") + ")");
  }
  // Unknown and progressive sort below AV_FIELD_TT, so this admits just the interlaced orders. For
  // the mixed ones the text names the field displayed first: BT is coded bottom first but shown
  // top first.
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

// Gives frame indices in ascending order without duplicates, whichever way the text lists them. On
// a failure found here the result is empty and *error says why.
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
    // Turns a timecode into an index from the clip's first frame. At 25 fps with a start of
    // 01:00:00:00 (frame 90000), 01:00:02:00 is 90050 and gives 50. A timecode before the start is
    // refused.
    auto index_of = [&](const std::string& tc, std::int64_t* out) {
      AVTimecode t;
      if (av_timecode_init_from_string(&t, rate, tc.c_str(), nullptr) < 0) return false;
      *out = static_cast<std::int64_t>(t.start) - start.start;
      return *out >= 0;
    };
    std::size_t at = 0;
    // The <= lets a trailing comma yield an empty part, which fails as a bad range. After the last
    // part, at becomes size + 1 and the loop ends.
    while (at <= text.size()) {
      const std::size_t comma = std::min(text.find(',', at), text.size());
      const std::string part = text.substr(at, comma - at);
      const std::size_t dash = part.find('-');
      std::int64_t first = 0, last = 0;
      // Without a dash, both ends parse the same text and select one frame. The order of the tests
      // matters: last < first is ruled out before the difference joins an unsigned sum. The limit
      // is checked before anything is appended and counts duplicates too.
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
  // front() below needs at least one element.
  if (frames.empty()) return frames;
  std::sort(frames.begin(), frames.end());
  // unique drops only adjacent repeats, hence the sort first: "10-12,11" ends as 10, 11, 12.
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  // After sorting, the first element is the smallest, so one test covers the whole list.
  if (frames.front() < 0) {
    *error = "--frames: video frames count from 0";
    return {};
  }
  return frames;
}

// A matrix the clip states wins; otherwise the height decides, so an untagged 1280x720 clip gets
// BT.709 and a 720x576 one SMPTE 170M.
AVColorSpace EffectiveMatrix(const VideoInfo& info) {
  if (info.matrix != AVCOL_SPC_UNSPECIFIED && info.matrix != AVCOL_SPC_RESERVED) return info.matrix;
  return info.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

}  // namespace fendri::tool
