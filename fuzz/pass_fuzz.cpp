// The pass over any image: the input picks the form (the module's in-place
// pass by tag, or the copy form by layout), the shapes, row directions,
// alignment, rectangle, table and pixel bytes. Bytes outside the pixels are
// poisoned for AddressSanitizer and checked for writes; every vector level
// must match the scalar pass byte for byte (any NaN matches any NaN).
#include <sanitizer/asan_interface.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "fuzz/fuzz_input.h"
#include "hostsim/world_buffer.h"
#include "tests/support/division_table_vector.h"

namespace {

using namespace fendri;
using sim::WorldBuffer;

// The standard table, or one with an entry changed, which the pass must
// then read rather than compute.
struct Tables {
  std::vector<std::uint8_t> standard = test_support::DivisionTableVector();
  std::vector<std::uint8_t> altered = standard;
};

void Poison(const WorldBuffer& w, bool on) {
  w.ForEachGap([&](const unsigned char* first, const unsigned char* last) {
    if (last <= first) return;
    if (on)
      ASAN_POISON_MEMORY_REGION(first, static_cast<std::size_t>(last - first));
    else
      ASAN_UNPOISON_MEMORY_REGION(first, static_cast<std::size_t>(last - first));
  });
}

WorldBuffer::Shape TakeShape(fuzz::Input& in, std::size_t bpp) {
  WorldBuffer::Shape s;
  s.width = static_cast<std::int32_t>(in.Below(76)) - 4;  // a few empty and negative widths
  // Now and then tall enough for the computed 8-bit quotients.
  s.height = in.Below(16) == 0 ? 230 + static_cast<std::int32_t>(in.Below(40))
                               : static_cast<std::int32_t>(in.Below(8)) - 2;
  s.bytes_per_pixel = bpp;
  s.pad_bytes = static_cast<std::int32_t>(in.Below(40));
  s.upward = in.Flag();
  s.misalign = in.Below(64);
  return s;
}

// Pixels from the rest of the input, repeated to fill the image.
void Fill(WorldBuffer& w, const std::uint8_t* bytes, std::size_t n) {
  if (w.width() <= 0) return;
  const std::size_t row = static_cast<std::size_t>(w.width()) * w.bytes_per_pixel();
  for (std::int32_t y = 0; y < w.height(); ++y)
    for (std::size_t i = 0; i < row; ++i)
      w.PixelAt(0, y)[i] = n ? bytes[(static_cast<std::size_t>(y) * row + i) % n] : 0;
}

// Pixels equal, channel by channel; for floats any NaN matches any NaN.
bool SamePixels(const WorldBuffer& a, const WorldBuffer& b, bool floats) {
  const std::vector<unsigned char> x = a.PixelBytes(), z = b.PixelBytes();
  if (x.size() != z.size()) return false;
  if (!floats) return x == z;
  for (std::size_t i = 0; i + 4 <= x.size(); i += 4) {
    float p, q;
    std::memcpy(&p, &x[i], 4);
    std::memcpy(&q, &z[i], 4);
    if (!(std::isnan(p) && std::isnan(q)) && std::memcmp(&x[i], &z[i], 4) != 0) return false;
  }
  return true;
}

void Check(bool ok, const char* what, SimdLevel level) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", SimdLevelName(level), what);
  std::abort();
}

// The module's pass in place, chosen by tag (unknown tags included).
void FuzzModulePass(fuzz::Input& in, const std::uint8_t* table) {
  const PixelFormatTag tags[] = {kTagArgb, kTagAe16, kTagAe32};
  const std::uint8_t pick = in.Take<std::uint8_t>();
  const PixelFormatTag tag = pick < 240 ? tags[pick % 3] : in.Take<std::uint32_t>();
  const std::size_t bpp = BytesPerPixel(tag) ? BytesPerPixel(tag) : 4;
  const WorldBuffer::Shape shape = TakeShape(in, bpp);
  const auto run = [&](SimdLevel level, WorldBuffer& w) {
    Fill(w, in.rest(), in.remaining());
    Poison(w, true);
    RemoveBlackAt(level, WorldView{w.data(), w.rowbytes(), w.width(), w.height()}, table, tag);
    Poison(w, false);
    Check(w.SentinelsIntact(), "wrote outside the pixels", level);
  };
  WorldBuffer reference(shape);
  run(SimdLevel::kScalar, reference);
  for (SimdLevel level : kAllSimdLevels) {
    if (level == SimdLevel::kScalar || !SimdLevelSupported(level)) continue;
    WorldBuffer w(shape);
    run(level, w);
    Check(SamePixels(w, reference, tag == kTagAe32), "differs from the scalar pass", level);
  }
}

// The copy form: a source and a destination of their own shapes, a
// rectangle that may reach outside both, or the source as destination.
void FuzzCopyForm(fuzz::Input& in, const std::uint8_t* table) {
  const auto layout = static_cast<PixelLayout>(in.Below(kPixelLayoutCount));
  const std::size_t bpp = BytesPerPixel(layout);
  const WorldBuffer::Shape src_shape = TakeShape(in, bpp);
  WorldBuffer::Shape dst_shape = src_shape;
  const bool in_place = in.Flag();
  if (!in_place && in.Flag()) dst_shape = TakeShape(in, bpp);
  const auto coord = [&] { return static_cast<std::int32_t>(in.Below(90)) - 10; };
  const PixelRect rect{coord(), coord(), coord(), in.Below(4) == 0 ? 400 : coord()};
  const bool floats = layout == PixelLayout::kArgbFloat || layout == PixelLayout::kRgbaFloat;

  WorldBuffer source(src_shape);
  Fill(source, in.rest(), in.remaining());
  const std::vector<unsigned char> source_pixels = source.PixelBytes();
  const auto run = [&](SimdLevel level, WorldBuffer& src, WorldBuffer& dst) {
    Poison(src, true);
    Poison(dst, true);
    RemoveBlackCopyAt(level, layout,
                      ConstImageView{src.data(), src.rowbytes(), src.width(), src.height()},
                      ImageView{dst.data(), dst.rowbytes(), dst.width(), dst.height()}, rect,
                      table);
    Poison(src, false);
    Poison(dst, false);
    Check(dst.SentinelsIntact() && src.SentinelsIntact(), "wrote outside the pixels", level);
  };
  const auto result = [&](SimdLevel level) {
    WorldBuffer dst(in_place ? src_shape : dst_shape);
    if (in_place) {
      Fill(dst, in.rest(), in.remaining());
      run(level, dst, dst);
    } else {
      run(level, source, dst);
      Check(source.PixelBytes() == source_pixels, "wrote to the source", level);
    }
    return dst;
  };
  const WorldBuffer reference = result(SimdLevel::kScalar);
  for (SimdLevel level : kAllSimdLevels) {
    if (level == SimdLevel::kScalar || !SimdLevelSupported(level)) continue;
    Check(SamePixels(result(level), reference, floats), "differs from the scalar pass", level);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tables tables;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Take<std::uint8_t>();
  // Mostly the standard table; sometimes one altered entry, at any index.
  const std::uint8_t* table = tables.standard.data();
  if (mode & 2) {
    const std::uint32_t index = in.Below(kDivisionTableSize);
    tables.altered[index] = static_cast<std::uint8_t>(tables.standard[index] ^ (1 + in.Below(255)));
    table = tables.altered.data();
  }
  if (mode & 1)
    FuzzCopyForm(in, table);
  else
    FuzzModulePass(in, table);
  tables.altered = tables.standard;
  return 0;
}
