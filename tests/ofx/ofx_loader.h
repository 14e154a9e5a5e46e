// Loads the OpenFX binary from the built bundle by path, as a host does.
#pragma once

#include <string>

#include "ofx/ofx_api.h"

namespace fendri::testing {

struct OfxBinary {
  int (*count)() = nullptr;
  OfxPlugin* (*get)(int) = nullptr;
};

// The bundle's binary for this platform; loaded once per process. Throws if
// it cannot be loaded or lacks an entry function.
const OfxBinary& LoadedOfxBinary();
std::string OfxBinaryPath();

}  // namespace fendri::testing
