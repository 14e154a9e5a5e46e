#include "tools/fendri/base/renderer.h"

#include <cstring>

namespace fendri::tool {

Renderer::Renderer(PF_EntryPointFunc entry) : host_(entry) {}

Renderer::~Renderer() {
  if (loaded_) host_.Unload();
}

bool Renderer::Load(std::string* error) {
  if (const PF_Err err = host_.Load(); err != PF_Err_NONE) {
    *error = "the effect failed to load (error " + std::to_string(err) + ")";
    return false;
  }
  loaded_ = true;
  return true;
}

bool Renderer::Render(hostcore::HostWorld& input, hostcore::HostWorld& output, std::string* error) {
  const hostcore::RenderResult r =
      host_.RenderFrame(input, output, input.bitdepth(), hostcore::HostCore::WholeFrameRequest(output));
  const PF_Err err = r.pre_render_err ? r.pre_render_err : r.render_err;
  if (err != PF_Err_NONE) {
    *error = "the effect failed with error " + std::to_string(err);
    return false;
  }
  return true;
}

std::unique_ptr<hostcore::HostWorld> NewFrameWorld(std::int32_t width, std::int32_t height, int bitdepth) {
  const std::int64_t row = static_cast<std::int64_t>(width > 0 ? width : 0) *
                          static_cast<std::int64_t>(hostcore::BytesPerPixelForDepth(bitdepth));
  const auto pad = static_cast<std::int32_t>((64 - row % 64) % 64 + 64);
  return std::make_unique<hostcore::HostWorld>(width, height, bitdepth, pad);
}

void OrientWorld(hostcore::HostWorld& src, hostcore::HostWorld& dst, const Orientation& o) {
  const int w = src.buffer().width(), h = src.buffer().height();
  const std::size_t bytes = hostcore::BytesPerPixelForDepth(src.bitdepth());
  // The display matrix takes a source pixel (x, y) to (a x + c y, b x + d y),
  // shifted back into the picture where a coefficient is negative.
  const int ox = (o.a < 0 ? w - 1 : 0) + (o.c < 0 ? h - 1 : 0);
  const int oy = (o.b < 0 ? w - 1 : 0) + (o.d < 0 ? h - 1 : 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(dst.buffer().PixelAt(o.a * x + o.c * y + ox, o.b * x + o.d * y + oy), src.buffer().PixelAt(x, y),
                  bytes);
}

}  // namespace fendri::tool
