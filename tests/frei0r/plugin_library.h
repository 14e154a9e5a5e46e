// Loads a frei0r filter by path and finds its entry points by name, as frei0r
// hosts do on Linux (dlopen) and on Windows (LoadLibrary), so that one test
// drives fendri.so natively and fendri.dll under wine.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fendri::testing {

#if defined(_WIN32)

// A relative path is taken from the test program's folder, the top of the
// build tree, rather than from wine's current directory.
inline void* OpenLibrary(const std::string& path, std::string& error) {
  std::string full = path;
  if (path.empty() || (path[0] != '/' && path[0] != '\\' && path.find(':') == std::string::npos)) {
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    full.assign(exe, n);
    full.erase(full.find_last_of("\\/") + 1);
    full += path;
  }
  HMODULE module = LoadLibraryA(full.c_str());
  if (module == nullptr) error = "LoadLibrary failed on " + full + ": " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

inline void* LibrarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

inline void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

#else

// Local symbols, as hosts load it: nothing of the filter joins the program's.
inline void* OpenLibrary(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = dlerror();
  return handle;
}

inline void* LibrarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

inline void CloseLibrary(void* handle) { dlclose(handle); }

#endif

}  // namespace fendri::testing
