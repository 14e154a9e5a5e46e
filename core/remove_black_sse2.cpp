// Row kernels for SSE2, the baseline of every x86-64 processor.
#define FENDRI_ROWS_SSE41 0
#include "remove_black_sse-inl.h"

namespace fendri::detail {
RowKernels Sse2Kernels() { return SseKernels(); }
}  // namespace fendri::detail
