// The plan's vocabulary: what a run is asked to do, as planning decided it
// from the command line: each input resolved, the source and the sink with
// the settings each is opened with.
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

// How the frames of an image input are read.
struct ReadSettings {
  int depth = 0;                      // 8, 16, 32, or 0 for the file's own
  std::vector<std::string> channels;  // names or indices for R, G, B[, A]; empty: by name
  InputAlpha alpha = InputAlpha::kFormat;
};

// An input as planning resolved it, once: a file, or a sequence pattern.
struct PlannedInput {
  std::string path;
  std::optional<FramePattern> pattern;
};

// Everything the source is opened with.
struct SourcePlan {
  SourceKind kind = SourceKind::kImageFiles;
  std::vector<PlannedInput> inputs;  // one for a clip or a sequence made into a clip
  ReadSettings read;
  std::optional<std::vector<std::int64_t>> frames;  // --frames as frame numbers
  std::string frames_text;                           // --frames as given: indices or timecodes
  int stream = -1;                 // the clip's stream to read; -1: FFmpeg's choice
  int rate_num = 0, rate_den = 1;  // --frame-rate of a sequence; 0: none given
  bool keep_going = false;         // skip damaged or missing frames instead of stopping
  bool audio = false;              // a clip's audio goes on: the sink is a clip that copies it
  const PlannedInput& first() const { return inputs.front(); }
};

// Everything the sink is opened with.
struct SinkPlan {
  SinkKind kind = SinkKind::kImageFiles;
  std::string path;
  std::optional<FramePattern> pattern;  // a sequence's or a clip's frames as images
  bool folder = false;                  // image outputs go into this folder
  std::string matte;                    // the alpha alone, as a grey image
  std::optional<FramePattern> matte_pattern;
  bool matte_folder = false;
  std::string preview;
  std::string compression;  // empty: the input's
  OutputChannels channels = OutputChannels::kRgba;
  bool replace = false;        // --force
  bool skip_existing = false;  // keep outputs already in place
  VideoCodec codec = VideoCodec::kProRes;  // for a clip sink
  bool audio = true;                       // a clip sink copies the audio
};

// What a run may take of the machine and say.
struct RunLimits {
  unsigned jobs = 0;             // 0: every core
  std::uint64_t max_memory = 0;  // bytes for frames in flight; 0: the default
  bool quiet = false;
};

// What a command line asks the tool to do: each input resolved, the source
// and the sink with the settings each is opened with. The options are spent
// here; no stage sees them.
struct RunPlan {
  SourcePlan source;
  SinkPlan sink;
  RunLimits limits;
  bool video() const { return source.kind == SourceKind::kClip || sink.kind == SinkKind::kClip; }
};

}  // namespace fendri::tool
