/*
 * Reads the argument list once from left to right into an Options value, and holds the help text.
 * Options and file names may be mixed in any order: what no option branch takes is collected as
 * positional and divided into inputs and output once the loop ends. A failure returns nullopt with
 * its message in *error, and the half-filled Options is dropped. Checks here cover the form of
 * single arguments and the count of positional ones; whether files exist or options suit the input
 * is not looked at.
 */
#include "tools/fendri/options.h"

#include <charconv>

#include "tools/fendri/frames.h"

namespace fendri::tool {

// The adjacent literals join into one string, so each line carries its own newline. Nothing ties
// this text to ParseOptions: an option added or changed there has to be changed here too.
const char kUsage[] =
    "usage: fendri INPUT... OUTPUT [options]\n"
    "\n"
    "Removes black from images the way the Fendri effect does in the host:\n"
    "black becomes transparent, light on black keeps its colour.\n"
    "\n"
    "  INPUT          an image file, or a sequence such as shot.####.exr or\n"
    "                 shot.%04d.exr (all frames found, or those of --frames)\n"
    "  OUTPUT         a file, a sequence pattern, or a folder (needed for\n"
    "                 several inputs)\n"
    "  --depth N      process at 8, 16 or 32 bits (default: the file's depth)\n"
    "  --channels L   comma-separated channel names or indices to use as\n"
    "                 R,G,B[,A] (needed for files with more than 4 channels)\n"
    "  --frames R     frames of a sequence: 1001-1100, 1-99x2, 1,5,7-9\n"
    "  --jobs N       frames rendered at once (default: every core)\n"
    "  --preview F    write F (PNG): the input beside the result over a\n"
    "                 checkerboard, for the first frame\n"
    "  --force        replace existing outputs\n"
    "\n"
    "Video (INPUT a .mov, .mp4, .mkv, .webm... file; OUTPUT a video file or an\n"
    "image sequence pattern):\n"
    "  --frames R     frames counted from 0 (0-99, 5,7,10-20), or timecodes\n"
    "                 of the clip (01:00:00:00-01:00:00:23)\n"
    "  --codec C      prores (ProRes 4444, default for .mov), qtrle, png,\n"
    "                 ffv1 (default for .mkv) or vp9 (default for .webm)\n"
    "  --keep-going   skip damaged frames (counted) instead of stopping\n"
    "  --no-audio     leave the audio out\n"
    "\n"
    "  --quiet        no progress bar and no summary\n"
    "  --help         this text\n"
    "\n"
    "PNG and TIFF are written with straight alpha, OpenEXR with associated\n"
    "alpha; composited over black, every output shows its input again.\n"
    "Exit status: 0 when every frame succeeded, 64 for a usage error,\n"
    "otherwise the number of frames that failed (at most 63).\n";

namespace {

// Accepts decimal digits alone, to the very end of `s`: "8x" stops short of `end`, "-1" and " 8"
// do not start with a digit, and a number too large for unsigned sets `ec`. *out may be written
// even when the result is false ("8x" leaves 8), so callers use it only after true.
bool ParseUnsigned(const std::string& s, unsigned* out) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, *out);
  return !s.empty() && ec == std::errc() && ptr == end;
}

// Empty pieces are kept, so that the caller can reject them: "R,,B" gives "R", "", "B", and an
// empty string gives one empty piece.
std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s.find(',', start);
    // Without a further comma the count is npos - start, which substr cuts off at the end of the
    // string.
    parts.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

// args[0] is already the first argument, not the program's name. An option given twice keeps its
// last value.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves `i` on to the value, so that the loop does not read it again as an argument of its
    // own. The next argument is taken even if it starts with a dash. The pointer leads into
    // `args`, and null means *error is set.
    auto value = [&](const char* name) -> const std::string* {
      if (i + 1 >= args.size()) {
        *error = std::string(name) + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
      // Returns before the positional count is checked, so --help works without an input and an
      // output; arguments after it are not read.
      return o;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a == "--force" || a == "-f") {
      o.force = true;
    } else if (a == "--depth") {
      const std::string* v = value("--depth");
      if (!v) return std::nullopt;
      unsigned d = 0;
      if (!ParseUnsigned(*v, &d) || (d != 8 && d != 16 && d != 32)) {
        *error = "--depth takes 8, 16 or 32";
        return std::nullopt;
      }
      o.depth = static_cast<int>(d);
    } else if (a == "--channels") {
      const std::string* v = value("--channels");
      if (!v) return std::nullopt;
      o.channels = SplitCommas(*v);
      if (o.channels.size() < 3 || o.channels.size() > 4) {
        *error = "--channels takes 3 or 4 comma-separated channels";
        return std::nullopt;
      }
      // The count alone lets "R,G,B," through, as its four pieces end in an empty one.
      for (const std::string& c : o.channels)
        if (c.empty()) {
          *error = "--channels has an empty channel name";
          return std::nullopt;
        }
    } else if (a == "--frames") {
      const std::string* v = value("--frames");
      if (!v) return std::nullopt;
      // The text is kept in both cases; `frames` stays unset when it holds timecodes, which is how
      // the two can be told apart.
      o.frames_text = *v;
      // Timecodes are read against the clip's own, once it is open.
      if (v->find(':') == std::string::npos && v->find(';') == std::string::npos) {
        // An empty list means the range could not be used; ParseFrameRange was handed `error` for
        // the message.
        o.frames = ParseFrameRange(*v, error);
        if (o.frames->empty()) return std::nullopt;
      }
    } else if (a == "--codec") {
      const std::string* v = value("--codec");
      if (!v) return std::nullopt;
      o.codec = *v;
    } else if (a == "--keep-going") {
      o.keep_going = true;
    } else if (a == "--no-audio") {
      o.no_audio = true;
    } else if (a == "--jobs" || a == "-j") {
      const std::string* v = value("--jobs");
      if (!v) return std::nullopt;
      // Zero is refused here, so an explicit --jobs 0 cannot stand for the default.
      if (!ParseUnsigned(*v, &o.jobs) || o.jobs == 0 || o.jobs > 1024) {
        *error = "--jobs takes a number from 1 to 1024";
        return std::nullopt;
      }
    } else if (a == "--preview") {
      const std::string* v = value("--preview");
      if (!v) return std::nullopt;
      o.preview = *v;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      *error = "unknown option " + a;
      return std::nullopt;
    } else {
      // A lone "-" and an empty argument land here as well. A file whose name starts with a dash
      // has to be given with a path, as ./-name.
      positional.push_back(a);
    }
  }
  if (positional.size() < 2) {
    *error = "needs an input and an output";
    return std::nullopt;
  }
  // The last one is the output whatever their number: "a.png b.png out" gives the inputs a.png and
  // b.png and the output out.
  o.output = positional.back();
  positional.pop_back();
  o.inputs = positional;
  return o;
}

}  // namespace fendri::tool
