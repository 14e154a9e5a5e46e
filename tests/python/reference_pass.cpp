// The core's scalar pass over packed pixels in any of its layouts, named as
// the Python tests name them; they load this library with ctypes and hold
// the module's results against it.
#include <cstdint>
#include <cstring>

#include "core/remove_black.h"
#include "tests/support/division_table_vector.h"

namespace {

struct NamedLayout {
  const char* name;
  fendri::PixelLayout layout;
};
constexpr NamedLayout kLayouts[] = {
    {"argb8", fendri::PixelLayout::kArgb8},   {"argb16", fendri::PixelLayout::kArgb16},
    {"argbf", fendri::PixelLayout::kArgbFloat}, {"rgba8", fendri::PixelLayout::kRgba8},
    {"rgba16", fendri::PixelLayout::kRgba16}, {"rgbaf", fendri::PixelLayout::kRgbaFloat},
};

}  // namespace

// Rewrites `width` x `height` packed pixels in place; 0 on success, -1 for an
// unknown layout name.
extern "C" __attribute__((visibility("default"))) int fendri_reference_pass(
    const char* layout_name, void* pixels, std::int32_t width, std::int32_t height) {
  for (const NamedLayout& l : kLayouts) {
    if (std::strcmp(l.name, layout_name) != 0) continue;
    const auto rowbytes = static_cast<std::ptrdiff_t>(width) *
                          static_cast<std::ptrdiff_t>(fendri::BytesPerPixel(l.layout));
    fendri::RemoveBlackCopyAt(fendri::SimdLevel::kScalar, l.layout,
                              fendri::ConstImageView{pixels, rowbytes, width, height},
                              fendri::ImageView{pixels, rowbytes, width, height},
                              fendri::PixelRect{0, 0, width, height},
                              fendri::test_support::SharedDivisionTable());
    return 0;
  }
  return -1;
}
