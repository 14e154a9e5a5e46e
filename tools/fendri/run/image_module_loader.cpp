#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "host/entry_point.h"
#include "tools/fendri/base/image_files.h"
#include "tools/fendri/base/process.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/run/runs.h"

namespace fendri::tool {

const ImageFiles* LoadImageFiles(std::string* error) {
  static std::once_flag once;
  static const ImageFiles* files = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      failure = "cannot find the program's own folder: " + ec.message();
      return;
    }
    // Beside the program in the build tree; in lib/fendri/ of an installed
    // tree, wherever its prefix is.
    std::string path = (self.parent_path() / "fendri_images.so").string();
    const std::filesystem::path installed = self.parent_path().parent_path() / "lib/fendri/fendri_images.so";
    if (!std::filesystem::exists(path, ec) && std::filesystem::exists(installed, ec)) path = installed.string();
    // Never closed: the image libraries stay until the process ends. Bound
    // to its own libraries first: each of OpenImageIO's 150,000 symbol
    // references would otherwise be looked up through the program's FFmpeg
    // libraries before its own, a quarter of a second on every run. The
    // module needs nothing of the program but what its entry point is
    // handed. The sanitizers' runtime must see every call, so they keep the
    // usual order.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kOwnFirst = 0;
#else
    constexpr int kOwnFirst = RTLD_DEEPBIND;
#endif
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kOwnFirst);
    if (!module) {
      failure = std::string("cannot load the image module: ") + dlerror();
      return;
    }
    using Entry = const ImageFiles* (*)(const Services*);
    const auto entry = reinterpret_cast<Entry>(dlsym(module, "FendriImageFiles"));
    static const Services services{&EntryPointFunc, &Process()};
    files = entry ? entry(&services) : nullptr;
    if (!files) failure = path + " is no image module of this program";
  });
  if (!files) *error = failure;
  return files;
}

int RunImageFiles(const RunPlan& plan) {
  std::string error;
  const ImageFiles* images = LoadImageFiles(&error);
  if (!images) {
    SayError(error);
    return 1;
  }
  return images->run(plan);
}

}  // namespace fendri::tool
