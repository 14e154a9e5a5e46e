/*
 * Runs the pass over whole images: it validates the input, chooses one row kernel per call and
 * applies it row by row. RemoveBlack and RemoveBlackAt go through Run, which works in place on a
 * tagged world. The copy forms go through RunCopy, which clips a rectangle against two views. Both
 * drivers check their input before PickRow, which indexes by layout and may compare the whole
 * table. The processor's capabilities and the best kernels sit in function-local statics, filled
 * on first use, so no setup call is needed.
 */
#include "remove_black.h"

#include <algorithm>
#include <cstddef>

#include "cpu_features.h"
#include "division_table.h"
#include "row_kernels.h"

namespace fendri {
namespace {

using detail::ScalarRow;

// Rows follow the order of PixelLayout, whose values index them. The null exact8 entries make
// PickRow fall back to the table reads.
constexpr detail::RowKernels kScalarKernels{
    {ScalarRow<Pixel8>, ScalarRow<Pixel16>, ScalarRow<PixelFloat>, ScalarRow<PixelRgba8>,
     ScalarRow<PixelRgba16>, ScalarRow<PixelRgbaFloat>},
    {nullptr, nullptr}};

// The support check comes first, so a level this processor cannot run never yields its kernels.
detail::RowKernels KernelsFor(SimdLevel level) {
  if (!SimdLevelSupported(level)) return kScalarKernels;
  switch (level) {
#if FENDRI_HAVE_X86_SIMD
    case SimdLevel::kSse2: return detail::Sse2Kernels();
    case SimdLevel::kSse41: return detail::Sse41Kernels();
    case SimdLevel::kAvx2: return detail::Avx2Kernels();
    case SimdLevel::kAvx512: return detail::Avx512Kernels();
#endif
    default: return kScalarKernels;
  }
}

const detail::RowKernels& BestKernels() {
  static const detail::RowKernels kernels = KernelsFor(BestSimdLevel());
  return kernels;
}

bool Is8Bit(PixelLayout layout) {
  return layout == PixelLayout::kArgb8 || layout == PixelLayout::kRgba8;
}

// The row kernel for `pixels` pixels of `layout`: at 8 bits the computed
// quotients when the table is the standard one and the frame is large enough
// to repay the check, the table reads otherwise.
detail::RowFn PickRow(const detail::RowKernels& k, PixelLayout layout, std::int64_t pixels,
                      const std::uint8_t* table) {
  if (Is8Bit(layout)) {
    // exact8 has two slots, while the 8-bit layouts are numbered 0 and 3, hence the mapping.
    const detail::RowFn exact = k.exact8[layout == PixelLayout::kArgb8 ? 0 : 1];
    // The cheap tests come first, so small frames never pay for the 65,536-byte comparison.
    if (exact != nullptr && pixels >= detail::kExact8MinPixels && IsStandardDivisionTable(table))
      return exact;
  }
  return k.rows[static_cast<int>(layout)];
}

// On false, `layout` is left unset and must not be read.
bool LayoutOfTag(PixelFormatTag tag, PixelLayout& layout) {
  switch (tag) {
    case kTagArgb: layout = PixelLayout::kArgb8; return true;
    case kTagAe16: layout = PixelLayout::kArgb16; return true;
    case kTagAe32: layout = PixelLayout::kArgbFloat; return true;
    default: return false;
  }
}

void Run(const detail::RowKernels& k, const WorldView world, const std::uint8_t* table,
         PixelFormatTag tag) {
  PixelLayout layout;
  if (!LayoutOfTag(tag, layout)) return;
  if (world.width <= 0 || world.height <= 0 || world.data == nullptr) return;
  if (Is8Bit(layout) && table == nullptr) return;
  const detail::RowFn row_fn =
      PickRow(k, layout, static_cast<std::int64_t>(world.width) * world.height, table);
  auto* row = static_cast<unsigned char*>(world.data);
  const std::ptrdiff_t step = world.rowbytes;  // sign-extended: rows may run upward
  for (std::int32_t y = 0; y < world.height; ++y) {
    row_fn(row, row, world.width, table);
    // No step after the last row: it could form a pointer outside the buffer, which is undefined
    // even if never read.
    if (y + 1 < world.height) row += step;
  }
}

void RunCopy(const detail::RowKernels& k, PixelLayout layout, ConstImageView src,
             ImageView dst, PixelRect rect, const std::uint8_t* table) {
  // A value outside the enumerators would index past the kernel rows.
  if (static_cast<unsigned>(layout) >= kPixelLayoutCount) return;
  if (src.data == nullptr || dst.data == nullptr) return;
  if (Is8Bit(layout) && table == nullptr) return;
  // Clipping a rect of columns -5..50 to images 40 and 30 wide gives x0 = 0 and x1 = 30. A
  // negative width ends in the empty case below.
  const std::int32_t x0 = std::max(rect.x0, 0), y0 = std::max(rect.y0, 0);
  const std::int32_t x1 = std::min({rect.x1, src.width, dst.width});
  const std::int32_t y1 = std::min({rect.y1, src.height, dst.height});
  if (x0 >= x1 || y0 >= y1) return;
  const std::int32_t width = x1 - x0;
  const detail::RowFn row_fn =
      PickRow(k, layout, static_cast<std::int64_t>(width) * (y1 - y0), table);
  const auto column = static_cast<std::ptrdiff_t>(x0) *
                      static_cast<std::ptrdiff_t>(BytesPerPixel(layout));
  for (std::int32_t y = y0; y < y1; ++y) {
    // Each address is computed from row 0, so a negative rowbytes works too: row 2 at -4096 starts
    // 8192 bytes before `data`.
    const auto* s = static_cast<const unsigned char*>(src.data) + y * src.rowbytes + column;
    auto* d = static_cast<unsigned char*>(dst.data) + y * dst.rowbytes + column;
    row_fn(s, d, width, table);
  }
}

}  // namespace

detail::RowKernels detail::KernelsAt(SimdLevel level) { return KernelsFor(level); }

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return "scalar";
    case SimdLevel::kSse2: return "sse2";
    case SimdLevel::kSse41: return "sse41";
    case SimdLevel::kAvx2: return "avx2";
    case SimdLevel::kAvx512: return "avx512";
  }
  return "unknown";
}

bool SimdLevelSupported(SimdLevel level) {
  // Asked once: CPUID is slow, and in a virtual machine traps to the host.
#if FENDRI_HAVE_X86_SIMD
  static const bool sse41 = CpuHasSse41(), avx2 = CpuHasAvx2(), avx512 = CpuHasAvx512();
#endif
  switch (level) {
    case SimdLevel::kScalar: return true;
#if FENDRI_HAVE_X86_SIMD
    case SimdLevel::kSse2: return true;  // part of x86-64 itself
    case SimdLevel::kSse41: return sse41;
    case SimdLevel::kAvx2: return avx2;
    case SimdLevel::kAvx512: return avx512;
#endif
    default: return false;
  }
}

SimdLevel BestSimdLevel() {
  static const SimdLevel best = [] {
    SimdLevel found = SimdLevel::kScalar;
    // The last supported level wins, so kAllSimdLevels must run from slowest to fastest. An
    // unsupported level in between does not end the search.
    for (SimdLevel level : kAllSimdLevels)
      if (SimdLevelSupported(level)) found = level;
    return found;
  }();
  return best;
}

void RemoveBlack(WorldView world, const std::uint8_t* table, PixelFormatTag tag) {
  Run(BestKernels(), world, table, tag);
}

void RemoveBlackAt(SimdLevel level, WorldView world, const std::uint8_t* table,
                   PixelFormatTag tag) {
  // The temporary kernel set lives until Run returns, so passing it by reference is valid.
  Run(KernelsFor(level), world, table, tag);
}

void RemoveBlackCopy(PixelLayout layout, ConstImageView src, ImageView dst, PixelRect rect,
                     const std::uint8_t* table) {
  RunCopy(BestKernels(), layout, src, dst, rect, table);
}

void RemoveBlackCopyAt(SimdLevel level, PixelLayout layout, ConstImageView src, ImageView dst,
                       PixelRect rect, const std::uint8_t* table) {
  RunCopy(KernelsFor(level), layout, src, dst, rect, table);
}

}  // namespace fendri
