// A simulated OpenFX host with the bundle's binary loaded, checked at the end
// of every test: the host saw no misuse and every fetched image came back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ofxsim/ofx_sim_host.h"
#include "tests/ofx/ofx_loader.h"

namespace fendri::testing {

inline constexpr char kFilter[] = "OfxImageEffectContextFilter";
inline constexpr char kGeneral[] = "OfxImageEffectContextGeneral";

class OfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const OfxBinary& b = LoadedOfxBinary();
    host_ = std::make_unique<ofxsim::SimHost>(b.count, b.get);
  }
  void TearDown() override {
    const ofxsim::ImageCounts counts = host_->images();
    EXPECT_EQ(counts.fetched, counts.released) << "images not released";
    for (const std::string& e : host_->errors()) ADD_FAILURE() << "host: " << e;
  }
  ofxsim::SimHost& host() { return *host_; }

 private:
  std::unique_ptr<ofxsim::SimHost> host_;
};

// Channel types of the three depths, with the rules written out again here,
// independently of the core: alpha a*m/F and colour c*F/m, both truncated, at
// 16 bits (F = 65535); the 8-bit division table's formula; float as is.
struct Byte {
  using T = std::uint8_t;
  static constexpr const char* kDepth = "OfxBitDepthByte";
  static constexpr T kFull = 255;
  static std::array<T, 4> Expected(std::array<T, 4> p) {
    unsigned m = p[0];
    if (p[1] > m) m = p[1];
    if (p[2] > m) m = p[2];
    std::array<T, 4> out{};
    for (int c = 0; c < 3; ++c) {
      const unsigned q = m == 0 ? 0 : (unsigned{p[c]} * 256) / m;
      out[c] = static_cast<T>(q > 255 ? 255 : q);
    }
    out[3] = static_cast<T>((unsigned{p[3]} * m) >> 8);
    return out;
  }
  static T Channel(std::uint32_t r) { return static_cast<T>(r); }
};
struct Short {
  using T = std::uint16_t;
  static constexpr const char* kDepth = "OfxBitDepthShort";
  static constexpr T kFull = 65535;
  static std::array<T, 4> Expected(std::array<T, 4> p) {
    std::uint64_t m = p[0];
    if (p[1] > m) m = p[1];
    if (p[2] > m) m = p[2];
    std::array<T, 4> out{};
    for (int c = 0; c < 3; ++c) out[c] = m == 0 ? 0 : static_cast<T>(p[c] * std::uint64_t{65535} / m);
    out[3] = static_cast<T>(p[3] * m / 65535);
    return out;
  }
  static T Channel(std::uint32_t r) { return static_cast<T>(r * 2654435761u >> 16); }
};
struct Float {
  using T = float;
  static constexpr const char* kDepth = "OfxBitDepthFloat";
  static constexpr T kFull = 1.0f;
  static std::array<T, 4> Expected(std::array<T, 4> p) {
    float m = p[0];
    if (p[1] > m) m = p[1];
    if (p[2] > m) m = p[2];
    std::array<T, 4> out{};
    out[3] = p[3] * m;
    for (int c = 0; c < 3; ++c) out[c] = m > 0.00001f ? p[c] / m : 0.0f;
    return out;
  }
  static T Channel(std::uint32_t r) {
    // Mostly 0..1, with some values above 1, some negative, some tiny.
    switch (r % 16) {
      case 0: return -0.25f;
      case 1: return 1.75f;
      case 2: return 0.000004f;
      default: return static_cast<float>(r % 1000) / 999.0f;
    }
  }
};

// A pixel that depends only on where it is; every ninth is black.
template <typename D>
std::array<typename D::T, 4> SourcePixel(int x, int y) {
  std::array<typename D::T, 4> p{};
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  for (int c = 0; c < 4; ++c) {
    h = h * 1103515245u + 12345u;
    p[c] = D::Channel(h >> 8);
  }
  if ((x * 7 + y * 3) % 9 == 0) p[0] = p[1] = p[2] = 0;
  if ((x + y) % 5 == 0) p[3] = D::kFull;
  return p;
}

// What the output holds before a render: a marker nothing computes.
template <typename D>
std::array<typename D::T, 4> Marker() {
  if constexpr (std::is_same_v<typename D::T, float>) return {-7.5f, -7.5f, -7.5f, -7.5f};
  else return {3, 5, 7, 9};
}

template <typename T>
std::array<T, 4> PixelOf(const sim::WorldBuffer& b, const OfxRectI& bounds, int x, int y) {
  std::array<T, 4> p;
  std::memcpy(p.data(), b.PixelAt(x - bounds.x1, y - bounds.y1), sizeof p);
  return p;
}
template <typename T>
void SetPixel(sim::WorldBuffer& b, const OfxRectI& bounds, int x, int y, const std::array<T, 4>& p) {
  std::memcpy(b.PixelAt(x - bounds.x1, y - bounds.y1), p.data(), sizeof p);
}

template <typename T>
bool SameBits(const std::array<T, 4>& a, const std::array<T, 4>& b) {
  return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

}  // namespace fendri::testing
