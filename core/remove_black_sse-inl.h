// Row kernels on 128-bit vectors, written once for SSE2 and SSE4.1. Included
// only by remove_black_sse2.cpp and remove_black_sse41.cpp, each compiled for
// its own level; FENDRI_ROWS_SSE41 picks the instructions that level adds.
#pragma once

#include <emmintrin.h>
#if FENDRI_ROWS_SSE41
#include <smmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "row_kernels.h"

namespace fendri::detail {
namespace {

#if FENDRI_ROWS_SSE41
inline __m128i MaxU16(__m128i a, __m128i b) { return _mm_max_epu16(a, b); }
// Packs two vectors of 0..65535 into unsigned 16-bit lanes.
inline __m128i PackU16(__m128i lo, __m128i hi) { return _mm_packus_epi32(lo, hi); }
#else
inline __m128i MaxU16(__m128i a, __m128i b) { return _mm_adds_epu16(_mm_subs_epu16(a, b), b); }
// Values are 0..32768 here: shifted into the signed range, packed with signed
// saturation (exact), and shifted back.
inline __m128i PackU16(__m128i lo, __m128i hi) {
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, bias32), _mm_sub_epi32(hi, bias32));
  return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}
#endif

// ---- 8 bits ----------------------------------------------------------------

// The maximum, alpha and table indices of eight pixels are formed in vectors;
// the table is then read with plain loads.
// Table reads for a batch of pixels whose indices the vector stage has
// already formed: each 64-bit group holds four 16-bit lanes (ignored, m*256+red,
// m*256+green, m*256+blue). Writes red | green << 8 | blue << 16 per pixel.
// These levels have no gather instruction.
inline void LookupGroups(const std::uint64_t* groups, int n, const std::uint8_t* table,
                         std::uint32_t* out) {
  for (int i = 0; i < n; ++i) {
    const std::uint64_t w = groups[i];
    out[i] = static_cast<std::uint32_t>(table[(w >> 16) & 0xFFFF]) |
             static_cast<std::uint32_t>(table[(w >> 32) & 0xFFFF]) << 8 |
             static_cast<std::uint32_t>(table[w >> 48]) << 16;
  }
}

void Row8(const unsigned char* src, unsigned char* dst, std::int32_t count,
          const std::uint8_t* table) {
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i zero = _mm_setzero_si128();
  alignas(16) std::uint64_t groups[8];
  alignas(16) std::uint32_t colours[8];
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(Pixel8), dst += 8 * sizeof(Pixel8)) {
    const auto* p = reinterpret_cast<const __m128i*>(src);
    auto* q = reinterpret_cast<__m128i*>(dst);
    __m128i alpha[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i v = _mm_loadu_si128(p + h);
      const __m128i m = _mm_and_si128(
          _mm_max_epu8(_mm_max_epu8(_mm_srli_epi32(v, 8), _mm_srli_epi32(v, 16)),
                       _mm_srli_epi32(v, 24)),
          low_byte);
      // Both factors sit in the low 16 bits of each lane, so a 16-bit
      // multiply gives the whole product.
      alpha[h] = _mm_srli_epi32(_mm_mullo_epi16(_mm_and_si128(v, low_byte), m), 8);
      // Each channel widened to 16 bits plus m * 256 is its table index.
      const __m128i mm = _mm_slli_epi16(_mm_or_si128(m, _mm_slli_epi32(m, 16)), 8);
      _mm_store_si128(reinterpret_cast<__m128i*>(groups + 4 * h),
                      _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi32(mm, mm)));
      _mm_store_si128(reinterpret_cast<__m128i*>(groups + 4 * h + 2),
                      _mm_add_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi32(mm, mm)));
    }
    LookupGroups(groups, 8, table, colours);
    for (int h = 0; h < 2; ++h) {
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(colours + 4 * h));
      _mm_storeu_si128(q + h, _mm_or_si128(alpha[h], _mm_slli_epi32(c, 8)));
    }
  }
  if (x < count) ScalarRow<Pixel8>(src, dst, count - x, table);
}

// ---- float -----------------------------------------------------------------

inline void Transpose4(__m128& x0, __m128& x1, __m128& x2, __m128& x3) {
  const __m128 t0 = _mm_unpacklo_ps(x0, x1), t1 = _mm_unpacklo_ps(x2, x3);
  const __m128 t2 = _mm_unpackhi_ps(x0, x1), t3 = _mm_unpackhi_ps(x2, x3);
  x0 = _mm_movelh_ps(t0, t1);
  x1 = _mm_movehl_ps(t1, t0);
  x2 = _mm_movelh_ps(t2, t3);
  x3 = _mm_movehl_ps(t3, t2);
}

void RowFloat(const unsigned char* src, unsigned char* dst, std::int32_t count,
              const std::uint8_t* table) {
  const __m128 threshold = _mm_set1_ps(kFloatThreshold);
  std::int32_t x = 0;
  for (; x + 4 <= count; x += 4, src += 4 * sizeof(PixelFloat), dst += 4 * sizeof(PixelFloat)) {
    const auto* p = reinterpret_cast<const float*>(src);
    auto* q = reinterpret_cast<float*>(dst);
    __m128 a = _mm_loadu_ps(p), r = _mm_loadu_ps(p + 4), g = _mm_loadu_ps(p + 8),
           b = _mm_loadu_ps(p + 12);
    Transpose4(a, r, g, b);
    // MAXPS returns its second operand unless the first is strictly greater,
    // which is exactly the scalar rule, NaNs included.
    const __m128 m = _mm_max_ps(b, _mm_max_ps(g, r));
    const __m128 keep = _mm_cmpgt_ps(m, threshold);
    a = _mm_mul_ps(a, m);
    r = _mm_and_ps(keep, _mm_div_ps(r, m));
    g = _mm_and_ps(keep, _mm_div_ps(g, m));
    b = _mm_and_ps(keep, _mm_div_ps(b, m));
    Transpose4(a, r, g, b);
    _mm_storeu_ps(q, a);
    _mm_storeu_ps(q + 4, r);
    _mm_storeu_ps(q + 8, g);
    _mm_storeu_ps(q + 12, b);
  }
  if (x < count) ScalarRow<PixelFloat>(src, dst, count - x, table);
}

// ---- 16 bits ---------------------------------------------------------------

// Exact (c << 15) / m for 8 lanes of c <= m (m16 is m with 0 replaced by 1):
// an estimate c * (32768 / m), off by less than one either way, is corrected
// by the sign of the remainder, computed exactly from a 16x16->32 multiply.
inline __m128i Divide16(__m128i c, __m128i m16, __m128 scale_lo, __m128 scale_hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c_lo = _mm_unpacklo_epi16(c, zero), c_hi = _mm_unpackhi_epi16(c, zero);
  const __m128i q = PackU16(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c_lo), scale_lo)),
                            _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c_hi), scale_hi)));
  const __m128i plo = _mm_mullo_epi16(q, m16), phi = _mm_mulhi_epu16(q, m16);
  const __m128i m_lo = _mm_unpacklo_epi16(m16, zero), m_hi = _mm_unpackhi_epi16(m16, zero);
  const __m128i one = _mm_set1_epi32(1);
  const auto adjust = [&](__m128i num, __m128i product, __m128i m) {
    const __m128i rem = _mm_sub_epi32(num, product);  // in (-m, 2m)
    // -1 when rem < 0, +1 when rem >= m, else 0.
    return _mm_sub_epi32(_mm_srai_epi32(rem, 31), _mm_cmpgt_epi32(rem, _mm_sub_epi32(m, one)));
  };
  const __m128i adj_lo = adjust(_mm_slli_epi32(c_lo, 15), _mm_unpacklo_epi16(plo, phi), m_lo);
  const __m128i adj_hi = adjust(_mm_slli_epi32(c_hi, 15), _mm_unpackhi_epi16(plo, phi), m_hi);
  return _mm_add_epi16(q, _mm_packs_epi32(adj_lo, adj_hi));
}

void Row16(const unsigned char* src, unsigned char* dst, std::int32_t count,
           const std::uint8_t* table) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 full = _mm_set1_ps(32768.0f);
  const __m128i full16 = _mm_set1_epi16(static_cast<short>(0x8000));
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(Pixel16), dst += 8 * sizeof(Pixel16)) {
    const auto* p = reinterpret_cast<const __m128i*>(src);
    auto* q = reinterpret_cast<__m128i*>(dst);
    const __m128i x0 = _mm_loadu_si128(p), x1 = _mm_loadu_si128(p + 1),
                  x2 = _mm_loadu_si128(p + 2), x3 = _mm_loadu_si128(p + 3);
    // Eight pixels into one vector per channel.
    const __m128i t0 = _mm_unpacklo_epi16(x0, x1), t1 = _mm_unpackhi_epi16(x0, x1);
    const __m128i t2 = _mm_unpacklo_epi16(x2, x3), t3 = _mm_unpackhi_epi16(x2, x3);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i a = _mm_unpacklo_epi64(u0, u2), r = _mm_unpackhi_epi64(u0, u2);
    const __m128i g = _mm_unpacklo_epi64(u1, u3), b = _mm_unpackhi_epi64(u1, u3);

    const __m128i m = MaxU16(MaxU16(r, g), b);
    // (a * m) >> 15 from the 32-bit product's halves, saturated, then clamped
    // to full scale: only inputs above 32768 can exceed it.
    const __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epu16(a, m);
    const __m128i shifted = _mm_or_si128(_mm_adds_epu16(hi, hi), _mm_srli_epi16(lo, 15));
    const __m128i alpha = _mm_sub_epi16(shifted, _mm_subs_epu16(shifted, full16));

    // m = 0 means every colour is 0, and 0 / 1 gives the 0 the rule asks for.
    const __m128i m16 = _mm_sub_epi16(m, _mm_cmpeq_epi16(m, zero));
    const __m128 scale_lo = _mm_div_ps(full, _mm_cvtepi32_ps(_mm_unpacklo_epi16(m16, zero)));
    const __m128 scale_hi = _mm_div_ps(full, _mm_cvtepi32_ps(_mm_unpackhi_epi16(m16, zero)));
    const __m128i rq = Divide16(r, m16, scale_lo, scale_hi);
    const __m128i gq = Divide16(g, m16, scale_lo, scale_hi);
    const __m128i bq = Divide16(b, m16, scale_lo, scale_hi);

    // And back to pixel order.
    const __m128i p0 = _mm_unpacklo_epi16(alpha, rq), p1 = _mm_unpackhi_epi16(alpha, rq);
    const __m128i q0 = _mm_unpacklo_epi16(gq, bq), q1 = _mm_unpackhi_epi16(gq, bq);
    _mm_storeu_si128(q, _mm_unpacklo_epi32(p0, q0));
    _mm_storeu_si128(q + 1, _mm_unpackhi_epi32(p0, q0));
    _mm_storeu_si128(q + 2, _mm_unpacklo_epi32(p1, q1));
    _mm_storeu_si128(q + 3, _mm_unpackhi_epi32(p1, q1));
  }
  if (x < count) ScalarRow<Pixel16>(src, dst, count - x, table);
}

}  // namespace
}  // namespace fendri::detail
