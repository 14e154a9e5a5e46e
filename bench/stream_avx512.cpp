// 512-bit kernels. Compiled with -mavx512f; called only when the processor
// and the OS support it.
#include <immintrin.h>

#include "bench/stream.h"

namespace {
using Vec = __m512i;
inline Vec Load(const Vec* p) { return _mm512_loadu_si512(p); }
inline void Store(Vec* p, Vec v) { _mm512_storeu_si512(p, v); }
inline void StoreNt(Vec* p, Vec v) { _mm512_stream_si512(p, v); }
inline void Fence() { _mm_sfence(); }
inline Vec Xor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
inline Vec Key() { return _mm512_set1_epi32(0x5A5A5A5A); }
}  // namespace

#include "bench/stream_kernels.h"

namespace fendri::bench {
void XorAvx512(const void* src, void* dst, std::size_t bytes) {
  XorKernel<false>(src, dst, bytes);
}
void XorAvx512Nt(const void* src, void* dst, std::size_t bytes) {
  XorKernel<true>(src, dst, bytes);
}
}  // namespace fendri::bench
