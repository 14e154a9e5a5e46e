// Row kernels for AVX2 (compiled with -mavx2 only: no FMA, which would change
// the last bit of results).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "row_kernels.h"

namespace fendri::detail {
namespace {

template <typename P>
inline constexpr bool kAlphaFirst = offsetof(P, alpha) == 0;

// ---- 8 bits ----------------------------------------------------------------

// One table byte per lane. The gather reads the aligned 32-bit word holding
// the entry, so it never reads outside the 65,536-byte table.
inline __m256i Lookup(const std::uint8_t* table, __m256i index) {
  const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table),
                                              _mm256_andnot_si256(_mm256_set1_epi32(3), index), 1);
  const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(index, _mm256_set1_epi32(3)), 3);
  return _mm256_and_si256(_mm256_srlv_epi32(word, shift), _mm256_set1_epi32(0xFF));
}

// The pixel's colour channels and alpha, each in the low byte of its lane.
template <typename P>
struct Split8 {
  __m256i a, r, g, b;
  explicit Split8(__m256i v) {
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    if constexpr (kAlphaFirst<P>) {
      a = _mm256_and_si256(v, low_byte);
      r = _mm256_and_si256(_mm256_srli_epi32(v, 8), low_byte);
      g = _mm256_and_si256(_mm256_srli_epi32(v, 16), low_byte);
      b = _mm256_srli_epi32(v, 24);
    } else {
      r = _mm256_and_si256(v, low_byte);
      g = _mm256_and_si256(_mm256_srli_epi32(v, 8), low_byte);
      b = _mm256_and_si256(_mm256_srli_epi32(v, 16), low_byte);
      a = _mm256_srli_epi32(v, 24);
    }
  }
};

// Channel results (each 0..255 in its lane) back into pixels.
template <typename P>
inline __m256i Join8(__m256i a, __m256i r, __m256i g, __m256i b) {
  if constexpr (kAlphaFirst<P>) {
    return _mm256_or_si256(_mm256_or_si256(a, _mm256_slli_epi32(r, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(g, 16), _mm256_slli_epi32(b, 24)));
  } else {
    return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(a, 24)));
  }
}

template <typename P>
void Row8(const unsigned char* src, unsigned char* dst, std::int32_t count,
          const std::uint8_t* table) {
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(P), dst += 8 * sizeof(P)) {
    const Split8<P> s(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
    const __m256i m = _mm256_max_epu8(_mm256_max_epu8(s.r, s.g), s.b);
    const __m256i alpha = _mm256_srli_epi32(_mm256_mullo_epi16(s.a, m), 8);
    const __m256i base = _mm256_slli_epi32(m, 8);
    const __m256i rq = Lookup(table, _mm256_add_epi32(base, s.r));
    const __m256i gq = Lookup(table, _mm256_add_epi32(base, s.g));
    const __m256i bq = Lookup(table, _mm256_add_epi32(base, s.b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), Join8<P>(alpha, rq, gq, bq));
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

// The standard table's quotients, computed: (c * r) >> 16 with r just above
// 2^24 / m, exact for c <= m (see Quotients8 in the SSE rows).
inline __m256i Quotients8(__m256i c, __m256i r_lo, __m256i r_hi) {
  return _mm256_add_epi16(_mm256_mulhi_epu16(c, r_lo), _mm256_mullo_epi16(c, r_hi));
}

// r | m << 24 in each 32-bit lane, from the lanes of MaxByte8 (see
// ReciprocalsAndMax8 in the SSE rows).
template <typename P>
inline __m256i ReciprocalsAndMax8(__m256i t) {
  const __m256i m = kAlphaFirst<P> ? _mm256_srli_epi32(t, 24)
                                   : _mm256_and_si256(t, _mm256_set1_epi32(0xFF));
  const __m256i m_top = kAlphaFirst<P>
                            ? _mm256_and_si256(t, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))
                            : _mm256_slli_epi32(t, 24);
  const __m256 q = _mm256_div_ps(_mm256_set1_ps(16777472.0f), _mm256_cvtepi32_ps(m));
  return _mm256_or_si256(_mm256_cvttps_epi32(_mm256_min_ps(q, _mm256_set1_ps(16777215.0f))), m_top);
}

// The multipliers' byte shuffle of the SSE rows, the same in every 128-bit lane.
template <typename P>
inline __m256i SpreadMask(int first, int half) {
  alignas(16) std::int8_t b[16];
  for (int px = 0; px < 2; ++px)
    for (int lane = 0; lane < 4; ++lane) {
      const int at = px * 8 + lane * 2;
      const auto byte = [&](int k) { return static_cast<std::int8_t>(4 * (first + px) + k); };
      const bool alpha = lane == static_cast<int>(offsetof(P, alpha));
      b[at] = alpha || half ? (alpha ? -128 : byte(2)) : byte(0);
      b[at + 1] = half ? -128 : alpha ? byte(3) : byte(1);
    }
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(b)));
}

template <typename P>
void Row8Exact(const unsigned char* src, unsigned char* dst, std::int32_t count,
               const std::uint8_t* table) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo_lo = SpreadMask<P>(0, 0), lo_hi = SpreadMask<P>(0, 1);
  const __m256i hi_lo = SpreadMask<P>(2, 0), hi_hi = SpreadMask<P>(2, 1);
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(P), dst += 8 * sizeof(P)) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    // The largest colour channel in the top byte of each lane for argb, in
    // the low byte for rgba.
    const __m256i t =
        kAlphaFirst<P>
            ? _mm256_max_epu8(_mm256_max_epu8(v, _mm256_slli_epi32(v, 8)), _mm256_slli_epi32(v, 16))
            : _mm256_max_epu8(_mm256_max_epu8(v, _mm256_srli_epi32(v, 8)), _mm256_srli_epi32(v, 16));
    const __m256i rm = ReciprocalsAndMax8<P>(t);
    // In-lane unpacks and the pack undo each other, so pixels stay in order.
    const __m256i lo = Quotients8(_mm256_unpacklo_epi8(v, zero), _mm256_shuffle_epi8(rm, lo_lo),
                                  _mm256_shuffle_epi8(rm, lo_hi));
    const __m256i hi = Quotients8(_mm256_unpackhi_epi8(v, zero), _mm256_shuffle_epi8(rm, hi_lo),
                                  _mm256_shuffle_epi8(rm, hi_hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi16(lo, hi));
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

// ---- 16 bits ---------------------------------------------------------------

// Exact (c * F) / m for 8 lanes of c <= m, m >= 1, from an estimate that is
// the quotient or one more (see kScaleUp16); one more exactly
// when the remainder, exact modulo 2^32 as it lies in (-m, m), is negative.
template <std::uint32_t kF>
inline __m256i Quotient16(__m256i c, __m256i m, __m256 scale) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c), scale));
  const __m256i num = kF == 32768 ? _mm256_slli_epi32(c, 15)
                                  : _mm256_sub_epi32(_mm256_slli_epi32(c, 16), c);
  const __m256i rem = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, m));
  return _mm256_add_epi32(q, _mm256_srai_epi32(rem, 31));
}

template <std::uint32_t kF>
inline __m256i Divide16(__m256i c, __m256i m_lo, __m256i m_hi, __m256 s_lo, __m256 s_hi) {
  const __m256i zero = _mm256_setzero_si256();
  // In-lane unpack and pack undo each other, so lanes come back in order.
  return _mm256_packus_epi32(Quotient16<kF>(_mm256_unpacklo_epi16(c, zero), m_lo, s_lo),
                             Quotient16<kF>(_mm256_unpackhi_epi16(c, zero), m_hi, s_hi));
}

// a * m / F truncated, from the product's halves (see Alpha16 in the SSE rows).
template <std::uint32_t kF>
inline __m256i Alpha16(__m256i a, __m256i m) {
  const __m256i lo = _mm256_mullo_epi16(a, m), hi = _mm256_mulhi_epu16(a, m);
  if constexpr (kF == 32768) {
    const __m256i shifted = _mm256_or_si256(_mm256_adds_epu16(hi, hi), _mm256_srli_epi16(lo, 15));
    return _mm256_min_epu16(shifted, _mm256_set1_epi16(static_cast<short>(0x8000)));
  } else {
    const __m256i not_hi = _mm256_xor_si256(hi, _mm256_set1_epi16(-1));
    return _mm256_sub_epi16(hi, _mm256_cmpeq_epi16(_mm256_max_epu16(lo, not_hi), lo));
  }
}

template <typename P>
void Row16(const unsigned char* src, unsigned char* dst, std::int32_t count,
           const std::uint8_t* table) {
  constexpr std::uint32_t kF = kFullScale16<P>;
  const __m256i zero = _mm256_setzero_si256();
  const __m256 full = _mm256_set1_ps(static_cast<float>(kF));
  std::int32_t x = 0;
  for (; x + 16 <= count; x += 16, src += 16 * sizeof(P), dst += 16 * sizeof(P)) {
    const auto* p = reinterpret_cast<const __m256i*>(src);
    auto* out = reinterpret_cast<__m256i*>(dst);
    const __m256i x0 = _mm256_loadu_si256(p), x1 = _mm256_loadu_si256(p + 1),
                  x2 = _mm256_loadu_si256(p + 2), x3 = _mm256_loadu_si256(p + 3);
    // Within each 128-bit half, the same channel split as the SSE rows.
    const __m256i t0 = _mm256_unpacklo_epi16(x0, x1), t1 = _mm256_unpackhi_epi16(x0, x1);
    const __m256i t2 = _mm256_unpacklo_epi16(x2, x3), t3 = _mm256_unpackhi_epi16(x2, x3);
    const __m256i u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
    const __m256i u2 = _mm256_unpacklo_epi16(t2, t3), u3 = _mm256_unpackhi_epi16(t2, t3);
    __m256i v[4] = {_mm256_unpacklo_epi64(u0, u2), _mm256_unpackhi_epi64(u0, u2),
                    _mm256_unpacklo_epi64(u1, u3), _mm256_unpackhi_epi64(u1, u3)};
    constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
    __m256i &a = v[kA], &r = v[kR], &g = v[kR + 1], &b = v[kR + 2];

    const __m256i m = _mm256_max_epu16(_mm256_max_epu16(r, g), b);
    a = Alpha16<kF>(a, m);

    const __m256i m_lo = _mm256_unpacklo_epi16(m, zero), m_hi = _mm256_unpackhi_epi16(m, zero);
    const __m256i div_lo = _mm256_sub_epi32(m_lo, _mm256_cmpeq_epi32(m_lo, zero));
    const __m256i div_hi = _mm256_sub_epi32(m_hi, _mm256_cmpeq_epi32(m_hi, zero));
    const __m256 up = _mm256_set1_ps(kScaleUp16);
    const __m256 s_lo = _mm256_mul_ps(_mm256_div_ps(full, _mm256_cvtepi32_ps(div_lo)), up);
    const __m256 s_hi = _mm256_mul_ps(_mm256_div_ps(full, _mm256_cvtepi32_ps(div_hi)), up);
    r = Divide16<kF>(r, div_lo, div_hi, s_lo, s_hi);
    g = Divide16<kF>(g, div_lo, div_hi, s_lo, s_hi);
    b = Divide16<kF>(b, div_lo, div_hi, s_lo, s_hi);

    const __m256i p0 = _mm256_unpacklo_epi16(v[0], v[1]), p1 = _mm256_unpackhi_epi16(v[0], v[1]);
    const __m256i q0 = _mm256_unpacklo_epi16(v[2], v[3]), q1 = _mm256_unpackhi_epi16(v[2], v[3]);
    _mm256_storeu_si256(out, _mm256_unpacklo_epi32(p0, q0));
    _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi32(p0, q0));
    _mm256_storeu_si256(out + 2, _mm256_unpacklo_epi32(p1, q1));
    _mm256_storeu_si256(out + 3, _mm256_unpackhi_epi32(p1, q1));
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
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

template <typename P>
void RowFloat(const unsigned char* src, unsigned char* dst, std::int32_t count,
              const std::uint8_t* table) {
  const __m256 threshold = _mm256_set1_ps(kFloatThreshold);
  std::int32_t x = 0;
  for (; x + 8 <= count; x += 8, src += 8 * sizeof(P), dst += 8 * sizeof(P)) {
    const auto* p = reinterpret_cast<const float*>(src);
    auto* q = reinterpret_cast<float*>(dst);
    __m256 v[4] = {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _mm256_loadu_ps(p + 16),
                   _mm256_loadu_ps(p + 24)};
    Transpose4(v[0], v[1], v[2], v[3]);
    constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
    __m256 &a = v[kA], &r = v[kR], &g = v[kR + 1], &b = v[kR + 2];
    const __m256 m = _mm256_max_ps(b, _mm256_max_ps(g, r));
    const __m256 keep = _mm256_cmp_ps(m, threshold, _CMP_GT_OQ);
    a = _mm256_mul_ps(a, m);
    r = _mm256_and_ps(keep, _mm256_div_ps(r, m));
    g = _mm256_and_ps(keep, _mm256_div_ps(g, m));
    b = _mm256_and_ps(keep, _mm256_div_ps(b, m));
    Transpose4(v[0], v[1], v[2], v[3]);
    _mm256_storeu_ps(q, v[0]);
    _mm256_storeu_ps(q + 8, v[1]);
    _mm256_storeu_ps(q + 16, v[2]);
    _mm256_storeu_ps(q + 24, v[3]);
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

}  // namespace

RowKernels Avx2Kernels() {
  return RowKernels{{Row8<Pixel8>, Row16<Pixel16>, RowFloat<PixelFloat>, Row8<PixelRgba8>,
                     Row16<PixelRgba16>, RowFloat<PixelRgbaFloat>},
                    {Row8Exact<Pixel8>, Row8Exact<PixelRgba8>}};
}

}  // namespace fendri::detail
