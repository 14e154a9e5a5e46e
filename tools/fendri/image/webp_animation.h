// Animated WebP in and out with libwebp's own animation decoder and encoder:
// OpenImageIO 2.4 reads an animation's frames as subimages but not their
// times, and multiplies the colour by alpha as it reads; it writes none.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/fendri/base/output_file.h"

namespace fendri::tool {

struct WebPAnimation {
  int width = 0, height = 0;
  int loop_count = 0;            // 0: for ever
  std::uint32_t background = 0;  // as the file states it
  std::vector<int> durations;    // of each frame, in milliseconds
};

// Every frame of the animated WebP at `path`, each the whole canvas as it
// shows, as straight 8-bit RGBA, into `frames`; more than `most` frames (what
// its header was taken to hold, and memory reserved for) fail the read.
bool DecodeWebPAnimation(const std::string& path, std::size_t most, WebPAnimation* animation,
                         std::vector<std::unique_ptr<unsigned char[]>>* frames, std::string* error);

// Encodes the frames `descs` describes, from `pixels` in each one's own
// format (as EncodeWebP takes an image), with the times and loop count of
// `animation`, into `file`; lossless unless the first one's "compression"
// asks for lossy.
bool EncodeWebPAnimation(OutputFile& file, const std::vector<OIIO::ImageSpec>& descs,
                         const std::vector<const void*>& pixels, const WebPAnimation& animation, std::string* error);

}  // namespace fendri::tool
