// Small helpers shared by the video reader and writer.
#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fendri/convert.h"

namespace fendri::tool {

inline std::string AvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// FileToHost16 for every 16-bit value, and HostToFile16 for every host value.
inline const std::uint16_t* FileToHost16Table() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(65536);
    for (std::uint32_t v = 0; v < 65536; ++v) t[v] = FileToHost16(static_cast<std::uint16_t>(v));
    return t;
  }();
  return table.data();
}
inline const std::uint16_t* HostToFile16Table() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(65536);
    for (std::uint32_t h = 0; h < 65536; ++h) t[h] = HostToFile16(static_cast<std::uint16_t>(h));
    return t;
  }();
  return table.data();
}

}  // namespace fendri::tool
