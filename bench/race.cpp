// The row kernels of this tree against those of another (the baseline, built
// in with FENDRI_BENCH_BASELINE), in one process: on the same frame, pass
// after pass in alternating order, each pair's time ratio taken, and the
// median of those ratios reported. Separate processes on a shared machine
// differ by more than the changes this is meant to show; pairs run moments
// apart share its load. Both kernels must give the same bytes.
//
//   fendri_race             every vector level this processor has
//   fendri_race --control   this tree against itself: what noise remains
//   fendri_race --pairs-4k=N --pairs-l2=N
//
// Reads the core's internal row interface, as the tests do: the race is
// about the row kernels, not the dispatch around them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/frames.h"
#include "bench/stream.h"
#include "core/division_table.h"
#include "core/row_kernels.h"

using PlainRow = void (*)(const unsigned char*, unsigned char*, std::int32_t, const std::uint8_t*);
bool BaselineRows(int level, PlainRow rows[6], PlainRow exact8[2]);  // baseline_kernels.cpp

namespace fendri::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct RaceLayout {
  const char* name;
  PixelLayout layout;
  bool computed8;  // the standard table's computed quotients
  std::size_t bytes_per_pixel;
  bool alpha_first;
  double full_scale;
};

const RaceLayout kRaceLayouts[] = {
    {"argb", PixelLayout::kArgb8, true, 4, true, 255.0},
    {"rgba8", PixelLayout::kRgba8, true, 4, false, 255.0},
    {"ae16", PixelLayout::kArgb16, false, 8, true, 32768.0},
    {"rgba16", PixelLayout::kRgba16, false, 8, false, 65535.0},
    {"ae32", PixelLayout::kArgbFloat, false, 16, true, 0.0},
    {"rgbaf", PixelLayout::kRgbaFloat, false, 16, false, 0.0},
};

struct Frame {
  const char* name;
  std::int32_t width, height;
  bool from_memory;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One timed pass of `row` over the whole frame in place, from the source.
double TimePass(detail::RowFn row, const Buffer& source, Buffer& work, const Frame& f,
                std::size_t bytes_per_pixel, const std::uint8_t* table) {
  std::memcpy(work.data(), source.data(), work.size);
  if (f.from_memory) FlushFromCache(work.data(), work.size);
  const auto rowbytes = static_cast<std::size_t>(f.width) * bytes_per_pixel;
  const auto t0 = Clock::now();
  for (std::int32_t y = 0; y < f.height; ++y) {
    unsigned char* p = work.data() + static_cast<std::size_t>(y) * rowbytes;
    row(p, p, f.width, table);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Result {
  double baseline, current, ratio;
  bool same;
};

Result Race(detail::RowFn baseline, detail::RowFn current, const RaceLayout& l, const Frame& f,
            int pairs) {
  const Buffer source = MakePixels(l.bytes_per_pixel, l.alpha_first, l.full_scale, f.width, f.height);
  Buffer work(source.size), first(source.size);
  const std::uint8_t* table = StandardDivisionTable();
  TimePass(baseline, source, work, f, l.bytes_per_pixel, table);
  std::memcpy(first.data(), work.data(), work.size);
  TimePass(current, source, work, f, l.bytes_per_pixel, table);
  const bool same = std::memcmp(first.data(), work.data(), work.size) == 0;
  std::vector<double> b, c, ratios;
  for (int i = 0; i < pairs; ++i) {
    double tb, tc;
    if (i % 2 == 0) {
      tb = TimePass(baseline, source, work, f, l.bytes_per_pixel, table);
      tc = TimePass(current, source, work, f, l.bytes_per_pixel, table);
    } else {
      tc = TimePass(current, source, work, f, l.bytes_per_pixel, table);
      tb = TimePass(baseline, source, work, f, l.bytes_per_pixel, table);
    }
    b.push_back(tb);
    c.push_back(tc);
    ratios.push_back(tc / tb);
  }
  return {Median(b), Median(c), Median(ratios), same};
}

std::string Time(double seconds) {
  char s[32];
  if (seconds >= 1e-3)
    std::snprintf(s, sizeof s, "%.3f ms", seconds * 1e3);
  else
    std::snprintf(s, sizeof s, "%.2f µs", seconds * 1e6);
  return s;
}

int Main(bool control, int pairs_4k, int pairs_l2) {
  const SimdLevel levels[] = {SimdLevel::kSse2, SimdLevel::kSse41, SimdLevel::kAvx2,
                              SimdLevel::kAvx512};
  std::printf("| layout | frame | level | %s | this tree | median of pair ratios |\n",
              control ? "this tree (control)" : "baseline");
  std::printf("|---|---|---|---|---|---|\n");
  bool all_same = true;
  for (const RaceLayout& l : kRaceLayouts) {
    const Frame frames[] = {
        {"4K from memory", 3840, 2160, true},
        {"in L2", static_cast<std::int32_t>(256 * 1024 / 64 / l.bytes_per_pixel), 64, false}};
    for (const Frame& f : frames) {
      for (SimdLevel level : levels) {
        if (!SimdLevelSupported(level)) continue;
        const detail::RowKernels now = detail::KernelsAt(level);
        PlainRow rows[6], exact8[2];
        if (!BaselineRows(static_cast<int>(level), rows, exact8)) continue;
        const int at = static_cast<int>(l.layout);
        const int eight = l.layout == PixelLayout::kArgb8 ? 0 : 1;
        const detail::RowFn current = l.computed8 ? now.exact8[eight] : now.rows[at];
        const detail::RowFn baseline =
            control ? current : (l.computed8 ? exact8[eight] : rows[at]);
        if (current == nullptr || baseline == nullptr) continue;
        const Result r = Race(baseline, current, l, f, f.from_memory ? pairs_4k : pairs_l2);
        all_same = all_same && r.same;
        std::printf("| %s | %s | %s | %s | %s | %.3f%s |\n", l.name, f.name, SimdLevelName(level),
                    Time(r.baseline).c_str(), Time(r.current).c_str(), r.ratio,
                    r.same ? "" : " (results differ)");
        std::fflush(stdout);
      }
    }
  }
  if (!all_same) std::fprintf(stderr, "fendri_race: the kernels gave different bytes\n");
  return all_same ? 0 : 1;
}

int Count(std::string_view arg, std::string_view flag, int fallback) {
  if (arg.substr(0, flag.size()) != flag) return fallback;
  const int n = std::atoi(std::string(arg.substr(flag.size())).c_str());
  return n > 0 ? n : fallback;
}

}  // namespace
}  // namespace fendri::bench

int main(int argc, char** argv) {
  bool control = false;
  int pairs_4k = 31, pairs_l2 = 401;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--control") {
      control = true;
    } else if (arg.rfind("--pairs-4k=", 0) == 0) {
      pairs_4k = fendri::bench::Count(arg, "--pairs-4k=", pairs_4k);
    } else if (arg.rfind("--pairs-l2=", 0) == 0) {
      pairs_l2 = fendri::bench::Count(arg, "--pairs-l2=", pairs_l2);
    } else {
      std::fprintf(stderr, "usage: fendri_race [--control] [--pairs-4k=N] [--pairs-l2=N]\n");
      return 2;
    }
  }
  return fendri::bench::Main(control, pairs_4k, pairs_l2);
}
