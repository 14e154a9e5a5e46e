// 256-bit kernels. Compiled with -mavx2; called only when the processor has it.
#include <immintrin.h>

#include "bench/stream.h"

namespace {
using Vec = __m256i;
inline Vec Load(const Vec* p) { return _mm256_loadu_si256(p); }
inline void Store(Vec* p, Vec v) { _mm256_storeu_si256(p, v); }
inline void StoreNt(Vec* p, Vec v) { _mm256_stream_si256(p, v); }
inline void Fence() { _mm_sfence(); }
inline Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
inline Vec Key() { return _mm256_set1_epi8(0x5A); }
}  // namespace

#include "bench/stream_kernels.h"

namespace fendri::bench {
void XorAvx2(const void* src, void* dst, std::size_t bytes) {
  XorKernel<false>(src, dst, bytes);
}
void XorAvx2Nt(const void* src, void* dst, std::size_t bytes) {
  XorKernel<true>(src, dst, bytes);
}
}  // namespace fendri::bench
