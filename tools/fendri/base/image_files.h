// The image files of a run live in a module of their own, fendri_images.so
// beside the program, loaded only when a run reads or writes images:
// OpenImageIO brings some 250 libraries whose loading alone takes a third of
// a second of CPU, which a clip-to-clip run never needs. The module carries
// its own copy of the run's plumbing (base/) and takes from the program,
// when loaded, what there must be one of per process: the effect's entry
// point, the stop signals and the temporary files. The program exports
// nothing; the module exports its one entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostcore/host_core.h"
#include "tools/fendri/base/run_plan.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/base/source_sink.h"

namespace fendri::tool {

struct ImageFiles {
  // The whole run on image files and sequences; its exit status.
  int (*run)(const RunPlan& plan);
  // The format of `path` by its extension, and whether it holds alpha.
  bool (*probe_output)(const std::string& path, std::string* name, bool* alpha, std::string* error);
  const char* formats_with_alpha;
  // Whether OpenImageIO reads the header of `path`; else `error` says why.
  bool (*readable)(const std::string& path, std::string* error);
  // The ends of a clip run that are image sequences (image/sequence.h).
  std::unique_ptr<FrameSource> (*open_sequence)(const SourcePlan& plan, OpenFailure* failure);
  std::unique_ptr<FrameSink> (*open_frames)(const SinkPlan& plan, const std::string& format,
                                            const FrameSource& source, OpenFailure* failure);
};

// What the program hands the module.
struct Services {
  PF_EntryPointFunc entry;        // the effect, linked into the program
  const ProcessState* process;    // the stop signals and temporary files
};

// The module's table, loaded on first use; null with `error` set when the
// module cannot be loaded.
const ImageFiles* LoadImageFiles(std::string* error);

// In the module: what the program handed it.
const Services& ProgramServices();

}  // namespace fendri::tool

// The module's one entry point.
extern "C" const fendri::tool::ImageFiles* FendriImageFiles(const fendri::tool::Services* services);
