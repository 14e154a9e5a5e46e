// Compiled with -mavx2; called only when the processor has it.
#include <immintrin.h>

#include <cstddef>

namespace fendri::bench {

void XorInPlaceAvx2(void* data, std::size_t bytes) {
  auto* p = static_cast<unsigned char*>(data);
  const __m256i k = _mm256_set1_epi32(0x5A5A5A5A);
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    auto* v = reinterpret_cast<__m256i*>(p + i);
    _mm256_storeu_si256(v, _mm256_xor_si256(_mm256_loadu_si256(v), k));
  }
  for (; i < bytes; ++i) p[i] ^= 0x5A;
}

}  // namespace fendri::bench
