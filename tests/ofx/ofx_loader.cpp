/*
 * Finds the bundle's binary, maps it with the platform's own loader and looks up the two entry
 * functions by name, with one branch for Windows and one for systems with dlopen. The result lives
 * in a function-local static, so the first call does the loading and later calls return the same
 * reference; if that first call throws, the static stays unset and the next call tries again. The
 * module handle is not kept, so the binary stays mapped until the process ends.
 */
#include "tests/ofx/ofx_loader.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fendri::testing {

#if defined(_WIN32)

std::string OfxBinaryPath() {
  // The test program sits at the top of the build tree, beside the bundle.
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path(exe, n);
  path.erase(path.find_last_of("\\/") + 1);
  return path + FENDRI_OFX_BINARY_IN_BUILD;
}

const OfxBinary& LoadedOfxBinary() {
  static const OfxBinary binary = [] {
    HMODULE module = LoadLibraryA(OfxBinaryPath().c_str());
    if (module == nullptr) throw std::runtime_error("cannot load " + OfxBinaryPath());
    OfxBinary b;
    b.count = reinterpret_cast<int (*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "OfxGetNumberOfPlugins")));
    b.get = reinterpret_cast<OfxPlugin* (*)(int)>(
        reinterpret_cast<void*>(GetProcAddress(module, "OfxGetPlugin")));
    if (b.count == nullptr || b.get == nullptr) throw std::runtime_error("entry functions missing");
    return b;
  }();
  return binary;
}

#else

std::string OfxBinaryPath() { return FENDRI_OFX_BINARY; }

const OfxBinary& LoadedOfxBinary() {
  static const OfxBinary binary = [] {
    // As hosts do: local symbols, so nothing of the plug-in leaks into the host.
    void* module = dlopen(OfxBinaryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    OfxBinary b;
    b.count = reinterpret_cast<int (*)()>(dlsym(module, "OfxGetNumberOfPlugins"));
    b.get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(module, "OfxGetPlugin"));
    if (b.count == nullptr || b.get == nullptr) throw std::runtime_error("entry functions missing");
    return b;
  }();
  return binary;
}

#endif

}  // namespace fendri::testing
