// The memory-stream limit: in-place read-and-write kernels that do almost no
// arithmetic. The fastest of them on a buffer is the least time any pass over
// that buffer can take.
#pragma once

#include <cstddef>
#include <vector>

namespace fendri::bench {

// Every kernel turns each byte b into b ^ kXorKey.
inline constexpr unsigned char kXorKey = 0x5A;

struct StreamKernel {
  const char* name;  // "xor128", "xor256nt", ...
  void (*run)(void* data, std::size_t bytes);
};

// Every kernel this processor and OS can run: XOR at each vector width it
// has, with ordinary and with non-temporal stores.
std::vector<StreamKernel> AvailableStreamKernels();

// Evicts the buffer from every cache level.
void FlushFromCache(const void* data, std::size_t bytes);

}  // namespace fendri::bench
