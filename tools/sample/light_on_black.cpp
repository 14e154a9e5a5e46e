/*
 * Renders a synthetic RGBA float image by summing Gaussian glows over a gradient, then adding
 * noise and clamping. One generator, seeded once, first places the glows and then supplies grain
 * pixel by pixel. Adding, removing or reordering a draw therefore changes everything drawn after
 * it.
 */
#include "tools/sample/light_on_black.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace fendri::sample {
namespace {

struct Glow {
  float x, y, radius, r, g, b;
};

}  // namespace

RgbaImage LightOnBlack(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  RgbaImage img;
  img.width = width;
  img.height = height;
  // Widening before multiplying keeps the element count out of 32-bit arithmetic.
  img.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Radii follow the shorter side: at 1920x1080, sparks span about 4.3 to 17.3 pixels.
  const float scale = static_cast<float>(std::min(width, height));

  std::vector<Glow> glows;
  // A few large warm glows (fire, flares) and many small coloured sparks.
  for (int i = 0; i < 5; ++i)
    glows.push_back({unit(rng) * width, unit(rng) * height, (0.08f + 0.15f * unit(rng)) * scale,
                     0.9f + 0.4f * unit(rng), 0.35f + 0.4f * unit(rng), 0.05f + 0.2f * unit(rng)});
  for (int i = 0; i < 60; ++i) {
    // Hue 0 gives roughly (1, 0.26, 0.26), a light red.
    const float hue = unit(rng);
    glows.push_back({unit(rng) * width, unit(rng) * height, (0.004f + 0.012f * unit(rng)) * scale,
                     0.5f + 0.5f * std::cos(6.283f * hue), 0.5f + 0.5f * std::cos(6.283f * (hue - 0.33f)),
                     0.5f + 0.5f * std::cos(6.283f * (hue - 0.67f))});
  }
  std::normal_distribution<float> grain(0.0f, 0.004f);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      // A faint blue gradient rising from the bottom edge.
      const float fy = static_cast<float>(y) / static_cast<float>(std::max(1, height - 1));
      float c[3] = {0.0f, 0.02f * fy * fy, 0.12f * fy * fy};
      for (const Glow& g : glows) {
        const float dx = (static_cast<float>(x) - g.x) / g.radius;
        const float dy = (static_cast<float>(y) - g.y) / g.radius;
        const float d2 = dx * dx + dy * dy;
        // Beyond four radii the weight is under exp(-16), about 1e-7, far below the grain, so
        // skipping it saves the exp call.
        if (d2 > 16.0f) continue;
        const float w = std::exp(-d2);
        c[0] += w * g.r;
        c[1] += w * g.g;
        c[2] += w * g.b;
      }
      float* p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      // Overlapping glows can exceed 1 and grain can dip below 0, hence the clamp.
      for (int k = 0; k < 3; ++k) p[k] = std::clamp(c[k] + grain(rng), 0.0f, 1.0f);
      p[3] = 1.0f;
    }
  }
  return img;
}

}  // namespace fendri::sample
