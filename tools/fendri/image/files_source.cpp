// The input files of a run on image files: each file, and each frame of a
// sequence that is there, one frame; read on the worker that renders it.
#include <set>

#include "tools/fendri/base/frames.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/base/renderer.h"
#include "tools/fendri/image/files.h"

namespace fendri::tool {
namespace {

// The frames between the first and the last of `frames` (sorted) that it lacks.
std::vector<std::int64_t> GapsOf(const std::vector<std::int64_t>& frames) {
  std::vector<std::int64_t> gaps;
  for (std::size_t k = 1; k < frames.size() && gaps.size() < kMaxFrames; ++k)
    for (std::int64_t f = frames[k - 1] + 1; f < frames[k] && gaps.size() < kMaxFrames; ++f) gaps.push_back(f);
  return gaps;
}

// The world a preview needs beside the result, once the header is read.
std::uint64_t PreviewBytes(const ImageOut& out, const ImageFrame& img) {
  if (!out.preview) return 0;
  return static_cast<std::uint64_t>(img.desc().width) * img.desc().height *
         hostcore::BytesPerPixelForDepth(img.bitdepth());
}

// The pixels read with the levels and pages the output takes, decoded into
// the working space; a world beside them for the result when the preview
// needs the input.
bool ReadImage(const ImageOut& out, ImageIn& in, const std::string& input, Messages& messages, std::string* error) {
  std::string warning;
  if (!in.img.Read(error, &warning)) return false;
  if (!warning.empty()) messages.Warning(input, warning);
  if (!in.img.ReadLevels(out.output, out.channels, error) || !in.img.ReadPages(out.output, out.channels, error) ||
      !ConvertImage(in.space.decode, in.img.input(), in.img, error))
    return false;
  if (out.preview)
    in.separate = NewFrameWorld(in.img.input().world().width, in.img.input().world().height, in.img.bitdepth());
  return true;
}

}  // namespace

bool ConvertImage(const std::unique_ptr<ColourConversion>& conversion, hostcore::HostWorld& world, ImageFrame& img,
                  std::string* error) {
  if (!conversion) return true;
  bool ok = conversion->Apply(world, error);
  for (auto* further : {&img.levels(), &img.pages()})
    for (auto& image : *further) ok = ok && conversion->Apply(*image, error);
  return ok;
}

ImageFilesSource::ImageFilesSource(const SourcePlan& plan, const ColourPlan& colour, OpenSpaceFunc open_space,
                                   MemoryBudget& budget)
    : plan_(plan), colour_(colour), open_space_(open_space), budget_(budget) {
  for (const PlannedInput& input : plan.inputs) {
    if (!input.pattern) {
      files_.emplace_back(input.path, 0);
      continue;
    }
    const std::vector<std::int64_t> on_disk = FramesOnDisk(*input.pattern);
    std::vector<std::int64_t> frames = on_disk, missing;
    if (plan.frames) {
      const std::set<std::int64_t> there(on_disk.begin(), on_disk.end());
      frames.clear();
      for (std::int64_t f : *plan.frames) (there.count(f) ? frames : missing).push_back(f);
    } else if (on_disk.empty()) {
      errors_.emplace_back(input.path, "no frame matches this pattern");
      ++failed_;
    }
    if (!missing.empty()) errors_.emplace_back(input.path, "missing: " + FormatFrameRanges(missing));
    failed_ += missing.size();
    const std::vector<std::int64_t> gaps = plan.frames ? std::vector<std::int64_t>{} : GapsOf(on_disk);
    if (!gaps.empty()) gaps_.emplace_back(input.path, "missing from the sequence: " + FormatFrameRanges(gaps));
    missing_ += gaps.size();
    for (std::int64_t f : frames) files_.emplace_back(FormatFrame(*input.pattern, f), f);
  }
  facts_.expected = files_.size();
}

void ImageFilesSource::SayPlanned(Messages& messages) const {
  for (const auto& [file, message] : errors_) messages.Error(file, message);
  for (const auto& [file, gap] : gaps_) messages.Warning(file, gap);
}

Step ImageFilesSource::Next(Frame& frame, Messages&, std::string*) {
  if (next_ == files_.size()) return Step::kEnd;
  frame.index = static_cast<std::int64_t>(next_++);
  return Step::kOk;
}

std::string ImageFilesSource::Name(const Frame& frame) const {
  return files_[static_cast<std::size_t>(frame.index)].first;
}

// With a working space: the conversions for this image and its output.
bool ImageFilesSource::OpenSpace(const ImageOut& out, ImageIn& in, const std::string& input, Messages& messages,
                                 std::string* error) {
  if (!colour_.active()) return true;
  OutputFormat format;
  std::vector<std::string> notes;
  if (!ProbeOutputFormat(out.output, &format, error) ||
      !open_space_(colour_, in.img.colour(), input, false, format.name, false, &in.space, &notes, error))
    return false;
  if (!notes.empty() && !space_noted_.exchange(true))
    for (const std::string& n : notes) messages.Warning(input, n);
  in.img.Restate(in.space.output, in.space.named);
  return true;
}

// A stopped frame is lost too, never counted: the stop ends the run before
// the sink takes it.
Step ImageFilesSource::Load(Frame& frame, unsigned, hostcore::HostWorld** loaded, Messages& messages,
                            std::string* error) {
  const ImageOut& out = static_cast<const ImageOut&>(*frame.out);
  auto in = std::make_unique<ImageIn>();
  const std::string& input = Name(frame);
  const ReadSettings& read = plan_.read;
  if (!in->img.Open(input, read.depth, read.channels, error, read.alpha) ||
      !OpenSpace(out, *in, input, messages, error) ||
      !in->memory.Reserve(budget_, in->img.MemoryNeeded() + PreviewBytes(out, in->img), error) ||
      (!StopRequested() && !ReadImage(out, *in, input, messages, error))) {
    messages.Error(input, *error);
    return Step::kLost;
  }
  if (StopRequested()) return Step::kLost;
  *loaded = &in->img.input();
  frame.in = std::move(in);
  return Step::kOk;
}

}  // namespace fendri::tool
