// Row kernels on 128-bit vectors, written once for SSE2 and SSE4.1. Included
// only by remove_black_sse2.cpp and remove_black_sse41.cpp, each compiled for
// its own level; FENDRI_ROWS_SSE41 picks the instructions that level adds.
#pragma once

#include <emmintrin.h>
#if FENDRI_ROWS_SSE41
#include <smmintrin.h>
#include <tmmintrin.h>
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
// Values are 0..65535: shifted into the signed range, packed with signed
// saturation (exact), and shifted back.
inline __m128i PackU16(__m128i lo, __m128i hi) {
  const __m128i bias32 = _mm_set1_epi32(32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, bias32), _mm_sub_epi32(hi, bias32));
  return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}
#endif

// ---- 8 bits ----------------------------------------------------------------

// Byte position of alpha in an 8-bit pixel: 0 for argb, 3 for rgba.
template <typename P>
inline constexpr int kAlphaByte = static_cast<int>(offsetof(P, alpha));

// The largest colour channel of each 32-bit pixel, in the low byte of its lane.
template <typename P>
inline __m128i Max8(__m128i v) {
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  if constexpr (kAlphaByte<P> == 0) {
    return _mm_and_si128(
        _mm_max_epu8(_mm_max_epu8(_mm_srli_epi32(v, 8), _mm_srli_epi32(v, 16)),
                     _mm_srli_epi32(v, 24)),
        low_byte);
  } else {
    return _mm_and_si128(_mm_max_epu8(_mm_max_epu8(v, _mm_srli_epi32(v, 8)),
                                      _mm_srli_epi32(v, 16)),
                         low_byte);
  }
}

// (alpha * m) >> 8 in alpha's byte of each lane, zero elsewhere. Both factors
// fit in 16 bits, so a 16-bit multiply gives the whole product.
template <typename P>
inline __m128i Alpha8(__m128i v, __m128i m) {
  if constexpr (kAlphaByte<P> == 0) {
    return _mm_srli_epi32(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0xFF)), m), 8);
  } else {
    const __m128i product = _mm_mullo_epi16(_mm_srli_epi32(v, 24), m);
    return _mm_and_si128(_mm_slli_epi32(product, 16), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
  }
}

// Table reads for a batch of pixels whose indices the vector stage has
// already formed: each 64-bit group holds the four channels of one pixel as
// 16-bit lanes, colours as m*256+c. Writes the three colour results to their
// bytes of the pixel, alpha's byte zero. These levels have no gather.
template <typename P>
inline void LookupGroups(const std::uint64_t* groups, int n, const std::uint8_t* table,
                         std::uint32_t* out) {
  constexpr int kA = kAlphaByte<P>;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t w = groups[i];
    std::uint32_t v = 0;
    for (int lane = 0; lane < 4; ++lane)
      if (lane != kA) v |= static_cast<std::uint32_t>(table[(w >> (16 * lane)) & 0xFFFF]) << (8 * lane);
    out[i] = v;
  }
}

// The maximum, alpha and table indices of eight pixels are formed in vectors;
// the table is then read with plain loads.
template <typename P>
void Row8(const unsigned char* src, unsigned char* dst, std::int32_t count,
          const std::uint8_t* table) {
  const __m128i zero = _mm_setzero_si128();
  alignas(16) std::uint64_t groups[8];
  alignas(16) std::uint32_t colours[8];
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(P), dst += 8 * sizeof(P)) {
    const auto* p = reinterpret_cast<const __m128i*>(src);
    auto* q = reinterpret_cast<__m128i*>(dst);
    __m128i alpha[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i v = _mm_loadu_si128(p + h);
      const __m128i m = Max8<P>(v);
      alpha[h] = Alpha8<P>(v, m);
      // Each channel widened to 16 bits plus m * 256 is its table index.
      const __m128i mm = _mm_slli_epi16(_mm_or_si128(m, _mm_slli_epi32(m, 16)), 8);
      _mm_store_si128(reinterpret_cast<__m128i*>(groups + 4 * h),
                      _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi32(mm, mm)));
      _mm_store_si128(reinterpret_cast<__m128i*>(groups + 4 * h + 2),
                      _mm_add_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi32(mm, mm)));
    }
    LookupGroups<P>(groups, 8, table, colours);
    for (int h = 0; h < 2; ++h) {
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(colours + 4 * h));
      _mm_storeu_si128(q + h, _mm_or_si128(alpha[h], c));
    }
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

// The standard table's quotients, computed: min(255, (c * 256) / m) for
// c <= m. With r = 2^24 / m + e, 0 <= e < 2^16 / (m * (m - 1)) (any e >= 0
// for m = 1), (c * r) >> 16 is exact: c * r / 2^16 exceeds c * 256 / m by
// c * e / 2^16, which for c < m is less than 1 / m, the smallest distance
// from c * 256 / m up to the next integer, and for c = m less than 1 above
// 256. floor(2^24 / m) + 1 is such an r. r splits into 16-bit halves, and
// (c * r) >> 16 = mulhi(c, r_lo) + c * r_hi (at most 256, no carry lost).
// Packing to bytes saturates the diagonal's 256 to 255.
inline __m128i Quotients8(__m128i c, __m128i r_lo, __m128i r_hi) {
  return _mm_add_epi16(_mm_mulhi_epu16(c, r_lo), _mm_mullo_epi16(c, r_hi));
}

// The largest colour channel of each pixel in the top byte of its lane for
// argb, in the low byte for rgba; the other bytes hold leftovers.
template <typename P>
inline __m128i MaxByte8(__m128i v) {
  if constexpr (kAlphaByte<P> == 0)
    return _mm_max_epu8(_mm_max_epu8(v, _mm_slli_epi32(v, 8)), _mm_slli_epi32(v, 16));
  else
    return _mm_max_epu8(_mm_max_epu8(v, _mm_srli_epi32(v, 8)), _mm_srli_epi32(v, 16));
}

// r | m << 24 in each 32-bit lane, from the lanes of MaxByte8, with a
// multiplier r that makes Quotients8 exact. r = floor((2^24 + 256) / m) is
// at least 2^24 / m (256 / m >= 1) and below 2^24 / m + 256 / m, inside the
// margin of 2^16 / (m * (m - 1)) the proof of Quotients8 allows; the float
// quotient truncates to it for every m >= 2 (the exactness tests cover each
// m). At m = 1 and m = 0 (infinity) r is capped at 2^24 - 1, which gives 255
// for c = 1 and 0 for c = 0.
template <typename P>
inline __m128i ReciprocalsAndMax8(__m128i t) {
  const bool top = kAlphaByte<P> == 0;
  const __m128i m = top ? _mm_srli_epi32(t, 24) : _mm_and_si128(t, _mm_set1_epi32(0xFF));
  const __m128i m_top = top ? _mm_and_si128(t, _mm_set1_epi32(static_cast<int>(0xFF000000u)))
                            : _mm_slli_epi32(t, 24);
  const __m128 q = _mm_div_ps(_mm_set1_ps(16777472.0f), _mm_cvtepi32_ps(m));
  return _mm_or_si128(_mm_cvttps_epi32(_mm_min_ps(q, _mm_set1_ps(16777215.0f))), m_top);
}

#if FENDRI_ROWS_SSE41
// A byte shuffle that builds, for pixels `first` and `first + 1`, the
// multipliers of Quotients8 from r | m << 24: for `half` 0 the low 16 bits of
// r in the colour lanes and m << 8 in alpha's, so that alpha's lane gives
// (a * m) >> 8; for `half` 1 bits 16..23 of r in the colour lanes, zero in
// alpha's.
template <typename P>
inline __m128i SpreadMask(int first, int half) {
  alignas(16) std::int8_t b[16];
  for (int px = 0; px < 2; ++px)
    for (int lane = 0; lane < 4; ++lane) {
      const int at = px * 8 + lane * 2;
      const auto byte = [&](int k) { return static_cast<std::int8_t>(4 * (first + px) + k); };
      const bool alpha = lane == kAlphaByte<P>;
      b[at] = alpha || half ? (alpha ? -128 : byte(2)) : byte(0);
      b[at + 1] = half ? -128 : alpha ? byte(3) : byte(1);
    }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}

template <typename P>
void Row8Exact(const unsigned char* src, unsigned char* dst, std::int32_t count,
               const std::uint8_t* table) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo_lo = SpreadMask<P>(0, 0), lo_hi = SpreadMask<P>(0, 1);
  const __m128i hi_lo = SpreadMask<P>(2, 0), hi_hi = SpreadMask<P>(2, 1);
  std::int32_t x = 0;
  for (; x + 4 <= count; x += 4, src += 4 * sizeof(P), dst += 4 * sizeof(P)) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i rm = ReciprocalsAndMax8<P>(MaxByte8<P>(v));
    const __m128i lo = Quotients8(_mm_unpacklo_epi8(v, zero), _mm_shuffle_epi8(rm, lo_lo),
                                  _mm_shuffle_epi8(rm, lo_hi));
    const __m128i hi = Quotients8(_mm_unpackhi_epi8(v, zero), _mm_shuffle_epi8(rm, hi_lo),
                                  _mm_shuffle_epi8(rm, hi_hi));
    const __m128i out = _mm_packus_epi16(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}
#else
// The same quotients without the byte shuffle SSE2 lacks: the bytes at even
// and at odd positions each become one vector of 16-bit lanes in place, so
// that every 32-bit lane still holds one pixel, and its multipliers come from
// r split into 16-bit words with shifts and masks.
template <typename P>
void Row8ExactUnwidened(const unsigned char* src, unsigned char* dst, std::int32_t count,
                      const std::uint8_t* table) {
  constexpr bool kArgb = kAlphaByte<P> == 0;
  const __m128i low_word = _mm_set1_epi32(0xFFFF);
  const __m128i high_word = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
  const __m128i low_bytes = _mm_set1_epi16(0xFF);
  std::int32_t x = 0;
  for (; x + 4 <= count; x += 4, src += 4 * sizeof(P), dst += 4 * sizeof(P)) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i r, alpha_mult;  // m << 8 in alpha's 16-bit lane, zero in the other
    {
      // The maximum lands in byte 1 of each lane for argb, in byte 0 for rgba.
      __m128i fm_int;
      if constexpr (kArgb) {
        const __m128i t = _mm_max_epu8(v, _mm_srli_epi32(v, 8));
        alpha_mult =
            _mm_and_si128(_mm_max_epu8(t, _mm_srli_epi32(t, 16)), _mm_set1_epi32(0xFF00));
        fm_int = alpha_mult;
      } else {
        const __m128i t =
            _mm_max_epu8(_mm_max_epu8(v, _mm_srli_epi32(v, 8)), _mm_srli_epi32(v, 16));
        fm_int = _mm_and_si128(t, _mm_set1_epi32(0xFF));
        alpha_mult = _mm_slli_epi32(t, 24);
      }
      // r as in ReciprocalsAndMax8; for argb m is scaled by 256, and so is the
      // numerator.
      const __m128 q = _mm_div_ps(_mm_set1_ps(kArgb ? 16777472.0f * 256.0f : 16777472.0f),
                                  _mm_cvtepi32_ps(fm_int));
      r = _mm_cvttps_epi32(_mm_min_ps(q, _mm_set1_ps(16777215.0f)));
    }
    const __m128i r_lo = _mm_and_si128(r, low_word), r_lo_up = _mm_slli_epi32(r, 16);
    const __m128i r_hi_up = _mm_and_si128(r, high_word), r_hi = _mm_srli_epi32(r, 16);
    const __m128i lo_both = _mm_or_si128(r_lo, r_lo_up), hi_both = _mm_or_si128(r_hi, r_hi_up);
    const __m128i even = _mm_and_si128(v, low_bytes), odd = _mm_srli_epi16(v, 8);
    __m128i qe, qo;
    if constexpr (kArgb) {  // even: alpha, green; odd: red, blue
      qe = Quotients8(even, _mm_or_si128(alpha_mult, r_lo_up), r_hi_up);
      qo = Quotients8(odd, lo_both, hi_both);
    } else {  // even: red, blue; odd: green, alpha
      qe = Quotients8(even, lo_both, hi_both);
      qo = Quotients8(odd, _mm_or_si128(r_lo, alpha_mult), r_hi);
    }
    // Saturates the diagonal's 256 to 255.
    const __m128i out = _mm_or_si128(_mm_min_epi16(qe, low_bytes),
                                     _mm_slli_epi16(_mm_min_epi16(qo, low_bytes), 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}
#endif

// ---- float -----------------------------------------------------------------

inline void Transpose4(__m128& x0, __m128& x1, __m128& x2, __m128& x3) {
  const __m128 t0 = _mm_unpacklo_ps(x0, x1), t1 = _mm_unpacklo_ps(x2, x3);
  const __m128 t2 = _mm_unpackhi_ps(x0, x1), t3 = _mm_unpackhi_ps(x2, x3);
  x0 = _mm_movelh_ps(t0, t1);
  x1 = _mm_movehl_ps(t1, t0);
  x2 = _mm_movelh_ps(t2, t3);
  x3 = _mm_movehl_ps(t3, t2);
}

// Whether alpha is the first channel vector after the transposes (argb) or
// the last (rgba).
template <typename P>
inline constexpr bool kAlphaFirst = offsetof(P, alpha) == 0;

template <typename P>
void RowFloat(const unsigned char* src, unsigned char* dst, std::int32_t count,
              const std::uint8_t* table) {
  const __m128 threshold = _mm_set1_ps(kFloatThreshold);
  std::int32_t x = 0;
  for (; x + 4 <= count; x += 4, src += 4 * sizeof(P), dst += 4 * sizeof(P)) {
    const auto* p = reinterpret_cast<const float*>(src);
    auto* q = reinterpret_cast<float*>(dst);
    __m128 v[4] = {_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8),
                   _mm_loadu_ps(p + 12)};
    Transpose4(v[0], v[1], v[2], v[3]);
    constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
    __m128 &a = v[kA], &r = v[kR], &g = v[kR + 1], &b = v[kR + 2];
    // MAXPS returns its second operand unless the first is strictly greater,
    // which is exactly the scalar rule, NaNs included.
    const __m128 m = _mm_max_ps(b, _mm_max_ps(g, r));
    const __m128 keep = _mm_cmpgt_ps(m, threshold);
    a = _mm_mul_ps(a, m);
    r = _mm_and_ps(keep, _mm_div_ps(r, m));
    g = _mm_and_ps(keep, _mm_div_ps(g, m));
    b = _mm_and_ps(keep, _mm_div_ps(b, m));
    Transpose4(v[0], v[1], v[2], v[3]);
    _mm_storeu_ps(q, v[0]);
    _mm_storeu_ps(q + 4, v[1]);
    _mm_storeu_ps(q + 8, v[2]);
    _mm_storeu_ps(q + 12, v[3]);
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

// ---- 16 bits ---------------------------------------------------------------

// Exact (c * F) / m for 8 lanes of c <= m (m16 is m with 0 replaced by 1)
// from the estimate c * scale, the quotient or one more: one more exactly
// when the remainder, computed from a 16x16->32 multiply, is negative. At
// F = 65535 the numerator passes 2^31, but the remainder, taken modulo 2^32,
// lies in (-m, m) and so is exact as a signed value.
template <std::uint32_t kF>
inline __m128i Divide16(__m128i c, __m128i m16, __m128 scale_lo, __m128 scale_hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c_lo = _mm_unpacklo_epi16(c, zero), c_hi = _mm_unpackhi_epi16(c, zero);
  const __m128i q = PackU16(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c_lo), scale_lo)),
                            _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c_hi), scale_hi)));
  const __m128i plo = _mm_mullo_epi16(q, m16), phi = _mm_mulhi_epu16(q, m16);
  const auto numerator = [](__m128i v) {
    if constexpr (kF == 32768) return _mm_slli_epi32(v, 15);
    else return _mm_sub_epi32(_mm_slli_epi32(v, 16), v);
  };
  // -1 where the remainder is negative, else 0.
  const __m128i adj_lo = _mm_srai_epi32(_mm_sub_epi32(numerator(c_lo), _mm_unpacklo_epi16(plo, phi)), 31);
  const __m128i adj_hi = _mm_srai_epi32(_mm_sub_epi32(numerator(c_hi), _mm_unpackhi_epi16(plo, phi)), 31);
  return _mm_add_epi16(q, _mm_packs_epi32(adj_lo, adj_hi));
}

// a * m / F truncated, from the 32-bit product's halves.
template <std::uint32_t kF>
inline __m128i Alpha16(__m128i a, __m128i m) {
  const __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epu16(a, m);
  if constexpr (kF == 32768) {
    // Saturated, then clamped to full scale: only inputs above 32768 exceed it.
    const __m128i shifted = _mm_or_si128(_mm_adds_epu16(hi, hi), _mm_srli_epi16(lo, 15));
    return _mm_sub_epi16(shifted, _mm_subs_epu16(shifted, _mm_set1_epi16(static_cast<short>(0x8000))));
  } else {
    // For p <= 65535^2, p / 65535 = (p + (p >> 16) + 1) >> 16: hi, plus one
    // when lo + hi + 1 carries, that is when lo >= ~hi.
    const __m128i not_hi = _mm_xor_si128(hi, _mm_set1_epi16(-1));
    const __m128i carry = _mm_cmpeq_epi16(_mm_subs_epu16(not_hi, lo), _mm_setzero_si128());
    return _mm_sub_epi16(hi, carry);
  }
}

template <typename P>
void Row16(const unsigned char* src, unsigned char* dst, std::int32_t count,
           const std::uint8_t* table) {
  constexpr std::uint32_t kF = kFullScale16<P>;
  const __m128i zero = _mm_setzero_si128();
  const __m128 full = _mm_set1_ps(static_cast<float>(kF));
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(P), dst += 8 * sizeof(P)) {
    const auto* p = reinterpret_cast<const __m128i*>(src);
    auto* out = reinterpret_cast<__m128i*>(dst);
    const __m128i x0 = _mm_loadu_si128(p), x1 = _mm_loadu_si128(p + 1),
                  x2 = _mm_loadu_si128(p + 2), x3 = _mm_loadu_si128(p + 3);
    // Eight pixels into one vector per channel, in memory order.
    const __m128i t0 = _mm_unpacklo_epi16(x0, x1), t1 = _mm_unpackhi_epi16(x0, x1);
    const __m128i t2 = _mm_unpacklo_epi16(x2, x3), t3 = _mm_unpackhi_epi16(x2, x3);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    __m128i v[4] = {_mm_unpacklo_epi64(u0, u2), _mm_unpackhi_epi64(u0, u2),
                    _mm_unpacklo_epi64(u1, u3), _mm_unpackhi_epi64(u1, u3)};
    constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
    __m128i &a = v[kA], &r = v[kR], &g = v[kR + 1], &b = v[kR + 2];

    const __m128i m = MaxU16(MaxU16(r, g), b);
    a = Alpha16<kF>(a, m);
    // m = 0 means every colour is 0, and 0 / 1 gives the 0 the rule asks for.
    const __m128i m16 = _mm_sub_epi16(m, _mm_cmpeq_epi16(m, zero));
    const __m128 up = _mm_set1_ps(kScaleUp16);
    const __m128 scale_lo =
        _mm_mul_ps(_mm_div_ps(full, _mm_cvtepi32_ps(_mm_unpacklo_epi16(m16, zero))), up);
    const __m128 scale_hi =
        _mm_mul_ps(_mm_div_ps(full, _mm_cvtepi32_ps(_mm_unpackhi_epi16(m16, zero))), up);
    r = Divide16<kF>(r, m16, scale_lo, scale_hi);
    g = Divide16<kF>(g, m16, scale_lo, scale_hi);
    b = Divide16<kF>(b, m16, scale_lo, scale_hi);

    // And back to pixel order.
    const __m128i p0 = _mm_unpacklo_epi16(v[0], v[1]), p1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i q0 = _mm_unpacklo_epi16(v[2], v[3]), q1 = _mm_unpackhi_epi16(v[2], v[3]);
    _mm_storeu_si128(out, _mm_unpacklo_epi32(p0, q0));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(p0, q0));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(p1, q1));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(p1, q1));
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

inline RowKernels SseKernels() {
  return RowKernels{{Row8<Pixel8>, Row16<Pixel16>, RowFloat<PixelFloat>, Row8<PixelRgba8>,
                     Row16<PixelRgba16>, RowFloat<PixelRgbaFloat>},
#if FENDRI_ROWS_SSE41
                    {Row8Exact<Pixel8>, Row8Exact<PixelRgba8>}};
#else
                    {Row8ExactUnwidened<Pixel8>, Row8ExactUnwidened<PixelRgba8>}};
#endif
}

}  // namespace
}  // namespace fendri::detail
