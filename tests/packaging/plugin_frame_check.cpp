// Checks a frame a plug-in binary rendered away from the tests' own process
// (tests/packaging/old_glibc_loader.cpp) against the core's scalar pass:
//   plugin_frame_check rgba8|rgbafloat IN.raw OUT.raw
// IN and OUT hold the same number of pixels, with no gaps; the pass works
// pixel by pixel, so the frame's shape does not matter. Exits 0 only if OUT
// is exactly the pass over IN.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"

namespace {

bool ReadAll(const char* path, std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 4 ? argv[1] : "";
  if (kind != "rgba8" && kind != "rgbafloat") {
    std::fprintf(stderr, "usage: %s rgba8|rgbafloat IN.raw OUT.raw\n", argv[0]);
    return 64;
  }
  const bool byte = kind == "rgba8";
  const std::size_t pixel = byte ? 4 : 4 * sizeof(float);
  std::vector<unsigned char> in, out;
  if (!ReadAll(argv[2], in) || !ReadAll(argv[3], out) || in.empty() || in.size() % pixel != 0 ||
      out.size() != in.size() || in.size() / pixel > 0x7FFFFFFF) {
    std::fprintf(stderr, "%s and %s are not frames of one size\n", argv[2], argv[3]);
    return 2;
  }
  const auto pixels = static_cast<std::int32_t>(in.size() / pixel);
  const auto rowbytes = static_cast<std::ptrdiff_t>(in.size());
  std::vector<unsigned char> expected(in.size());
  fendri::RemoveBlackCopyAt(fendri::SimdLevel::kScalar,
                            byte ? fendri::PixelLayout::kRgba8 : fendri::PixelLayout::kRgbaFloat,
                            {in.data(), rowbytes, pixels, 1}, {expected.data(), rowbytes, pixels, 1},
                            {0, 0, pixels, 1}, fendri::StandardDivisionTable());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < in.size(); i += pixel)
    if (std::memcmp(&expected[i], &out[i], pixel) != 0 && wrong++ < 4)
      std::fprintf(stderr, "pixel %zu differs\n", i / pixel);
  if (wrong != 0) {
    std::fprintf(stderr, "%zu of %d pixels differ\n", wrong, pixels);
    return 1;
  }
  std::printf("%d %s pixels: all match the core\n", pixels, argv[1]);
  return 0;
}
