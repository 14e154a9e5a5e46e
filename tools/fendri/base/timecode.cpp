#include "tools/fendri/base/timecode.h"

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/timecode.h>
}

#include <cstdio>

namespace fendri::tool {
namespace {

constexpr std::uint32_t kDropFrame = 1u << 6;

// Frames per second as a timecode counts them (24000/1001 counts 24), as
// FFmpeg does.
int CountedFps(AVRational rate) { return rate.num > 0 && rate.den > 0 ? (rate.num + rate.den / 2) / rate.den : 0; }

bool CountsPairs(AVRational rate) { return av_cmp_q(rate, AVRational{30, 1}) > 0; }

bool IsDropFrameRate(AVRational rate) {
  return av_cmp_q(rate, AVRational{30000, 1001}) == 0 || av_cmp_q(rate, AVRational{60000, 1001}) == 0;
}

// Two BCD digits from `byte`, the tens in `tens_bits` bits; -1 when a digit is
// no decimal one.
int Bcd(std::uint32_t byte, int tens_bits) {
  const std::uint32_t units = byte & 0xF, tens = (byte >> 4) & ((1u << tens_bits) - 1);
  return units > 9 ? -1 : static_cast<int>(tens * 10 + units);
}

// Whether the label names a frame at `rate` (`ff` counted in frames, not
// pairs).
bool Countable(int hh, int mm, int ss, int ff, bool drop, AVRational rate) {
  const int fps = CountedFps(rate);
  if (fps <= 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59 || ff < 0 || ff >= fps) return false;
  if (drop && !IsDropFrameRate(rate)) return false;
  return !(drop && ss == 0 && mm % 10 != 0 && ff < fps / 15);  // labels drop-frame skips
}

// Labels in one day: drop-frame skips two (four at 60) of every minute but
// each tenth.
std::int64_t FramesPerDay(const AVTimecode& tc) {
  const std::int64_t fps = tc.fps;
  if (!(tc.flags & AV_TIMECODE_FLAG_DROPFRAME)) return fps * 86400;
  return 144 * (fps * 600 - 9 * (fps / 15));
}

// `start` parsed at `rate`, moved by `frames` round the clock: the frame
// number from midnight, in `tc` whose start is then 0.
bool FrameFromMidnight(const std::string& start, AVRational rate, std::int64_t frames, AVTimecode* tc, int* n) {
  // FFmpeg counts any digits on ("01:00:00:30" at 24 is 01:00:01:06); a
  // label past the rate's count is no timecode here.
  int hh = 0, mm = 0, ss = 0, ff = 0;
  char separator = 0;
  if (std::sscanf(start.c_str(), "%d:%d:%d%c%d", &hh, &mm, &ss, &separator, &ff) != 5 ||
      !Countable(hh, mm, ss, ff, separator != ':', rate) ||
      av_timecode_init_from_string(tc, rate, start.c_str(), nullptr) < 0)
    return false;
  const std::int64_t day = FramesPerDay(*tc);
  *n = static_cast<int>(((tc->start + frames) % day + day) % day);
  tc->start = 0;
  tc->flags |= AV_TIMECODE_FLAG_24HOURSMAX;
  return true;
}

}  // namespace

std::string TimecodeOfSmpte(std::uint32_t smpte, AVRational rate) {
  const bool drop = smpte & kDropFrame;
  const int hh = Bcd(smpte >> 24, 2), mm = Bcd(smpte >> 16, 3), ss = Bcd(smpte >> 8, 3);
  int ff = Bcd(smpte, 2);
  if (ff >= 0 && CountsPairs(rate)) {
    const std::uint32_t second = av_cmp_q(rate, AVRational{50, 1}) == 0 ? 1u << 31 : 1u << 15;
    ff = ff * 2 + ((smpte & second) ? 1 : 0);
  }
  if (!Countable(hh, mm, ss, ff, drop, rate)) return "";
  char text[48];  // room for any int, as the compiler counts
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", hh, mm, ss, drop ? ';' : ':', ff);
  AVTimecode tc;
  // What the muxers take: they read the text at the clip's rate.
  if (av_timecode_init_from_string(&tc, rate, text, nullptr) < 0) return "";
  return text;
}

std::string SmpteLabel(std::uint32_t smpte) {
  const int hh = Bcd(smpte >> 24, 2), mm = Bcd(smpte >> 16, 3), ss = Bcd(smpte >> 8, 3), ff = Bcd(smpte, 2);
  char text[48];  // room for any int, as the compiler counts
  if (hh < 0 || mm < 0 || ss < 0 || ff < 0)
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(smpte));
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", hh, mm, ss, smpte & kDropFrame ? ';' : ':', ff);
  return text;
}

std::optional<std::uint32_t> SmpteOfFrame(const std::string& start, AVRational rate, std::int64_t frames) {
  AVTimecode tc;
  int n = 0;
  if (!FrameFromMidnight(start, rate, frames, &tc, &n)) return std::nullopt;
  // FFmpeg packs the word with the hours in the low byte, as SMPTE 12M's
  // bits go out in time; the files store it the other way round.
  return av_bswap32(av_timecode_get_smpte_from_framenum(&tc, n));
}

std::string ShiftTimecode(const std::string& start, AVRational rate, std::int64_t frames) {
  AVTimecode tc;
  int n = 0;
  if (!FrameFromMidnight(start, rate, frames, &tc, &n)) return "";
  char text[AV_TIMECODE_STR_SIZE];
  return av_timecode_make_string(&tc, text, n);
}

std::string RateText(AVRational r) {
  return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

}  // namespace fendri::tool
