// The render action: fetch both images, check what the host handed over, run
// the pass over the render window row by row, release every image.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/remove_black.h"
#include "ofx/handlers.h"
#include "ofx/suites.h"

namespace fendri::ofx {
namespace {

struct Image {
  unsigned char* data = nullptr;  // pixel (bounds.x1, bounds.y1)
  OfxRectI bounds{};
  std::ptrdiff_t rowbytes = 0;
  PixelLayout layout = PixelLayout::kRgba8;
  std::size_t bytes_per_pixel = 0;
  // False when the host says the alpha does not weigh the colour as stored:
  // a premultiplied source already carries it in the colour, an opaque one
  // has none.
  bool straight_alpha = true;
};

// Releases the image it holds when the render returns, by any path.
class FetchedImage {
 public:
  FetchedImage() = default;
  FetchedImage(const FetchedImage&) = delete;
  FetchedImage& operator=(const FetchedImage&) = delete;
  ~FetchedImage() {
    if (handle != nullptr) (void)Suites().effects->clipReleaseImage(handle);
  }
  OfxPropertySetHandle handle = nullptr;
};

bool SameString(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// Reads and checks the properties the pass depends on. Host strings live only
// until the next call, so each is compared as soon as it is read.
OfxStatus ReadImage(OfxPropertySetHandle handle, Image* image) {
  const OfxPropertySuiteV1& p = *Suites().props;
  void* data = nullptr;
  int bounds[4] = {};
  int rowbytes = 0;
  char* value = nullptr;
  if (p.propGetPointer(handle, kOfxImagePropData, 0, &data) != kOfxStatOK || data == nullptr ||
      p.propGetIntN(handle, kOfxImagePropBounds, 4, bounds) != kOfxStatOK ||
      p.propGetInt(handle, kOfxImagePropRowBytes, 0, &rowbytes) != kOfxStatOK)
    return kOfxStatFailed;

  if (p.propGetString(handle, kOfxImageEffectPropPixelDepth, 0, &value) != kOfxStatOK ||
      value == nullptr)
    return kOfxStatFailed;
  if (SameString(value, kOfxBitDepthByte)) {
    image->layout = PixelLayout::kRgba8;
    image->bytes_per_pixel = 4;
  } else if (SameString(value, kOfxBitDepthShort)) {
    image->layout = PixelLayout::kRgba16;
    image->bytes_per_pixel = 8;
  } else if (SameString(value, kOfxBitDepthFloat)) {
    image->layout = PixelLayout::kRgbaFloat;
    image->bytes_per_pixel = 16;
  } else {
    return kOfxStatErrImageFormat;
  }

  value = nullptr;
  if (p.propGetString(handle, kOfxImageEffectPropComponents, 0, &value) != kOfxStatOK ||
      value == nullptr)
    return kOfxStatFailed;
  if (!SameString(value, kOfxImageComponentRGBA)) return kOfxStatErrImageFormat;

  // Optional on the image; a host that leaves it out has straight alpha.
  value = nullptr;
  if (p.propGetString(handle, kOfxImageEffectPropPreMultiplication, 0, &value) == kOfxStatOK)
    image->straight_alpha =
        !(SameString(value, kOfxImagePreMultiplied) || SameString(value, kOfxImageOpaque));

  if (bounds[2] < bounds[0] || bounds[3] < bounds[1]) return kOfxStatFailed;
  const std::int64_t row_size = (std::int64_t{bounds[2]} - bounds[0]) *
                                static_cast<std::int64_t>(image->bytes_per_pixel);
  const std::int64_t stride = rowbytes < 0 ? -std::int64_t{rowbytes} : std::int64_t{rowbytes};
  if (stride < row_size) return kOfxStatFailed;  // rows would overlap
  image->data = static_cast<unsigned char*>(data);
  image->bounds = OfxRectI{bounds[0], bounds[1], bounds[2], bounds[3]};
  image->rowbytes = rowbytes;
  return kOfxStatOK;
}

// The statuses a render passes on from a failed fetch.
OfxStatus FetchStatus(OfxStatus host_status) {
  return host_status == kOfxStatErrMemory ? kOfxStatErrMemory : kOfxStatFailed;
}

struct Job {
  OfxImageEffectHandle effect;
  OfxRectI window;
  Image dst;
  Image src;
  OfxRectI inside;  // window and source bounds in common; empty without a source
  const std::uint8_t* table;
  std::atomic<bool> stopped{false};
};

unsigned char* PixelAddress(const Image& image, int x, int y) {
  return image.data + (std::ptrdiff_t{y} - image.bounds.y1) * image.rowbytes +
         (std::ptrdiff_t{x} - image.bounds.x1) *
             static_cast<std::ptrdiff_t>(image.bytes_per_pixel);
}

void ZeroSpan(const Image& image, int y, int x1, int x2) {
  if (x2 > x1)
    std::memset(PixelAddress(image, x1, y), 0,
                static_cast<std::size_t>(x2 - x1) * image.bytes_per_pixel);
}

// Copies `count` pixels with alpha at full scale.
void CopyOpaque(const Image& image, const unsigned char* from, unsigned char* to, int count) {
  const std::size_t size = image.bytes_per_pixel;
  // A host may hand the same memory as source and output.
  std::memmove(to, from, static_cast<std::size_t>(count) * size);
  for (int i = 0; i < count; ++i) {
    unsigned char* alpha = to + static_cast<std::size_t>(i) * size + size / 4 * 3;
    if (image.layout == PixelLayout::kRgba8) {
      *alpha = 255;
    } else if (image.layout == PixelLayout::kRgba16) {
      const std::uint16_t full = 65535;
      std::memcpy(alpha, &full, sizeof full);
    } else {
      const float full = 1.0f;
      std::memcpy(alpha, &full, sizeof full);
    }
  }
}

void RenderRow(const Job& job, int y) {
  const OfxRectI& w = job.window;
  const OfxRectI& in = job.inside;
  // Window pixels the source does not cover are transparent black.
  if (in.x2 <= in.x1 || y < in.y1 || y >= in.y2) {
    ZeroSpan(job.dst, y, w.x1, w.x2);
    return;
  }
  ZeroSpan(job.dst, y, w.x1, in.x1);
  ZeroSpan(job.dst, y, in.x2, w.x2);
  const int width = in.x2 - in.x1;
  unsigned char* to = PixelAddress(job.dst, in.x1, y);
  const unsigned char* from = PixelAddress(job.src, in.x1, y);
  const ImageView dst{to, job.dst.rowbytes, width, 1};
  const PixelRect row{0, 0, width, 1};
  if (job.src.straight_alpha) {
    RemoveBlackCopy(job.dst.layout, ConstImageView{from, job.src.rowbytes, width, 1}, dst, row,
                    job.table);
  } else {
    // The colour as stored is what the source shows over black; taken with
    // full alpha, the output over black shows that colour again.
    CopyOpaque(job.dst, from, to, width);
    RemoveBlackCopy(job.dst.layout, ConstImageView{to, job.dst.rowbytes, width, 1}, dst, row,
                    job.table);
  }
}

// Rows y1..y2-1, asking the host before each whether to carry on.
void RenderRows(Job& job, int y1, int y2) {
  for (int y = y1; y < y2; ++y) {
    if (job.stopped.load(std::memory_order_relaxed)) return;
    if (Suites().effects->abort(job.effect) != 0) {
      job.stopped.store(true, std::memory_order_relaxed);
      return;
    }
    RenderRow(job, y);
  }
}

// One band of rows per thread the host actually started.
void RowsWorker(unsigned int index, unsigned int count, void* arg) {
  Job& job = *static_cast<Job*>(arg);
  if (count == 0 || index >= count) return;
  const std::int64_t rows = std::int64_t{job.window.y2} - job.window.y1;
  const auto y1 = static_cast<int>(job.window.y1 + rows * index / count);
  const auto y2 = static_cast<int>(job.window.y1 + rows * (index + 1) / count);
  RenderRows(job, y1, y2);
}

unsigned int ThreadsFor(std::int64_t rows) {
  const OfxMultiThreadSuiteV1* mt = Suites().threads;
  // A render already running on one of the host's spawned threads may not
  // spawn more.
  if (mt == nullptr || mt->multiThreadIsSpawnedThread() != 0) return 1;
  unsigned int cpus = 0;
  if (mt->multiThreadNumCPUs(&cpus) != kOfxStatOK || cpus < 1) return 1;
  return static_cast<unsigned int>(std::min<std::int64_t>(cpus, rows));
}

bool Contains(const OfxRectI& outer, const OfxRectI& inner) {
  return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && inner.x2 <= outer.x2 &&
         inner.y2 <= outer.y2;
}

}  // namespace

OfxStatus Render(OfxImageEffectHandle instance, OfxPropertySetHandle in_args) {
  if (!HaveCoreSuites()) return kOfxStatFailed;
  if (instance == nullptr) return kOfxStatErrBadHandle;
  const OfxPropertySuiteV1& p = *Suites().props;
  const OfxImageEffectSuiteV1& fx = *Suites().effects;
  OfxTime time = 0;
  int w[4] = {};
  if (in_args == nullptr || p.propGetDouble(in_args, kOfxPropTime, 0, &time) != kOfxStatOK ||
      p.propGetIntN(in_args, kOfxImageEffectPropRenderWindow, 4, w) != kOfxStatOK)
    return kOfxStatFailed;
  const OfxRectI window{w[0], w[1], w[2], w[3]};
  if (window.x2 <= window.x1 || window.y2 <= window.y1) return kOfxStatOK;

  OfxImageClipHandle output_clip = nullptr;
  OfxImageClipHandle source_clip = nullptr;
  if (fx.clipGetHandle(instance, kOfxImageEffectOutputClipName, &output_clip, nullptr) !=
          kOfxStatOK ||
      output_clip == nullptr ||
      fx.clipGetHandle(instance, kOfxImageEffectSimpleSourceClipName, &source_clip, nullptr) !=
          kOfxStatOK ||
      source_clip == nullptr)
    return kOfxStatFailed;

  FetchedImage output;
  OfxStatus s = fx.clipGetImage(output_clip, time, nullptr, &output.handle);
  if (s != kOfxStatOK) {
    output.handle = nullptr;  // nothing was handed over
    return FetchStatus(s);
  }
  if (output.handle == nullptr) return kOfxStatFailed;
  Job job{instance, window, {}, {}, {}, DivisionTable()};
  s = ReadImage(output.handle, &job.dst);
  if (s != kOfxStatOK) return s;
  // Pixels outside the window belong to other renders; a window the output
  // does not cover cannot be filled.
  if (!Contains(job.dst.bounds, window)) return kOfxStatFailed;

  FetchedImage source;
  s = fx.clipGetImage(source_clip, time, nullptr, &source.handle);
  if (s == kOfxStatOK) {
    if (source.handle == nullptr) return kOfxStatFailed;
    s = ReadImage(source.handle, &job.src);
    if (s != kOfxStatOK) return s;
    // Both clips are kept at one depth; anything else is not ours to mend.
    if (job.src.layout != job.dst.layout) return kOfxStatErrImageFormat;
    const OfxRectI& b = job.src.bounds;
    job.inside = OfxRectI{std::max(window.x1, b.x1), std::max(window.y1, b.y1),
                          std::min(window.x2, b.x2), std::min(window.y2, b.y2)};
  } else {
    source.handle = nullptr;
    // Failed means there is no source image at this time: the output is
    // transparent black. Anything else ends the render.
    if (s != kOfxStatFailed) return FetchStatus(s);
  }

  const std::int64_t rows = std::int64_t{window.y2} - window.y1;
  const unsigned int threads = ThreadsFor(rows);
  if (threads > 1 &&
      Suites().threads->multiThread(&RowsWorker, threads, &job) == kOfxStatOK)
    return kOfxStatOK;
  // Without the host's threads, or when it could not start them, this thread
  // does all rows; rows already written are written again to the same values.
  if (!job.stopped.load()) RenderRows(job, window.y1, window.y2);
  return kOfxStatOK;
}

}  // namespace fendri::ofx
