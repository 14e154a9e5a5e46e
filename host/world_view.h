// The one place where host pixels become the core's: a host world becomes the
// core's view of it, and the host's pixel depth becomes the core's format tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/remove_black.h"
#include "host/ae_abi.h"

namespace fendri {

// The core keeps its own copies of the host's format codes and 16-bit full
// scale so that it needs no host header; they must stay the host's values.
static_assert(kTagArgb == PF_PixelFormat_ARGB32 && kTagAe16 == PF_PixelFormat_ARGB64 &&
              kTagAe32 == PF_PixelFormat_ARGB128);
static_assert(kMaxChannel16 == PF_MAX_CHAN16);

// The smart-render depth, a 16-bit count of bits per channel: 8 and 16 are
// integer pixels, and every other value is rendered as float.
constexpr PixelFormatTag TagForBitDepth(A_short bitdepth) {
  switch (bitdepth) {
    case 8: return PF_PixelFormat_ARGB32;
    case 16: return PF_PixelFormat_ARGB64;
    default: return PF_PixelFormat_ARGB128;
  }
}

inline WorldView ViewOf(const PF_EffectWorld& world) {
  return WorldView{world.data, world.rowbytes, world.width, world.height};
}

// A world the pass may run over at `bytes_per_pixel`: no pixels at all, or
// pixels with an address and rows at least as long as their pixels (shorter
// rows would overlap, and the last one would run past the host's block).
inline bool IsUsableWorld(const PF_EffectWorld* world, std::size_t bytes_per_pixel) {
  if (world == nullptr) return false;
  if (world->width <= 0 || world->height <= 0) return true;
  const auto row = static_cast<std::uint64_t>(world->rowbytes < 0 ? -static_cast<std::int64_t>(world->rowbytes)
                                                                  : world->rowbytes);
  return world->data != nullptr &&
         row >= static_cast<std::uint64_t>(world->width) * bytes_per_pixel;
}

}  // namespace fendri
