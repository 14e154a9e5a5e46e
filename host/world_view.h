// The one place where a host world becomes the core's view of it.
#pragma once

#include "core/remove_black.h"
#include "host/ae_abi.h"

namespace fendri {

inline WorldView ViewOf(const PF_EffectWorld& world) {
  return WorldView{world.data, world.rowbytes, world.width, world.height};
}

// A world the pass may run over: no pixels at all, or pixels with an address.
inline bool IsUsableWorld(const PF_EffectWorld* world) {
  if (world == nullptr) return false;
  const bool empty = world->width <= 0 || world->height <= 0;
  return empty || world->data != nullptr;
}

}  // namespace fendri
