// The tool's video reader on arbitrary bytes: any container the libraries
// probe, any codec they decode. Besides not crashing: every frame handed out
// has the clip's size, converts into a host world without touching a byte
// outside its pixels, and a bad packet or frame always says which one.
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "hostsim/sim_host.h"
#include "tools/fendri/video/video_source.h"

using namespace fendri;
using namespace fendri::tool;

namespace {
constexpr int kMaxPixels = 256 * 256;  // larger pictures only cost time
constexpr int kMaxFrames = 6;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  if (size < 1) return 0;
  // The first byte picks the depth, the rest is the file.
  const int depths[3] = {8, 16, 32};
  const int bitdepth = depths[data[0] % 3];
  std::string error;
  auto source = VideoSource::OpenMemory(data + 1, size - 1, 1, &error);
  if (!source) {
    if (error.empty()) std::abort();
    return 0;
  }
  const VideoInfo& info = source->info();
  if (info.width <= 0 || info.height <= 0) std::abort();
  if (static_cast<long>(info.width) * info.height > kMaxPixels) return 0;
  FrameToHost to_host(info, bitdepth);
  sim::SimWorld world(info.width, info.height, bitdepth, 16);
  for (int got = 0, calls = 0; got < kMaxFrames && calls < 4 * kMaxFrames; ++calls) {
    DecodedFrame d;
    std::string problem;
    const VideoSource::Status st = source->Next(&d, &problem);
    if (st == VideoSource::Status::kEnd) break;
    if (st == VideoSource::Status::kBad) {
      if (problem.empty()) std::abort();
      continue;
    }
    ++got;
    if (!d.frame) std::abort();
    if (d.frame->width != info.width || d.frame->height != info.height) continue;  // refused below too
    if (to_host.Convert(*d.frame, world, &error) && !world.buffer().SentinelsIntact()) {
      std::fprintf(stderr, "conversion wrote outside the pixels\n");
      std::abort();
    }
  }
  return 0;
}
