// Row kernels for AVX2 (compiled with -mavx2 only: no FMA, which would change
// the last bit of results).
#include <immintrin.h>

#include <cstdint>

#include "row_kernels.h"

namespace fendri::detail {
namespace {

// ---- 8 bits ----------------------------------------------------------------

// One table byte per lane. The gather reads the aligned 32-bit word holding
// the entry, so it never reads outside the 65,536-byte table.
inline __m256i Lookup(const std::uint8_t* table, __m256i index) {
  const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table),
                                              _mm256_andnot_si256(_mm256_set1_epi32(3), index), 1);
  const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(index, _mm256_set1_epi32(3)), 3);
  return _mm256_and_si256(_mm256_srlv_epi32(word, shift), _mm256_set1_epi32(0xFF));
}

void Row8(const unsigned char* src, unsigned char* dst, std::int32_t count,
          const std::uint8_t* table) {
  const __m256i low_byte = _mm256_set1_epi32(0xFF);
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(Pixel8), dst += 8 * sizeof(Pixel8)) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(v, 8), low_byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(v, 16), low_byte);
    const __m256i b = _mm256_srli_epi32(v, 24);
    const __m256i m = _mm256_max_epu8(_mm256_max_epu8(r, g), b);
    const __m256i alpha = _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_and_si256(v, low_byte), m), 8);
    const __m256i base = _mm256_slli_epi32(m, 8);
    const __m256i rq = Lookup(table, _mm256_add_epi32(base, r));
    const __m256i gq = Lookup(table, _mm256_add_epi32(base, g));
    const __m256i bq = Lookup(table, _mm256_add_epi32(base, b));
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(alpha, _mm256_slli_epi32(rq, 8)),
        _mm256_or_si256(_mm256_slli_epi32(gq, 16), _mm256_slli_epi32(bq, 24)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
  }
  if (x < count) ScalarRow<Pixel8>(src, dst, count - x, table);
}

// ---- 16 bits ---------------------------------------------------------------

// Exact (c << 15) / m for 8 lanes of c <= m, m >= 1, from an estimate that is
// off by less than one either way.
inline __m256i Quotient16(__m256i c, __m256i m, __m256 scale) {
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c), scale));
  const __m256i rem = _mm256_sub_epi32(_mm256_slli_epi32(c, 15), _mm256_mullo_epi32(q, m));
  q = _mm256_add_epi32(q, _mm256_srai_epi32(rem, 31));
  const __m256i over = _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(m, _mm256_set1_epi32(1)));
  return _mm256_sub_epi32(q, over);
}

inline __m256i Divide16(__m256i c, __m256i m_lo, __m256i m_hi, __m256 s_lo, __m256 s_hi) {
  const __m256i zero = _mm256_setzero_si256();
  // In-lane unpack and pack undo each other, so lanes come back in order.
  return _mm256_packus_epi32(Quotient16(_mm256_unpacklo_epi16(c, zero), m_lo, s_lo),
                             Quotient16(_mm256_unpackhi_epi16(c, zero), m_hi, s_hi));
}

void Row16(const unsigned char* src, unsigned char* dst, std::int32_t count,
           const std::uint8_t* table) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256 full = _mm256_set1_ps(32768.0f);
  const __m256i full16 = _mm256_set1_epi16(static_cast<short>(0x8000));
  std::int32_t x = 0;
  for (; x + 16 <= count; x += 16, src += 16 * sizeof(Pixel16), dst += 16 * sizeof(Pixel16)) {
    const auto* p = reinterpret_cast<const __m256i*>(src);
    auto* q = reinterpret_cast<__m256i*>(dst);
    const __m256i x0 = _mm256_loadu_si256(p), x1 = _mm256_loadu_si256(p + 1),
                  x2 = _mm256_loadu_si256(p + 2), x3 = _mm256_loadu_si256(p + 3);
    // Within each 128-bit half, the same channel split as the SSE rows.
    const __m256i t0 = _mm256_unpacklo_epi16(x0, x1), t1 = _mm256_unpackhi_epi16(x0, x1);
    const __m256i t2 = _mm256_unpacklo_epi16(x2, x3), t3 = _mm256_unpackhi_epi16(x2, x3);
    const __m256i u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
    const __m256i u2 = _mm256_unpacklo_epi16(t2, t3), u3 = _mm256_unpackhi_epi16(t2, t3);
    const __m256i a = _mm256_unpacklo_epi64(u0, u2), r = _mm256_unpackhi_epi64(u0, u2);
    const __m256i g = _mm256_unpacklo_epi64(u1, u3), b = _mm256_unpackhi_epi64(u1, u3);

    const __m256i m = _mm256_max_epu16(_mm256_max_epu16(r, g), b);
    const __m256i lo = _mm256_mullo_epi16(a, m), hi = _mm256_mulhi_epu16(a, m);
    const __m256i shifted = _mm256_or_si256(_mm256_adds_epu16(hi, hi), _mm256_srli_epi16(lo, 15));
    const __m256i alpha = _mm256_sub_epi16(shifted, _mm256_subs_epu16(shifted, full16));

    const __m256i m_lo = _mm256_unpacklo_epi16(m, zero), m_hi = _mm256_unpackhi_epi16(m, zero);
    const __m256i div_lo = _mm256_sub_epi32(m_lo, _mm256_cmpeq_epi32(m_lo, zero));
    const __m256i div_hi = _mm256_sub_epi32(m_hi, _mm256_cmpeq_epi32(m_hi, zero));
    const __m256 s_lo = _mm256_div_ps(full, _mm256_cvtepi32_ps(div_lo));
    const __m256 s_hi = _mm256_div_ps(full, _mm256_cvtepi32_ps(div_hi));
    const __m256i rq = Divide16(r, div_lo, div_hi, s_lo, s_hi);
    const __m256i gq = Divide16(g, div_lo, div_hi, s_lo, s_hi);
    const __m256i bq = Divide16(b, div_lo, div_hi, s_lo, s_hi);

    const __m256i p0 = _mm256_unpacklo_epi16(alpha, rq), p1 = _mm256_unpackhi_epi16(alpha, rq);
    const __m256i q0 = _mm256_unpacklo_epi16(gq, bq), q1 = _mm256_unpackhi_epi16(gq, bq);
    _mm256_storeu_si256(q, _mm256_unpacklo_epi32(p0, q0));
    _mm256_storeu_si256(q + 1, _mm256_unpackhi_epi32(p0, q0));
    _mm256_storeu_si256(q + 2, _mm256_unpacklo_epi32(p1, q1));
    _mm256_storeu_si256(q + 3, _mm256_unpackhi_epi32(p1, q1));
  }
  if (x < count) ScalarRow<Pixel16>(src, dst, count - x, table);
}

// ---- float -----------------------------------------------------------------

inline void Transpose4(__m256& x0, __m256& x1, __m256& x2, __m256& x3) {
  const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpacklo_ps(x2, x3);
  const __m256 t2 = _mm256_unpackhi_ps(x0, x1), t3 = _mm256_unpackhi_ps(x2, x3);
  x0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  x1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  x2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  x3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

void RowFloat(const unsigned char* src, unsigned char* dst, std::int32_t count,
              const std::uint8_t* table) {
  const __m256 threshold = _mm256_set1_ps(kFloatThreshold);
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(PixelFloat), dst += 8 * sizeof(PixelFloat)) {
    const auto* p = reinterpret_cast<const float*>(src);
    auto* q = reinterpret_cast<float*>(dst);
    __m256 a = _mm256_loadu_ps(p), r = _mm256_loadu_ps(p + 8), g = _mm256_loadu_ps(p + 16),
           b = _mm256_loadu_ps(p + 24);
    Transpose4(a, r, g, b);
    const __m256 m = _mm256_max_ps(b, _mm256_max_ps(g, r));
    const __m256 keep = _mm256_cmp_ps(m, threshold, _CMP_GT_OQ);
    a = _mm256_mul_ps(a, m);
    r = _mm256_and_ps(keep, _mm256_div_ps(r, m));
    g = _mm256_and_ps(keep, _mm256_div_ps(g, m));
    b = _mm256_and_ps(keep, _mm256_div_ps(b, m));
    Transpose4(a, r, g, b);
    _mm256_storeu_ps(q, a);
    _mm256_storeu_ps(q + 8, r);
    _mm256_storeu_ps(q + 16, g);
    _mm256_storeu_ps(q + 24, b);
  }
  if (x < count) ScalarRow<PixelFloat>(src, dst, count - x, table);
}

}  // namespace

RowKernels Avx2Kernels() {
  return RowKernels{{Row8, Row16, RowFloat, ScalarRow<PixelRgba8>, ScalarRow<PixelRgba16>,
                     ScalarRow<PixelRgbaFloat>},
                    {nullptr, nullptr}};
}

}  // namespace fendri::detail
