// The one place where a host world becomes the core's view of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/remove_black.h"
#include "host/ae_abi.h"

namespace fendri {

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
