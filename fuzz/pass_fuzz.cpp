// The pass over any world: the input picks the tag, shape, row direction,
// alignment and pixel bytes. Bytes outside the pixels are poisoned for
// AddressSanitizer and checked for writes; every vector level must match the
// scalar pass byte for byte (any NaN matches any NaN).
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace fendri;

const std::uint8_t* Table() {
  // Exactly the table's size on the heap, so a read past its end is caught.
  static std::uint8_t* table = [] {
    auto* t = static_cast<std::uint8_t*>(std::malloc(kDivisionTableSize));
    BuildDivisionTable(t);
    return t;
  }();
  return table;
}

struct Shape {
  std::int32_t width, height, pad;
  bool upward;
  std::size_t misalign, bpp;
  std::size_t row_bytes() const {
    return static_cast<std::size_t>(width > 0 ? width : 0) * bpp + static_cast<std::size_t>(pad);
  }
};

constexpr std::size_t kGuard = 64;

// A buffer laid out for the shape, sentinels everywhere, pixels from `bytes`.
struct World {
  std::vector<unsigned char> storage;
  unsigned char* first_row = nullptr;  // lowest in memory
  WorldView view{};

  World(const Shape& s, const std::uint8_t* bytes, std::size_t n) {
    const std::size_t rows = s.height > 0 ? static_cast<std::size_t>(s.height) : 0;
    const std::size_t body = rows * s.row_bytes();
    storage.assign(2 * kGuard + s.misalign + body, 0xEE);
    first_row = storage.data() + kGuard + s.misalign;
    const std::size_t pixel_bytes = s.width > 0 ? static_cast<std::size_t>(s.width) * s.bpp : 0;
    for (std::size_t y = 0; y < rows; ++y)
      for (std::size_t i = 0; i < pixel_bytes; ++i)
        first_row[y * s.row_bytes() + i] = n ? bytes[(y * pixel_bytes + i) % n] : 0;
    const auto rb = static_cast<std::int32_t>(s.row_bytes());
    unsigned char* data = first_row;
    if (s.upward && rows > 0) data = first_row + (rows - 1) * s.row_bytes();
    view = WorldView{data, s.upward ? -rb : rb, s.width, s.height};
  }

  // The spans of storage that are not pixels: before the first row, each
  // row's padding, after the last row.
  template <typename F>
  void ForEachGap(const Shape& s, F f) const {
    const std::size_t base = kGuard + s.misalign;
    if (s.width <= 0 || s.height <= 0) return f(std::size_t{0}, storage.size());
    const std::size_t pixels = static_cast<std::size_t>(s.width) * s.bpp;
    f(std::size_t{0}, base);
    for (std::int32_t y = 0; y < s.height; ++y) {
      const std::size_t start = base + static_cast<std::size_t>(y) * s.row_bytes() + pixels;
      f(start, start + static_cast<std::size_t>(s.pad));
    }
    f(base + static_cast<std::size_t>(s.height) * s.row_bytes(), storage.size());
  }

  void Poison(const Shape& s, bool on) {
    ForEachGap(s, [&](std::size_t from, std::size_t to) {
      if (to <= from) return;
      if (on)
        ASAN_POISON_MEMORY_REGION(storage.data() + from, to - from);
      else
        ASAN_UNPOISON_MEMORY_REGION(storage.data() + from, to - from);
    });
  }

  bool GapsIntact(const Shape& s) const {
    bool ok = true;
    ForEachGap(s, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) ok = ok && storage[i] == 0xEE;
    });
    return ok;
  }
};

// Pixels equal, channel by channel; for floats any NaN matches any NaN.
bool SamePixels(const World& a, const World& b, const Shape& s, bool floats) {
  if (s.width <= 0 || s.height <= 0) return true;
  const std::size_t n = static_cast<std::size_t>(s.width) * s.bpp;
  for (std::int32_t y = 0; y < s.height; ++y) {
    const unsigned char* ra = a.first_row + y * s.row_bytes();
    const unsigned char* rb = b.first_row + y * s.row_bytes();
    if (!floats) {
      if (std::memcmp(ra, rb, n) != 0) return false;
      continue;
    }
    for (std::size_t i = 0; i < n; i += 4) {
      float x, z;
      std::memcpy(&x, ra + i, 4);
      std::memcpy(&z, rb + i, 4);
      if (!(std::isnan(x) && std::isnan(z)) && std::memcmp(ra + i, rb + i, 4) != 0) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const PixelFormatTag tags[] = {kTagArgb, kTagAe16, kTagAe32};
  const std::uint8_t pick = in.Take<std::uint8_t>();
  const PixelFormatTag tag = pick < 240 ? tags[pick % 3] : in.Take<std::uint32_t>();
  Shape s{};
  s.width = static_cast<std::int32_t>(in.Below(52)) - 4;  // a few empty and negative widths
  s.height = static_cast<std::int32_t>(in.Below(8)) - 2;
  s.pad = static_cast<std::int32_t>(in.Below(40));
  s.upward = in.Flag();
  s.misalign = in.Below(32);
  s.bpp = BytesPerPixel(tag) ? BytesPerPixel(tag) : 4;

  World reference(s, in.rest(), in.remaining());
  reference.Poison(s, true);
  RemoveBlackAt(SimdLevel::kScalar, reference.view, Table(), tag);
  reference.Poison(s, false);
  for (SimdLevel level : kAllSimdLevels) {
    if (level == SimdLevel::kScalar || !SimdLevelSupported(level)) continue;
    World w(s, in.rest(), in.remaining());
    w.Poison(s, true);
    RemoveBlackAt(level, w.view, Table(), tag);
    w.Poison(s, false);
    if (!w.GapsIntact(s)) {
      std::fprintf(stderr, "%s wrote outside the pixels\n", SimdLevelName(level));
      std::abort();
    }
    if (!SamePixels(w, reference, s, tag == kTagAe32)) {
      std::fprintf(stderr, "%s differs from the scalar pass\n", SimdLevelName(level));
      std::abort();
    }
  }
  // The scalar pass itself must stay inside the pixels too.
  if (!reference.GapsIntact(s)) std::abort();
  return 0;
}
