// A synthetic plate of light on black: soft glows with smooth falloff,
// coloured sparks, a gradient and a little grain. Used as the bundled sample
// and as realistic benchmark input (spatially coherent, mostly dark).
#pragma once

#include <cstdint>
#include <vector>

namespace fendri::sample {

struct RgbaImage {
  std::int32_t width = 0, height = 0;
  std::vector<float> pixels;  // red, green, blue, alpha per pixel, row 0 at the top
};

// Deterministic for a given size and seed; values in 0..1, alpha 1.
RgbaImage LightOnBlack(std::int32_t width, std::int32_t height, std::uint32_t seed = 1);

}  // namespace fendri::sample
