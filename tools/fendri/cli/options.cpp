#include "tools/fendri/cli/options.h"

#include <charconv>

#include "tools/fendri/run/frames.h"

namespace fendri::tool {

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
    "  --channels L   a layer (diffuse), or comma-separated channel names or\n"
    "                 indices to use as R,G,B[,A] (default: R, G, B, A by name;\n"
    "                 with three, the input's alpha is not read and the new\n"
    "                 alpha replaces the layer's A, or is added as its A)\n"
    "  --input-alpha M  straight, associated or ignore (alpha full): how the\n"
    "                 input's colour relates to its alpha, for files that say\n"
    "                 it wrongly (default: the format's convention)\n"
    "  --frames R     frames of a sequence: 1001-1100, 1-99x2, 1,5,7-9\n"
    "  -j, --jobs N   threads for the whole run (default: every core)\n"
    "  --max-memory S memory for frames in flight, such as 512M or 8G\n"
    "                 (default: half the memory, at most 4G)\n"
    "  --compression C  the output's compression (default: the input's)\n"
    "  --skip-existing  keep outputs already in place (resume a run)\n"
    "  --matte F      also write the alpha alone as a grey image to F\n"
    "                 (a pattern or folder for sequences)\n"
    "  --output-channels C  what the output holds of the result: rgba (the\n"
    "                 default), rgb (colour alone, straight) or a (the matte\n"
    "                 alone as a one-channel grey image, named Y in OpenEXR)\n"
    "  --colour-only  the same as --output-channels rgb: allows an output\n"
    "                 without alpha (JPEG and the like)\n"
    "  --preview F    write F (PNG): the input beside the result over a\n"
    "                 checkerboard, for the first frame\n"
    "  --             the words after it are files, even those starting with -\n"
    "                 or holding # (never a sequence pattern)\n"
    "  --force        replace existing outputs\n"
    "  --quiet        no progress bar and no summary\n"
    "  --help         this text\n"
    "\n"
    "Video (INPUT a clip, known by its content rather than its name: .mov,\n"
    ".mp4, .mkv, .vob, .h264...; OUTPUT a video file or an image sequence\n"
    "pattern; or INPUT an image sequence, OUTPUT a video file):\n"
    "  --frames R     frames of a clip counted from 0 (0-99, 5,7,10-20), or\n"
    "                 its timecodes (01:00:00:00-01:00:00:23); one run of\n"
    "                 frames keeps its audio, cut at packet precision (a few\n"
    "                 ms); a sequence's frames keep their numbers\n"
    "  --codec C      prores (ProRes 4444, default for .mov), qtrle, png,\n"
    "                 ffv1 (default for .mkv) or vp9 (default for .webm)\n"
    "  --keep-going   skip damaged frames (counted) instead of stopping; for\n"
    "                 an image sequence, missing frames\n"
    "  --frame-rate R frames per second of an image sequence made into video,\n"
    "                 such as 25 or 24000/1001 (default: the rate the files\n"
    "                 state, as OpenEXR and DPX do, else 24)\n"
    "  --no-audio     leave the audio out\n"
    "  --stream N     the clip's video stream N (counted from 0 over all its\n"
    "                 streams, as ffprobe does) instead of FFmpeg's best one\n"
    "\n"
    "PNG and TIFF are written with straight alpha, OpenEXR with associated\n"
    "alpha; composited over black, every output shows its input again.\n"
    "Header, other channels and parts of the input are carried through.\n"
    "Exit status: 0 when every frame succeeded, 64 for a usage error,\n"
    "129, 130 or 143 when stopped by SIGHUP, SIGINT or SIGTERM, otherwise\n"
    "the number of frames that failed (at most 63).\n";

namespace {

bool ParseUnsigned(const std::string& s, unsigned* out) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, *out);
  return !s.empty() && ec == std::errc() && ptr == end;
}

std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr == text.data()) return std::nullopt;
  const std::string unit(ptr, end);
  int shift = 0;
  if (unit.empty() || unit == "B") shift = 0;
  else if (unit == "k" || unit == "K" || unit == "KB" || unit == "KiB") shift = 10;
  else if (unit == "M" || unit == "MB" || unit == "MiB") shift = 20;
  else if (unit == "G" || unit == "GB" || unit == "GiB") shift = 30;
  else if (unit == "T" || unit == "TB" || unit == "TiB") shift = 40;
  else return std::nullopt;
  if (n > (std::uint64_t{1} << (63 - shift))) return std::nullopt;
  return n << shift;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  std::vector<std::string> positional;
  bool options_end = false;
  bool channels_given = false;  // --output-channels
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (options_end || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      o.literal_names = true;
      continue;
    }
    // "--name=value" and "-j8" carry their value in the same word.
    std::optional<std::string> inline_value;
    if (a.compare(0, 2, "--") == 0) {
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a.resize(eq);
      }
    } else if (a.size() > 2) {
      inline_value = a.substr(2);
      a.resize(2);
    }
    auto value = [&]() -> const std::string* {
      if (inline_value) return &*inline_value;
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    auto flag = [&](bool* target) {
      if (inline_value) {
        *error = a + " takes no value";
        return false;
      }
      *target = true;
      return true;
    };
    if (a == "--help" || a == "-h") {
      if (!flag(&o.help)) return std::nullopt;
      return o;
    } else if (a == "--quiet" || a == "-q") {
      if (!flag(&o.quiet)) return std::nullopt;
    } else if (a == "--force" || a == "-f") {
      if (!flag(&o.force)) return std::nullopt;
    } else if (a == "--skip-existing") {
      if (!flag(&o.skip_existing)) return std::nullopt;
    } else if (a == "--colour-only" || a == "--color-only") {
      if (!flag(&o.colour_only)) return std::nullopt;
      if (channels_given && o.output_channels != OutputChannels::kRgb) {
        *error = a + " contradicts --output-channels";
        return std::nullopt;
      }
      o.output_channels = OutputChannels::kRgb;
    } else if (a == "--output-channels") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      const OutputChannels c = *v == "rgba" ? OutputChannels::kRgba
                               : *v == "rgb" ? OutputChannels::kRgb
                                             : OutputChannels::kAlpha;
      if (*v != "rgba" && *v != "rgb" && *v != "a") {
        *error = "--output-channels takes rgba, rgb or a";
        return std::nullopt;
      }
      if ((channels_given && c != o.output_channels) || (o.colour_only && c != OutputChannels::kRgb)) {
        *error = "--output-channels is given twice with different choices";
        if (o.colour_only) *error = "--colour-only contradicts --output-channels " + *v;
        return std::nullopt;
      }
      channels_given = true;
      o.output_channels = c;
    } else if (a == "--depth") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      unsigned d = 0;
      if (!ParseUnsigned(*v, &d) || (d != 8 && d != 16 && d != 32)) {
        *error = "--depth takes 8, 16 or 32";
        return std::nullopt;
      }
      o.depth = static_cast<int>(d);
    } else if (a == "--input-alpha") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      if (*v == "straight") o.input_alpha = InputAlpha::kStraight;
      else if (*v == "associated") o.input_alpha = InputAlpha::kAssociated;
      else if (*v == "ignore") o.input_alpha = InputAlpha::kIgnore;
      else {
        *error = "--input-alpha takes straight, associated or ignore";
        return std::nullopt;
      }
    } else if (a == "--channels") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      o.channels = SplitCommas(*v);
      if (o.channels.size() == 2 || o.channels.size() > 4) {
        *error = "--channels takes a layer name, or 3 or 4 comma-separated channels";
        return std::nullopt;
      }
      for (const std::string& c : o.channels)
        if (c.empty()) {
          *error = "--channels has an empty channel name";
          return std::nullopt;
        }
    } else if (a == "--frames") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      o.frames_text = *v;
      // Timecodes are read against the clip's own, once it is open.
      if (v->find(':') == std::string::npos && v->find(';') == std::string::npos) {
        o.frames = ParseFrameRange(*v, error);
        if (o.frames->empty()) return std::nullopt;
      }
    } else if (a == "--codec") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      o.codec = *v;
    } else if (a == "--frame-rate") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      const std::size_t slash = v->find('/');
      unsigned num = 0, den = 1;
      if (!ParseUnsigned(v->substr(0, slash), &num) ||
          (slash != std::string::npos && !ParseUnsigned(v->substr(slash + 1), &den)) || num == 0 || den == 0 ||
          num > 1000000 || den > 1000000) {
        *error = "--frame-rate takes frames per second as a whole number or a ratio, such as 25 or 24000/1001";
        return std::nullopt;
      }
      o.rate_num = static_cast<int>(num);
      o.rate_den = static_cast<int>(den);
    } else if (a == "--stream") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      unsigned n = 0;
      if (!ParseUnsigned(*v, &n) || n > 1000) {
        *error = "--stream takes the number of one of the clip's streams, as ffprobe counts them (0, 1...)";
        return std::nullopt;
      }
      o.stream = static_cast<int>(n);
    } else if (a == "--keep-going") {
      if (!flag(&o.keep_going)) return std::nullopt;
    } else if (a == "--no-audio") {
      if (!flag(&o.no_audio)) return std::nullopt;
    } else if (a == "--jobs" || a == "-j") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      if (!ParseUnsigned(*v, &o.jobs) || o.jobs == 0 || o.jobs > 1024) {
        *error = "--jobs takes a number from 1 to 1024";
        return std::nullopt;
      }
    } else if (a == "--max-memory") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      const auto bytes = ParseSize(*v);
      if (!bytes || *bytes < (std::uint64_t{1} << 20)) {
        *error = "--max-memory takes a size of at least 1M, such as 512M or 4G";
        return std::nullopt;
      }
      o.max_memory = *bytes;
    } else if (a == "--preview" || a == "--matte" || a == "--compression") {
      const std::string* v = value();
      if (!v) return std::nullopt;
      if (v->empty()) {
        *error = a + " needs a value";
        return std::nullopt;
      }
      (a == "--preview" ? o.preview : a == "--matte" ? o.matte : o.compression) = *v;
    } else {
      *error = "unknown option " + args[i];
      return std::nullopt;
    }
  }
  if (positional.size() < 2) {
    *error = "needs an input and an output";
    return std::nullopt;
  }
  o.output = positional.back();
  positional.pop_back();
  o.inputs = positional;
  return o;
}

}  // namespace fendri::tool
