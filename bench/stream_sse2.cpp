// 128-bit kernels; SSE2 is part of x86-64 itself.
#include <emmintrin.h>

#include "bench/stream.h"

namespace {
using Vec = __m128i;
// Unaligned even for the non-temporal kernel, because its head loop aligns the destination and not
// the source.
inline Vec Load(const Vec* p) { return _mm_loadu_si128(p); }
inline void Store(Vec* p, Vec v) { _mm_storeu_si128(p, v); }
inline void StoreNt(Vec* p, Vec v) { _mm_stream_si128(p, v); }
// Streaming stores are weakly ordered and may linger in write-combining buffers; fencing makes the
// kernel's time include draining them.
inline void Fence() { _mm_sfence(); }
inline Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
inline Vec Key() { return _mm_set1_epi8(0x5A); }
}  // namespace

#include "bench/stream_kernels.h"

namespace fendri::bench {
void XorSse2(const void* src, void* dst, std::size_t bytes) {
  XorKernel<false>(src, dst, bytes);
}
void XorSse2Nt(const void* src, void* dst, std::size_t bytes) {
  XorKernel<true>(src, dst, bytes);
}
}  // namespace fendri::bench
