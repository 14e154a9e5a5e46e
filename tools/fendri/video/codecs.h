// The codecs a clip is written with, one row each, as FFmpeg's codec
// descriptors state each codec's facts once: the name --codec takes, the
// label of the closing line, the containers that take it and the extension
// whose default it is, FFmpeg's encoder with its pixel formats and options,
// and how rendered rows are packed into the encoder's frame over the pixel
// rows (none for YUV: the filtered converter does it). Adding a codec is one
// row and its packing.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "hostcore/host_core.h"

namespace fendri::tool {

// What a run asks of an encoder besides its codec.
struct EncoderChoices {
  bool fields = false;  // the source was interlaced: coded as fields where the codec can
  bool xq = false;      // ProRes 4444 XQ instead of 4444
  int quality = 0;      // ProRes's quantiser 1..64 (ffmpeg's -q:v); 0: the profile's data rate
};

struct Codec {
  const char* name;
  const char* label;
  std::vector<std::string> containers;  // extensions, lower case
  const char* default_for;              // the extension it is the default of, or null
  const char* encoder;
  AVPixelFormat format8, deep_format;   // the encoder's input from 8-bit and from deeper worlds
  bool deep;                            // holds more than 8 bits a channel
  bool yuv;                             // limited-range YUV with the clip's matrix; else RGB
  // The encoder's own settings, with what the run chose of them.
  void (*options)(AVCodecContext* encoder, const EncoderChoices& choices);
  // Every row of `world` into `frame`, in its pixel format; `row`: room for
  // one row of 16-bit RGBA. Null for YUV.
  void (*pack)(hostcore::HostWorld& world, AVFrame& frame, std::vector<std::uint16_t>* row);
};

// The codec of that --codec name, or null.
const Codec* FindCodec(const std::string& name);

// The codec's name for `path`: `name` or, when empty, the extension's
// default (.mov ProRes 4444, .mkv FFV1, .webm VP9). False with `error` for a
// name or container that cannot carry alpha.
bool ChooseCodec(const std::string& path, const std::string& name, std::string* codec, std::string* error);

// One row of host pixels as packed 16-bit RGBA.
void RowToRgba64(hostcore::HostWorld& world, int y, std::uint16_t* out);

}  // namespace fendri::tool
