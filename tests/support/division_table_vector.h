// The division table in a vector of exactly its size, for tests, fuzzers and
// benchmarks (a read past its end leaves the heap block AddressSanitizer
// watches).
#pragma once

#include <cstdint>
#include <vector>

#include "core/division_table.h"

namespace fendri::test_support {

inline std::vector<std::uint8_t> DivisionTableVector() {
  std::vector<std::uint8_t> table(kDivisionTableSize);
  BuildDivisionTable(table.data());
  return table;
}

// One copy shared by the whole process, never written.
inline const std::uint8_t* SharedDivisionTable() {
  static const std::vector<std::uint8_t> table = DivisionTableVector();
  return table.data();
}

}  // namespace fendri::test_support
