#include "tools/fendri/base/source_sink.h"

#include "tools/fendri/base/timecode.h"

namespace fendri::tool {

// The muxers would drop a timecode their rate cannot count, or keep it as
// unreadable text.
std::string FirstTimecode(const VideoInfo& info, std::int64_t first, std::vector<std::string>* notes) {
  if (info.timecode.empty()) return "";
  if (info.frame_rate.num <= 0) {
    notes->push_back(DropNote("the timecode", "the clip has no frame rate to count it in"));
    return "";
  }
  std::string timecode = ShiftTimecode(info.timecode, info.frame_rate, first);
  if (timecode.empty())
    notes->push_back(
        DropNote("the timecode", info.timecode + " is no timecode at " + RateText(info.frame_rate) + " frames/s"));
  return timecode;
}

}  // namespace fendri::tool
