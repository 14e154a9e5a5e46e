#include "core/remove_black.h"

#include <cstddef>

#include "core/cpu_features.h"
#include "core/pixel_ops.h"

namespace fendri {
namespace {

constexpr detail::RowKernels kScalarKernels{detail::ScalarRow8, detail::ScalarRow16,
                                            detail::ScalarRowFloat};

detail::RowKernels KernelsFor(SimdLevel level) {
  if (!SimdLevelSupported(level)) return kScalarKernels;
  switch (level) {
#if FENDRI_HAVE_X86_SIMD
    case SimdLevel::kSse2: return detail::Sse2Kernels();
    case SimdLevel::kSse41: return detail::Sse41Kernels();
    case SimdLevel::kAvx2: return detail::Avx2Kernels();
#endif
    default: return kScalarKernels;
  }
}

template <typename Row, typename... Extra>
void ForEachRow(const WorldView& world, Row row_fn, Extra... extra) {
  if (world.width <= 0 || world.height <= 0 || world.data == nullptr) return;
  auto* row = static_cast<unsigned char*>(world.data);
  const std::ptrdiff_t step = world.rowbytes;  // sign-extended: rows may run upward
  for (std::int32_t y = 0; y < world.height; ++y) {
    row_fn(row, world.width, extra...);
    if (y + 1 < world.height) row += step;
  }
}

void Run(const detail::RowKernels& k, const WorldView world, const std::uint8_t* table,
         PixelFormatTag tag) {
  switch (tag) {
    case kTagArgb:
      if (table != nullptr) ForEachRow(world, k.argb, table);
      break;
    case kTagAe16: ForEachRow(world, k.ae16); break;
    case kTagAe32: ForEachRow(world, k.ae32); break;
    default: break;
  }
}

}  // namespace

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return "scalar";
    case SimdLevel::kSse2: return "sse2";
    case SimdLevel::kSse41: return "sse41";
    case SimdLevel::kAvx2: return "avx2";
  }
  return "unknown";
}

bool SimdLevelSupported(SimdLevel level) {
  switch (level) {
    case SimdLevel::kScalar: return true;
#if FENDRI_HAVE_X86_SIMD
    case SimdLevel::kSse2: return true;  // part of x86-64 itself
    case SimdLevel::kSse41: return CpuHasSse41();
    case SimdLevel::kAvx2: return CpuHasAvx2();
#endif
    default: return false;
  }
}

SimdLevel BestSimdLevel() {
  static const SimdLevel best = [] {
    SimdLevel found = SimdLevel::kScalar;
    for (SimdLevel level : kAllSimdLevels)
      if (SimdLevelSupported(level)) found = level;
    return found;
  }();
  return best;
}

void RemoveBlack(WorldView world, const std::uint8_t* table, PixelFormatTag tag) {
  static const detail::RowKernels kernels = KernelsFor(BestSimdLevel());
  Run(kernels, world, table, tag);
}

void RemoveBlackAt(SimdLevel level, WorldView world, const std::uint8_t* table,
                   PixelFormatTag tag) {
  Run(KernelsFor(level), world, table, tag);
}

}  // namespace fendri
