// The memory-stream limit: an in-place read-modify-write of a buffer that does
// almost no arithmetic, with the widest vectors the machine has.
#pragma once

#include <cstddef>

namespace fendri::bench {

void XorInPlace(void* data, std::size_t bytes);
// Evicts the buffer from every cache level.
void FlushFromCache(const void* data, std::size_t bytes);

}  // namespace fendri::bench
