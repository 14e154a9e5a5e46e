#include "bench/stream.h"

#include <cstdint>
#include <cstring>

#include "core/cpu_features.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define FENDRI_BENCH_X86 1
#endif

namespace fendri::bench {

void XorInPlaceAvx2(void* data, std::size_t bytes);  // stream_avx2.cpp

void XorInPlace(void* data, std::size_t bytes) {
#if FENDRI_BENCH_X86
  if (CpuHasAvx2()) return XorInPlaceAvx2(data, bytes);
  auto* p = static_cast<unsigned char*>(data);
  const __m128i k = _mm_set1_epi32(0x5A5A5A5A);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    auto* v = reinterpret_cast<__m128i*>(p + i);
    _mm_storeu_si128(v, _mm_xor_si128(_mm_loadu_si128(v), k));
  }
  for (; i < bytes; ++i) p[i] ^= 0x5A;
#else
  auto* p = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) p[i] ^= 0x5A;
#endif
}

void FlushFromCache(const void* data, std::size_t bytes) {
#if FENDRI_BENCH_X86
  const auto* p = static_cast<const char*>(data);
  for (std::size_t i = 0; i < bytes; i += 64) _mm_clflush(p + i);
  _mm_mfence();
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace fendri::bench
