// Row kernels for AVX-512 F, BW and VL on 512-bit vectors (compiled without
// FMA, which would change the last bit of results). Each 128-bit lane does
// what one SSE register does in the SSE rows, four at a time.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 reports the deliberately undefined source vector inside its own
// AVX-512 shift intrinsics as maybe uninitialized.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "row_kernels.h"

namespace fendri::detail {
namespace {

template <typename P>
inline constexpr bool kAlphaFirst = offsetof(P, alpha) == 0;

// ---- 8 bits ----------------------------------------------------------------

// The largest colour channel of each pixel in the top byte of its lane for
// argb, in the low byte for rgba, the other bytes zero.
template <typename P>
inline __m512i MaxByte8(__m512i v) {
  if constexpr (kAlphaFirst<P>)
    return _mm512_maskz_max_epu8(0x8888888888888888ull,
                                 _mm512_max_epu8(v, _mm512_slli_epi32(v, 8)),
                                 _mm512_slli_epi32(v, 16));
  else
    return _mm512_maskz_max_epu8(0x1111111111111111ull,
                                 _mm512_max_epu8(v, _mm512_srli_epi32(v, 8)),
                                 _mm512_srli_epi32(v, 16));
}

// The standard table's quotients: (c * r) >> 16 with r close to 2^24 / m,
// exact for c <= m (see Quotients8 in the SSE rows and ReciprocalsAndMax8).
inline __m512i Quotients8(__m512i c, __m512i r_lo, __m512i r_hi) {
  return _mm512_add_epi16(_mm512_mulhi_epu16(c, r_lo), _mm512_mullo_epi16(c, r_hi));
}

// r | m << 24 in each 32-bit lane, from the lanes of MaxByte8, with
// r = ceil((2^24 - 1) / m), quotient and conversion both rounded up. For even
// m, 256 * c / m can be a whole number and r must not be below 2^24 / m: it
// is not, 2^24 / m being a whole number or at least 1 / m above
// (2^24 - 1) / m. For odd m and c < m it never is, and r, less than 1 below
// 2^24 / m, loses less than c / 2^16 < 1 / m, the smallest distance down to
// the quotient. Above, r stays below 2^24 / m + 1, inside the margin of
// Quotients8, and c = m gives 255 or 256, which the pack saturates; at m = 1,
// r = 2^24 - 1 gives 255. m = 0 (an infinite quotient, converted to
// 0x80000000) leaves 0 in the low 24 bits, and its colours are 0.
template <typename P>
inline __m512i ReciprocalsAndMax8(__m512i t) {
  constexpr int kUp = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
  const __m512i low24 = _mm512_set1_epi32(0xFFFFFF);
  // For argb m sits in the top byte: m * 2^24 over (2^24 - 1) * 2^24 is the
  // same quotient, as both scale by a power of two.
  const __m512 fm = kAlphaFirst<P> ? _mm512_cvtepu32_ps(t) : _mm512_cvtepi32_ps(t);
  const __m512 n = _mm512_set1_ps(kAlphaFirst<P> ? 16777215.0f * 16777216.0f : 16777215.0f);
  const __m512i r = _mm512_cvt_roundps_epi32(_mm512_div_round_ps(n, fm, kUp), kUp);
  const __m512i m_top = kAlphaFirst<P> ? t : _mm512_slli_epi32(t, 24);
  // The low 24 bits from r, the top byte from m_top.
  return _mm512_ternarylogic_epi32(r, m_top, low24, 0xE4);
}

// The multipliers' byte shuffle of the SSE rows, the same in every 128-bit lane.
template <typename P>
inline __m512i SpreadMask(int first, int half) {
  alignas(16) std::int8_t b[16];
  for (int px = 0; px < 2; ++px)
    for (int lane = 0; lane < 4; ++lane) {
      const int at = px * 8 + lane * 2;
      const auto byte = [&](int k) { return static_cast<std::int8_t>(4 * (first + px) + k); };
      const bool alpha = lane == static_cast<int>(offsetof(P, alpha));
      b[at] = alpha || half ? (alpha ? -128 : byte(2)) : byte(0);
      b[at + 1] = half ? -128 : alpha ? byte(3) : byte(1);
    }
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(b)));
}

template <typename P>
void Row8Exact(const unsigned char* src, unsigned char* dst, std::int32_t count,
               const std::uint8_t* table) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i lo_lo = SpreadMask<P>(0, 0), lo_hi = SpreadMask<P>(0, 1);
  const __m512i hi_lo = SpreadMask<P>(2, 0), hi_hi = SpreadMask<P>(2, 1);
  std::int32_t x = 0;
  for (; x + 16 <= count; x += 16, src += 16 * sizeof(P), dst += 16 * sizeof(P)) {
    const __m512i v = _mm512_loadu_si512(src);
    const __m512i rm = ReciprocalsAndMax8<P>(MaxByte8<P>(v));
    // In-lane unpacks and the pack undo each other, so pixels stay in order.
    const __m512i lo = Quotients8(_mm512_unpacklo_epi8(v, zero), _mm512_shuffle_epi8(rm, lo_lo),
                                  _mm512_shuffle_epi8(rm, lo_hi));
    const __m512i hi = Quotients8(_mm512_unpackhi_epi8(v, zero), _mm512_shuffle_epi8(rm, hi_lo),
                                  _mm512_shuffle_epi8(rm, hi_hi));
    _mm512_storeu_si512(dst, _mm512_packus_epi16(lo, hi));
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

// ---- 16 bits ---------------------------------------------------------------

// Exact (c * F) / m for 16 lanes of c <= m, m >= 1. `scale` is F / m
// rounded up and the product is rounded up, so the estimate is never below
// the true quotient and, both roundings together being under 2^-22 of at
// most 65535, less than one above it: it is the quotient or one more, and
// one more exactly when its product with m exceeds c * F. Both fit in 32
// unsigned bits (c * F + m <= 65535 * 65536).
template <std::uint32_t kF>
inline __m512i Quotient16(__m512i c, __m512i m, __m512 scale) {
  const __m512i q = _mm512_cvttps_epi32(
      _mm512_mul_round_ps(_mm512_cvtepi32_ps(c), scale, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC));
  const __m512i num = kF == 32768 ? _mm512_slli_epi32(c, 15)
                                  : _mm512_sub_epi32(_mm512_slli_epi32(c, 16), c);
  return _mm512_mask_sub_epi32(q, _mm512_cmplt_epu32_mask(num, _mm512_mullo_epi32(q, m)), q,
                               _mm512_set1_epi32(1));
}

template <std::uint32_t kF>
inline __m512i Divide16(__m512i c, __m512i m_lo, __m512i m_hi, __m512 s_lo, __m512 s_hi) {
  const __m512i zero = _mm512_setzero_si512();
  return _mm512_packus_epi32(Quotient16<kF>(_mm512_unpacklo_epi16(c, zero), m_lo, s_lo),
                             Quotient16<kF>(_mm512_unpackhi_epi16(c, zero), m_hi, s_hi));
}

// a * m / F truncated, from the product's halves (see Alpha16 in the SSE rows).
template <std::uint32_t kF>
inline __m512i Alpha16(__m512i a, __m512i m) {
  const __m512i lo = _mm512_mullo_epi16(a, m), hi = _mm512_mulhi_epu16(a, m);
  if constexpr (kF == 32768) {
    const __m512i shifted = _mm512_or_si512(_mm512_adds_epu16(hi, hi), _mm512_srli_epi16(lo, 15));
    return _mm512_min_epu16(shifted, _mm512_set1_epi16(static_cast<short>(0x8000)));
  } else {
    const __m512i not_hi = _mm512_xor_si512(hi, _mm512_set1_epi16(-1));
    return _mm512_mask_add_epi16(hi, _mm512_cmpge_epu16_mask(lo, not_hi), hi,
                                 _mm512_set1_epi16(1));
  }
}

template <typename P>
void Row16(const unsigned char* src, unsigned char* dst, std::int32_t count,
           const std::uint8_t* table) {
  constexpr std::uint32_t kF = kFullScale16<P>;
  const __m512i zero = _mm512_setzero_si512();
  const __m512 full = _mm512_set1_ps(static_cast<float>(kF));
  std::int32_t x = 0;
  for (; x + 32 <= count; x += 32, src += 32 * sizeof(P), dst += 32 * sizeof(P)) {
    const __m512i x0 = _mm512_loadu_si512(src), x1 = _mm512_loadu_si512(src + 64),
                  x2 = _mm512_loadu_si512(src + 128), x3 = _mm512_loadu_si512(src + 192);
    // Within each 128-bit lane, the same channel split as the SSE rows.
    const __m512i t0 = _mm512_unpacklo_epi16(x0, x1), t1 = _mm512_unpackhi_epi16(x0, x1);
    const __m512i t2 = _mm512_unpacklo_epi16(x2, x3), t3 = _mm512_unpackhi_epi16(x2, x3);
    const __m512i u0 = _mm512_unpacklo_epi16(t0, t1), u1 = _mm512_unpackhi_epi16(t0, t1);
    const __m512i u2 = _mm512_unpacklo_epi16(t2, t3), u3 = _mm512_unpackhi_epi16(t2, t3);
    __m512i v[4] = {_mm512_unpacklo_epi64(u0, u2), _mm512_unpackhi_epi64(u0, u2),
                    _mm512_unpacklo_epi64(u1, u3), _mm512_unpackhi_epi64(u1, u3)};
    constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
    __m512i &a = v[kA], &r = v[kR], &g = v[kR + 1], &b = v[kR + 2];

    const __m512i m = _mm512_max_epu16(_mm512_max_epu16(r, g), b);
    a = Alpha16<kF>(a, m);

    // m = 0 means every colour is 0, and 0 / 1 gives the 0 the rule asks for.
    const __m512i m1 = _mm512_max_epu16(m, _mm512_set1_epi16(1));
    const __m512i div_lo = _mm512_unpacklo_epi16(m1, zero), div_hi = _mm512_unpackhi_epi16(m1, zero);
    constexpr int kUp = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
    const __m512 s_lo = _mm512_div_round_ps(full, _mm512_cvtepi32_ps(div_lo), kUp);
    const __m512 s_hi = _mm512_div_round_ps(full, _mm512_cvtepi32_ps(div_hi), kUp);
    r = Divide16<kF>(r, div_lo, div_hi, s_lo, s_hi);
    g = Divide16<kF>(g, div_lo, div_hi, s_lo, s_hi);
    b = Divide16<kF>(b, div_lo, div_hi, s_lo, s_hi);

    const __m512i p0 = _mm512_unpacklo_epi16(v[0], v[1]), p1 = _mm512_unpackhi_epi16(v[0], v[1]);
    const __m512i q0 = _mm512_unpacklo_epi16(v[2], v[3]), q1 = _mm512_unpackhi_epi16(v[2], v[3]);
    _mm512_storeu_si512(dst, _mm512_unpacklo_epi32(p0, q0));
    _mm512_storeu_si512(dst + 64, _mm512_unpackhi_epi32(p0, q0));
    _mm512_storeu_si512(dst + 128, _mm512_unpacklo_epi32(p1, q1));
    _mm512_storeu_si512(dst + 192, _mm512_unpackhi_epi32(p1, q1));
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

// ---- float -----------------------------------------------------------------

inline void Transpose4(__m512& x0, __m512& x1, __m512& x2, __m512& x3) {
  const __m512 t0 = _mm512_unpacklo_ps(x0, x1), t1 = _mm512_unpacklo_ps(x2, x3);
  const __m512 t2 = _mm512_unpackhi_ps(x0, x1), t3 = _mm512_unpackhi_ps(x2, x3);
  x0 = _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
  x1 = _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
  x2 = _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
  x3 = _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

template <typename P>
void RowFloat(const unsigned char* src, unsigned char* dst, std::int32_t count,
              const std::uint8_t* table) {
  const __m512 threshold = _mm512_set1_ps(kFloatThreshold);
  std::int32_t x = 0;
  for (; x + 16 <= count; x += 16, src += 16 * sizeof(P), dst += 16 * sizeof(P)) {
    __m512 v[4] = {_mm512_loadu_ps(src), _mm512_loadu_ps(src + 64), _mm512_loadu_ps(src + 128),
                   _mm512_loadu_ps(src + 192)};
    Transpose4(v[0], v[1], v[2], v[3]);
    constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
    __m512 &a = v[kA], &r = v[kR], &g = v[kR + 1], &b = v[kR + 2];
    // VMAXPS returns its second operand unless the first is strictly greater,
    // which is exactly the scalar rule, NaNs included.
    const __m512 m = _mm512_max_ps(b, _mm512_max_ps(g, r));
    const __mmask16 keep = _mm512_cmp_ps_mask(m, threshold, _CMP_GT_OQ);
    a = _mm512_mul_ps(a, m);
    r = _mm512_maskz_div_ps(keep, r, m);
    g = _mm512_maskz_div_ps(keep, g, m);
    b = _mm512_maskz_div_ps(keep, b, m);
    Transpose4(v[0], v[1], v[2], v[3]);
    _mm512_storeu_ps(dst, v[0]);
    _mm512_storeu_ps(dst + 64, v[1]);
    _mm512_storeu_ps(dst + 128, v[2]);
    _mm512_storeu_ps(dst + 192, v[3]);
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

}  // namespace

// Reading the table, 512-bit gathers are no faster here than 256-bit ones:
// those rows stay AVX2's.
RowKernels Avx512Kernels() {
  RowKernels k = Avx2Kernels();
  k.rows[static_cast<int>(PixelLayout::kArgb16)] = Row16<Pixel16>;
  k.rows[static_cast<int>(PixelLayout::kArgbFloat)] = RowFloat<PixelFloat>;
  k.rows[static_cast<int>(PixelLayout::kRgba16)] = Row16<PixelRgba16>;
  k.rows[static_cast<int>(PixelLayout::kRgbaFloat)] = RowFloat<PixelRgbaFloat>;
  k.exact8[0] = Row8Exact<Pixel8>;
  k.exact8[1] = Row8Exact<PixelRgba8>;
  return k;
}

}  // namespace fendri::detail
