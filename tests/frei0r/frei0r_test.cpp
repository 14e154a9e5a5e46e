// Drives the built fendri.so the way a frei0r host does: loaded by path,
// every entry point looked up by name, instances constructed per size and
// updated from several threads at once.
#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "resources/fendri_identity.h"

namespace {

struct Plugin {
  void* handle = nullptr;
  decltype(&f0r_init) init = nullptr;
  decltype(&f0r_deinit) deinit = nullptr;
  decltype(&f0r_get_plugin_info) get_plugin_info = nullptr;
  decltype(&f0r_get_param_info) get_param_info = nullptr;
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) set_param_value = nullptr;
  decltype(&f0r_get_param_value) get_param_value = nullptr;
  decltype(&f0r_update) update = nullptr;
  decltype(&f0r_update2) update2 = nullptr;
};

template <typename F>
bool Resolve(void* handle, const char* name, F& fn, std::string& error) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  if (fn == nullptr) error += std::string(name) + " is not exported; ";
  return fn != nullptr;
}

// Loaded and initialised once for the whole suite. Failures are only noted
// here and reported by every test: a fatal failure in the suite's set-up
// would make gtest skip the tests, which CTest counts as passed.
class Frei0rTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    p_.handle = dlopen(FENDRI_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (p_.handle == nullptr) {
      error_ = dlerror();
      return;
    }
    bool ok = Resolve(p_.handle, "f0r_init", p_.init, error_);
    ok &= Resolve(p_.handle, "f0r_deinit", p_.deinit, error_);
    ok &= Resolve(p_.handle, "f0r_get_plugin_info", p_.get_plugin_info, error_);
    ok &= Resolve(p_.handle, "f0r_get_param_info", p_.get_param_info, error_);
    ok &= Resolve(p_.handle, "f0r_construct", p_.construct, error_);
    ok &= Resolve(p_.handle, "f0r_destruct", p_.destruct, error_);
    ok &= Resolve(p_.handle, "f0r_set_param_value", p_.set_param_value, error_);
    ok &= Resolve(p_.handle, "f0r_get_param_value", p_.get_param_value, error_);
    ok &= Resolve(p_.handle, "f0r_update", p_.update, error_);
    ok &= Resolve(p_.handle, "f0r_update2", p_.update2, error_);
    if (ok && p_.init() != 1) error_ = "f0r_init did not return 1";
    ready_ = ok && error_.empty();
  }
  static void TearDownTestSuite() {
    if (ready_) p_.deinit();
    if (p_.handle != nullptr) dlclose(p_.handle);
    p_ = {};
    ready_ = false;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << error_; }

  static Plugin p_;
  static bool ready_;
  static std::string error_;
};
Plugin Frei0rTest::p_;
bool Frei0rTest::ready_ = false;
std::string Frei0rTest::error_;

// RGBA bytes, as frei0r frames hold them.
using Rgba = std::array<std::uint8_t, 4>;

const std::uint8_t* CoreTable() {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(fendri::kDivisionTableSize);
    fendri::BuildDivisionTable(t.data());
    return t;
  }();
  return table.data();
}

// The core's scalar pass over a contiguous RGBA frame: the result every host
// must reproduce.
std::vector<std::uint32_t> Expected(const std::vector<std::uint32_t>& in, int width, int height) {
  std::vector<std::uint32_t> out(in.size());
  const std::ptrdiff_t rowbytes = std::ptrdiff_t{width} * 4;
  fendri::RemoveBlackCopyAt(fendri::SimdLevel::kScalar, fendri::PixelLayout::kRgba8,
                            {in.data(), rowbytes, width, height},
                            {out.data(), rowbytes, width, height}, {0, 0, width, height},
                            CoreTable());
  return out;
}

std::vector<std::uint32_t> RandomFrame(int width, int height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * height);
  for (auto& px : frame) px = static_cast<std::uint32_t>(rng());
  return frame;
}

std::uint32_t Pack(const Rgba& c) {
  std::uint32_t v;
  std::memcpy(&v, c.data(), 4);
  return v;
}
Rgba Unpack(std::uint32_t v) {
  Rgba c;
  std::memcpy(c.data(), &v, 4);
  return c;
}
std::string Show(const Rgba& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ", " + std::to_string(c[3]) + ")";
}

TEST_F(Frei0rTest, DescribesAnRgbaFilterWithoutParameters) {
  f0r_plugin_info_t info;
  std::memset(&info, 0xA5, sizeof info);
  p_.get_plugin_info(&info);
  EXPECT_STREQ(info.name, FENDRI_NAME);
  EXPECT_STREQ(info.author, FENDRI_CATEGORY);
  EXPECT_STREQ(info.explanation, FENDRI_DESCRIPTION);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.major_version, FENDRI_VERSION_MAJOR);
  EXPECT_EQ(info.minor_version, FENDRI_VERSION_MINOR);
  EXPECT_EQ(info.num_params, 0);
}

TEST_F(Frei0rTest, ParameterCallsTouchNothing) {
  f0r_param_info_t info;
  std::memset(&info, 0xA5, sizeof info);
  const auto before = info;
  for (int index : {-1, 0, 1}) p_.get_param_info(&info, index);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

  f0r_instance_t instance = p_.construct(8, 8);
  ASSERT_NE(instance, nullptr);
  double value = 0.25;
  p_.set_param_value(instance, &value, 0);
  p_.get_param_value(instance, &value, 0);
  EXPECT_EQ(value, 0.25);
  p_.destruct(instance);
}

// Pixels in RGBA order, worked by hand from the 8-bit rule.
TEST_F(Frei0rTest, KnownPixels) {
  struct Case {
    Rgba in, out;
  };
  const Case cases[] = {
      {{255, 0, 0, 255}, {255, 0, 0, 254}},       // opaque full red loses one step of alpha
      {{1, 0, 0, 255}, {255, 0, 0, 0}},           // very dark: raised colour, no alpha
      {{128, 64, 0, 255}, {255, 128, 0, 127}},    // 64 * 256 / 128 = 128, not 127
      {{0, 0, 0, 255}, {0, 0, 0, 0}},             // black
      {{200, 100, 50, 128}, {255, 128, 64, 100}}, // translucent
      {{255, 255, 255, 255}, {255, 255, 255, 254}},
      {{10, 20, 30, 0}, {85, 170, 255, 0}},       // blue is the maximum
      {{7, 7, 3, 200}, {255, 255, 109, 5}},       // tie between red and green
  };
  const int width = static_cast<int>(std::size(cases));
  std::vector<std::uint32_t> in, out(width, 0xDEADBEEF);
  for (const Case& c : cases) in.push_back(Pack(c.in));
  f0r_instance_t instance = p_.construct(width, 1);
  ASSERT_NE(instance, nullptr);
  p_.update(instance, 0.0, in.data(), out.data());
  p_.destruct(instance);
  for (int i = 0; i < width; ++i)
    EXPECT_EQ(Unpack(out[i]), cases[i].out)
        << "input " << Show(cases[i].in) << " gave " << Show(Unpack(out[i]));
}

// Any size, not only the multiples of 8 that frei0r recommends; each frame
// checked for the pixels, for an untouched input and for nothing written
// past the frame's last byte.
TEST_F(Frei0rTest, EveryFrameMatchesTheCore) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {7, 3}, {8, 8}, {16, 9}, {33, 5}, {640, 4}};
  for (const Size s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const auto in = RandomFrame(s.width, s.height, s.width * 131 + s.height);
    const auto original = in;
    const std::size_t n = in.size();
    std::vector<std::uint32_t> out(n + 4, 0x5A5A5A5A);
    f0r_instance_t instance = p_.construct(s.width, s.height);
    ASSERT_NE(instance, nullptr);
    p_.update(instance, 1.5, in.data(), out.data());

    const auto expected = Expected(in, s.width, s.height);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(in, original);
    for (std::size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0x5A5A5A5Au);

    // In place, and through the mixer-form entry point.
    auto inplace = in;
    p_.update(instance, 0.0, inplace.data(), inplace.data());
    EXPECT_EQ(inplace, expected);
    std::vector<std::uint32_t> out2(n, 0);
    p_.update2(instance, 0.0, in.data(), nullptr, nullptr, out2.data());
    EXPECT_EQ(out2, expected);
    p_.destruct(instance);
  }
}

TEST_F(Frei0rTest, RefusesSizesItCannotAddress) {
  struct Size {
    unsigned width, height;
  };
  const Size sizes[] = {{0, 8}, {8, 0}, {0, 0}, {0x80000000u, 1}, {1, 0xFFFFFFFFu},
                        {0x7FFFFFFFu, 0x7FFFFFFFu}};
  for (const Size s : sizes) {
    f0r_instance_t instance = p_.construct(s.width, s.height);
    EXPECT_EQ(instance, nullptr) << s.width << "x" << s.height;
    p_.destruct(instance);
  }
}

TEST_F(Frei0rTest, NullFramesOrInstanceWriteNothing) {
  const auto in = RandomFrame(8, 2, 7);
  std::vector<std::uint32_t> out(in.size(), 0x11223344);
  const auto before = out;
  f0r_instance_t instance = p_.construct(8, 2);
  ASSERT_NE(instance, nullptr);
  p_.update(instance, 0.0, nullptr, out.data());
  p_.update(instance, 0.0, in.data(), nullptr);
  p_.update(nullptr, 0.0, in.data(), out.data());
  p_.update2(instance, 0.0, nullptr, in.data(), in.data(), out.data());
  EXPECT_EQ(out, before);
  p_.destruct(instance);
  p_.destruct(nullptr);
}

// frei0r lets a host use different instances from different threads at the
// same time, and construct and destruct concurrently.
TEST_F(Frei0rTest, InstancesOnSeveralThreads) {
  constexpr int kThreads = 6;
  constexpr int kFrames = 12;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const int width = 16 + 24 * t, height = 9 + t;
      f0r_instance_t instance = p_.construct(width, height);
      if (instance == nullptr) {
        ++failures[t];
        return;
      }
      for (int f = 0; f < kFrames; ++f) {
        const auto in = RandomFrame(width, height, 1000 * t + f);
        std::vector<std::uint32_t> out(in.size());
        p_.update(instance, f / 25.0, in.data(), out.data());
        if (out != Expected(in, width, height)) ++failures[t];
      }
      p_.destruct(instance);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
