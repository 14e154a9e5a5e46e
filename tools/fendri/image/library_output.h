// What the image libraries print on their own to the standard error, such as
// libpng's "libpng error: IDAT: CRC error" beside the message it also hands
// OpenImageIO: held while a thread reads a file, so that a failure is the
// tool's one line and what a library says beside a success is the frame's
// warning, escaped, instead of a stray line of the library's on the terminal.
#pragma once

#include <string>

namespace fendri::tool {

// Puts the holding stream in place of stderr. The module does so as it is
// loaded, before any worker runs, so that no thread prints while stderr
// changes; a holder made before that installs it itself.
void InstallLibraryOutput();

// Holds what this thread prints to stderr from its construction to its
// destruction; what is not taken is dropped. Other threads print as before.
class LibraryOutput {
 public:
  LibraryOutput();
  ~LibraryOutput();
  LibraryOutput(const LibraryOutput&) = delete;
  LibraryOutput& operator=(const LibraryOutput&) = delete;
  // What was printed so far, taken.
  std::string Take();

 private:
  std::string held_;
  std::string* outer_ = nullptr;  // a holder further out on this thread
};

}  // namespace fendri::tool
