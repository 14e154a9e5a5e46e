// The command line of the fendri tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fendri/base/run_plan.h"

namespace fendri::tool {

struct Options {
  std::vector<std::string> inputs;
  std::string output;
  int depth = 0;                          // 8, 16, 32, or 0 for the file's own
  std::vector<std::string> channels;      // names or indices for R, G, B[, A]
  InputAlpha input_alpha = InputAlpha::kFormat;
  bool literal_names = false;             // after "--": no name is a sequence pattern
  std::optional<std::vector<std::int64_t>> frames;
  unsigned jobs = 0;                      // 0: every core
  bool quiet = false;
  bool force = false;
  std::string preview;
  bool skip_existing = false;             // keep outputs already in place
  std::uint64_t max_memory = 0;           // bytes for frames in flight; 0: the default
  bool colour_only = false;               // an output without alpha is wanted
  OutputChannels output_channels = OutputChannels::kRgba;  // --colour-only: kRgb
  std::string matte;                      // the alpha alone, as a grey image
  std::string compression;                // the output's compression; empty: the input's
  bool help = false;
  // Video.
  std::string frames_text;                // --frames as given: indices or timecodes
  std::string codec;                      // empty: the output extension's default
  bool keep_going = false;                // skip damaged frames instead of stopping
  bool no_audio = false;
  int rate_num = 0, rate_den = 1;         // --frame-rate of an image sequence; 0: none given
  int stream = -1;                        // --stream: the clip's stream to read; -1: FFmpeg's choice
};

// Parses argv (without the program name). On a usage error returns nothing
// and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

extern const char kUsage[];

// "2G", "512M", "64k", "1000000": bytes, or nothing for anything else.
std::optional<std::uint64_t> ParseSize(const std::string& text);

}  // namespace fendri::tool
