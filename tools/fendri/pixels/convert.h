// Exact conversions between file values and the host's pixel values.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fendri::tool {

// 16-bit files use 0..65535, the host 0..32768. Both directions round to the
// nearest value (file to host can never tie; host to file ties round up), and
// host -> file -> host gives back every host value.
inline std::uint16_t FileToHost16(std::uint16_t v) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) * 32768u + 32767u) / 65535u);
}
inline std::uint16_t HostToFile16(std::uint16_t h) {
  const std::uint32_t clamped = h > 32768 ? 32768u : h;
  return static_cast<std::uint16_t>((clamped * 65535u + 16384u) / 32768u);
}

// Normalised floats to integer channels: nearest value, clamped; NaN is 0.
inline std::uint8_t FloatTo8(float f) {
  if (!(f > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::lround(std::min(f, 1.0f) * 255.0f));
}
inline std::uint16_t FloatToHost16(float f) {
  if (!(f > 0.0f)) return 0;
  return static_cast<std::uint16_t>(std::lround(std::min(f, 1.0f) * 32768.0f));
}

// Host values to the 8-bit and 16-bit file scales for the video encoders:
// nearest value (ties up), clamped; NaN is 0.
inline std::uint8_t Host16To8(std::uint16_t h) {
  return static_cast<std::uint8_t>((std::min<std::uint32_t>(h, 32768u) * 255u + 16384u) / 32768u);
}
inline std::uint16_t FloatToFile16(float f) {
  if (!(f > 0.0f)) return 0;
  return static_cast<std::uint16_t>(std::lround(std::min(f, 1.0f) * 65535.0f));
}

}  // namespace fendri::tool
