// What bench/python_speed.py times the Python module against, in the same
// process and on the same buffer: the sample plate, the core's pass over
// RGBA rows as the OpenFX and frei0r bindings call it, and the memory-stream
// kernels. Loaded with ctypes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/frames.h"
#include "bench/stream.h"
#include "core/division_table.h"
#include "core/remove_black.h"

namespace {

const std::vector<fendri::bench::StreamKernel>& Kernels() {
  static const std::vector<fendri::bench::StreamKernel> kernels =
      fendri::bench::AvailableStreamKernels();
  return kernels;
}

}  // namespace

extern "C" {

// Writes the benchmark's 8-bit RGBA sample plate, width * height * 4 bytes.
void fendri_bench_fill_rgba8(void* data, std::int32_t width, std::int32_t height) {
  const fendri::bench::Buffer frame = fendri::bench::MakePixels(4, false, 255.0, width, height);
  std::memcpy(data, frame.data(), frame.size);
}

void fendri_bench_core_rgba8(void* data, std::ptrdiff_t rowbytes, std::int32_t width,
                             std::int32_t height) {
  fendri::RemoveBlackCopy(fendri::PixelLayout::kRgba8,
                          fendri::ConstImageView{data, rowbytes, width, height},
                          fendri::ImageView{data, rowbytes, width, height},
                          fendri::PixelRect{0, 0, width, height},
                          fendri::StandardDivisionTable());
}

int fendri_bench_stream_count() { return static_cast<int>(Kernels().size()); }

const char* fendri_bench_stream_name(int i) { return Kernels()[static_cast<std::size_t>(i)].name; }

// In place: every byte b becomes b ^ 0x5A.
void fendri_bench_stream_run(int i, void* data, std::size_t bytes) {
  Kernels()[static_cast<std::size_t>(i)].run(data, data, bytes);
}

void fendri_bench_flush(const void* data, std::size_t bytes) {
  fendri::bench::FlushFromCache(data, bytes);
}

}  // extern "C"
