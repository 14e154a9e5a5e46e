/*
 * Converts pixel rows with loops instantiated for each pair of file type and host depth, so that
 * both are chosen once per row and not per pixel. The builders reduce packed and planar layouts to
 * four start pointers and strides, which the row loops walk without knowing the layout. A missing
 * channel gets stride 0 and points at a constant full sample when reading, or at scratch space
 * when writing. Pixels pass through local arrays by memcpy, and 16-bit values go between file and
 * host scale through tables built on first use.
 */
#include "tools/fendri/pixels/rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "tools/fendri/pixels/convert.h"

namespace fendri::tool {
namespace {

// The host's sample type at each depth.
template <int D>
using HostSample = std::conditional_t<D == 8, std::uint8_t, std::conditional_t<D == 16, std::uint16_t, float>>;

// A full sample of each file type: what a channel without samples reads as.
template <typename T>
constexpr T kFull = std::is_same_v<T, float> ? T(1) : std::numeric_limits<T>::max();

// One file value to the host at depth D (the table in rows.h); `lut` is
// FileToHost16Table().
template <typename T, int D>
HostSample<D> ToHost(T v, const std::uint16_t* lut) {
  // Float to float is passed on unclamped, so values above 1, below 0 and NaN survive at depth 32;
  // the integer depths clamp them.
  if constexpr (std::is_same_v<T, float>) {
    if constexpr (D == 8) return FloatTo8(v);
    else if constexpr (D == 16) return FloatToHost16(v);
    else return v;
  } else {
    constexpr float kMax = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
    // The order of the tests matters: the last two branches rely on file and host having the same
    // width. Differing widths go through the float rules, so 8-bit 128 at depth 16 is 128 / 255 *
    // 32768 = 16448.25, stored as 16448.
    if constexpr (D == 32) return v / kMax;
    else if constexpr (sizeof(T) * 8 != D) return ToHost<float, D>(v / kMax, lut);
    else if constexpr (D == 8) return v;
    else return lut[v];
  }
}

// One host value at depth D to a file value; `lut` is HostToFile16Table().
template <typename T, int D>
T ToFile(HostSample<D> h, const std::uint16_t* lut) {
  if constexpr (D == 32) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return FloatTo8(h);
    else if constexpr (std::is_same_v<T, std::uint16_t>) return FloatToFile16(h);
    else return h;
  } else if constexpr (std::is_same_v<T, float>) {
    // Full scale at depth 16 is 32768, so 16384 becomes exactly 0.5.
    return h / (D == 8 ? 255.0f : 32768.0f);
  } else if constexpr (D == 8) {
    // 257 is 65535 / 255, so the scaling is exact at both ends: 255 gives 65535, and 128 gives
    // 32896.
    if constexpr (std::is_same_v<T, std::uint8_t>) return h;
    else return static_cast<std::uint16_t>(h * 257);
  } else {
    // Host values above 32768 are within bounds for the table, which has 65536 entries, and read
    // as 65535.
    if constexpr (std::is_same_v<T, std::uint8_t>) return Host16To8(h);
    else return lut[h];
  }
}

// One pixel from four channels' samples.
template <typename T, int D>
void PixelToHost(const unsigned char* r, const unsigned char* g, const unsigned char* b, const unsigned char* a,
                 const std::uint16_t* lut, unsigned char* host) {
  using H = HostSample<D>;
  // Copied, not read through a T pointer, because offsets and strides may put a sample at an
  // address not aligned for T.
  T v[4];
  std::memcpy(&v[0], r, sizeof(T));
  std::memcpy(&v[1], g, sizeof(T));
  std::memcpy(&v[2], b, sizeof(T));
  std::memcpy(&v[3], a, sizeof(T));
  // v is in R, G, B, A order, the host pixel in A, R, G, B, hence index 3 first.
  const H px[4] = {ToHost<T, D>(v[3], lut), ToHost<T, D>(v[0], lut), ToHost<T, D>(v[1], lut), ToHost<T, D>(v[2], lut)};
  // When working in place, a host pixel wider than the file's would overwrite samples of pixels
  // not read yet.
  std::memcpy(host, px, sizeof px);
}

// Each channel walks from its own start by its own stride, so that packed
// pixels in any order, grey and planes are one loop; on 4K frames it keeps
// pace with the loops written for one layout that it replaced.
template <typename T, int D>
void ToHostRow(const FileSamples& from, int width, unsigned char* host) {
  using H = HostSample<D>;
  // Static, so that it has an address to point at; with stride 0 each pixel reads this same
  // sample.
  static constexpr T full = kFull<T>;
  const auto* none = reinterpret_cast<const unsigned char*>(&full);
  const unsigned char *r = from.at[0] ? from.at[0] : none, *g = from.at[1] ? from.at[1] : none,
                      *b = from.at[2] ? from.at[2] : none, *a = from.at[3] ? from.at[3] : none;
  const std::ptrdiff_t rs = from.at[0] ? from.step[0] : 0, gs = from.at[1] ? from.step[1] : 0,
                       bs = from.at[2] ? from.step[2] : 0, as = from.at[3] ? from.step[3] : 0;
  constexpr std::ptrdiff_t px = 4 * sizeof(H);
  const std::uint16_t* lut = FileToHost16Table();
  for (int x = 0; x < width; ++x) PixelToHost<T, D>(r + x * rs, g + x * gs, b + x * bs, a + x * as, lut, host + x * px);
}

// One host pixel into four channels' samples; `Associated`: float samples
// only, colour times alpha.
template <typename T, int D, bool Associated>
void PixelToFile(const unsigned char* host, const std::uint16_t* lut, unsigned char* r, unsigned char* g,
                 unsigned char* b, unsigned char* a) {
  HostSample<D> h[4];
  std::memcpy(h, host, sizeof h);
  T v[4] = {ToFile<T, D>(h[1], lut), ToFile<T, D>(h[2], lut), ToFile<T, D>(h[3], lut), ToFile<T, D>(h[0], lut)};
  // Runs after the conversion to float and leaves v[3] alone: red 1.0 at alpha 0.5 is stored as
  // 0.5.
  if constexpr (Associated)
    for (int c = 0; c < 3; ++c) v[c] *= v[3];
  std::memcpy(r, &v[0], sizeof(T));
  std::memcpy(g, &v[1], sizeof(T));
  std::memcpy(b, &v[2], sizeof(T));
  std::memcpy(a, &v[3], sizeof(T));
}

template <typename T, int D, bool Associated = false>
void ToFileRow(const unsigned char* host, int width, const FileTargets& to) {
  using H = HostSample<D>;
  T unused[4];  // where channels that are not written go
  auto* none = reinterpret_cast<unsigned char*>(unused);
  // Each unwritten channel has its own scratch sample, overwritten at every pixel because its
  // stride is 0.
  unsigned char *r = to.at[0] ? to.at[0] : none, *g = to.at[1] ? to.at[1] : none + sizeof(T),
                *b = to.at[2] ? to.at[2] : none + 2 * sizeof(T), *a = to.at[3] ? to.at[3] : none + 3 * sizeof(T);
  const std::ptrdiff_t rs = to.at[0] ? to.step[0] : 0, gs = to.at[1] ? to.step[1] : 0,
                       bs = to.at[2] ? to.step[2] : 0, as = to.at[3] ? to.step[3] : 0;
  constexpr std::ptrdiff_t px = 4 * sizeof(H);
  const std::uint16_t* lut = HostToFile16Table();
  for (int x = 0; x < width; ++x)
    PixelToFile<T, D, Associated>(host + x * px, lut, r + x * rs, g + x * gs, b + x * bs, a + x * as);
}

}  // namespace

// For 8-bit pixels stored as B, G, R, A, `offset` is {2, 1, 0, 3} and `pixel_bytes` 4. The result
// points into `row` and is usable only as long as that memory is.
FileSamples PackedSamples(const void* row, std::ptrdiff_t pixel_bytes, const int offset[4]) {
  FileSamples s;
  for (int r = 0; r < 4; ++r)
    if (offset[r] >= 0) s.at[r] = static_cast<const unsigned char*>(row) + offset[r], s.step[r] = pixel_bytes;
  return s;
}

// If R, G and B share one offset, PixelToFile stores them there in that order and the blue value
// remains.
FileTargets PackedTargets(void* row, std::ptrdiff_t pixel_bytes, const int offset[4]) {
  FileTargets t;
  for (int r = 0; r < 4; ++r)
    if (offset[r] >= 0) t.at[r] = static_cast<unsigned char*>(row) + offset[r], t.step[r] = pixel_bytes;
  return t;
}

// Grey is the same plane pointer given three times.
FileSamples PlanarSamples(const void* const planes[4], std::ptrdiff_t sample_bytes) {
  FileSamples s;
  for (int r = 0; r < 4; ++r)
    if (planes[r]) s.at[r] = static_cast<const unsigned char*>(planes[r]), s.step[r] = sample_bytes;
  return s;
}

FileTargets PlanarTargets(void* const planes[4], std::ptrdiff_t sample_bytes) {
  FileTargets t;
  for (int r = 0; r < 4; ++r)
    if (planes[r]) t.at[r] = static_cast<unsigned char*>(planes[r]), t.step[r] = sample_bytes;
  return t;
}

template <typename T>
void FileRowToHost(const FileSamples& from, int width, int depth, void* host) {
  auto* h = static_cast<unsigned char*>(host);
  // A depth other than 8 and 16 is handled as 32, so `host` must then hold floats.
  if (depth == 8) ToHostRow<T, 8>(from, width, h);
  else if (depth == 16) ToHostRow<T, 16>(from, width, h);
  else ToHostRow<T, 32>(from, width, h);
}

template <typename T>
void HostRowToFile(const void* host, int width, int depth, const FileTargets& to) {
  const auto* h = static_cast<const unsigned char*>(host);
  if (depth == 8) ToFileRow<T, 8>(h, width, to);
  else if (depth == 16) ToFileRow<T, 16>(h, width, to);
  else ToFileRow<T, 32>(h, width, to);
}

// The template bodies are visible only in this file, so each sample type callers use has to be
// instantiated here; another type would fail to link.
template void FileRowToHost<std::uint8_t>(const FileSamples&, int, int, void*);
template void FileRowToHost<std::uint16_t>(const FileSamples&, int, int, void*);
template void FileRowToHost<float>(const FileSamples&, int, int, void*);
template void HostRowToFile<std::uint8_t>(const void*, int, int, const FileTargets&);
template void HostRowToFile<std::uint16_t>(const void*, int, int, const FileTargets&);
template void HostRowToFile<float>(const void*, int, int, const FileTargets&);

void HostRowToAssociatedFloat(const void* host, int width, int depth, const FileTargets& to) {
  const auto* h = static_cast<const unsigned char*>(host);
  // Associated is a template argument, so rows with straight colour carry no test or
  // multiplication for it.
  if (depth == 8) ToFileRow<float, 8, true>(h, width, to);
  else if (depth == 16) ToFileRow<float, 16, true>(h, width, to);
  else ToFileRow<float, 32, true>(h, width, to);
}

void FloatRowToStraightRgba8(const FileSamples& from, int width, bool associated, std::uint8_t* rgba) {
  static constexpr float full = 1.0f;
  const unsigned char* at[4];
  std::ptrdiff_t step[4];
  for (int r = 0; r < 4; ++r) {
    at[r] = from.at[r] ? from.at[r] : reinterpret_cast<const unsigned char*>(&full);
    step[r] = from.at[r] ? from.step[r] : 0;
  }
  for (int x = 0; x < width; ++x) {
    float v[4];
    for (int r = 0; r < 4; ++r) std::memcpy(&v[r], at[r] + x * step[r], sizeof(float));
    // A missing alpha reads as 1, so dividing by it changes nothing.
    const float a = v[3];
    for (int c = 0; c < 4; ++c) {
      float f = v[c];
      // Division comes before the clamp: colour 0.25 at alpha 0.5 gives 0.5, then 127.5 + 0.5 =
      // 128. Where alpha is zero, the colour is kept as stored.
      if (c < 3 && associated && a > 0.0f) f /= a;
      rgba[4 * x + c] = f > 0.0f ? static_cast<std::uint8_t>(std::min(f, 1.0f) * 255.0f + 0.5f) : 0;
    }
  }
}

namespace {

// `Rule` for every 16-bit value.
template <std::uint16_t (*Rule)(std::uint16_t)>
const std::uint16_t* TableOf() {
  // Built by the first call for this Rule, which the language makes safe between threads; the
  // vector never changes afterwards, so the pointer stays valid.
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(65536);
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 and never reach
    // 65536.
    for (std::uint32_t v = 0; v < 65536; ++v) t[v] = Rule(static_cast<std::uint16_t>(v));
    return t;
  }();
  return table.data();
}

}  // namespace

const std::uint16_t* FileToHost16Table() { return TableOf<FileToHost16>(); }
const std::uint16_t* HostToFile16Table() { return TableOf<HostToFile16>(); }

}  // namespace fendri::tool
