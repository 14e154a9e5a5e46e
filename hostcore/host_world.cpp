/*
 * Allocates a world's pixels and describes them twice from the same values, as WorldPixels for
 * host code and as the PF_EffectWorld record. Bind sets both together, so address, row step and
 * size agree.
 */
#include "hostcore/host_world.h"

#include <cstdint>

namespace fendri::hostcore {

std::size_t BytesPerPixelForDepth(int bitdepth) {
  return bitdepth == 8 ? 4 : bitdepth == 16 ? 8 : 16;
}

HostWorld::HostWorld(std::int32_t width, std::int32_t height, int bitdepth, std::int32_t row_padding)
    : bitdepth_(bitdepth) {
  constexpr std::size_t kAlign = 64;
  const std::int32_t w = width > 0 ? width : 0;
  const std::int32_t h = height > 0 ? height : 0;
  const std::size_t row_bytes =
      static_cast<std::size_t>(w) * BytesPerPixelForDepth(bitdepth) + static_cast<std::size_t>(row_padding);
  storage_.reset(new unsigned char[row_bytes * static_cast<std::size_t>(h) + kAlign - 1]);
  const auto base = reinterpret_cast<std::uintptr_t>(storage_.get());
  // The kAlign - 1 spare bytes cover this skip: a base 16 past a boundary moves on by 48, and an
  // aligned one by 0, since the outer remainder turns 64 into 0.
  unsigned char* first_row = storage_.get() + (kAlign - base % kAlign) % kAlign;
  Bind(WorldPixels(first_row, static_cast<std::int32_t>(row_bytes), width, height,
                   BytesPerPixelForDepth(bitdepth)));
}

void HostWorld::Bind(const WorldPixels& pixels) {
  pixels_ = pixels;
  world_.data = pixels_.data();
  world_.rowbytes = pixels_.rowbytes();
  world_.width = pixels_.width();
  world_.height = pixels_.height();
  world_.extent_hint = PF_LRect{0, 0, pixels_.width(), pixels_.height()};
  world_.pix_aspect_ratio = PF_RationalScale{1, 1};
}

}  // namespace fendri::hostcore
