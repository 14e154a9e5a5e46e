// The 8-bit division table: entry (m, c) at m * 256 + c holds
// min(255, c * 256 / m) truncated, and row m = 0 is all zero. The 8-bit pass
// looks quotients up here instead of dividing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fendri {

inline constexpr std::size_t kDivisionTableSize = 65536;

// Writes all 65,536 entries, in index order, into `table`.
void BuildDivisionTable(std::uint8_t* table);

}  // namespace fendri
