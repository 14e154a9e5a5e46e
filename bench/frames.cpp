/*
 * Renders the sample image once as floats, then repacks it pixel by pixel into the requested
 * channel order and depth.
 */
#include "bench/frames.h"

#include <cmath>
#include <cstring>

#include "tools/sample/light_on_black.h"

namespace fendri::bench {

Buffer MakePixels(std::size_t bytes_per_pixel, bool alpha_first, double full_scale,
                  std::int32_t width, std::int32_t height) {
  const sample::RgbaImage img = sample::LightOnBlack(width, height);
  const std::size_t n = static_cast<std::size_t>(width) * height;
  Buffer px(n * bytes_per_pixel);
  for (std::size_t i = 0; i < n; ++i) {
    const float* s = &img.pixels[i * 4];  // red, green, blue, alpha
    const float ch[4] = {s[3], s[0], s[1], s[2]};
    const float rgba[4] = {s[0], s[1], s[2], s[3]};
    const float* c = alpha_first ? ch : rgba;
    unsigned char* out = px.data() + i * bytes_per_pixel;
    // The scale alone picks the channel type: exactly 255 writes 4 bytes per pixel, any other
    // positive value 8, zero 16, so bytes_per_pixel must agree.
    if (full_scale == 255.0) {
      for (int k = 0; k < 4; ++k)
        out[k] = static_cast<unsigned char>(std::lround(c[k] * 255.0f));
    } else if (full_scale > 0) {
      for (int k = 0; k < 4; ++k) {
        // At full scale 32768, 0.5 becomes 16384 and 1.0 becomes 32768, which needs the unsigned
        // type.
        const auto v = static_cast<std::uint16_t>(std::lround(c[k] * full_scale));
        std::memcpy(out + k * 2, &v, 2);
      }
    } else {
      std::memcpy(out, c, 16);
    }
  }
  return px;
}

}  // namespace fendri::bench
