// The core's scalar pass over a row of host pixels: the result the tools and
// plug-ins are checked against.
#pragma once

#include <cstdint>
#include <vector>

#include "core/remove_black.h"
#include "tests/support/division_table_vector.h"

namespace fendri::test_support {

template <typename P>
inline void Reference(std::vector<P>& px, PixelFormatTag tag) {
  RemoveBlackAt(SimdLevel::kScalar,
                WorldView{px.data(), static_cast<std::int32_t>(px.size() * sizeof(P)),
                          static_cast<std::int32_t>(px.size()), 1},
                SharedDivisionTable(), tag);
}

}  // namespace fendri::test_support
