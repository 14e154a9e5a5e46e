/*
 * Turns the words of the command line into one Options, or into a one-line message for the first
 * thing that is wrong. ParseOptions walks the words once from left to right, sorts them into
 * files, switches and options with a value, and hands the last kind to SetValue, which passes it
 * to the setter that knows its form. The setters share a convention: true when the value was
 * taken, false with `error` filled, and a false ends the parse, so a half-filled Options never
 * gets out. Rules between two options are checked as they arrive when they concern the output's
 * channels, and after the last word otherwise. The name tables steer the parsing and also feed the
 * suggestion for a mistyped option.
 */
#include "tools/fendri/cli/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "fendri_identity_derived.h"
#include "tools/fendri/base/frames.h"

namespace fendri::tool {

// FENDRI_VERSION_STRING has to expand to a string literal, since the compiler joins it to its
// neighbours here.
const char kVersion[] = "fendri " FENDRI_VERSION_STRING "\n";

// Nothing ties this text to the parser: the names, ranges and limits in it are repeated by hand in
// the tables and setters below, so a change in one place needs the same change in the other.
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
    "  --working-space S  apply the effect to values in colour space S, as a\n"
    "                 colour-managed host does: linear (scene-linear Rec.709)\n"
    "                 or any space of the OpenColorIO config ($OCIO, else the\n"
    "                 shipped one); each input is decoded from the encoding it\n"
    "                 states, each output encoded into its format's convention\n"
    "                 (OpenEXR the working space, others the input's encoding)\n"
    "                 (default: the file's values as they are)\n"
    "  --input-space S, --output-space S  the encoding an input's values are\n"
    "                 in, and the one the output gets, with --working-space\n"
    "  --             the words after it are files, even those starting with -\n"
    "                 or holding # (never a sequence pattern)\n"
    "  --force        replace existing outputs (not with --skip-existing)\n"
    "  -v, --log-level L  what goes to standard error, as FFmpeg's -loglevel:\n"
    "                 quiet (nothing), error, warning, or info (the default:\n"
    "                 also notes, the progress display and the summary)\n"
    "  -q, --quiet    the same as --log-level error\n"
    "  --no-progress  no progress display and no summary (FFmpeg's -nostats)\n"
    "  --progress F   also write progress to F (- for standard output) as\n"
    "                 key=value lines, as FFmpeg's -progress does\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Video (INPUT a clip, known by its content rather than its name: .mov,\n"
    ".mp4, .mkv, .vob, .h264..., or - for standard input; OUTPUT a video file,\n"
    "- for Matroska on standard output, an image sequence pattern, or one\n"
    "image with --frames N; or INPUT an image sequence, OUTPUT a video file):\n"
    "  --frames R     frames of a clip counted from 0 (0-99, 5,7,10-20), or\n"
    "                 its timecodes (01:00:00:00-01:00:00:23); one run of\n"
    "                 frames keeps its audio, cut at packet precision (a few\n"
    "                 ms); a sequence's frames keep their numbers\n"
    "  --codec C      prores (ProRes 4444, default for .mov), qtrle, png,\n"
    "                 ffv1 (default for .mkv and for - , standard output)\n"
    "                 or vp9 (default for .webm)\n"
    "  --profile P    ProRes profile: 4444 (default) or 4444xq\n"
    "  --quality Q    ProRes quantiser, 1 (best, largest) to 64, as ffmpeg's\n"
    "                 -q:v (default: the profile's data rate)\n"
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
    "Exit status: 0 when every frame succeeded, 64 for a usage error (found\n"
    "before any frame is read: nothing was written),\n"
    "129, 130 or 143 when stopped by SIGHUP, SIGINT or SIGTERM, otherwise\n"
    "the number of frames that failed (at most 63).\n";

namespace {

// Takes decimal digits alone: from_chars accepts no leading space and no sign for an unsigned
// type, so "+8" and "-1" fail, and a number too large for `unsigned` comes back as an error code.
bool ParseUnsigned(const std::string& s, unsigned* out) {
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, *out);
  // The test of `ptr` refuses trailing text: "8x" stops at the x. By then `*out` already holds 8,
  // so a caller may use it only after true.
  return !s.empty() && ec == std::errc() && ptr == end;
}

// Empty parts are kept, so that the caller can refuse them: "R,,B" gives "R", "" and "B", "R,"
// gives "R" and "", and an empty text gives one empty part.
std::vector<std::string> SplitCommas(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s.find(',', start);
    // For the last part `comma` is npos, and npos - start is a huge count that substr cuts to the
    // end of the text.
    parts.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

// A whole number and a unit, with no space between; units are powers of 1024, KB as much as KiB.
// "512M" is 512 shifted by 20 bits, 536870912 bytes. Zero is a valid size here; a lower limit is
// the caller's business.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
  std::uint64_t n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr == text.data()) return std::nullopt;
  // What follows the digits must be a unit as a whole, so "1.5G" fails on ".5G". Of the small
  // letters only k is taken.
  const std::string unit(ptr, end);
  int shift = 0;
  if (unit.empty() || unit == "B") shift = 0;
  else if (unit == "k" || unit == "K" || unit == "KB" || unit == "KiB") shift = 10;
  else if (unit == "M" || unit == "MB" || unit == "MiB") shift = 20;
  else if (unit == "G" || unit == "GB" || unit == "GiB") shift = 30;
  else if (unit == "T" || unit == "TB" || unit == "TiB") shift = 40;
  else return std::nullopt;
  // Checked before the shift, which would drop high bits silently. The largest result is 2^63:
  // with T the shift is 40, so n may be at most 2^23.
  if (n > (std::uint64_t{1} << (63 - shift))) return std::nullopt;
  return n << shift;
}

namespace {

// Plain switches: the option's names and the field it sets.
struct Switch {
  const char* name;
  // Null when the switch has no short form; FindSwitch tests for that before it compares.
  const char* short_name;
  // A pointer to member, so that ParseOptions can set whichever field belongs to the switch with
  // one statement, and a new plain switch needs only a row in the table.
  bool Options::*field;
};
// Only options that do no more than set one bool belong here. --quiet and --colour-only take no
// value either, but they set other fields, so ParseOptions handles them by name.
constexpr Switch kSwitches[] = {
    {"--force", "-f", &Options::force},          {"--skip-existing", nullptr, &Options::skip_existing},
    {"--keep-going", nullptr, &Options::keep_going}, {"--no-audio", nullptr, &Options::no_audio},
    {"--help", "-h", &Options::help},            {"--version", nullptr, &Options::version},
    {"--no-progress", nullptr, &Options::no_progress},
};

// Matches the whole name; abbreviations are not expanded. The result points into the constant
// table and stays valid, or is null for a word that is no switch.
const Switch* FindSwitch(const std::string& a) {
  for (const Switch& s : kSwitches)
    if (a == s.name || (s.short_name && a == s.short_name)) return &s;
  return nullptr;
}

// --colour-only and --output-channels say the same thing two ways; they must
// agree. `given`: --output-channels came earlier.
bool SetOutputChannels(const std::string& a, const std::string* v, Options& o, bool* given, std::string* error) {
  if (!v) {  // --colour-only
    // `given` is needed because output_channels has a value before any option sets it:
    // --colour-only by itself must not clash with that default, while "--output-channels rgba
    // --colour-only" must.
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
  // The check above leaves three words, so what is neither rgba nor rgb is a.
  const OutputChannels c = *v == "rgba" ? OutputChannels::kRgba : *v == "rgb" ? OutputChannels::kRgb : OutputChannels::kAlpha;
  // The same conflict in the other order: colour_only remembers that --colour-only came first.
  if (o.colour_only && c != OutputChannels::kRgb) {
    *error = "--colour-only contradicts --output-channels " + *v;
    return false;
  }
  // Repeating the same choice is harmless; only a different one is refused.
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
  // One part is a layer, three are R,G,B and four add A. An empty value also counts as one part
  // and is caught by the loop below.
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
  // Without a slash, substr(0, npos) is the whole text and `den` stays 1, so "25" gives 25/1. With
  // one, everything after the first slash must be a number: "24/1/2" fails on "1/2". The upper
  // limits also keep both casts to int in range. The ratio is stored as typed, not reduced.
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
    // The comma operator assigns and then returns true. A value that fails the test falls through
    // to the message, and from there to the `return false` at the end; the other branches work the
    // same way.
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
    // Parsed straight into the field, so a refused value may be left in it; that does no harm,
    // because the failure makes ParseOptions drop the whole Options.
    if (ParseUnsigned(v, &o.jobs) && o.jobs > 0 && o.jobs <= 1024) return true;
    *error = "--jobs takes a number from 1 to 1024";
  } else if (a == "--log-level" || a == "-v") {
    // The position of a word is cast to LogLevel, so this order must be that of the enumerators.
    constexpr const char* kLevels[] = {"quiet", "error", "warning", "info"};
    for (int i = 0; i < 4; ++i)
      if (v == kLevels[i]) return o.log_level = static_cast<LogLevel>(i), true;
    *error = a + " takes quiet, error, warning or info";
  } else if (a == "--profile") {
    if (v == "4444" || v == "4444xq") return o.profile = v, true;
    *error = "--profile takes 4444 or 4444xq (ProRes)";
  } else if (a == "--quality") {
    if (ParseUnsigned(v, &n) && n >= 1 && n <= 64) return o.quality = static_cast<int>(n), true;
    *error = "--quality takes ProRes's quantiser, from 1 (best) to 64";
  } else if (a == "--max-memory") {
    const auto bytes = ParseSize(v);
    // The floor of 1M is 2^20 bytes. It also catches a forgotten unit: "512" means 512 bytes and
    // is refused.
    if (bytes && *bytes >= (std::uint64_t{1} << 20)) return o.max_memory = *bytes, true;
    *error = "--max-memory takes a size of at least 1M, such as 512M or 4G";
  }
  // Reached after a branch has set `error`. A name sent here by SetValue therefore needs a branch
  // above, or the parse would fail without a message.
  return false;
}

// ParseOptions asks this list whether an option uses up a value, so an option must be both here
// and in SetValue: missing here it is unknown, missing there its value is read and then refused.
constexpr const char* kValueOptions[] = {"--output-channels", "--channels", "--frame-rate", "--depth",
                                        "--input-alpha", "--stream", "--jobs", "-j", "--max-memory", "--frames",
                                        "--codec", "--preview", "--matte", "--compression", "--log-level", "-v",
                                        "--progress", "--profile", "--quality", "--working-space", "--input-space",
                                        "--output-space"};
// Used for suggestions alone; ParseOptions recognises these by its own comparisons.
constexpr const char* kOtherOptions[] = {"--quiet", "--colour-only", "--color-only"};

bool TakesValue(const std::string& a) {
  return std::any_of(std::begin(kValueOptions), std::end(kValueOptions), [&](const char* name) { return a == name; });
}

// An option of kValueOptions with its value.
bool SetValue(const std::string& a, const std::string& v, Options& o, bool* channels_given,
                             std::string* error) {
  // `channels_given` belongs to --output-channels and not to --channels, which may be repeated,
  // the last one replacing the others.
  if (a == "--output-channels") return SetOutputChannels(a, &v, o, channels_given, error);
  if (a == "--channels") return SetChannels(v, o, error);
  if (a == "--frame-rate") return SetFrameRate(v, o, error);
  if (a == "--depth" || a == "--input-alpha" || a == "--stream" || a == "--jobs" || a == "-j" ||
      a == "--max-memory" || a == "--log-level" || a == "-v" || a == "--profile" || a == "--quality")
    return SetChoice(a, v, o, error);
  if (a == "--frames") {
    o.frames_text = v;
    // Timecodes are read against the clip's own, once it is open.
    if (v.find(':') == std::string::npos && v.find(';') == std::string::npos) {
      // A range that yields no frames fails the parse; the wording is left to ParseFrameRange,
      // which gets `error`.
      o.frames = ParseFrameRange(v, error);
      return !o.frames->empty();
    }
    return true;
  }
  // Taken as typed: the name is not compared with the known codecs here.
  if (a == "--codec") return o.codec = v, true;
  // The options whose value is plain text differ only in the field they fill, so the name picks
  // the field and the check below serves them all.
  std::string* const named = a == "--preview"           ? &o.preview
                             : a == "--matte"           ? &o.matte
                             : a == "--compression"     ? &o.compression
                             : a == "--progress"        ? &o.progress
                             : a == "--working-space"   ? &o.working_space
                             : a == "--input-space"     ? &o.input_space
                             : a == "--output-space"    ? &o.output_space
                                                        : nullptr;
  if (named) {
    // An empty value can come from "--matte=" or from a quoted empty word.
    if (v.empty()) {
      *error = a + " needs a value";
      return false;
    }
    *named = v;
    return true;
  }
  *error = "unknown option " + a;
  return false;
}

// Letters to add, drop or change to turn one word into the other.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table is enough: after round i, row[j] is the distance between
  // the first i letters of `a` and the first j of `b`. The starting row is for no letters of `a`,
  // where j letters have to be added.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left, which the next line would otherwise destroy for j = 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, as it is the diagonal of the next column.
      const std::size_t above = row[j];
      // The cheapest of dropping a letter of `a`, adding one of `b`, or changing one into the
      // other, which is free when they are equal. "--forc" and "--force" end at 1, for the added
      // e.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "unknown option --forc; did you mean --force?": the long option nearest to
// what was typed, when it is near (two letters off, or what was typed is the
// start of just one).
std::string UnknownOption(const std::string& typed) {
  std::vector<std::string> names;
  for (const Switch& s : kSwitches) names.push_back(s.name);
  for (const char* n : kValueOptions) names.push_back(n);
  for (const char* n : kOtherOptions) names.push_back(n);
  std::string best, prefixed;
  // Starting at 3 with a strict comparison lets in distances up to 2; among equals the first name
  // in the list stays.
  std::size_t best_distance = 3, prefixes = 0;
  for (const std::string& n : names) {
    if (n.size() < 3) continue;  // -j, -v: short forms
    // True when the name begins with what was typed. The count tells one such name from several.
    if (n.compare(0, typed.size(), typed) == 0) ++prefixes, prefixed = n;
    if (const std::size_t d = EditDistance(typed, n); d < best_distance) best_distance = d, best = n;
  }
  // The prefix counts only when no name was near enough, and needs two letters after the dashes.
  // "--wo" is far from every name but begins only --working-space, so that is suggested; "--ou"
  // begins both --output-channels and --output-space, so nothing is.
  if (best.empty() && prefixes == 1 && typed.size() > 3) best = prefixed;
  return "unknown option " + typed + (best.empty() ? "" : "; did you mean " + best + "?");
}

}  // namespace

// On failure the result is empty and `error`, which must not be null, has the message. The first
// problem from the left ends the parse.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  std::vector<std::string> positional;
  bool options_end = false;
  bool channels_given = false;  // --output-channels
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // The size test keeps a lone "-" as a file, standard input or output, and does the same for an
    // empty word.
    if (options_end || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      // Sets two things: the rest of the words are files, and literal_names records in the result
      // that "--" was given. A second "--" is then a file name like any other.
      options_end = o.literal_names = true;
      continue;
    }
    // "--name=value" and "-j8" carry their value in the same word.
    std::optional<std::string> inline_value;
    if (a.compare(0, 2, "--") == 0) {
      // Splits at the first =, so a value may contain more of them: "--matte=a=b.png" gives
      // "a=b.png". The value is copied before `a` is cut down to the name.
      if (const std::size_t eq = a.find('='); eq != std::string::npos) {
        inline_value = a.substr(eq + 1);
        a.resize(eq);
      }
    } else if (a.size() > 2) {
      // A short option is one letter and the rest is its value, so letters cannot be bundled:
      // "-force" is read as -f with the value "orce" and refused below.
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
      // Returns before the checks at the end, so neither files nor consistent options are needed,
      // and later words are not looked at. An error further left still comes first.
      if (o.help || o.version) return o;
      continue;
    }
    if (a == "--quiet" || a == "-q") {
      if (inline_value) {
        *error = a + " takes no value";
        return std::nullopt;
      }
      // Shares its field with --log-level, so whichever comes last decides.
      o.log_level = LogLevel::kError;
      continue;
    }
    if (colour_only) {
      if (!SetOutputChannels(a, nullptr, o, &channels_given, error)) return std::nullopt;
      continue;
    }
    // What is left must take a value. A long name gets a suggestion, without its =value; a short
    // one is reported as the whole word typed, since `a` now holds just its first two characters.
    if (!TakesValue(a)) {
      *error = a.compare(0, 2, "--") == 0 ? UnknownOption(a) : "unknown option " + args[i];
      return std::nullopt;
    }
    if (!inline_value && i + 1 >= args.size()) {
      *error = a + " needs a value";
      return std::nullopt;
    }
    // The next word is the value whatever it looks like: "--matte --force" writes to a file named
    // --force. The increment keeps the loop from reading that word again.
    const std::string& value = inline_value ? *inline_value : args[++i];
    if (!SetValue(a, value, o, &channels_given, error)) return std::nullopt;
  }
  // Tested after the loop so that the order of the two does not matter.
  if (o.force && o.skip_existing) {
    *error = "--force replaces outputs that are there and --skip-existing keeps them: choose one";
    return std::nullopt;
  }
  if (positional.size() < 2) {
    *error = "needs an input and an output";
    return std::nullopt;
  }
  // The last file word is the output and the others, in the order given, are the inputs: "a.png
  // b.png out" reads two images. The check above guarantees at least one input.
  o.output = positional.back();
  positional.pop_back();
  o.inputs = positional;
  return o;
}

}  // namespace fendri::tool
