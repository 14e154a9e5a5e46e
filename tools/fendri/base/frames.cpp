/*
 * Turns file names with a frame-number field into patterns and back, and lists of frames into text
 * and back. ParsePattern splits a path into prefix, suffix and width, and FormatFrame puts a
 * number in between. MatchFrame accepts a name only if FormatFrame gives that very name again, so
 * the padding rule there also decides which files FramesOnDisk counts as part of a sequence. Frame
 * numbers read from names or range text pass through ParseInt, which bounds them by kMaxFrame on
 * both sides of zero.
 */
#include "tools/fendri/base/frames.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

namespace fendri::tool {
namespace {

std::size_t FileNameStart(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The whole string must be the number: from_chars takes a minus but no plus sign or space, and
// comparing ptr refuses "12a". On false, `out` may still have been changed.
bool ParseInt(const std::string& s, std::int64_t* out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, *out);
  return ec == std::errc() && ptr == end && *out >= -kMaxFrame && *out <= kMaxFrame;
}

}  // namespace

std::vector<std::int64_t> FramesOnDisk(const FramePattern& p) {
  std::vector<std::int64_t> frames;
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(p.prefix).has_parent_path() ? fs::path(p.prefix).parent_path() : ".";
  std::error_code ec;
  // A folder that cannot be read gives an empty list; an error midway ends the walk with the
  // frames found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Compare in the pattern's own spelling of the folder.
    const std::string name = fs::path(p.prefix).has_parent_path()
                                 ? (dir / it->path().filename()).string()
                                 : it->path().filename().string();
    if (auto f = MatchFrame(p, name)) frames.push_back(*f);
  }
  std::sort(frames.begin(), frames.end());
  return frames;
}

std::optional<FramePattern> InputPattern(const std::string& name, bool literal) {
  std::error_code ec;
  if (literal || std::filesystem::exists(name, ec)) return std::nullopt;
  return ParsePattern(name);
}

std::optional<FramePattern> ParsePattern(const std::string& path) {
  const std::size_t name = FileNameStart(path);
  // "####": the last run of hashes in the file name.
  const std::size_t last_hash = path.find_last_of('#');
  if (last_hash != std::string::npos && last_hash >= name) {
    std::size_t first = last_hash;
    while (first > name && path[first - 1] == '#') --first;
    return FramePattern{path.substr(0, first), path.substr(last_hash + 1),
                        static_cast<int>(last_hash - first + 1)};
  }
  // "%d" or "%0Nd": the last one in the file name.
  for (std::size_t pct = path.rfind('%'); pct != std::string::npos && pct >= name;
       pct = pct == 0 ? std::string::npos : path.rfind('%', pct - 1)) {
    std::size_t i = pct + 1;
    int width = 1;
    if (i < path.size() && path[i] == '0') {
      ++i;
      std::size_t digits = i;
      while (digits < path.size() && digits - i < 2 && path[digits] >= '0' && path[digits] <= '9')
        ++digits;
      if (digits == i) continue;
      width = std::stoi(path.substr(i, digits - i));
      i = digits;
    }
    // "%04d" gives width 4 and "%d" width 1. "%4d" is no field, since digits count only after a
    // zero; "%012d" is refused for its width.
    if (i < path.size() && path[i] == 'd' && width >= 1 && width <= 10)
      return FramePattern{path.substr(0, pct), path.substr(i + 1), width};
  }
  return std::nullopt;
}

std::string FormatFrame(const FramePattern& p, std::int64_t frame) {
  std::string digits = std::to_string(frame < 0 ? -frame : frame);
  // The minus sign uses one place of the width: frame -5 at width 4 becomes "-005". The width must
  // be at least 1, or this wraps for negative frames.
  const std::size_t width = static_cast<std::size_t>(p.width) - (frame < 0 ? 1 : 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return p.prefix + (frame < 0 ? "-" : "") + digits + p.suffix;
}

std::optional<std::int64_t> MatchFrame(const FramePattern& p, const std::string& path) {
  // The size test leaves the field at least one character, so field[0] exists below, and keeps
  // prefix and suffix from overlapping.
  if (path.size() <= p.prefix.size() + p.suffix.size() || path.compare(0, p.prefix.size(), p.prefix) != 0 ||
      path.compare(path.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0)
    return std::nullopt;
  const std::string field = path.substr(p.prefix.size(), path.size() - p.prefix.size() - p.suffix.size());
  if (field.size() < static_cast<std::size_t>(p.width)) return std::nullopt;
  if (!std::all_of(field.begin() + (field[0] == '-' ? 1 : 0), field.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t frame = 0;
  // Formatting again refuses other spellings: at width 4, "00012" reads as 12, which is written
  // "0012".
  if (!ParseInt(field, &frame) || FormatFrame(p, frame) != path) return std::nullopt;
  return frame;
}

std::string FormatFrameRanges(std::vector<std::int64_t> frames) {
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  std::string s;
  for (std::size_t i = 0; i < frames.size();) {
    // Here j runs to the last frame of an unbroken run: {-3, -2, 5} gives "-3--2, 5".
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (!s.empty()) s += ", ";
    s += std::to_string(frames[i]);
    if (j > i) s += "-" + std::to_string(frames[j]);
    i = j + 1;
  }
  return s;
}

std::vector<std::int64_t> ParseFrameRange(const std::string& text, std::string* error) {
  std::vector<std::int64_t> frames;
  std::set<std::int64_t> seen;
  auto fail = [&](const std::string& why) {
    *error = "bad frame range '" + text + "': " + why;
    return std::vector<std::int64_t>{};
  };
  if (text.empty()) return fail("empty");
  std::size_t start = 0;
  // With <=, a trailing comma leaves one more, empty part, which fails as a bad frame; after the
  // last part `start` is past the size.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string part = text.substr(start, comma - start);
    std::int64_t first = 0, last = 0, step = 1;
    std::string range = part;
    const std::size_t x = part.find('x');
    if (x != std::string::npos) {
      // A step of 0 would divide by zero below, and a negative one would never reach `last`.
      if (!ParseInt(part.substr(x + 1), &step) || step < 1) return fail("bad step in '" + part + "'");
      range = part.substr(0, x);
    }
    // The dash between two numbers, not a leading minus sign.
    const std::size_t dash = range.find('-', 1);
    if (dash == std::string::npos) {
      if (!ParseInt(range, &first) || x != std::string::npos) return fail("bad frame '" + part + "'");
      last = first;
    } else if (!ParseInt(range.substr(0, dash), &first) || !ParseInt(range.substr(dash + 1), &last)) {
      return fail("bad range '" + part + "'");
    }
    if (last < first) return fail("'" + part + "' runs backwards");
    // Counted before the loop fills anything: "1-20x2" is 19 / 2 + 1 = 10 frames. Frames that
    // repeat earlier ones count here too, although the loop then drops them.
    if ((last - first) / step + 1 + frames.size() > kMaxFrames)
      return fail("more than " + std::to_string(kMaxFrames) + " frames");
    for (std::int64_t f = first; f <= last; f += step)
      if (seen.insert(f).second) frames.push_back(f);
    start = comma + 1;
  }
  return frames;
}

}  // namespace fendri::tool
