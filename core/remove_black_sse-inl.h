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
// c <= m. With r = floor(2^24 / m) + 1, (c * r) >> 16 is exact: 2^24 / m < r
// <= 2^24 / m + 1, so c * r / 2^16 exceeds c * 256 / m by at most c / 2^16,
// which is less than 1 / m (c * m < 2^16), the smallest distance from
// c * 256 / m up to the next integer. r splits into 16-bit halves, and
// (c * r) >> 16 = mulhi(c, r_lo) + c * r_hi (at most 256, no carry lost).
// Packing to bytes saturates the diagonal's 256 to 255.
inline __m128i Quotients8(__m128i c, __m128i r_lo, __m128i r_hi) {
  return _mm_add_epi16(_mm_mulhi_epu16(c, r_lo), _mm_mullo_epi16(c, r_hi));
}

// floor(2^24 / m) + 1 in each 32-bit lane, m = 0 taken as 1 (its colours are
// all 0). 2^24 / m is a power of two or has a fractional part of at least
// 1 / m, more than the float quotient's rounding error (below 1 / m), so the
// truncated float quotient is floor(2^24 / m).
inline __m128i Reciprocals8(__m128i m) {
  const __m128 fm = _mm_max_ps(_mm_cvtepi32_ps(m), _mm_set1_ps(1.0f));
  return _mm_add_epi32(_mm_cvttps_epi32(_mm_div_ps(_mm_set1_ps(16777216.0f), fm)),
                       _mm_set1_epi32(1));
}

#if FENDRI_ROWS_SSE41
// The byte shuffles below take their 16-bit multipliers from the 32-bit lanes
// r | m << 24, which needs r below 2^24: at m = 1 (r = 2^24 + 1) it is
// lowered to 2^24 - 1, which still gives 255 for c = 1; for m >= 2 r is at
// most 2^23 + 1.
inline __m128i ReciprocalsAndMax8(__m128i m) {
  return _mm_or_si128(_mm_min_epi32(Reciprocals8(m), _mm_set1_epi32(0xFFFFFF)),
                      _mm_slli_epi32(m, 24));
}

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
#else
// The low (`half` 0) or high 16 bits of each 32-bit lane, in every 16-bit
// lane of its pixel.
inline __m128i Spread(__m128i r, int half, bool high_pixels) {
  const __m128i h = half ? _mm_srli_epi32(r, 16) : _mm_and_si128(r, _mm_set1_epi32(0xFFFF));
  const __m128i h2 = _mm_or_si128(h, _mm_slli_epi32(h, 16));
  return high_pixels ? _mm_unpackhi_epi32(h2, h2) : _mm_unpacklo_epi32(h2, h2);
}
#endif

template <typename P>
void Row8Exact(const unsigned char* src, unsigned char* dst, std::int32_t count,
               const std::uint8_t* table) {
  const __m128i zero = _mm_setzero_si128();
#if FENDRI_ROWS_SSE41
  const __m128i lo_lo = SpreadMask<P>(0, 0), lo_hi = SpreadMask<P>(0, 1);
  const __m128i hi_lo = SpreadMask<P>(2, 0), hi_hi = SpreadMask<P>(2, 1);
#else
  const __m128i colour_bytes = _mm_set1_epi32(static_cast<int>(~(0xFFu << (8 * kAlphaByte<P>))));
#endif
  std::int32_t x = 0;
  for (; x + 4 <= count; x += 4, src += 4 * sizeof(P), dst += 4 * sizeof(P)) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i m = Max8<P>(v);
#if FENDRI_ROWS_SSE41
    const __m128i rm = ReciprocalsAndMax8(m);
    const __m128i lo = Quotients8(_mm_unpacklo_epi8(v, zero), _mm_shuffle_epi8(rm, lo_lo),
                                  _mm_shuffle_epi8(rm, lo_hi));
    const __m128i hi = Quotients8(_mm_unpackhi_epi8(v, zero), _mm_shuffle_epi8(rm, hi_lo),
                                  _mm_shuffle_epi8(rm, hi_hi));
    const __m128i out = _mm_packus_epi16(lo, hi);
#else
    const __m128i r = Reciprocals8(m);
    const __m128i lo = Quotients8(_mm_unpacklo_epi8(v, zero), Spread(r, 0, false), Spread(r, 1, false));
    const __m128i hi = Quotients8(_mm_unpackhi_epi8(v, zero), Spread(r, 0, true), Spread(r, 1, true));
    const __m128i out =
        _mm_or_si128(_mm_and_si128(_mm_packus_epi16(lo, hi), colour_bytes), Alpha8<P>(v, m));
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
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
                    {Row8Exact<Pixel8>, Row8Exact<PixelRgba8>}};
}

}  // namespace
}  // namespace fendri::detail
