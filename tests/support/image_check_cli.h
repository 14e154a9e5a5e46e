// What the image checkers for real hosts share: their command line
// (`make IN WIDTH HEIGHT`, `check FILE...`) and the report of a comparison.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fendri::test_support {

// Writes a test image; false (with its own message) when it cannot.
using MakeImage = bool (*)(const std::string& path, int width, int height);
// Compares the files named; the exit status.
using CheckImages = int (*)(char** files);

inline int ImageCheckMain(int argc, char** argv, MakeImage make, int check_files,
                          CheckImages check, const char* usage) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) {
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (width <= 0 || height <= 0) return 64;
    return make(argv[2], width, height) ? 0 : 2;
  }
  if (mode == "check" && argc == 2 + check_files) return check(argv + 2);
  std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
  return 64;
}

// The summary of a comparison of `pixels` pixels, `wrong` of them differing.
inline int ReportComparison(std::size_t wrong, std::size_t pixels, int width, int height) {
  if (wrong != 0) {
    std::fprintf(stderr, "%zu of %zu pixels differ\n", wrong, pixels);
    return 1;
  }
  std::printf("%dx%d: all %zu pixels match\n", width, height, pixels);
  return 0;
}

}  // namespace fendri::test_support
