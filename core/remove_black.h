// The black-removal pass: rewrites every pixel of a world in place so that its
// largest colour channel scales alpha and divides the colours.
#pragma once

#include <cstdint>

#include "core/pixels.h"

namespace fendri {

// The four fields of a host pixel world that the pass reads. The host side
// fills it from its own world record; the core knows no host type.
struct WorldView {
  void* data;              // first pixel of the first row
  std::int32_t rowbytes;   // signed distance between row starts
  std::int32_t width;      // pixels per row
  std::int32_t height;     // rows
};

// Instruction-set levels the pass is built for. kScalar is the reference every
// other level must match bit for bit.
enum class SimdLevel { kScalar, kSse2, kSse41, kAvx2 };
inline constexpr SimdLevel kAllSimdLevels[] = {SimdLevel::kScalar, SimdLevel::kSse2,
                                               SimdLevel::kSse41, SimdLevel::kAvx2};

const char* SimdLevelName(SimdLevel level);
// True when the level was built in and this processor and OS can run it.
bool SimdLevelSupported(SimdLevel level);
// The fastest supported level; decided once per process.
SimdLevel BestSimdLevel();

// The pass at the fastest supported level. `table` is the 65,536-byte division
// table and is read only for kTagArgb; any tag other than the three known ones
// leaves the world untouched.
void RemoveBlack(WorldView world, const std::uint8_t* table, PixelFormatTag tag);

// The pass at one given level, for tests and benchmarks. An unsupported level
// falls back to the scalar pass.
void RemoveBlackAt(SimdLevel level, WorldView world, const std::uint8_t* table,
                   PixelFormatTag tag);

}  // namespace fendri
