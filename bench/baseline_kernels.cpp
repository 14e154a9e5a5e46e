// Compiled against another tree's core (FENDRI_BENCH_BASELINE) with its
// namespace renamed, next to that core's level files: hands the race that
// core's row kernels through plain types only, so that no type of either
// tree meets the other.
#include <cstdint>

#include "row_kernels.h"

using PlainRow = void (*)(const unsigned char*, unsigned char*, std::int32_t, const std::uint8_t*);

// The baseline's rows at `level` (1 SSE2, 2 SSE4.1, 3 AVX2, 4 AVX-512, as
// the SimdLevel values), indexed as RowKernels; false for any other level.
bool BaselineRows(int level, PlainRow rows[6], PlainRow exact8[2]) {
  fendri::detail::RowKernels k;
  switch (level) {
    case 1: k = fendri::detail::Sse2Kernels(); break;
    case 2: k = fendri::detail::Sse41Kernels(); break;
    case 3: k = fendri::detail::Avx2Kernels(); break;
    case 4: k = fendri::detail::Avx512Kernels(); break;
    default: return false;
  }
  for (int i = 0; i < 6; ++i) rows[i] = k.rows[i];
  for (int i = 0; i < 2; ++i) exact8[i] = k.exact8[i];
  return true;
}
