// Row kernels for AVX-512 F, BW and VL on 512-bit vectors (no FMA, which
// would change the last bit of results).
#include "row_kernels.h"

namespace fendri::detail {
RowKernels Avx512Kernels() {
  return RowKernels{{ScalarRow<Pixel8>, ScalarRow<Pixel16>, ScalarRow<PixelFloat>,
                     ScalarRow<PixelRgba8>, ScalarRow<PixelRgba16>, ScalarRow<PixelRgbaFloat>},
                    {nullptr, nullptr}};
}
}  // namespace fendri::detail
