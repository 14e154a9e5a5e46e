/*
 * Wraps the host core so that a frame's render yields true or an error text, and provides worlds
 * for frames and their quarter turns. Load has to succeed before Render is called, and the
 * destructor unloads only what Load loaded.
 */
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
  // A pre-render error takes precedence; the render's own error counts only without one.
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
  // A row of 400 bytes gets 48 to reach a multiple of 64 and 64 more, a stride of 512; a row
  // already on a multiple gets just the 64.
  const auto pad = static_cast<std::int32_t>((64 - row % 64) % 64 + 64);
  return std::make_unique<hostcore::HostWorld>(width, height, bitdepth, pad);
}

void TurnWorld(hostcore::HostWorld& src, hostcore::HostWorld& dst, int turns) {
  const int w = src.buffer().width(), h = src.buffer().height();
  const std::size_t bytes = hostcore::BytesPerPixelForDepth(src.bitdepth());
  const int dw = dst.buffer().width(), dh = dst.buffer().height();
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      // Works back from each target pixel to its source: for one turn, the target's top left comes
      // from the source's bottom left (0, h - 1). Any value but 1 and 2 is taken as three turns.
      // Both worlds need the same depth, since the pixel size is the source's.
      const int sx = turns == 1 ? y : turns == 2 ? w - 1 - x : w - 1 - y;
      const int sy = turns == 1 ? h - 1 - x : turns == 2 ? h - 1 - y : x;
      std::memcpy(dst.buffer().PixelAt(x, y), src.buffer().PixelAt(sx, sy), bytes);
    }
}

}  // namespace fendri::tool
