// The tool's pixel rules over rows: every sample type, host depth, channel
// layout and alpha convention, against values worked out by hand from the
// rules (convert.h, rows.h), and the round trips the readers and writers rely
// on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {
namespace {

enum class Type { kU8, kU16, kFloat };

int Bytes(Type t) { return t == Type::kU8 ? 1 : t == Type::kU16 ? 2 : 4; }
double Full(Type t) { return t == Type::kU8 ? 255 : t == Type::kU16 ? 65535 : 1; }
int HostBytes(int depth) { return depth / 8; }
double HostFull(int depth) { return depth == 8 ? 255 : depth == 16 ? 32768 : 1; }

// One sample of `bytes` (1, 2, or 4 for a float) at `p`, as a double.
double Load(const unsigned char* p, int bytes) {
  if (bytes == 1) return *p;
  if (bytes == 2) {
    std::uint16_t u;
    std::memcpy(&u, p, 2);
    return u;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
void Store(unsigned char* p, int bytes, double v) {
  if (bytes == 1) *p = static_cast<std::uint8_t>(v);
  if (bytes == 2) {
    const auto u = static_cast<std::uint16_t>(v);
    std::memcpy(p, &u, 2);
  }
  if (bytes == 4) {
    const auto f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  }
}

// Where R, G, B, A lie: sample `slot` of a packed pixel of `samples`, or
// plane `slot` of `samples` planes; -1 none.
struct Layout {
  const char* name;
  bool planar;
  int samples;
  int slot[4];
};
constexpr Layout kRgba{"RGBA", false, 4, {0, 1, 2, 3}};
constexpr Layout kRgb{"RGB", false, 3, {0, 1, 2, -1}};
constexpr Layout kRgbx{"RGB and a channel not written", false, 4, {0, 1, 2, -1}};
constexpr Layout kGrey{"grey", false, 1, {0, 0, 0, -1}};
constexpr Layout kGreyAlpha{"grey and alpha", false, 2, {0, 0, 0, 1}};
constexpr Layout kBgra{"BGRA", false, 4, {2, 1, 0, 3}};
constexpr Layout kArgb{"ARGB", false, 4, {1, 2, 3, 0}};
constexpr Layout kPlanesGbra{"planes G, B, R, A", true, 4, {2, 0, 1, 3}};
constexpr Layout kPlanesRgb{"planes R, G, B", true, 3, {0, 1, 2, -1}};
constexpr Layout kMatte{"alpha alone", false, 1, {-1, -1, -1, 0}};

// Samples of one type in a row of `width` pixels, packed or in planes, each
// held as a double for the table.
struct FileRow {
  Type type;
  Layout layout;
  int width;
  std::vector<unsigned char> bytes;

  FileRow(Type t, const Layout& l, int w, double fill)
      : type(t), layout(l), width(w), bytes(static_cast<std::size_t>(l.samples) * w * Bytes(t)) {
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < l.samples; ++s) Set(x, s, fill);
  }
  std::size_t Index(int x, int s) const {
    return layout.planar ? static_cast<std::size_t>(s) * width + x : static_cast<std::size_t>(x) * layout.samples + s;
  }
  void Set(int x, int s, double v) { Store(bytes.data() + Index(x, s) * Bytes(type), Bytes(type), v); }
  double Get(int x, int s) const { return Load(bytes.data() + Index(x, s) * Bytes(type), Bytes(type)); }
  // The first sample of each channel, as the row functions take them.
  void* Start(int slot) {
    return slot < 0 ? nullptr : bytes.data() + Index(0, slot) * Bytes(type);
  }
  FileSamples Samples() {
    if (!layout.planar) {
      int offset[4];
      for (int r = 0; r < 4; ++r) offset[r] = layout.slot[r] < 0 ? -1 : layout.slot[r] * Bytes(type);
      return PackedSamples(bytes.data(), layout.samples * Bytes(type), offset);
    }
    const void* planes[4];
    for (int r = 0; r < 4; ++r) planes[r] = Start(layout.slot[r]);
    return PlanarSamples(planes, Bytes(type));
  }
  FileTargets Targets() {
    if (!layout.planar) {
      int offset[4];
      for (int r = 0; r < 4; ++r) offset[r] = layout.slot[r] < 0 ? -1 : layout.slot[r] * Bytes(type);
      return PackedTargets(bytes.data(), layout.samples * Bytes(type), offset);
    }
    void* planes[4];
    for (int r = 0; r < 4; ++r) planes[r] = Start(layout.slot[r]);
    return PlanarTargets(planes, Bytes(type));
  }
};

// Host pixels (alpha, red, green, blue) at a depth, each value a double.
struct HostRow {
  int depth;
  std::vector<unsigned char> bytes;
  HostRow(int d, int w) : depth(d), bytes(static_cast<std::size_t>(w) * 4 * HostBytes(d)) {}
  void Set(int x, int k, double v) { Store(bytes.data() + At(x, k), HostBytes(depth), v); }
  double Get(int x, int k) const { return Load(bytes.data() + At(x, k), HostBytes(depth)); }
  std::size_t At(int x, int k) const { return (static_cast<std::size_t>(x) * 4 + k) * HostBytes(depth); }
};

// `host` may be the row's own bytes, as when a world is turned around in place.
void ToHost(FileRow& f, int depth, void* host) {
  const FileSamples s = f.Samples();
  if (f.type == Type::kU8) FileRowToHost<std::uint8_t>(s, f.width, depth, host);
  if (f.type == Type::kU16) FileRowToHost<std::uint16_t>(s, f.width, depth, host);
  if (f.type == Type::kFloat) FileRowToHost<float>(s, f.width, depth, host);
}
void ToHost(FileRow& f, HostRow& h) { ToHost(f, h.depth, h.bytes.data()); }

void ToFile(const void* host, int depth, FileRow& f, bool associated) {
  const FileTargets t = f.Targets();
  if (associated) HostRowToAssociatedFloat(host, f.width, depth, t);
  else if (f.type == Type::kU8) HostRowToFile<std::uint8_t>(host, f.width, depth, t);
  else if (f.type == Type::kU16) HostRowToFile<std::uint16_t>(host, f.width, depth, t);
  else HostRowToFile<float>(host, f.width, depth, t);
}
void ToFile(const HostRow& h, FileRow& f, bool associated) { ToFile(h.bytes.data(), h.depth, f, associated); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool Same(double got, double want) { return (std::isnan(want) && std::isnan(got)) || got == want; }

// Three pixels: the case's, a full one (every sample at full scale), the
// case's again, so that a pixel read or written in the wrong place shows.
constexpr int kWidth = 3;

struct ReadCase {
  Type type;
  Layout layout;
  int depth;
  std::vector<double> file;  // one pixel's samples, in the layout's order
  double host[4];            // alpha, red, green, blue
};

TEST(PixelRulesTest, FileRowsBecomeHostPixels) {
  const float fifth = 0.2f;  // 51/255 and 13107/65535 as floats
  const ReadCase cases[] = {
      {Type::kU8, kRgba, 8, {10, 20, 30, 40}, {40, 10, 20, 30}},
      {Type::kU8, kRgb, 8, {10, 20, 30}, {255, 10, 20, 30}},  // no alpha: full
      {Type::kU8, kGrey, 8, {77}, {255, 77, 77, 77}},         // grey is every colour
      {Type::kU8, kGreyAlpha, 8, {77, 128}, {128, 77, 77, 77}},
      {Type::kU8, kBgra, 8, {30, 20, 10, 40}, {40, 10, 20, 30}},
      {Type::kU8, kRgba, 16, {0, 128, 255, 1}, {129, 0, 16448, 32768}},  // v/255 * 32768, nearest
      {Type::kU8, kRgb, 32, {0, 51, 255}, {1, 0, fifth, 1}},
      {Type::kU16, kRgba, 16, {0, 1, 32768, 65535}, {32768, 0, 1, 16384}},  // (v*32768+32767)/65535
      {Type::kU16, kRgb, 16, {65534, 2, 3}, {32768, 32767, 1, 2}},
      {Type::kU16, kGreyAlpha, 16, {32768, 0}, {0, 16384, 16384, 16384}},
      {Type::kU16, kArgb, 16, {65535, 2, 3, 32768}, {32768, 1, 2, 16384}},
      {Type::kU16, kPlanesGbra, 16, {3, 32768, 2, 65535}, {32768, 1, 2, 16384}},
      {Type::kU16, kPlanesRgb, 16, {2, 3, 65535}, {32768, 1, 2, 32768}},
      {Type::kU16, kPlanesGbra, 32, {0, 13107, 65535, 13107}, {fifth, 1, 0, fifth}},  // v/65535
      {Type::kU16, kRgba, 8, {0, 32768, 65535, 257}, {1, 0, 128, 255}},  // v/65535 * 255, nearest
      {Type::kFloat, kRgba, 8, {0.5, 1.5, -0.25, 0.2}, {51, 128, 255, 0}},  // nearest, clamped
      {Type::kFloat, kRgb, 8, {kNaN, 0.25, 1}, {255, 0, 64, 255}},         // NaN is 0
      {Type::kFloat, kRgba, 16, {0.5, 1, 0.25, 0.75}, {24576, 16384, 32768, 8192}},
      {Type::kFloat, kGrey, 16, {2}, {32768, 32768, 32768, 32768}},
      {Type::kFloat, kRgba, 32, {0.5, -0.25, 4, 0.125}, {0.125, 0.5, -0.25, 4}},  // as they are
      {Type::kFloat, kGreyAlpha, 32, {0.75, 0}, {0, 0.75, 0.75, 0.75}},
      // Associated input as the readers take it: alpha is not read, so the
      // stored colour is the light, under full alpha (a glow over zero alpha
      // keeps its colour).
      {Type::kFloat, kRgbx, 32, {0.5, 0.25, 0.1f, 0}, {1, 0.5, 0.25, 0.1f}},
      {Type::kU16, kRgbx, 16, {65535, 32768, 0, 0}, {32768, 32768, 16384, 0}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout.name) + " of " + std::to_string(Bytes(c.type)) + "-byte samples to depth " +
                 std::to_string(c.depth));
    ASSERT_EQ(c.file.size(), static_cast<std::size_t>(c.layout.samples));
    FileRow file(c.type, c.layout, kWidth, Full(c.type));
    for (int x : {0, 2})
      for (int s = 0; s < c.layout.samples; ++s) file.Set(x, s, c.file[static_cast<std::size_t>(s)]);
    HostRow host(c.depth, kWidth);
    ToHost(file, host);
    for (int x = 0; x < kWidth; ++x)
      for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(Same(host.Get(x, k), x == 1 ? HostFull(c.depth) : c.host[k]))
            << "pixel " << x << " channel " << k << ": " << host.Get(x, k);
  }
}

struct WriteCase {
  Type type;
  Layout layout;
  int depth;
  bool associated;
  double host[4];            // alpha, red, green, blue
  std::vector<double> file;  // one pixel's samples, in the layout's order
};

TEST(PixelRulesTest, HostPixelsBecomeFileRows) {
  constexpr double kUntouched = 7;  // in samples nothing is written to
  const float fifth = 0.2f;
  const WriteCase cases[] = {
      {Type::kU8, kRgba, 8, false, {40, 10, 20, 30}, {10, 20, 30, 40}},
      {Type::kU8, kRgbx, 8, false, {40, 10, 20, 30}, {10, 20, 30, kUntouched}},
      {Type::kU8, kArgb, 8, false, {40, 10, 20, 30}, {40, 10, 20, 30}},
      {Type::kU8, kRgba, 16, false, {32768, 16384, 0, 40000}, {128, 0, 255, 255}},  // ties up, clamped
      {Type::kU8, kBgra, 32, false, {0.5, 2, kNaN, -1}, {0, 0, 255, 128}},
      {Type::kU16, kRgba, 8, false, {255, 1, 0, 128}, {257, 0, 32896, 65535}},  // v*257
      {Type::kU16, kRgba, 16, false, {32768, 16384, 0, 1}, {32768, 0, 2, 65535}},  // (h*65535+16384)/32768
      {Type::kU16, kRgb, 16, false, {0, 40000, 32767, 3}, {65535, 65533, 6}},
      {Type::kU16, kPlanesGbra, 16, false, {32768, 16384, 1, 0}, {2, 0, 32768, 65535}},
      {Type::kU16, kMatte, 16, false, {16384, 1, 2, 3}, {32768}},
      {Type::kU16, kRgba, 32, false, {0.5, 1, -1, 0.25}, {65535, 0, 16384, 32768}},  // lround(f*65535)
      {Type::kFloat, kRgba, 8, false, {255, 51, 0, 255}, {fifth, 0, 1, 1}},
      {Type::kFloat, kRgba, 16, false, {16384, 32768, 8192, 0}, {1, 0.25, 0, 0.5}},
      {Type::kFloat, kMatte, 16, false, {8192, 1, 2, 3}, {0.25}},
      {Type::kFloat, kRgba, 32, false, {0.5, -0.25, 4, 0.125}, {-0.25, 4, 0.125, 0.5}},
      // Associated: colour times alpha.
      {Type::kFloat, kRgba, 32, true, {0.5, 0.5, 1, 0.25}, {0.25, 0.5, 0.125, 0.5}},
      {Type::kFloat, kRgba, 16, true, {16384, 32768, 8192, 0}, {0.5, 0.125, 0, 0.5}},
      {Type::kFloat, kGrey, 8, true, {51, 255, 255, 255}, {fifth}},  // grey: one sample
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout.name) + " of " + std::to_string(Bytes(c.type)) + "-byte samples from depth " +
                 std::to_string(c.depth) + (c.associated ? ", associated" : ""));
    ASSERT_EQ(c.file.size(), static_cast<std::size_t>(c.layout.samples));
    HostRow host(c.depth, kWidth);
    for (int x = 0; x < kWidth; ++x)
      for (int k = 0; k < 4; ++k) host.Set(x, k, x == 1 ? HostFull(c.depth) : c.host[k]);
    FileRow file(c.type, c.layout, kWidth, kUntouched);
    ToFile(host, file, c.associated);
    for (int x = 0; x < kWidth; ++x)
      for (int s = 0; s < c.layout.samples; ++s) {
        const double want = c.file[static_cast<std::size_t>(s)];
        EXPECT_TRUE(Same(file.Get(x, s), x == 1 && want != kUntouched ? Full(c.type) : want))
            << "pixel " << x << " sample " << s << ": " << file.Get(x, s);
      }
  }
}

// Every host value of one channel in turn, the others moving against it.
HostRow EveryHostValue(int depth) {
  const int n = depth == 8 ? 256 : depth == 16 ? 32769 : 4096;
  HostRow h(depth, n);
  for (int x = 0; x < n; ++x) {
    const double v = depth == 32 ? x / 4095.0 * 3 - 1 : x;  // floats beyond 0..1 too
    const double top = depth == 32 ? 2 : n - 1;
    h.Set(x, 0, v), h.Set(x, 1, top - v), h.Set(x, 2, v), h.Set(x, 3, depth == 32 ? v / 2 : x / 2);
  }
  return h;
}

TEST(PixelRulesTest, StraightPixelsComeBackFromTheFile) {
  struct Case {
    int depth;
    Type type;
  };
  // 16-bit host values through 16-bit files are the case that matters most:
  // every one of 0..32768 must survive.
  const Case cases[] = {{8, Type::kU8},     {8, Type::kU16},     {8, Type::kFloat},
                        {16, Type::kU16},   {16, Type::kFloat}, {32, Type::kFloat}};
  for (const Case& c : cases)
    for (const Layout& layout : {kRgba, kBgra, kPlanesGbra}) {
      SCOPED_TRACE(std::string(layout.name) + " of " + std::to_string(Bytes(c.type)) + "-byte samples at depth " +
                   std::to_string(c.depth));
      const HostRow in = EveryHostValue(c.depth);
      const int n = static_cast<int>(in.bytes.size() / (4 * HostBytes(c.depth)));
      FileRow file(c.type, layout, n, 0);
      ToFile(in, file, false);
      HostRow out(c.depth, n);
      ToHost(file, out);
      int wrong = 0;
      for (int x = 0; x < n; ++x)
        for (int k = 0; k < 4; ++k) wrong += out.Get(x, k) != in.Get(x, k);
      EXPECT_EQ(wrong, 0);
    }
}

// The readers and writers turn a world's rows around where they lie: each
// pixel must be read whole before it is written.
TEST(PixelRulesTest, RowsTurnAroundInPlace) {
  // The file's samples in host-sized pixels, as read into a world: RGBA, or
  // RGB after one sample.
  constexpr Layout kInWorld[] = {{"RGBA", false, 4, {0, 1, 2, 3}}, {"RGB after one", false, 4, {1, 2, 3, -1}}};
  for (int depth : {8, 16, 32}) {
    const Type type = depth == 8 ? Type::kU8 : depth == 16 ? Type::kU16 : Type::kFloat;
    for (const Layout& layout : kInWorld) {
      SCOPED_TRACE(std::string(layout.name) + " at depth " + std::to_string(depth));
      const HostRow in = EveryHostValue(depth);
      const int n = static_cast<int>(in.bytes.size() / (4 * HostBytes(depth)));
      FileRow apart(type, layout, n, 0);
      ToFile(in, apart, false);
      HostRow expected(depth, n);
      ToHost(apart, expected);

      FileRow same = apart;  // host pixels made where the samples lie
      ToHost(same, depth, same.bytes.data());
      EXPECT_EQ(same.bytes, expected.bytes);
      if (layout.slot[3] < 0) continue;  // the writers turn whole RGBA pixels only

      FileRow back(type, layout, n, 0);  // and back into samples where they lie
      back.bytes = in.bytes;
      ToFile(back.bytes.data(), depth, back, false);
      EXPECT_EQ(back.bytes, apart.bytes);
    }
  }
}

struct WebpCase {
  Layout layout;
  bool associated;
  std::vector<double> file;
  std::uint8_t rgba[4];
};

TEST(PixelRulesTest, FloatsBecomeStraightEightBitRgba) {
  const WebpCase cases[] = {
      {kRgba, false, {0.5, 0.25, 0, 1}, {128, 64, 0, 255}},         // v*255 + 0.5, truncated
      {kRgba, true, {0.25, 0.125, 0, 0.5}, {128, 64, 0, 128}},      // colour divided by alpha
      {kRgba, true, {0.5, 0.25, 0.1f, 0}, {128, 64, 26, 0}},        // zero alpha: colour as it is
      {kGreyAlpha, true, {0.25, 0.5}, {128, 128, 128, 128}},
      {kRgb, false, {2, -1, kNaN}, {255, 0, 0, 255}},               // clamped; NaN is 0; alpha full
      {kGrey, false, {0.2f}, {51, 51, 51, 255}},
  };
  for (const WebpCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout.name) + (c.associated ? ", associated" : ""));
    FileRow file(Type::kFloat, c.layout, kWidth, 1);
    for (int x : {0, 2})
      for (int s = 0; s < c.layout.samples; ++s) file.Set(x, s, c.file[static_cast<std::size_t>(s)]);
    std::vector<std::uint8_t> rgba(4 * kWidth);
    FloatRowToStraightRgba8(file.Samples(), kWidth, c.associated, rgba.data());
    for (int x = 0; x < kWidth; ++x)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(rgba[4 * x + k], x == 1 ? 255 : c.rgba[k]) << "pixel " << x << " " << k;
  }
}

}  // namespace
}  // namespace fendri::tool
