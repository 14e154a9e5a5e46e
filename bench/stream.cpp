/*
 * Lists the XOR kernels this machine can run and evicts buffers from cache ahead of timed runs. On
 * x86-64 the list grows with the processor's vector widths; elsewhere it holds one portable word
 * loop, and flushing does nothing.
 */
#include "bench/stream.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define FENDRI_BENCH_X86 1
#else
#define FENDRI_BENCH_X86 0
#endif

namespace fendri::bench {

#if FENDRI_BENCH_X86
void XorSse2(const void* src, void* dst, std::size_t bytes);      // stream_sse2.cpp
void XorSse2Nt(const void* src, void* dst, std::size_t bytes);
void XorAvx2(const void* src, void* dst, std::size_t bytes);      // stream_avx2.cpp
void XorAvx2Nt(const void* src, void* dst, std::size_t bytes);
void XorAvx512(const void* src, void* dst, std::size_t bytes);    // stream_avx512.cpp
void XorAvx512Nt(const void* src, void* dst, std::size_t bytes);
#else
namespace {
void XorWords(const void* src, void* dst, std::size_t bytes) {
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  std::size_t i = 0;
  // For 19 bytes, two words cover offsets 0 to 15 and the byte loop takes the last 3.
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    // The key byte fills the word, so byte order does not matter.
    w ^= 0x5A5A5A5A5A5A5A5Aull;
    std::memcpy(d + i, &w, 8);
  }
  for (; i < bytes; ++i) d[i] = s[i] ^ 0x5A;
}
}  // namespace
#endif

std::vector<StreamKernel> AvailableStreamKernels() {
  std::vector<StreamKernel> kernels;
#if FENDRI_BENCH_X86
  kernels.push_back({"xor128", XorSse2});
  kernels.push_back({"xor128nt", XorSse2Nt});
  // The compiler's own processor check; it also asks the OS whether it saves
  // the wider registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    kernels.push_back({"xor256", XorAvx2});
    kernels.push_back({"xor256nt", XorAvx2Nt});
  }
  // The foundation subset is enough, since these kernels use no byte-wise 512-bit instruction.
  if (__builtin_cpu_supports("avx512f")) {
    kernels.push_back({"xor512", XorAvx512});
    kernels.push_back({"xor512nt", XorAvx512Nt});
  }
#else
  kernels.push_back({"xor64", XorWords});
#endif
  return kernels;
}

void FlushFromCache(const void* data, std::size_t bytes) {
#if FENDRI_BENCH_X86
  const auto* p = static_cast<const char*>(data);
  // One flush per 64-byte line: from an aligned start, 130 bytes need offsets 0, 64 and 128.
  for (std::size_t i = 0; i < bytes; i += 64) _mm_clflush(p + i);
  // Waits for the evictions, so that they do not run into the timed pass.
  _mm_mfence();
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace fendri::bench
