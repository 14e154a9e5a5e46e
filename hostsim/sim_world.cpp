/*
 * Builds a host world over its own padded buffer, bound in the constructor body because the base
 * is constructed before buffer_.
 */
#include "hostsim/sim_world.h"

namespace fendri::sim {

SimWorld::SimWorld(std::int32_t width, std::int32_t height, int bitdepth, std::int32_t pad_bytes,
                   bool upward, std::size_t misalign, WorldFill fill)
    : HostWorld(bitdepth),
      buffer_({width, height, hostcore::BytesPerPixelForDepth(bitdepth), pad_bytes, upward, misalign, fill}) {
  Bind(buffer_);
}

}  // namespace fendri::sim
