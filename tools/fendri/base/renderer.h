// The plug-in driven through EntryPointFunc by the host core, and the host
// worlds the tool's frames live in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostcore/host_core.h"

namespace fendri::tool {

// The plug-in, loaded once and driven through EntryPointFunc by the host
// core (none of the tests' bookkeeping); Render may be called from several
// threads at once.
class Renderer {
 public:
  explicit Renderer(PF_EntryPointFunc entry);
  ~Renderer();
  bool Load(std::string* error);
  // The smart pre-render and render of one frame from `input` into `output`
  // (same size and depth as `input`).
  bool Render(hostcore::HostWorld& input, hostcore::HostWorld& output, std::string* error);

 private:
  hostcore::HostCore host_;
  bool loaded_ = false;
};

// A host world for a frame of the tool: no sentinels, no cleared pixels,
// since every pixel is written before it is read. Rows start on 64-byte
// boundaries with at least 64 bytes to spare after each, so that FFmpeg's
// converter, whose vector loops run past the end of a row, can read and
// write the world itself (ConverterRows in video_util.h).
std::unique_ptr<hostcore::HostWorld> NewFrameWorld(std::int32_t width, std::int32_t height, int bitdepth);

// `src` turned clockwise by `turns` quarter turns into `dst`, whose size is
// `src`'s turned; pixels move exactly.
void TurnWorld(hostcore::HostWorld& src, hostcore::HostWorld& dst, int turns);

}  // namespace fendri::tool
