#include "python/strided_pass.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"

namespace fendri::python {
namespace {

std::ptrdiff_t ChannelBytes(PixelLayout layout) {
  return static_cast<std::ptrdiff_t>(BytesPerPixel(layout) / 4);
}

// Copies row `y` of the image into a packed row of the layout (kToPacked) or
// back, one channel value of N bytes at a time.
template <std::size_t N, bool kToPacked>
void MoveRowOf(const StridedPlan& plan, const StridedImage& image, std::int32_t y,
               unsigned char* packed) {
  std::ptrdiff_t offset[4];
  for (int j = 0; j < 4; ++j) offset[j] = plan.image_channel[j] * image.channel_stride;
  unsigned char* pixel = image.data + y * image.row_stride;
  for (std::int32_t x = 0; x < plan.width; ++x, pixel += image.pixel_stride) {
    for (int j = 0; j < 4; ++j, packed += N) {
      if constexpr (kToPacked)
        std::memcpy(packed, pixel + offset[j], N);
      else
        std::memcpy(pixel + offset[j], packed, N);
    }
  }
}

template <bool kToPacked>
void MoveRow(const StridedPlan& plan, const StridedImage& image, std::int32_t y,
             unsigned char* packed) {
  switch (ChannelBytes(plan.layout)) {
    case 1: MoveRowOf<1, kToPacked>(plan, image, y, packed); break;
    case 2: MoveRowOf<2, kToPacked>(plan, image, y, packed); break;
    default: MoveRowOf<4, kToPacked>(plan, image, y, packed); break;
  }
}

struct Job {
  const StridedPlan& plan;
  StridedImage src;
  StridedImage dst;
  bool src_rows;  // the core reads src's rows as they are
  bool dst_rows;  // the core writes dst's rows as they are
};

// Rows y0..y1-1. With both images as the core takes them, in one call; else
// row by row through `packed`, one row of the layout.
void RunBand(const Job& job, std::int32_t y0, std::int32_t y1, unsigned char* packed) {
  const StridedPlan& plan = job.plan;
  const std::uint8_t* table = StandardDivisionTable();
  if (job.src_rows && job.dst_rows) {
    const std::int32_t rows = y1 - y0;
    RemoveBlackCopy(plan.layout,
                    ConstImageView{job.src.data + y0 * job.src.row_stride, job.src.row_stride,
                                   plan.width, rows},
                    ImageView{job.dst.data + y0 * job.dst.row_stride, job.dst.row_stride,
                              plan.width, rows},
                    PixelRect{0, 0, plan.width, rows}, table);
    return;
  }
  const PixelRect row{0, 0, plan.width, 1};
  const auto packed_bytes =
      static_cast<std::ptrdiff_t>(plan.width) * static_cast<std::ptrdiff_t>(BytesPerPixel(plan.layout));
  for (std::int32_t y = y0; y < y1; ++y) {
    const unsigned char* from = job.src.data + y * job.src.row_stride;
    if (!job.src_rows) {
      MoveRow<true>(plan, job.src, y, packed);
      from = packed;
    }
    unsigned char* to = job.dst_rows ? job.dst.data + y * job.dst.row_stride : packed;
    RemoveBlackCopy(plan.layout, ConstImageView{from, packed_bytes, plan.width, 1},
                    ImageView{to, packed_bytes, plan.width, 1}, row, table);
    if (!job.dst_rows) MoveRow<false>(plan, job.dst, y, packed);
  }
}

}  // namespace

bool CoreTakesRows(const StridedPlan& plan, const StridedImage& image) {
  const std::ptrdiff_t channel = ChannelBytes(plan.layout);
  // The distance to a next pixel or channel that does not exist is arbitrary.
  if (plan.width > 1 && image.pixel_stride != 4 * channel) return false;
  if (image.channel_stride != channel) return false;
  for (int j = 0; j < 4; ++j)
    if (plan.image_channel[j] != j) return false;
  return true;
}

void RunStrided(const StridedPlan& plan, StridedImage src, StridedImage dst, unsigned threads) {
  if (plan.width <= 0 || plan.height <= 0) return;
  const Job job{plan, src, dst, CoreTakesRows(plan, src), CoreTakesRows(plan, dst)};
  const unsigned bands = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(plan.height));
  const std::size_t row_bytes = static_cast<std::size_t>(plan.width) * BytesPerPixel(plan.layout);
  // Allocated before any thread starts, so that a failure leaves every pixel
  // untouched and reaches the caller.
  std::vector<unsigned char> packed(job.src_rows && job.dst_rows ? 0 : row_bytes * bands);
  std::vector<std::thread> workers;
  workers.reserve(bands - 1);

  auto band = [&job, &packed, bands, row_bytes](unsigned i) {
    const auto y0 = static_cast<std::int32_t>(std::int64_t{job.plan.height} * i / bands);
    const auto y1 = static_cast<std::int32_t>(std::int64_t{job.plan.height} * (i + 1) / bands);
    RunBand(job, y0, y1, packed.empty() ? nullptr : packed.data() + i * row_bytes);
  };
  unsigned started = 1;
  for (; started < bands; ++started) {
    try {
      workers.emplace_back(band, started);
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: this one does the rest
    }
  }
  band(0);
  for (unsigned i = started; i < bands; ++i) band(i);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace fendri::python
