// Frames the benchmarks time: 64-byte aligned buffers of the sample plate in
// any of the pass's layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace fendri::bench {

// 64-byte aligned, as hosts allocate frames, and as the non-temporal kernels
// need for their body.
struct Buffer {
  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char[], Free> p;
  std::size_t size = 0;
  explicit Buffer(std::size_t bytes)
      : p(static_cast<unsigned char*>(std::aligned_alloc(64, (bytes / 64 + 1) * 64))),
        size(bytes) {
    if (!p) std::abort();
  }
  unsigned char* data() const { return p.get(); }
};

// Light on black, as the effect meets it: mostly dark, spatially coherent.
// `full_scale` is 255 for 8-bit channels, the layout's full scale for 16-bit
// ones and 0 for float; alpha first or last.
Buffer MakePixels(std::size_t bytes_per_pixel, bool alpha_first, double full_scale,
                  std::int32_t width, std::int32_t height);

}  // namespace fendri::bench
