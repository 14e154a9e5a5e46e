// Image files to image files as the two ends of a run: each input file (or
// frame of a sequence) is one frame, read, rendered and written by one
// worker. The source lists the files; the sink places each one's outputs
// (the result, the matte, the preview) and writes them. What the file holds
// besides its pixels (MIP levels, pages, views) goes with it on its way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/fendri/base/budget.h"
#include "tools/fendri/base/colour.h"
#include "tools/fendri/base/run_plan.h"
#include "tools/fendri/base/source_sink.h"
#include "tools/fendri/image/image_io.h"

namespace fendri::tool {

// What the sink has placed for a frame before it is read.
struct ImageOut : FrameData {
  std::string output, matte;
  std::optional<FramePattern> frames_into;  // an animation's frames after the first, by their numbers
  bool preview = false;
  OutputChannels channels = OutputChannels::kRgba;  // of the result the output takes
  std::string error_file, error;  // a failure known while planning
};

// The frame as it is read, rendered and written.
struct ImageIn : FrameData {
  ImageFrame img;
  MemoryReservation memory;
  WorkingSpace space;
  std::unique_ptr<hostcore::HostWorld> separate;  // the result beside the input, which the preview needs
  // The world the render writes: the input's own, or `separate`.
  hostcore::HostWorld& result() { return separate ? *separate : img.input(); }
};

// The working space's conversion, where it has one, of `world` and of the
// further levels and pages of `img` beside it.
bool ConvertImage(const std::unique_ptr<ColourConversion>& conversion, hostcore::HostWorld& world, ImageFrame& img,
                  std::string* error);

// How a working space is opened (colour/colour_spaces.h), handed in by the
// run, which links it.
using OpenSpaceFunc = bool (*)(const ColourPlan& plan, const ColourTags& stated, const std::string& input,
                               bool clip_in, const std::string& format, bool clip_out, WorkingSpace* space,
                               std::vector<std::string>* notes, std::string* error);

class ImageFilesSource final : public FrameSource {
 public:
  // The files of `plan`: a sequence's frames that are there, of those wanted.
  ImageFilesSource(const SourcePlan& plan, const ColourPlan& colour, OpenSpaceFunc open_space,
                   MemoryBudget& budget);
  // Each input file and its frame number (0 for a file that is no sequence).
  const std::vector<std::pair<std::string, std::int64_t>>& files() const { return files_; }
  // Patterns that match nothing and missing frames, as errors; gaps in a
  // sequence, as warnings.
  void SayPlanned(Messages& messages) const;
  // Frames those errors stand for, and gaps.
  std::size_t failed() const { return failed_; }
  std::size_t missing() const { return missing_; }

  bool reads_on_workers() const override { return true; }
  bool borrows() const override { return true; }  // the sink's places choose what is read
  void Start(unsigned) override {}
  Step Next(Frame& frame, Messages& messages, std::string* error) override;
  Step Load(Frame& frame, unsigned worker, hostcore::HostWorld** loaded, Messages& messages,
            std::string* error) override;
  void Release(Frame& frame) override { frame.in.reset(); }
  std::string Name(const Frame& frame) const override;
  std::int64_t lost() const override { return 0; }

 private:
  bool OpenSpace(const ImageOut& out, ImageIn& in, const std::string& input, Messages& messages,
                 std::string* error);

  const SourcePlan& plan_;
  const ColourPlan& colour_;
  OpenSpaceFunc open_space_;
  MemoryBudget& budget_;
  std::vector<std::pair<std::string, std::int64_t>> files_;
  std::vector<std::pair<std::string, std::string>> errors_, gaps_;
  std::size_t failed_ = 0, missing_ = 0, next_ = 0;
  std::atomic<bool> space_noted_{false};
};

class ImageFilesSink final : public FrameSink {
 public:
  ImageFilesSink(const SinkPlan& plan, Messages& messages) : plan_(plan), messages_(messages) {}
  // Each file's outputs placed and claimed once: no two files write one
  // output. False when outputs fall on inputs, with `error` for the one
  // usage line.
  bool Place(const ImageFilesSource& source, bool animation_frames, std::string* error);
  // Every output, for the leftovers of killed runs.
  std::vector<std::string> outputs() const;

  void Start(unsigned) override {}
  bool Skip(const Frame& frame) const override;
  bool Lend(Frame& frame, std::string* error) override;
  bool Prepare(Frame& frame, hostcore::HostWorld& rendered, unsigned worker, std::string* who,
               std::string* error) override;
  bool Write(Frame&, Step, std::string*) override { return true; }  // each file is written by its worker
  bool Finish(std::unique_ptr<FrameData>, std::string*) override { return true; }
  std::string Abandoned() const override {
    return "; the files finished are kept (--skip-existing goes on from there)";
  }
  const std::string& path() const override { return plan_.path; }
  std::string Label() const override { return "image files"; }

 private:
  const SinkPlan& plan_;
  Messages& messages_;
  WriteSettings settings_;
  std::vector<ImageOut> places_;
  std::atomic<bool> notes_shown_{false};
};

// Whether every output's format holds the depth asked for (`depth`, 0 for
// the file's own) and the result's alpha unless it is kept otherwise; else
// `error` for the usage line.
bool CheckImageOutputs(const SourcePlan& source, const SinkPlan& sink, int depth, std::string* error);

}  // namespace fendri::tool
