// WebP written with libwebp itself: OpenImageIO 2.4's WebP writer takes its
// pixels as associated and divides the colour by alpha (in a gamma of 2.2,
// through 8-bit steps), so straight colour comes out brighter where alpha is
// below one. WebP's own convention is straight colour, and that is what the
// file gets: the pixels as they are, losslessly, colour under zero alpha kept.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fendri/base/output_file.h"

namespace fendri::tool {

// The pixels of the image `desc` describes (grey, grey and alpha, RGB or
// RGBA; alpha associated unless it has oiio:UnassociatedAlpha) from `pixels`
// of `type` with the given strides, as straight 8-bit RGBA, alpha full where
// there is none.
std::vector<std::uint8_t> StraightRgba8(const OIIO::ImageSpec& desc, const void* pixels, OIIO::TypeDesc type,
                                        OIIO::stride_t xstride, OIIO::stride_t ystride);

// Encodes the image `desc` describes (1 to 4 channels, as above; alpha associated
// unless it has oiio:UnassociatedAlpha) from `pixels` of `type` with the given
// strides into `file`. Its "compression": empty or "lossless" for lossless,
// "lossy" or "lossy:Q" (quality Q, 0 to 100; 90 without) for lossy.
bool EncodeWebP(OutputFile& file, const OIIO::ImageSpec& desc, const void* pixels, OIIO::TypeDesc type,
                OIIO::stride_t xstride, OIIO::stride_t ystride, std::string* error);

}  // namespace fendri::tool
