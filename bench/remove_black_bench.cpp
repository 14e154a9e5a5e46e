// Speed of the pass at every depth and level, as a ratio to the memory-stream
// limit measured on the same buffer in the same run (1.0 is the limit).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/stream.h"
#include "core/division_table.h"
#include "core/remove_black.h"
#include "tools/sample/light_on_black.h"

namespace fendri::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
  std::int32_t width, height;
  PixelFormatTag tag;
  std::size_t bytes() const { return static_cast<std::size_t>(width) * height * BytesPerPixel(tag); }
};

// Light on black, as the effect meets it: mostly dark, spatially coherent.
std::vector<unsigned char> MakePixels(const Frame& f) {
  const sample::RgbaImage img = sample::LightOnBlack(f.width, f.height);
  std::vector<unsigned char> px(f.bytes());
  const std::size_t n = static_cast<std::size_t>(f.width) * f.height;
  for (std::size_t i = 0; i < n; ++i) {
    const float* s = &img.pixels[i * 4];
    const float ch[4] = {s[3], s[0], s[1], s[2]};  // alpha first, as the host stores it
    if (f.tag == kTagArgb) {
      for (int k = 0; k < 4; ++k)
        px[i * 4 + k] = static_cast<unsigned char>(std::lround(ch[k] * 255.0f));
    } else if (f.tag == kTagAe16) {
      for (int k = 0; k < 4; ++k) {
        const auto v = static_cast<std::uint16_t>(std::lround(ch[k] * 32768.0f));
        std::memcpy(&px[i * 8 + k * 2], &v, 2);
      }
    } else {
      std::memcpy(&px[i * 16], ch, 16);
    }
  }
  return px;
}

const std::uint8_t* Table() {
  static const std::vector<std::uint8_t> t = [] {
    std::vector<std::uint8_t> v(kDivisionTableSize);
    BuildDivisionTable(v.data());
    return v;
  }();
  return t.data();
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

enum class Mode { kCold, kWarm, kHostLike };

void BM_RemoveBlack(benchmark::State& state, Frame f, SimdLevel level, Mode mode) {
  if (!SimdLevelSupported(level)) {
    state.SkipWithError("level not supported on this machine");
    return;
  }
  const std::vector<unsigned char> source = MakePixels(f);
  std::vector<unsigned char> work = source;
  const WorldView view{work.data(), static_cast<std::int32_t>(f.width * BytesPerPixel(f.tag)),
                       f.width, f.height};
  // The stream limit is timed on the same buffer in every iteration, so that
  // the ratio holds even while the machine's memory speed drifts.
  std::vector<double> pass_times, stream_times;
  double total = 0;
  for (auto _ : state) {
    // Every pass starts from the same input; restoring it is not timed.
    std::memcpy(work.data(), source.data(), work.size());
    if (mode != Mode::kWarm) FlushFromCache(work.data(), work.size());
    const auto t0 = Clock::now();
    if (mode == Mode::kHostLike) std::memcpy(work.data(), source.data(), work.size());
    RemoveBlackAt(level, view, Table(), f.tag);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(work.data());
    state.SetIterationTime(s);
    total += s;
    pass_times.push_back(s);

    if (mode != Mode::kWarm) FlushFromCache(work.data(), work.size());
    const auto s0 = Clock::now();
    XorInPlace(work.data(), work.size());
    stream_times.push_back(std::chrono::duration<double>(Clock::now() - s0).count());
    benchmark::DoNotOptimize(work.data());
  }
  state.counters["ratio"] = Median(pass_times) / Median(stream_times);
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(f.width) * f.height * static_cast<double>(state.iterations()) / 1e6 / total);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}

void BM_Stream(benchmark::State& state, std::size_t bytes) {
  std::vector<unsigned char> buf(bytes, 1);
  for (auto _ : state) {
    FlushFromCache(buf.data(), bytes);
    const auto t0 = Clock::now();
    XorInPlace(buf.data(), bytes);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

const char* TagName(PixelFormatTag t) {
  return t == kTagArgb ? "argb" : t == kTagAe16 ? "ae16" : "ae32";
}

int Register() {
  const PixelFormatTag tags[] = {kTagArgb, kTagAe16, kTagAe32};
  for (PixelFormatTag tag : tags) {
    const Frame uhd{3840, 2160, tag};
    // About 256 KiB: resident in L2 between passes.
    const std::int32_t l2_width = static_cast<std::int32_t>(256 * 1024 / 64 / BytesPerPixel(tag));
    const Frame small{l2_width, 64, tag};
    benchmark::RegisterBenchmark((std::string("stream/") + TagName(tag) + "/4k").c_str(), BM_Stream,
                                 uhd.bytes())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (SimdLevel level : kAllSimdLevels) {
      const std::string name = std::string(TagName(tag)) + "/" + SimdLevelName(level);
      benchmark::RegisterBenchmark((name + "/4k").c_str(), BM_RemoveBlack, uhd, level, Mode::kCold)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((name + "/l2").c_str(), BM_RemoveBlack, small, level, Mode::kWarm)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    const std::string best = std::string(TagName(tag)) + "/host-like(" +
                             SimdLevelName(BestSimdLevel()) + ")/4k";
    benchmark::RegisterBenchmark(best.c_str(), BM_RemoveBlack, uhd, BestSimdLevel(), Mode::kHostLike)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int registered = Register();

}  // namespace
}  // namespace fendri::bench

BENCHMARK_MAIN();
