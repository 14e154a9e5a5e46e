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

// Rows in blocks of kBlock pixels, software-pipelined: the next block's
// `begin` (its loads, planes and divisions) is issued before this block's
// `finish` (its multiplies, packs and stores), so that the divider's long
// latency overlaps work instead of stalling it; the few registers AVX2 has
// hold no more than one block in flight. The pixels 2 KiB ahead, within the
// row, are prefetched: from memory the hardware's own prefetch leaves these
// rows waiting on loads (a fifth of their time here). The tail goes to the
// scalar rule.
template <typename P, std::int32_t kBlock, typename Begin, typename Finish>
inline void Pipelined(const unsigned char* src, unsigned char* dst, std::int32_t count,
                      const std::uint8_t* table, Begin begin, Finish finish) {
  constexpr std::int32_t kBytes = kBlock * static_cast<std::int32_t>(sizeof(P));
  constexpr std::int32_t kAheadBytes = 2048, kAhead = kAheadBytes / static_cast<std::int32_t>(sizeof(P));
  std::int32_t x = 0;
  if (count >= kBlock) {
    auto front = begin(src);
    for (x = kBlock; x + kBlock <= count; x += kBlock, src += kBytes, dst += kBytes) {
      if (std::int64_t{x} + kAhead < count) {
        for (std::int32_t line = 0; line < kBytes; line += 64)
          _mm_prefetch(reinterpret_cast<const char*>(src) + kAheadBytes + line, _MM_HINT_T0);
      }
      auto next = begin(src + kBytes);
      finish(front, src, dst);
      front = next;
    }
    // The last block begun again rather than kept: state live past the loop
    // makes the compiler keep it in memory on every turn.
    finish(begin(src), src, dst);
    src += kBytes;
    dst += kBytes;
  }
  if (x < count) ScalarRow<P>(src, dst, count - x, table);
}

// The standard table's quotients, computed, on one 16-bit plane per channel:
// q = (c * r) >> 16 = mulhi(c, r_lo) + c * r_hi, exact for c <= m with
// r = floor((2^24 + 256) / m) (see Quotients8 and ReciprocalsAndMax8 in the
// SSE rows). m = 1 gives r = 2^24 + 256 and q = 256 for c = 1, m = 0 an
// infinite quotient (0x80000000) and q = 0 for c = 0: the pack saturates
// 256 to 255, so no reciprocal needs a cap.
inline __m256i Quotients8(__m256i c, __m256i r_lo, __m256i r_hi) {
  return _mm256_add_epi16(_mm256_mulhi_epu16(c, r_lo), _mm256_mullo_epi16(c, r_hi));
}

inline __m256i Reciprocal8(__m256i m32) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_set1_ps(16777472.0f), _mm256_cvtepi32_ps(m32)));
}

// A byte shuffle that makes, from the four pixels of a 128-bit lane, four
// 16-bit lanes of byte `first` of each, then four of byte `second`: in the
// low byte, or for `second_high` in the high byte (times 256).
inline __m256i PlaneMask(int first, int second, bool second_high) {
  alignas(16) std::int8_t b[16];
  for (int px = 0; px < 4; ++px) {
    b[2 * px] = static_cast<std::int8_t>(4 * px + first);
    b[2 * px + 1] = -128;
    b[8 + 2 * px + (second_high ? 1 : 0)] = static_cast<std::int8_t>(4 * px + second);
    b[8 + 2 * px + (second_high ? 0 : 1)] = -128;
  }
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(b)));
}

// Sixteen pixels, two vectors of eight, as planes of 16-bit lanes: each
// 128-bit lane holds four pixels of the first vector, then the same four of
// the second. Colours come as 0..255, alpha times 256. `m` is the maximum,
// `r_lo` and `r_hi` the halves of its reciprocal.
struct Block8 {
  __m256i r, g, b, a, m, r_lo, r_hi;
};

template <typename P>
inline Block8 Begin8(const unsigned char* src, __m256i rg_mask, __m256i ba_mask) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32));
  const __m256i x0 = _mm256_shuffle_epi8(v0, rg_mask), x1 = _mm256_shuffle_epi8(v1, rg_mask);
  const __m256i y0 = _mm256_shuffle_epi8(v0, ba_mask), y1 = _mm256_shuffle_epi8(v1, ba_mask);
  Block8 k;
  k.r = _mm256_unpacklo_epi64(x0, x1);
  k.g = _mm256_unpackhi_epi64(x0, x1);
  k.b = _mm256_unpacklo_epi64(y0, y1);
  k.m = _mm256_max_epi16(_mm256_max_epi16(k.r, k.g), k.b);
  k.a = _mm256_mulhi_epu16(_mm256_unpackhi_epi64(y0, y1), k.m);  // (a * 256 * m) >> 16
  // One reciprocal per pixel, for the even and the odd 16-bit lanes apart,
  // split into the 16-bit halves the three colour planes share.
  const __m256i r_even = Reciprocal8(_mm256_and_si256(k.m, _mm256_set1_epi32(0xFFFF)));
  const __m256i r_odd = Reciprocal8(_mm256_srli_epi32(k.m, 16));
  k.r_lo = _mm256_blend_epi16(r_even, _mm256_slli_epi32(r_odd, 16), 0xAA);
  k.r_hi = _mm256_blend_epi16(_mm256_srli_epi32(r_even, 16), r_odd, 0xAA);
  return k;
}

// The quotients, and the planes back into two vectors of pixels: the
// saturating pack makes 256 255, the byte and word interleaves undo the split.
template <typename P>
inline void Finish8(const Block8& k, unsigned char* dst) {
  __m256i byte[4];
  byte[offsetof(P, alpha)] = k.a;
  byte[offsetof(P, red)] = Quotients8(k.r, k.r_lo, k.r_hi);
  byte[offsetof(P, green)] = Quotients8(k.g, k.r_lo, k.r_hi);
  byte[offsetof(P, blue)] = Quotients8(k.b, k.r_lo, k.r_hi);
  const __m256i even = _mm256_packus_epi16(byte[0], byte[2]);
  const __m256i odd = _mm256_packus_epi16(byte[1], byte[3]);
  const __m256i low = _mm256_unpacklo_epi8(even, odd), high = _mm256_unpackhi_epi8(even, odd);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_unpacklo_epi16(low, high));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32), _mm256_unpackhi_epi16(low, high));
}

template <typename P>
void Row8Exact(const unsigned char* src, unsigned char* dst, std::int32_t count,
               const std::uint8_t* table) {
  constexpr int kA = static_cast<int>(offsetof(P, alpha)), kR = static_cast<int>(offsetof(P, red));
  const __m256i rg_mask = PlaneMask(kR, kR + 1, false), ba_mask = PlaneMask(kR + 2, kA, true);
  Pipelined<P, 16>(
      src, dst, count, table,
      [&](const unsigned char* s) { return Begin8<P>(s, rg_mask, ba_mask); },
      [](const Block8& k, const unsigned char*, unsigned char* d) { Finish8<P>(k, d); });
}

// ---- 16 bits ---------------------------------------------------------------

// Exact (c * 65535) / m for 8 lanes of c <= m, m >= 1, from an estimate that
// is the quotient or one more (see kScaleUp16); one more exactly when the
// remainder, exact modulo 2^32 as it lies in (-m, m), is negative.
inline __m256i Quotient65535(__m256i c, __m256i m, __m256 scale) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c), scale));
  const __m256i num = _mm256_sub_epi32(_mm256_slli_epi32(c, 16), c);
  const __m256i rem = _mm256_sub_epi32(num, _mm256_mullo_epi32(q, m));
  return _mm256_add_epi32(q, _mm256_srai_epi32(rem, 31));
}

inline __m256i Divide65535(__m256i c, __m256i m_lo, __m256i m_hi, __m256 s_lo, __m256 s_hi) {
  const __m256i zero = _mm256_setzero_si256();
  // In-lane unpack and pack undo each other, so lanes come back in order.
  return _mm256_packus_epi32(Quotient65535(_mm256_unpacklo_epi16(c, zero), m_lo, s_lo),
                             Quotient65535(_mm256_unpackhi_epi16(c, zero), m_hi, s_hi));
}

// a * m / 65535 truncated, from the product's halves (see Alpha16 in the SSE
// rows).
inline __m256i Alpha65535(__m256i a, __m256i m) {
  const __m256i lo = _mm256_mullo_epi16(a, m), hi = _mm256_mulhi_epu16(a, m);
  const __m256i not_hi = _mm256_xor_si256(hi, _mm256_set1_epi16(-1));
  return _mm256_sub_epi16(hi, _mm256_cmpeq_epi16(_mm256_max_epu16(lo, not_hi), lo));
}

// Sixteen pixels, four vectors of four, as one plane of 16-bit lanes per
// channel in their memory order; FromPlanes16 undoes it.
inline void ToPlanes16(const unsigned char* src, __m256i v[4]) {
  const auto* p = reinterpret_cast<const __m256i*>(src);
  const __m256i x0 = _mm256_loadu_si256(p), x1 = _mm256_loadu_si256(p + 1),
                x2 = _mm256_loadu_si256(p + 2), x3 = _mm256_loadu_si256(p + 3);
  // Within each 128-bit half, the same channel split as the SSE rows.
  const __m256i t0 = _mm256_unpacklo_epi16(x0, x1), t1 = _mm256_unpackhi_epi16(x0, x1);
  const __m256i t2 = _mm256_unpacklo_epi16(x2, x3), t3 = _mm256_unpackhi_epi16(x2, x3);
  const __m256i u0 = _mm256_unpacklo_epi16(t0, t1), u1 = _mm256_unpackhi_epi16(t0, t1);
  const __m256i u2 = _mm256_unpacklo_epi16(t2, t3), u3 = _mm256_unpackhi_epi16(t2, t3);
  v[0] = _mm256_unpacklo_epi64(u0, u2);
  v[1] = _mm256_unpackhi_epi64(u0, u2);
  v[2] = _mm256_unpacklo_epi64(u1, u3);
  v[3] = _mm256_unpackhi_epi64(u1, u3);
}

inline void FromPlanes16(const __m256i v[4], unsigned char* dst) {
  auto* out = reinterpret_cast<__m256i*>(dst);
  const __m256i p0 = _mm256_unpacklo_epi16(v[0], v[1]), p1 = _mm256_unpackhi_epi16(v[0], v[1]);
  const __m256i q0 = _mm256_unpacklo_epi16(v[2], v[3]), q1 = _mm256_unpackhi_epi16(v[2], v[3]);
  _mm256_storeu_si256(out, _mm256_unpacklo_epi32(p0, q0));
  _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi32(p0, q0));
  _mm256_storeu_si256(out + 2, _mm256_unpacklo_epi32(p1, q1));
  _mm256_storeu_si256(out + 3, _mm256_unpackhi_epi32(p1, q1));
}

// Sixteen pixels at full scale 65535 between their two halves, on 32-bit
// lanes, which every product and remainder there needs: planes (alpha already
// scaled), the divisors (m, 1 for m = 0) and F / m rounded up, for the low and
// the high eight lanes.
struct Block65535 {
  __m256i v[4], div_lo, div_hi;
  __m256 s_lo, s_hi;
};

template <typename P>
inline Block65535 Begin65535(const unsigned char* src) {
  constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
  Block65535 f;
  ToPlanes16(src, f.v);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m = _mm256_max_epu16(_mm256_max_epu16(f.v[kR], f.v[kR + 1]), f.v[kR + 2]);
  f.v[kA] = Alpha65535(f.v[kA], m);
  const __m256i m_lo = _mm256_unpacklo_epi16(m, zero), m_hi = _mm256_unpackhi_epi16(m, zero);
  f.div_lo = _mm256_sub_epi32(m_lo, _mm256_cmpeq_epi32(m_lo, zero));
  f.div_hi = _mm256_sub_epi32(m_hi, _mm256_cmpeq_epi32(m_hi, zero));
  const __m256 full = _mm256_set1_ps(65535.0f), up = _mm256_set1_ps(kScaleUp16);
  f.s_lo = _mm256_mul_ps(_mm256_div_ps(full, _mm256_cvtepi32_ps(f.div_lo)), up);
  f.s_hi = _mm256_mul_ps(_mm256_div_ps(full, _mm256_cvtepi32_ps(f.div_hi)), up);
  return f;
}

template <typename P>
inline void Finish65535(const Block65535& f, unsigned char* dst) {
  constexpr int kR = kAlphaFirst<P> ? 1 : 0;
  __m256i v[4] = {f.v[0], f.v[1], f.v[2], f.v[3]};
  for (int k = kR; k < kR + 3; ++k) v[k] = Divide65535(v[k], f.div_lo, f.div_hi, f.s_lo, f.s_hi);
  FromPlanes16(v, dst);
}

// R = floor(2^31 / m * kScaleUp16, rounded twice) + 1, for the 32-bit lanes
// `m32` (1..32768). R lies in [2^31 / m, 2^31 / m + 2^11 / m + 1): see
// Quotient32768. At m = 1 the conversion overflows to 0x80000000 and R is
// 2^31 + 1, which still serves.
inline __m256i Reciprocal32768(__m256i m32) {
  const __m256 q = _mm256_mul_ps(_mm256_div_ps(_mm256_set1_ps(0x1p31f), _mm256_cvtepi32_ps(m32)),
                                 _mm256_set1_ps(kScaleUp16));
  return _mm256_sub_epi32(_mm256_cvttps_epi32(q), _mm256_set1_epi32(-1));
}

// c * 32768 / m for 16-bit lanes 0 <= c <= m <= 32768, m >= 1, with the
// halves of R from Reciprocal32768. (c * R) >> 16 = c * r_hi + mulhi(c, r_lo)
// exceeds the true quotient by less than c * (2^11 / m + 1) / 2^16 <= 0.52,
// so it is the truncated quotient or one more; the remainder c * 2^15 - q * m
// lies in [-m, m), which a signed 16-bit lane holds, and is negative exactly
// when q is one too many. Products are only needed modulo 2^16.
inline __m256i Quotient32768(__m256i c, __m256i m, __m256i r_lo, __m256i r_hi) {
  const __m256i q = _mm256_add_epi16(_mm256_mullo_epi16(c, r_hi), _mm256_mulhi_epu16(c, r_lo));
  const __m256i rem = _mm256_sub_epi16(_mm256_slli_epi16(c, 15), _mm256_mullo_epi16(q, m));
  return _mm256_add_epi16(q, _mm256_srai_epi16(rem, 15));
}

// Sixteen pixels at full scale 32768 between their two halves: planes (alpha
// already scaled), maximum and the reciprocals' halves; `in_range` false when a maximum or an alpha
// exceeds full scale, which the scalar rule then takes.
struct Block32768 {
  __m256i v[4], m, r_lo, r_hi;
  bool in_range;
};

template <typename P>
inline Block32768 Begin32768(const unsigned char* src) {
  constexpr int kA = kAlphaFirst<P> ? 0 : 3, kR = kAlphaFirst<P> ? 1 : 0;
  Block32768 f;
  ToPlanes16(src, f.v);
  __m256i &a = f.v[kA], &r = f.v[kR], &g = f.v[kR + 1], &b = f.v[kR + 2];
  f.m = _mm256_max_epu16(_mm256_max_epu16(r, g), b);
  const __m256i top = _mm256_set1_epi16(static_cast<short>(0x8000));
  const __m256i over = _mm256_subs_epu16(_mm256_max_epu16(f.m, a), top);
  f.in_range = _mm256_testz_si256(over, over) != 0;
  // a * m < 2^30: its top 16 bits doubled and bit 15 of the low half.
  const __m256i lo = _mm256_mullo_epi16(a, f.m), hi = _mm256_mulhi_epu16(a, f.m);
  a = _mm256_or_si256(_mm256_add_epi16(hi, hi), _mm256_srli_epi16(lo, 15));
  // m = 0 means every colour is 0, and 0 / 1 gives the 0 the rule asks for.
  const __m256i m1 = _mm256_max_epu16(f.m, _mm256_set1_epi16(1));
  const __m256i r_even = Reciprocal32768(_mm256_and_si256(m1, _mm256_set1_epi32(0xFFFF)));
  const __m256i r_odd = Reciprocal32768(_mm256_srli_epi32(m1, 16));
  f.r_lo = _mm256_blend_epi16(r_even, _mm256_slli_epi32(r_odd, 16), 0xAA);
  f.r_hi = _mm256_blend_epi16(_mm256_srli_epi32(r_even, 16), r_odd, 0xAA);
  return f;
}

template <typename P>
inline void Finish32768(const Block32768& f, const unsigned char* src, unsigned char* dst,
                        const std::uint8_t* table) {
  if (!f.in_range) return ScalarRow<P>(src, dst, 16, table);
  constexpr int kR = kAlphaFirst<P> ? 1 : 0;
  __m256i v[4] = {f.v[0], f.v[1], f.v[2], f.v[3]};
  for (int k = kR; k < kR + 3; ++k) v[k] = Quotient32768(v[k], f.m, f.r_lo, f.r_hi);
  FromPlanes16(v, dst);
}

template <typename P>
void Row16(const unsigned char* src, unsigned char* dst, std::int32_t count,
           const std::uint8_t* table) {
  if constexpr (kFullScale16<P> == 32768) {
    Pipelined<P, 16>(
        src, dst, count, table, [](const unsigned char* s) { return Begin32768<P>(s); },
        [table](const Block32768& f, const unsigned char* s, unsigned char* d) {
          Finish32768<P>(f, s, d, table);
        });
  } else {
    Pipelined<P, 16>(
        src, dst, count, table, [](const unsigned char* s) { return Begin65535<P>(s); },
        [](const Block65535& f, const unsigned char*, unsigned char* d) { Finish65535<P>(f, d); });
  }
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
