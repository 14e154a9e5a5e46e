#include "core/division_table.h"

namespace fendri {

void BuildDivisionTable(std::uint8_t* table) {
  for (std::uint32_t i = 0; i < kDivisionTableSize; ++i) {
    const std::uint32_t m = i >> 8;
    const std::uint32_t c = i & 0xFF;
    std::uint32_t q = 0;
    if (m != 0) {
      q = (c << 8) / m;
      if (q > 255) q = 255;
    }
    table[i] = static_cast<std::uint8_t>(q);
  }
}

}  // namespace fendri
