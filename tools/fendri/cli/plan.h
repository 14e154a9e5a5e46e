// What a command line asks the tool to do: which kind of source feeds which
// kind of sink, with every rule of which options go with which of them
// checked here, before anything is opened.
#pragma once

#include <optional>
#include <string>

#include "tools/fendri/cli/options.h"
#include "tools/fendri/run/frames.h"

namespace fendri::tool {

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
  bool no_video = false;       // or one FFmpeg finds no video stream in
  bool animated_input = false;  // the one input is an animated WebP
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
// Whether the file at `path` is an animated WebP, by its header.
bool IsAnimatedWebP(const std::string& path);

std::optional<RunPlan> PlanRun(const Options& options, const PathFacts& facts, std::string* error);

}  // namespace fendri::tool
