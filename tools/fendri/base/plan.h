// What a command line asks the tool to do: which kind of source feeds which
// kind of sink, with every rule of which options go with which of them
// checked here, before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fendri/base/frames.h"

namespace fendri::tool {

// Which of the result's channels an image output gets.
enum class OutputChannels { kRgba, kRgb, kAlpha };

// How an input's alpha is taken: by its format's convention, or as the user
// says for files that state it wrongly (kIgnore: alpha is full).
enum class InputAlpha { kFormat, kStraight, kAssociated, kIgnore };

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

enum class SourceKind {
  kImageFiles,     // one or more image files (a sequence pattern among them too)
  kImageSequence,  // one sequence pattern, made into a clip
  kClip,
};

enum class SinkKind {
  kImageFiles,     // a file, a folder, or a sequence pattern
  kImageSequence,  // a pattern for the frames of a clip
  kClip,
};

enum class VideoCodec { kProRes, kQtrle, kPng, kFfv1, kVp9 };

// The codec for `path`: `name` ("prores", "qtrle", "png", "ffv1", "vp9") or,
// when empty, the extension's default (.mov ProRes 4444, .mkv FFV1, .webm
// VP9). False with `error` for a name or container that cannot carry alpha.
bool ChooseCodec(const std::string& path, const std::string& name, VideoCodec* codec, std::string* error);

// What the program finds out of the paths before planning, with the libraries
// that know: whether the one input is a clip, by its content where it is
// there (FFmpeg's probe), and whether the output names a video file.
struct PathFacts {
  bool clip_input = false;
  bool video_output = false;
  bool unknown_input = false;  // the one input is a file FFmpeg's probe knows nothing of
};

struct RunPlan {
  Options options;
  SourceKind source = SourceKind::kImageFiles;
  SinkKind sink = SinkKind::kImageFiles;
  std::optional<FramePattern> input_pattern;   // a sequence made into a clip
  std::optional<FramePattern> output_pattern;  // a sequence's or a clip's frames as images
  bool output_folder = false;                  // image outputs go into this folder
  std::optional<FramePattern> matte_pattern;   // --matte of a sequence
  bool matte_folder = false;
  VideoCodec codec = VideoCodec::kProRes;      // for a clip sink
  bool video() const { return source == SourceKind::kClip || sink == SinkKind::kClip; }
};

// The plan, or nothing with `error` set to the usage error that forbids it.
std::optional<RunPlan> PlanRun(const Options& options, const PathFacts& facts, std::string* error);

}  // namespace fendri::tool
