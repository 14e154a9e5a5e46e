#include "tools/fendri/cli/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "tools/fendri/base/frames.h"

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
    "  -j, --jobs N   threads for the whole run (default: the CPUs given)\n"
    "  --max-memory S memory for frames in flight, such as 512M or 8G\n"
    "                 (default: half the memory or the control group's\n"
    "                 limit, at most 4G)\n"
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

namespace {

// Plain switches: the option's names and the field it sets.
struct Switch {
  const char* name;
  const char* short_name;
  bool Options::*field;
};
constexpr Switch kSwitches[] = {
    {"--quiet", "-q", &Options::quiet},          {"--force", "-f", &Options::force},
    {"--skip-existing", nullptr, &Options::skip_existing}, {"--keep-going", nullptr, &Options::keep_going},
    {"--no-audio", nullptr, &Options::no_audio}, {"--help", "-h", &Options::help},
};

const Switch* FindSwitch(const std::string& a) {
  for (const Switch& s : kSwitches)
    if (a == s.name || (s.short_name && a == s.short_name)) return &s;
  return nullptr;
}

// --colour-only and --output-channels say the same thing two ways; they must
// agree. `given`: --output-channels came earlier.
bool SetOutputChannels(const std::string& a, const std::string* v, Options& o, bool* given, std::string* error) {
  if (!v) {  // --colour-only
    if (*given && o.output_channels != OutputChannels::kRgb) {
      *error = a + " contradicts --output-channels";
      return false;
    }
    o.colour_only = true;
    o.output_channels = OutputChannels::kRgb;
    return true;
  }
  if (*v != "rgba" && *v != "rgb" && *v != "a") {
    *error = "--output-channels takes rgba, rgb or a";
    return false;
  }
  const OutputChannels c = *v == "rgba" ? OutputChannels::kRgba : *v == "rgb" ? OutputChannels::kRgb : OutputChannels::kAlpha;
  if (o.colour_only && c != OutputChannels::kRgb) {
    *error = "--colour-only contradicts --output-channels " + *v;
    return false;
  }
  if (*given && c != o.output_channels) {
    *error = "--output-channels is given twice with different choices";
    return false;
  }
  *given = true;
  o.output_channels = c;
  return true;
}

bool SetChannels(const std::string& v, Options& o, std::string* error) {
  o.channels = SplitCommas(v);
  if (o.channels.size() == 2 || o.channels.size() > 4) {
    *error = "--channels takes a layer name, or 3 or 4 comma-separated channels";
    return false;
  }
  for (const std::string& c : o.channels)
    if (c.empty()) {
      *error = "--channels has an empty channel name";
      return false;
    }
  return true;
}

bool SetFrameRate(const std::string& v, Options& o, std::string* error) {
  const std::size_t slash = v.find('/');
  unsigned num = 0, den = 1;
  if (!ParseUnsigned(v.substr(0, slash), &num) || (slash != std::string::npos && !ParseUnsigned(v.substr(slash + 1), &den)) ||
      num == 0 || den == 0 || num > 1000000 || den > 1000000) {
    *error = "--frame-rate takes frames per second as a whole number or a ratio, such as 25 or 24000/1001";
    return false;
  }
  o.rate_num = static_cast<int>(num);
  o.rate_den = static_cast<int>(den);
  return true;
}

// An option that takes a number or one of a few words. False with `error`
// set when the value is not one of them.
bool SetChoice(const std::string& a, const std::string& v, Options& o, std::string* error) {
  unsigned n = 0;
  if (a == "--depth") {
    if (ParseUnsigned(v, &n) && (n == 8 || n == 16 || n == 32)) return o.depth = static_cast<int>(n), true;
    *error = "--depth takes 8, 16 or 32";
  } else if (a == "--input-alpha") {
    if (v == "straight") return o.input_alpha = InputAlpha::kStraight, true;
    if (v == "associated") return o.input_alpha = InputAlpha::kAssociated, true;
    if (v == "ignore") return o.input_alpha = InputAlpha::kIgnore, true;
    *error = "--input-alpha takes straight, associated or ignore";
  } else if (a == "--stream") {
    if (ParseUnsigned(v, &n) && n <= 1000) return o.stream = static_cast<int>(n), true;
    *error = "--stream takes the number of one of the clip's streams, as ffprobe counts them (0, 1...)";
  } else if (a == "--jobs" || a == "-j") {
    if (ParseUnsigned(v, &o.jobs) && o.jobs > 0 && o.jobs <= 1024) return true;
    *error = "--jobs takes a number from 1 to 1024";
  } else if (a == "--max-memory") {
    const auto bytes = ParseSize(v);
    if (bytes && *bytes >= (std::uint64_t{1} << 20)) return o.max_memory = *bytes, true;
    *error = "--max-memory takes a size of at least 1M, such as 512M or 4G";
  }
  return false;
}

constexpr const char* kValueOptions[] = {"--output-channels", "--channels", "--frame-rate", "--depth",
                                        "--input-alpha", "--stream", "--jobs", "-j", "--max-memory", "--frames",
                                        "--codec", "--preview", "--matte", "--compression"};

bool TakesValue(const std::string& a) {
  return std::any_of(std::begin(kValueOptions), std::end(kValueOptions), [&](const char* name) { return a == name; });
}

// An option of kValueOptions with its value.
bool SetValue(const std::string& a, const std::string& v, Options& o, bool* channels_given,
                             std::string* error) {
  if (a == "--output-channels") return SetOutputChannels(a, &v, o, channels_given, error);
  if (a == "--channels") return SetChannels(v, o, error);
  if (a == "--frame-rate") return SetFrameRate(v, o, error);
  if (a == "--depth" || a == "--input-alpha" || a == "--stream" || a == "--jobs" || a == "-j" || a == "--max-memory")
    return SetChoice(a, v, o, error);
  if (a == "--frames") {
    o.frames_text = v;
    // Timecodes are read against the clip's own, once it is open.
    if (v.find(':') == std::string::npos && v.find(';') == std::string::npos) {
      o.frames = ParseFrameRange(v, error);
      return !o.frames->empty();
    }
    return true;
  }
  if (a == "--codec") return o.codec = v, true;
  if (a == "--preview" || a == "--matte" || a == "--compression") {
    if (v.empty()) {
      *error = a + " needs a value";
      return false;
    }
    (a == "--preview" ? o.preview : a == "--matte" ? o.matte : o.compression) = v;
    return true;
  }
  *error = "unknown option " + a;
  return false;
}

}  // namespace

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
      options_end = o.literal_names = true;
      continue;
    }
    // "--name=value" and "-j8" carry their value in the same word.
    std::optional<std::string> inline_value;
    if (a.compare(0, 2, "--") == 0) {
      if (const std::size_t eq = a.find('='); eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a.resize(eq);
      }
    } else if (a.size() > 2) {
      inline_value = a.substr(2);
      a.resize(2);
    }
    const Switch* sw = FindSwitch(a);
    const bool colour_only = a == "--colour-only" || a == "--color-only";
    if ((sw || colour_only) && inline_value) {
      *error = a + " takes no value";
      return std::nullopt;
    }
    if (sw) {
      o.*(sw->field) = true;
      if (o.help) return o;
      continue;
    }
    if (colour_only) {
      if (!SetOutputChannels(a, nullptr, o, &channels_given, error)) return std::nullopt;
      continue;
    }
    if (!TakesValue(a)) {
      *error = "unknown option " + args[i];
      return std::nullopt;
    }
    if (!inline_value && i + 1 >= args.size()) {
      *error = a + " needs a value";
      return std::nullopt;
    }
    const std::string& value = inline_value ? *inline_value : args[++i];
    if (!SetValue(a, value, o, &channels_given, error)) return std::nullopt;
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
