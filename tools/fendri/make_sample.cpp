// fendri-sample: writes the bundled sample plate, light on black, to an image
// file (any format OpenImageIO writes; 8-bit for PNG, float for OpenEXR).
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <string>

#include "tools/sample/light_on_black.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: fendri-sample OUTPUT [WIDTH HEIGHT]\n");
    return 64;
  }
  const int width = argc == 4 ? std::stoi(argv[2]) : 960;
  const int height = argc == 4 ? std::stoi(argv[3]) : 540;
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
    std::fprintf(stderr, "fendri-sample: error: size must be 1 to 8192 on each side\n");
    return 64;
  }
  const fendri::sample::RgbaImage img = fendri::sample::LightOnBlack(width, height);
  auto out = OIIO::ImageOutput::create(argv[1]);
  if (!out) {
    std::fprintf(stderr, "fendri-sample: error: %s: %s\n", argv[1], OIIO::geterror().c_str());
    return 1;
  }
  const bool exr = std::string(out->format_name()) == "openexr";
  // The plate is opaque light: three channels, no alpha.
  OIIO::ImageSpec layout(width, height, 3, exr ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8);
  std::vector<float> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = img.pixels[i * 4 + c];
  if (!out->open(argv[1], layout) || !out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()) || !out->close()) {
    std::fprintf(stderr, "fendri-sample: error: %s: %s\n", argv[1], out->geterror().c_str());
    return 1;
  }
  return 0;
}
