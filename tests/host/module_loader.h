// Loads the real module the way the host does: by path, then the PiPL, then
// the entry point the PiPL names.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/ae_abi.h"

namespace fendri::testing {

struct PiplProperty {
  std::string vendor, key;  // as the characters read, e.g. "8BIM", "kind"
  std::uint32_t id = 0;
  std::vector<unsigned char> data;  // stated length, fill not included
};

// Parses a PiPL resource; empty on any structural fault.
std::vector<PiplProperty> ParsePipl(const unsigned char* bytes, std::size_t size);

std::wstring ModulePath();  // Fendri_64.aex beside this test program
HMODULE LoadedModule();     // loaded once for the whole test program
std::vector<unsigned char> PiplBytes(HMODULE module);

}  // namespace fendri::testing
