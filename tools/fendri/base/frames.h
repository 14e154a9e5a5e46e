// Frame-number patterns and frame ranges for image sequences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fendri::tool {

// A file name with a frame-number field: "shot.####.exr" or "shot.%04d.exr".
struct FramePattern {
  std::string prefix, suffix;  // around the field, directories included
  int width = 1;               // zero-padded digits
};

// The pattern in `path`, if its file name has a field (the last one counts).
std::optional<FramePattern> ParsePattern(const std::string& path);
// An input name as a sequence pattern: only when no file has that name
// (issue#4.png is that file) and the words were not marked as files by "--".
std::optional<FramePattern> InputPattern(const std::string& name, bool literal);
std::string FormatFrame(const FramePattern& p, std::int64_t frame);
// The frame number of `path` if it matches the pattern exactly.
std::optional<std::int64_t> MatchFrame(const FramePattern& p, const std::string& path);

// The frames of the pattern found in its folder, sorted.
std::vector<std::int64_t> FramesOnDisk(const FramePattern& p);

inline constexpr std::int64_t kMaxFrame = 999999999;
inline constexpr std::size_t kMaxFrames = 100000;  // about an hour at 24 fps

// Sorted frames as ranges: {1, 2, 3, 7, 9, 10} -> "1-3, 7, 9-10".
std::string FormatFrameRanges(std::vector<std::int64_t> frames);

// "1001-1100", "7", "1-20x2", "1,5,10-12"; frames in order, duplicates kept
// out. Empty with `error` set for anything malformed, reversed or too large.
std::vector<std::int64_t> ParseFrameRange(const std::string& text, std::string* error);

}  // namespace fendri::tool
