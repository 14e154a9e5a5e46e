// Timecodes between clips, which state them as text ("01:00:00:00", ";" before
// the frames for drop-frame), and image files, which store SMPTE 12M's 32-bit
// word of packed BCD (OpenEXR's timeCode, DPX's time code): frames in the low
// byte, then seconds, minutes and hours, bit 6 the drop-frame flag. Above 30
// frames/s the frames field counts pairs, and one bit says which frame of the
// pair (bit 31 at 50 frames/s, bit 15 at the others), as ST 12-1 has it.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <optional>
#include <string>

namespace fendri::tool {

// "25", "24000/1001".
std::string RateText(AVRational r);

// The text of `smpte` counted at `rate`, or empty when it names no frame at
// that rate: digits that are no BCD or out of range, a frame past the rate's
// count, drop-frame at a rate other than 30000/1001 or 60000/1001, or a label
// that drop-frame skips.
std::string TimecodeOfSmpte(std::uint32_t smpte, AVRational rate);

// The digits of `smpte` as stored, for messages: "01:00:00;02", or the word in
// hex when they are no BCD.
std::string SmpteLabel(std::uint32_t smpte);

// The word of the frame `frames` after `start`; none when `start` names no
// frame at `rate`, by the rules above.
std::optional<std::uint32_t> SmpteOfFrame(const std::string& start, AVRational rate, std::int64_t frames);

// `start` moved by `frames`, either way, round the clock's 24 hours; empty
// when `start` names no frame at `rate`.
std::string ShiftTimecode(const std::string& start, AVRational rate, std::int64_t frames);

}  // namespace fendri::tool
