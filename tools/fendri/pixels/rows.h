// Rows of file samples to rows of host pixels and back: the one place where
// the tool's readers and writers (images, WebP, video frames) turn one into
// the other. The host pixel is alpha, red, green, blue: 8-bit, 16-bit at
// 0..32768, or float. File samples are uint8_t (0..255), uint16_t
// (0..65535) or float (0..1). Per value the rules are convert.h's:
//
//   file -> host   uint8_t        uint16_t                float
//   8-bit          as it is       FloatTo8(v / 65535)     FloatTo8
//   16-bit         FloatToHost16  FileToHost16            FloatToHost16
//                   (v / 255)
//   float          v / 255        v / 65535               as it is
//
//   host -> file   uint8_t        uint16_t                float
//   8-bit          as it is       v * 257                 v / 255
//   16-bit         Host16To8      HostToFile16            v / 32768
//   float          FloatTo8       FloatToFile16           as it is
//
// Between two integer depths the nearest value, exactly; across the 8/16
// divide from file to host through a normalised float, as OpenImageIO hands
// such files over and the readers always took them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fendri::tool {

// Where one row's R, G, B and A samples lie: each channel's first sample and
// the bytes from one pixel's sample to the next. Packed pixels in any channel
// order, grey (one sample serving R, G and B) and planes are all this. A
// channel with no samples (null) is full: alpha a file lacks, or alpha not
// read. Associated input is read as its readers take it: the stored colour
// is the light and alpha full, so its alpha is left null.
struct FileSamples {
  const unsigned char* at[4] = {};  // R, G, B, A
  std::ptrdiff_t step[4] = {};
};

// The same for writing; a channel with nowhere to go (null) is not written.
struct FileTargets {
  unsigned char* at[4] = {};
  std::ptrdiff_t step[4] = {};
};

// Packed pixels of `pixel_bytes`, R, G, B, A at byte `offset` within each
// (-1: none). Grey is one offset three times.
FileSamples PackedSamples(const void* row, std::ptrdiff_t pixel_bytes, const int offset[4]);
FileTargets PackedTargets(void* row, std::ptrdiff_t pixel_bytes, const int offset[4]);

// One plane each for R, G, B, A (null: none), samples of `sample_bytes`.
FileSamples PlanarSamples(const void* const planes[4], std::ptrdiff_t sample_bytes);
FileTargets PlanarTargets(void* const planes[4], std::ptrdiff_t sample_bytes);

// `width` pixels of file samples of type T into host pixels of `depth` (8,
// 16 or 32). `host` may be the very row the samples lie in, pixel for pixel
// (a row turned around in place): each pixel is read whole before it is
// written.
template <typename T>
void FileRowToHost(const FileSamples& from, int width, int depth, void* host);

// `width` host pixels of `depth` into file samples of type T, straight
// colour; in place as above.
template <typename T>
void HostRowToFile(const void* host, int width, int depth, const FileTargets& to);

// As HostRowToFile<float>, the colour multiplied by alpha (associated, as
// OpenEXR stores it): the product of the two floats, nothing rounded between.
void HostRowToAssociatedFloat(const void* host, int width, int depth, const FileTargets& to);

// Float file samples, straight or `associated`, as straight 8-bit RGBA
// (libwebp's input): associated colour is divided by alpha where alpha is
// above zero. Each value rounds half up after a float add, as WebP files
// from this tool always have, which can differ from FloatTo8 in the last
// bit; NaN and below zero are 0.
void FloatRowToStraightRgba8(const FileSamples& from, int width, bool associated, std::uint8_t* rgba);

// FileToHost16 for every 16-bit value, and HostToFile16 for every host value:
// the 16-bit rows' lookups, faster than the divisions on 4K frames.
const std::uint16_t* FileToHost16Table();
const std::uint16_t* HostToFile16Table();

}  // namespace fendri::tool
