#include "division_table.h"

#include <array>
#include <cstring>

namespace fendri {
namespace {

// A copy in read-only data, made by the compiler from the same rule.
constexpr std::array<std::uint8_t, kDivisionTableSize> kStandardTable = [] {
  std::array<std::uint8_t, kDivisionTableSize> t{};
  for (std::uint32_t i = 0; i < kDivisionTableSize; ++i) t[i] = DivisionTableEntry(i);
  return t;
}();

}  // namespace

void BuildDivisionTable(std::uint8_t* table) {
  for (std::uint32_t i = 0; i < kDivisionTableSize; ++i) table[i] = DivisionTableEntry(i);
}

bool IsStandardDivisionTable(const std::uint8_t* table) {
  return table != nullptr && std::memcmp(table, kStandardTable.data(), kDivisionTableSize) == 0;
}

}  // namespace fendri
