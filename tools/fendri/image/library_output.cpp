#include "tools/fendri/image/library_output.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace fendri::tool {
namespace {

thread_local std::string* t_held = nullptr;
std::FILE* g_terminal = nullptr;  // the process's stderr as it was

ssize_t WriteErr(void*, const char* data, std::size_t n) {
  if (t_held) {
    t_held->append(data, n);
    return static_cast<ssize_t>(n);
  }
  return static_cast<ssize_t>(std::fwrite(data, 1, n, g_terminal));
}

// stderr becomes a stream of its own that writes through to the old one
// except on a thread that holds: the libraries print with fprintf(stderr),
// which no image library lets its caller redirect. Unbuffered, as stderr is,
// so that every other line still goes out whole and at once. There are two
// stderr variables to set: the program's copy, which the libraries it loaded
// itself use (libpng comes with FFmpeg), and C library's own, which this
// module and the libraries only it loaded see when it is bound to its own
// libraries first.
}  // namespace

void InstallLibraryOutput() {
  static std::once_flag once;
  std::call_once(once, [] {
    const cookie_io_functions_t io{nullptr, WriteErr, nullptr, nullptr};
    std::FILE* err = fopencookie(nullptr, "w", io);
    if (!err) return;
    std::setvbuf(err, nullptr, _IONBF, 0);
    g_terminal = stderr;
    void* main_program = dlopen(nullptr, RTLD_NOW);
    auto* program = main_program ? static_cast<std::FILE**>(dlsym(main_program, "stderr")) : nullptr;
    if (program) *program = err;
    stderr = err;
  });
}

LibraryOutput::LibraryOutput() {
  InstallLibraryOutput();
  outer_ = t_held;
  t_held = &held_;
}

LibraryOutput::~LibraryOutput() { t_held = outer_; }

std::string LibraryOutput::Take() {
  std::string s;
  s.swap(held_);
  return s;
}

}  // namespace fendri::tool
