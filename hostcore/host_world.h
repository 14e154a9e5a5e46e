// The pixel world a host hands the effect: one depth, one block of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/ae_abi.h"
#include "hostcore/world_pixels.h"

namespace fendri::hostcore {

std::size_t BytesPerPixelForDepth(int bitdepth);  // 8 -> 4, 16 -> 8, else 16

class HostWorld {
 public:
  // Rows `row_padding` bytes apart beyond their pixels (none by default), the
  // first on a 64-byte boundary. The pixels are not cleared: the host writes
  // every one before the effect reads it.
  HostWorld(std::int32_t width, std::int32_t height, int bitdepth, std::int32_t row_padding = 0);
  virtual ~HostWorld() = default;  // a derived world may be owned as a host world
  HostWorld(const HostWorld&) = delete;
  HostWorld& operator=(const HostWorld&) = delete;

  PF_EffectWorld& world() { return world_; }
  const PF_EffectWorld& world() const { return world_; }
  WorldPixels& buffer() { return pixels_; }
  const WorldPixels& buffer() const { return pixels_; }
  int bitdepth() const { return bitdepth_; }

 protected:
  // For a world whose storage a derived world keeps: it binds the pixels
  // once it has made them.
  explicit HostWorld(int bitdepth) : bitdepth_(bitdepth) {}
  void Bind(const WorldPixels& pixels);

 private:
  int bitdepth_;
  std::unique_ptr<unsigned char[]> storage_;
  WorldPixels pixels_;
  PF_EffectWorld world_{};
};

}  // namespace fendri::hostcore
