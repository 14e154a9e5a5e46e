// The memory-stream limit: kernels that read a buffer and write it back, in
// place or to another buffer, with almost no arithmetic. The fastest of them
// is the least time any pass that reads and writes those bytes can take.
#pragma once

#include <cstddef>
#include <vector>

namespace fendri::bench {

// Every kernel turns each byte b into b ^ kXorKey.
inline constexpr unsigned char kXorKey = 0x5A;

struct StreamKernel {
  const char* name;  // "xor128", "xor256nt", ...
  // dst = src ^ kXorKey; src == dst is the in-place form.
  void (*run)(const void* src, void* dst, std::size_t bytes);
};

// Every kernel this processor and OS can run: XOR at each vector width it
// has, with ordinary and with non-temporal stores.
std::vector<StreamKernel> AvailableStreamKernels();

// Evicts the buffer from every cache level.
void FlushFromCache(const void* data, std::size_t bytes);

}  // namespace fendri::bench
