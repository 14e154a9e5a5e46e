// The outputs of a run on image files: each file's result, matte and
// preview, placed once before the run and written by the worker that
// rendered it.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/fendri/base/output_file.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/image/files.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

// Where an image output of `in_path` goes: the frame's name in a pattern, the
// input's name in a folder, or the one file.
std::string PlaceOf(const std::optional<FramePattern>& pattern, bool folder, const std::string& target,
                    const std::string& in_path, std::int64_t frame) {
  if (pattern) return FormatFrame(*pattern, frame);
  if (folder) return (fs::path(target) / fs::path(in_path).filename()).string();
  return target;
}

}  // namespace

// A working space's floats are its own: integer formats take 16 bits of
// them, so the run passes no depth then.
bool CheckImageOutputs(const SourcePlan& source, const SinkPlan& sink, int depth, std::string* error) {
  for (const PlannedInput& input : source.inputs) {
    const std::string probe_name = PlaceOf(sink.pattern, sink.folder, sink.path, input.path, 0);
    OutputFormat format;
    std::string why, holds;
    if (!ProbeOutputFormat(probe_name, &format, &why)) {
      *error = probe_name + ": " + why;
      return false;
    }
    if (depth != 0 && !FormatHoldsDepth(format.name, depth, &holds)) {
      *error = probe_name + ": " + format.name + " holds " + holds + " a channel, not --depth " +
               std::to_string(depth) + "; choose another depth or format";
      return false;
    }
    if (sink.channels == OutputChannels::kRgba && sink.matte.empty() && !format.alpha) {
      *error = probe_name + ": " + format.name + " holds no alpha, which the result needs; write " +
               kFormatsWithAlpha +
               ", or add --matte FILE for the alpha, --colour-only for the colour alone or "
               "--output-channels a for the matte alone";
      return false;
    }
  }
  return true;
}

bool ImageFilesSink::Place(const ImageFilesSource& source, bool animation_frames, std::string* error) {
  settings_.replace = plan_.replace;
  settings_.compression = plan_.compression;
  settings_.channels = plan_.channels;
  OutputClaims claims;
  for (const auto& in : source.files()) claims.AddInput(in.first);
  std::string overwrite;
  std::size_t overwrites = 0;
  for (const auto& [input, frame] : source.files()) {
    ImageOut out;
    out.output = PlaceOf(plan_.pattern, plan_.folder, plan_.path, input, frame);
    if (animation_frames) out.frames_into = plan_.pattern;
    if (!plan_.matte.empty())
      out.matte = PlaceOf(plan_.matte_pattern, plan_.matte_folder, plan_.matte, input, frame);
    out.preview = !plan_.preview.empty() && places_.empty();
    out.channels = plan_.channels;
    const std::string* outputs[] = {&out.output, &out.matte, out.preview ? &plan_.preview : nullptr};
    for (const std::string* o : outputs)
      if (o && !o->empty() && claims.IsInput(*o) && overwrites++ == 0) overwrite = *o;
    std::string why;
    // What stops a file from being read is said as the system says it.
    if (::access(input.c_str(), R_OK) != 0) {
      out.error_file = input, out.error = std::strerror(errno);
    } else if (!claims.Claim(out.output, input, &why)) {
      out.error_file = out.output, out.error = why;
    } else if (!out.matte.empty() && !claims.Claim(out.matte, input, &why)) {
      out.error_file = out.matte, out.error = why;
    } else if (out.preview && !claims.Claim(plan_.preview, input + " (its preview)", &why)) {
      out.error_file = plan_.preview, out.error = why;
    }
    places_.push_back(std::move(out));
  }
  // Nothing is attempted when outputs fall on inputs (a folder that is the
  // inputs' own, say): one line, not one a frame.
  if (!overwrites) return true;
  const std::string more = " (and " + std::to_string(overwrites - 1) + " more outputs would)";
  *error = overwrite + ": would overwrite an input" + (overwrites > 1 ? more : "") +
           "; write into another folder or under other names";
  return false;
}

std::vector<std::string> ImageFilesSink::outputs() const {
  std::vector<std::string> outputs{plan_.preview};
  for (const ImageOut& out : places_) outputs.insert(outputs.end(), {out.output, out.matte});
  return outputs;
}

bool ImageFilesSink::Skip(const Frame& frame) const {
  const ImageOut& out = places_[static_cast<std::size_t>(frame.index)];
  return out.error.empty() && plan_.skip_existing && OutputInPlace(out.output) &&
         (out.matte.empty() || OutputInPlace(out.matte));
}

bool ImageFilesSink::Lend(Frame& frame, std::string*) {
  const ImageOut& out = places_[static_cast<std::size_t>(frame.index)];
  if (!out.error.empty()) {
    messages_.Error(out.error_file, out.error);
    return false;
  }
  frame.out = std::make_unique<ImageOut>(out);
  return true;
}

// The preview, the matte and the result written; each failure said. A file
// that a stop kept from its name is no failure of its own: the closing line
// says that the run stopped.
bool ImageFilesSink::Prepare(Frame& frame, hostcore::HostWorld& rendered, unsigned, std::string*, std::string*) {
  const ImageOut& out = static_cast<const ImageOut&>(*frame.out);
  ImageIn& in = static_cast<ImageIn&>(*frame.in);
  ImageFrame& img = in.img;
  std::string err;
  bool ok = true;
  auto failed = [&](const std::string& file) {
    if (!StopRequested()) messages_.Error(file, err);
    ok = false;
  };
  if (out.preview && !WritePreview(plan_.preview, img.input(), rendered, in.space, plan_.replace, &err))
    failed(plan_.preview);
  if (&rendered != &img.input()) img.DropInput();
  if (out.preview && !ConvertImage(in.space.encode, rendered, img, &err)) {  // after the preview, which shows it
    failed(out.output);
    frame.out.reset();
    return false;
  }
  if (!out.matte.empty() && !img.WriteMatte(out.matte, rendered, plan_.replace, &err)) failed(out.matte);
  std::vector<std::string> notes;
  WriteSettings settings = settings_;
  settings.one_frame = out.frames_into.has_value();
  if (!img.Write(out.output, rendered, settings, &notes, &err)) failed(out.output);
  for (std::size_t k = 0; out.frames_into && k < img.pages().size(); ++k) {  // the first frame's notes say it all
    const std::string name = FormatFrame(*out.frames_into, static_cast<std::int64_t>(k + 1));
    std::vector<std::string> same;
    if (!img.Write(name, *img.pages()[k], settings, &same, &err)) failed(name);
  }
  if (!notes.empty() && !notes_shown_.exchange(true))
    for (const std::string& n : notes) messages_.Warning(out.output, n);
  frame.out.reset();
  return ok;
}

}  // namespace fendri::tool
