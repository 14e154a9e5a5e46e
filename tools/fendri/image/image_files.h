// The image files of a run live in a module of their own, fendri_images.so
// beside the program, loaded only when a run reads or writes images:
// OpenImageIO brings some 250 libraries whose loading alone takes a third of
// a second of CPU, which a clip-to-clip run never needs. The module carries
// its own copy of the run's plumbing (pipeline, messages, output files) and
// takes from the program, when loaded, what there must be one of per
// process: the effect's entry point and the stop signals. The program
// exports nothing; the module exports its one entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostsim/host_core.h"
#include "tools/fendri/cli/options.h"
#include "tools/fendri/cli/plan.h"
#include "tools/fendri/run/colour.h"

namespace fendri::tool {

// A frame of an image sequence going into a clip, its header read.
class SequenceFrame {
 public:
  virtual ~SequenceFrame() = default;
  // Reads the pixels into input(), as the image path does.
  virtual bool Read(std::string* error, std::string* warning) = 0;
  virtual sim::SimWorld& input() = 0;
  virtual int bitdepth() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual bool alpha() const = 0;
  // Size, channels and depth, which every frame of one clip shares.
  virtual std::string Layout() const = 0;
  // The rate the file states (OpenEXR's framesPerSecond, DPX's frame rate).
  virtual bool StatedRate(int* num, int* den) const = 0;
  // The SMPTE 12M word of the timecode the file states (OpenEXR's timeCode,
  // DPX's time code).
  virtual std::optional<std::uint32_t> StatedTimecode() const = 0;
  virtual double PixelAspect() const = 0;
  // How its values are encoded, as it states them.
  virtual ColourTags StatedColour() const = 0;
};

// What a clip states that each of its frames keeps as an image, where the
// format has room for it.
struct FrameStamp {
  int rate_num = 0, rate_den = 0;         // none when 0
  std::optional<std::uint32_t> timecode;  // the frame's own, a SMPTE 12M word
  double pixel_aspect = 1.0;
  ColourTags colour;  // how the values are encoded, which the format states where it can
};

struct ImageFiles {
  // The whole run on image files and sequences; its exit status.
  int (*run)(const RunPlan& plan);
  // The format of `path` by its extension, and whether it holds alpha.
  bool (*probe_output)(const std::string& path, std::string* name, bool* alpha, std::string* error);
  const char* formats_with_alpha;
  // Null with `error` set when the header cannot be read. `alpha` as
  // --input-alpha says.
  std::unique_ptr<SequenceFrame> (*open_frame)(const std::string& path, int depth,
                                               const std::vector<std::string>& channels, InputAlpha alpha,
                                               std::string* error);
  // A rendered frame of a clip as an image, in its format's alpha
  // convention, with what `stamp` holds where the format keeps it.
  bool (*write_frame)(const std::string& path, const FrameStamp& stamp, sim::SimWorld& world, bool replace,
                      std::string* error);
};

// What the program hands the module.
struct Services {
  PF_EntryPointFunc entry;  // the effect, linked into the program
  void (*install_stop_signals)();
  int (*stop_signal)();
};

// The module's table, loaded on first use; null with `error` set when the
// module cannot be loaded.
const ImageFiles* LoadImageFiles(std::string* error);

// In the module: what the program handed it.
const Services& ProgramServices();

}  // namespace fendri::tool

// The module's one entry point.
extern "C" const fendri::tool::ImageFiles* FendriImageFiles(const fendri::tool::Services* services);
