/*
 * Turns an animated WebP file into full-canvas RGBA frames with their durations, and such frames
 * back into a file. libwebp counts time in stamps from the start of the animation while
 * WebPAnimation holds durations, so decoding takes differences and encoding adds them up. Encoding
 * shares its setup, alpha handling and picture import with the still-image writer, so both treat a
 * spec alike. The output file is written only once the whole animation has been assembled in
 * memory.
 */
#include "tools/fendri/image/webp_animation.h"

#include <webp/demux.h>
#include <webp/mux.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/fendri/image/webp_output.h"

namespace fendri::tool {

bool DecodeWebPAnimation(const std::string& path, std::size_t most, WebPAnimation* animation,
                         std::vector<std::unique_ptr<unsigned char[]>>* frames, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  // The decoder reads this buffer through `data` without copying it, so it must outlive the
  // decoder. A file that cannot be opened gives no bytes, which the decoder refuses below.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    *error = "cannot set up the WebP decoder";
    return false;
  }
  options.color_mode = MODE_RGBA;  // straight, as WebP stores it
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder, &info)) {
    WebPAnimDecoderDelete(decoder);
    *error = "cannot decode this animated WebP file";
    return false;
  }
  animation->width = static_cast<int>(info.canvas_width);
  animation->height = static_cast<int>(info.canvas_height);
  animation->loop_count = static_cast<int>(info.loop_count);
  animation->background = info.bgcolor;
  animation->durations.clear();
  frames->clear();
  const std::size_t canvas = std::size_t{info.canvas_width} * info.canvas_height * 4;
  int previous = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* rgba = nullptr;
    int end = 0;  // when the frame stops showing
    // The count is tested before decoding, so a frame beyond `most` is never stored. On failure
    // `frames` keeps those already decoded.
    if (frames->size() == most || !WebPAnimDecoderGetNext(decoder, &rgba, &end)) {
      WebPAnimDecoderDelete(decoder);
      *error = "cannot decode frame " + std::to_string(frames->size()) + " of this animated WebP file: its data is "
               "damaged or incomplete";
      return false;
    }
    frames->emplace_back(new unsigned char[canvas]);
    // `rgba` is the decoder's own canvas, reused for the next frame, hence the copy.
    std::memcpy(frames->back().get(), rgba, canvas);
    // Frames ending at 100 and 250 ms get durations of 100 and 150.
    animation->durations.push_back(end - previous);
    previous = end;
  }
  WebPAnimDecoderDelete(decoder);
  if (frames->empty()) {
    *error = "this animated WebP file holds no frame";
    return false;
  }
  return true;
}

bool EncodeWebPAnimation(OutputFile& file, const std::vector<OIIO::ImageSpec>& descs,
                         const std::vector<const void*>& pixels, const WebPAnimation& animation, std::string* error) {
  WebPConfig config;
  WebPAnimEncoderOptions options;
  if (descs.empty() || descs.size() != pixels.size() || descs.size() != animation.durations.size() ||
      !WebPSetup(descs[0], &config, error))
    return false;
  if (!WebPAnimEncoderOptionsInit(&options)) {
    *error = "cannot set up the WebP encoder";
    return false;
  }
  options.anim_params.loop_count = animation.loop_count;
  options.anim_params.bgcolor = animation.background;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(descs[0].width, descs[0].height, &options);
  bool ok = encoder != nullptr;
  // When the frame being added begins: durations of 100 and 150 put two frames at 0 and 100 and
  // leave 250 as the end.
  int start = 0;
  for (std::size_t k = 0; ok && k < descs.size(); ++k) {
    const std::vector<std::uint8_t> rgba =
        StraightRgba8(descs[k], pixels[k], OIIO::TypeDesc::UNKNOWN, OIIO::AutoStride, OIIO::AutoStride);
    WebPPicture picture{};
    ok = WebPPictureOf(descs[k], rgba, &picture) && WebPAnimEncoderAdd(encoder, &picture, start, &config);
    WebPPictureFree(&picture);
    start += animation.durations[k];
  }
  WebPData webp;
  WebPDataInit(&webp);
  // The null picture adds no frame; its time tells the encoder when the last one ends, which no
  // later frame would show.
  ok = ok && WebPAnimEncoderAdd(encoder, nullptr, start, nullptr) && WebPAnimEncoderAssemble(encoder, &webp);
  // The encoder owns its message, so the text is copied before the encoder is deleted.
  if (!ok) *error = std::string("cannot encode the animated WebP: ") + (encoder ? WebPAnimEncoderGetError(encoder) : "");
  WebPAnimEncoderDelete(encoder);
  ok = ok && file.WriteAt(webp.bytes, webp.size, 0, error);
  WebPDataClear(&webp);
  return ok;
}

}  // namespace fendri::tool
