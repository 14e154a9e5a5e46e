// Row kernels for SSE2, the baseline of every x86-64 processor.
#define FENDRI_ROWS_SSE41 0
#include "core/simd_sse_rows.h"

namespace fendri::detail {
RowKernels Sse2Kernels() { return RowKernels{Row8, Row16, RowFloat}; }
}  // namespace fendri::detail
