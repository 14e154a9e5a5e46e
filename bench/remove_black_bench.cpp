// Speed of the pass at every layout and level against the memory-stream
// limit. One benchmark per layout and frame times, in every iteration and on
// the same buffers (one, in place, or an input and an output), the pass at each supported level (for 8-bit also through
// a non-standard table, which makes the pass read the table) and every stream
// kernel, in an order that turns from one iteration to the next. Each
// repetition reports, as counters in microseconds, the median time of every
// pass and the fastest run of every kernel; `limit` is the fastest of those.
// `median/<kernel>` is the kernel's median.
// A pass that is itself bound by memory ties with the kernels, so against
// their medians it would come out below 1.0 about half the time; against
// the fastest run any kernel ever made it cannot. scripts/speed-table.py turns
// the counters of one run into the README's table, so that every figure in
// it comes from the same measurements.
//
//   fendri_bench --benchmark_repetitions=5 --benchmark_counters_tabular=true
//   fendri_bench --smoke    one iteration of everything on a small frame, results checked
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/frames.h"
#include "bench/stream.h"
#include "core/remove_black.h"
#include "tests/support/division_table_vector.h"

namespace fendri::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Set when a pass disagrees with the scalar pass or a kernel misses bytes;
// the process then fails.
bool g_mismatch = false;

// How one host lays out its pixels, and how the pass is called for it.
struct Layout {
  const char* name;
  std::size_t bytes_per_pixel;
  bool alpha_first;
  double full_scale;  // 0 for float channels
  // Reads `src` and writes `dst`, which may be the same image.
  void (*run)(const Layout&, SimdLevel, const void* src, void* dst, std::int32_t width,
              std::int32_t height, const std::uint8_t* table);
  PixelFormatTag tag;  // the module's layouts
  PixelLayout layout;  // every layout, through the copy form
  bool eight_bit() const { return full_scale == 255.0; }
};

// The module's pass, which works in place (`src` is `dst`) on the world view
// the host fills.
void RunModule(const Layout& l, SimdLevel level, const void*, void* dst, std::int32_t width,
               std::int32_t height, const std::uint8_t* table) {
  const WorldView world{dst, static_cast<std::int32_t>(width * l.bytes_per_pixel), width, height};
  RemoveBlackAt(level, world, table, l.tag);
}

// Other hosts' layouts: the copy form, in place or into another image.
void RunCopyForm(const Layout& l, SimdLevel level, const void* src, void* dst,
                 std::int32_t width, std::int32_t height, const std::uint8_t* table) {
  const auto rowbytes = static_cast<std::ptrdiff_t>(width * l.bytes_per_pixel);
  RemoveBlackCopyAt(level, l.layout, ConstImageView{src, rowbytes, width, height},
                    ImageView{dst, rowbytes, width, height}, PixelRect{0, 0, width, height},
                    table);
}

const Layout kLayouts[] = {
    {"argb", 4, true, 255.0, RunModule, kTagArgb, PixelLayout::kArgb8},
    {"ae16", 8, true, 32768.0, RunModule, kTagAe16, PixelLayout::kArgb16},
    {"ae32", 16, true, 0.0, RunModule, kTagAe32, PixelLayout::kArgbFloat},
    {"rgba8", 4, false, 255.0, RunCopyForm, 0, PixelLayout::kRgba8},
    {"rgba16", 8, false, 65535.0, RunCopyForm, 0, PixelLayout::kRgba16},
    {"rgbaf", 16, false, 0.0, RunCopyForm, 0, PixelLayout::kRgbaFloat},
};

// A table that differs from the standard one in a single byte makes the
// 8-bit pass read the table instead of computing the quotients. The entry
// (m = 255, c = 255) is one that real pixels reach.
std::vector<std::uint8_t> AlteredTable() {
  std::vector<std::uint8_t> t = test_support::DivisionTableVector();
  t[255 * 256 + 255] = 254;
  return t;
}

const std::vector<std::uint8_t>& Standard() {
  static const std::vector<std::uint8_t> t = test_support::DivisionTableVector();
  return t;
}
const std::vector<std::uint8_t>& Altered() {
  static const std::vector<std::uint8_t> t = AlteredTable();
  return t;
}

// One frame's input and the scalar pass's results on it. Kept across the
// repetitions of a benchmark, which run one after the other.
struct Inputs {
  const Layout* layout;
  std::int32_t width, height;
  Buffer source, expect_standard;
  Buffer expect_altered;  // 8-bit only
};

const Inputs& InputsFor(const Layout& l, std::int32_t width, std::int32_t height) {
  static std::unique_ptr<Inputs> cached;
  if (!cached || cached->layout != &l || cached->width != width || cached->height != height) {
    cached.reset();  // free the previous frame first
    Buffer source = MakePixels(l.bytes_per_pixel, l.alpha_first, l.full_scale, width, height);
    Buffer standard(source.size), altered(l.eight_bit() ? source.size : 0);
    std::memcpy(standard.data(), source.data(), source.size);
    l.run(l, SimdLevel::kScalar, standard.data(), standard.data(), width, height,
          Standard().data());
    if (l.eight_bit()) {
      std::memcpy(altered.data(), source.data(), source.size);
      l.run(l, SimdLevel::kScalar, altered.data(), altered.data(), width, height,
            Altered().data());
    }
    cached.reset(new Inputs{&l, width, height, std::move(source), std::move(standard),
                            std::move(altered)});
  }
  return *cached;
}

// One timed thing: the pass at one level with one table, or a stream kernel.
struct Item {
  std::string name;
  SimdLevel level = SimdLevel::kScalar;
  const std::uint8_t* table = nullptr;
  const Buffer* expect = nullptr;
  const StreamKernel* kernel = nullptr;
};

bool XorWasApplied(const Buffer& before, const Buffer& after) {
  for (std::size_t i = 0; i < before.size; ++i)
    if ((before.data()[i] ^ after.data()[i]) != kXorKey) return false;
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Case {
  const Layout* layout;
  std::int32_t width, height;
  bool from_memory;  // flushed from every cache before each timed run
  bool into_other;   // reads the input and writes another image, as the
                     // other hosts render; else in place
};

void BM_Case(benchmark::State& state, Case c) {
  const Layout& l = *c.layout;
  const Inputs& in = InputsFor(l, c.width, c.height);
  static const std::vector<StreamKernel> kernels = AvailableStreamKernels();

  std::vector<Item> items;
  for (SimdLevel level : kAllSimdLevels) {
    if (!SimdLevelSupported(level)) continue;
    items.push_back({SimdLevelName(level), level, Standard().data(), &in.expect_standard});
    if (l.eight_bit())
      items.push_back({std::string(SimdLevelName(level)) + "/table", level, Altered().data(),
                       &in.expect_altered});
  }
  for (const StreamKernel& k : kernels) items.push_back({k.name, {}, nullptr, nullptr, &k});

  Buffer work(in.source.size);
  std::vector<std::vector<double>> times(items.size());
  std::size_t iteration = 0;
  for (auto _ : state) {
    double total = 0;
    for (std::size_t j = 0; j < items.size(); ++j) {
      const std::size_t index = (j + iteration) % items.size();
      const Item& item = items[index];
      // Every run starts from the same input and the same cache state;
      // preparing it is not timed.
      std::memcpy(work.data(), in.source.data(), work.size);
      const unsigned char* src = c.into_other ? in.source.data() : work.data();
      if (c.from_memory) {
        FlushFromCache(work.data(), work.size);
        if (c.into_other) FlushFromCache(src, work.size);
      }
      const auto t0 = Clock::now();
      if (item.kernel) {
        item.kernel->run(src, work.data(), work.size);
      } else {
        l.run(l, item.level, src, work.data(), c.width, c.height, item.table);
      }
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      benchmark::DoNotOptimize(work.data());
      benchmark::ClobberMemory();
      times[index].push_back(s);
      total += s;
      // A pass that gives other pixels than the scalar pass must not be timed
      // as if it did the work.
      if (iteration == 0 && item.expect &&
          std::memcmp(work.data(), item.expect->data(), work.size) != 0) {
        g_mismatch = true;
        state.SkipWithError((item.name + " differs from the scalar pass").c_str());
        return;
      }
      // Nor may a kernel that skips bytes pass for the limit.
      if (iteration == 0 && item.kernel && !XorWasApplied(in.source, work)) {
        g_mismatch = true;
        state.SkipWithError((item.name + " did not rewrite every byte").c_str());
        return;
      }
    }
    state.SetIterationTime(total);
    ++iteration;
  }

  double limit = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const double t =
        (items[i].kernel ? *std::min_element(times[i].begin(), times[i].end()) : Median(times[i])) *
        1e6;
    state.counters[items[i].name] = t;
    if (items[i].kernel && (limit == 0 || t < limit)) limit = t;
    // A kernel's median against the fastest run shows how far above 1.0 a
    // pass that runs exactly at the memory's speed lands in this run.
    if (items[i].kernel) state.counters["median/" + items[i].name] = Median(times[i]) * 1e6;
  }
  state.counters["limit"] = limit;
  state.counters["pixels"] = static_cast<double>(c.width) * c.height;
  state.counters["bytes"] = static_cast<double>(work.size);
}

int Register(bool smoke) {
  for (const Layout& l : kLayouts) {
    if (smoke) {
      // Rows that reach every vector body and a tail, and enough pixels for
      // the 8-bit pass to compute quotients for the standard table; flushed,
      // so that every step of a timed run is taken.
      const Case tiny{&l, 131, 128, true, false};
      benchmark::RegisterBenchmark((std::string(l.name) + "/smoke").c_str(), BM_Case, tiny)
          ->UseManualTime()
          ->Iterations(1);
      if (l.run == RunCopyForm) {
        const Case tiny_copy{&l, 131, 128, true, true};
        benchmark::RegisterBenchmark((std::string(l.name) + "/smoke-copy").c_str(), BM_Case,
                                     tiny_copy)
            ->UseManualTime()
            ->Iterations(1);
      }
      continue;
    }
    // A 4K frame from memory, and one of about 256 KiB that stays in L2.
    const Case uhd{&l, 3840, 2160, true, false};
    const auto l2_width = static_cast<std::int32_t>(256 * 1024 / 64 / l.bytes_per_pixel);
    const Case small{&l, l2_width, 64, false, false};
    benchmark::RegisterBenchmark((std::string(l.name) + "/4k").c_str(), BM_Case, uhd)
        ->UseManualTime()
        ->Iterations(9)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(l.name) + "/l2").c_str(), BM_Case, small)
        ->UseManualTime()
        ->Iterations(51)
        ->Unit(benchmark::kMillisecond);
    if (l.run == RunCopyForm) {
      // Into another image: read one buffer, write another, as the other
      // hosts render; measured against the kernels doing the same.
      const Case uhd_copy{&l, 3840, 2160, true, true};
      benchmark::RegisterBenchmark((std::string(l.name) + "/4k-copy").c_str(), BM_Case, uhd_copy)
          ->UseManualTime()
          ->Iterations(9)
          ->Unit(benchmark::kMillisecond);
    }
    // One pixel: what a call costs before it touches any pixel, which frames
    // cut into small tiles pay many times over.
    const Case one{&l, 1, 1, false, false};
    benchmark::RegisterBenchmark((std::string(l.name) + "/call").c_str(), BM_Case, one)
        ->UseManualTime()
        ->Iterations(201)
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}

}  // namespace
}  // namespace fendri::bench

int main(int argc, char** argv) {
  bool smoke = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--smoke") {
      smoke = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  fendri::bench::Register(smoke);
  // Every level the core knows, in its order, and the ones this processor
  // runs, so that a reader of the results can tell "not here" from "missing".
  std::string levels, supported;
  const auto add = [](std::string& list, const char* name) {
    if (!list.empty()) list.push_back(',');
    list.append(name);
  };
  for (fendri::SimdLevel level : fendri::kAllSimdLevels) {
    add(levels, fendri::SimdLevelName(level));
    if (fendri::SimdLevelSupported(level)) add(supported, fendri::SimdLevelName(level));
  }
  benchmark::AddCustomContext("fendri_levels", levels);
  benchmark::AddCustomContext("fendri_supported_levels", supported);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (fendri::bench::g_mismatch) {
    std::fprintf(stderr, "fendri_bench: a pass or a kernel did not do its work\n");
    return 1;
  }
  return 0;
}
