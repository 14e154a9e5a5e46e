/*
 * Allocates one block, fills it with the pattern, places the rows inside and points the inherited
 * pixel view at row 0. A sentinel depends only on its byte's offset in storage, so the later check
 * recomputes it and needs no copy.
 */
#include "hostsim/world_buffer.h"

#include <cstring>

namespace fendri::sim {
namespace {
constexpr std::size_t kGuard = 64;
}

WorldBuffer::WorldBuffer(const Shape& shape) : shape_(shape) {
  const std::int32_t w = shape.width > 0 ? shape.width : 0;
  const std::int32_t h = shape.height > 0 ? shape.height : 0;
  const std::size_t row_bytes = static_cast<std::size_t>(w) * shape.bytes_per_pixel +
                                static_cast<std::size_t>(shape.pad_bytes);
  const std::size_t body = row_bytes * static_cast<std::size_t>(h);
  // The final 64 bytes absorb the alignment shift, at most 63, so a full guard still follows the
  // last row.
  storage_size_ = kGuard * 2 + shape.misalign + body + 64;
  storage_.reset(new unsigned char[storage_size_]);  // left uninitialised for kNone
  const bool sentinels = shape.fill == WorldFill::kSentinels;
  if (sentinels)
    for (std::size_t i = 0; i < storage_size_; ++i) storage_[i] = Sentinel(i);

  // Start the pixels `misalign` bytes past a 64-byte boundary inside storage.
  const auto base = reinterpret_cast<std::uintptr_t>(storage_.get());
  // If base is 16 past a boundary, so is the guard's end, and 48 more bytes reach the next.
  const std::size_t to_boundary = (64 - (base + kGuard) % 64) % 64;
  first_row_offset_ = kGuard + to_boundary + shape.misalign;

  // Upward, with 44-byte rows and height 4, row 0 starts 132 bytes above the lowest row and the
  // step is -44.
  auto step = static_cast<std::int32_t>(row_bytes);
  std::size_t data_offset = first_row_offset_;
  if (shape.upward) {
    step = -step;
    if (h > 0) data_offset += row_bytes * static_cast<std::size_t>(h - 1);
  }
  static_cast<WorldPixels&>(*this) =
      WorldPixels(storage_.get() + data_offset, step, shape.width, shape.height, shape.bytes_per_pixel);
  for (std::int32_t y = 0; sentinels && y < h; ++y)
    std::memset(PixelAt(0, y), 0, static_cast<std::size_t>(w) * shape.bytes_per_pixel);
}

bool WorldBuffer::SentinelsIntact() const {
  if (shape_.fill != WorldFill::kSentinels) return false;
  bool intact = true;
  ForEachGap([&](const unsigned char* first, const unsigned char* last) {
    for (const unsigned char* at = first; at < last && intact; ++at)
      intact = *at == Sentinel(static_cast<std::size_t>(at - storage_.get()));
  });
  return intact;
}

}  // namespace fendri::sim
