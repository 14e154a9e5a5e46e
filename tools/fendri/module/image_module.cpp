// The image module's face: the image files' run, and the image-sequence
// ends of a clip run, for the program.
#include <OpenImageIO/imageio.h>


#include "tools/fendri/base/image_files.h"
#include "tools/fendri/image/image_io.h"
#include "tools/fendri/image/sequence.h"
#include "tools/fendri/image/library_output.h"
#include "tools/fendri/module/image_run.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/base/renderer.h"

namespace fendri::tool {
namespace {

// Fills one constant table with the image side's functions and hands it out through a single
// C-named entry point, which first copies the caller's services and shares its process state.
// Other code reaches the program through ProgramServices(), whose pointers are null until that
// call has succeeded.
bool Readable(const std::string& path, std::string* error) {
  ImageFrame frame;
  return frame.Open(path, 0, {}, error, InputAlpha::kFormat);
}

bool ProbeOutput(const std::string& path, std::string* name, bool* alpha, std::string* error) {
  OutputFormat format;
  if (!ProbeOutputFormat(path, &format, error)) return false;
  *name = format.name;
  *alpha = format.alpha;
  return true;
}

const ImageFiles kImageFiles = {RunImages, ProbeOutput, kFormatsWithAlpha, Readable, OpenSequenceSource, OpenFramesSink};

Services g_services{};

}  // namespace

const Services& ProgramServices() { return g_services; }

}  // namespace fendri::tool

extern "C" __attribute__((visibility("default"))) const fendri::tool::ImageFiles* FendriImageFiles(
    const fendri::tool::Services* services) {
  using namespace fendri::tool;
  // Checked before anything is stored, so a refused call leaves g_services as it was; the null
  // result is what tells the caller the table is not available.
  if (services == nullptr || services->entry == nullptr || services->process == nullptr) return nullptr;
  g_services = *services;
  ShareProcess(*g_services.process);
  InstallLibraryOutput();
  return &kImageFiles;
}
