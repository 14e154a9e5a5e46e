// Row kernels for SSE4.1: native 32-bit multiplies, unsigned 16-bit maximum
// and packing.
#define FENDRI_ROWS_SSE41 1
#include "remove_black_sse-inl.h"

namespace fendri::detail {
RowKernels Sse41Kernels() { return SseKernels(); }
}  // namespace fendri::detail
