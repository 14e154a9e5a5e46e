// The tests' world: a host world over a padded buffer with sentinels in every
// byte that is not a pixel, so that the simulated host finds stray writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostcore/host_world.h"
#include "hostsim/world_buffer.h"

namespace fendri::sim {

class SimWorld : public hostcore::HostWorld {
 public:
  SimWorld(std::int32_t width, std::int32_t height, int bitdepth, std::int32_t pad_bytes = 16,
           bool upward = false, std::size_t misalign = 0, WorldFill fill = WorldFill::kSentinels);

  // The same pixels as the host world's, with the sentinels around them.
  WorldBuffer& buffer() { return buffer_; }
  const WorldBuffer& buffer() const { return buffer_; }

 private:
  WorldBuffer buffer_;
};

}  // namespace fendri::sim
