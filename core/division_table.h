// The 8-bit division table: entry (m, c) at m * 256 + c holds
// min(255, c * 256 / m) truncated, and row m = 0 is all zero. The 8-bit pass
// looks quotients up here instead of dividing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fendri {

inline constexpr std::size_t kDivisionTableSize = 65536;

// The entry at `index` (0..65535) of the table BuildDivisionTable writes.
constexpr std::uint8_t DivisionTableEntry(std::uint32_t index) {
  const std::uint32_t m = index >> 8;
  const std::uint32_t c = index & 0xFF;
  if (m == 0) return 0;
  const std::uint32_t q = (c << 8) / m;
  return static_cast<std::uint8_t>(q > 255 ? 255 : q);
}

// Writes all 65,536 entries, in index order, into `table`.
void BuildDivisionTable(std::uint8_t* table);

// True when the 65,536 bytes at `table` are exactly those BuildDivisionTable
// writes: only then may the 8-bit pass compute quotients instead of reading.
bool IsStandardDivisionTable(const std::uint8_t* table);

}  // namespace fendri
