// The alpha alone as a grey image, and the preview.
#include "tools/fendri/image/image_io.h"

#include "tools/fendri/image/image_detail.h"
#include "tools/fendri/pixels/convert.h"
#include "tools/fendri/pixels/rows.h"

namespace fendri::tool {

using namespace image_detail;

bool ImageFrame::WriteMatte(const std::string& path, hostcore::HostWorld& result, bool replace,
                            std::string* error) {
  WriteSettings settings;
  settings.replace = replace;
  std::vector<std::string> notes;
  return WriteAlpha(path, result, settings, false, &notes, error);
}

bool ImageFrame::WriteAlpha(const std::string& path, hostcore::HostWorld& result,
                            const WriteSettings& settings, bool is_output,
                            std::vector<std::string>* notes, std::string* error) {
  OutputFormat format;
  if (!ProbeOutputFormat(path, &format, error)) return false;
  const bool exr = format.name == "openexr";
  const std::int32_t w = desc_.width, h = desc_.height;
  const int like = map_[3] >= 0 ? map_[3] : map_[0];  // the file channel it stands in for
  const TypeDesc t = exr ? (bitdepth_ == 32 && ChannelType(desc_, like) != TypeDesc::HALF ? TypeDesc::FLOAT
                                                                                         : TypeDesc::HALF)
                     : bitdepth_ == 8                         ? TypeDesc::UINT8
                     : bitdepth_ == 32 && format.name == "tiff" ? TypeDesc::FLOAT
                                                              : TypeDesc::UINT16;
  OIIO::ImageSpec out(w, h, 1, t);
  out.x = desc_.x, out.y = desc_.y;
  out.full_x = desc_.full_x, out.full_y = desc_.full_y;
  out.full_width = desc_.full_width, out.full_height = desc_.full_height;
  // "Y": the matte is a grey picture. A lone Y channel is how OpenEXR spells a
  // luminance-only image, which every reader shows as grey, and the name
  // OpenImageIO gives the one channel of a grey PNG, TIFF or JPEG; a lone "A"
  // reads as black colour with that alpha in readers that fill RGBA.
  out.channelnames = {"Y"};
  CopyAttributes(desc_, format.name, true, &out);
  if (format.name == in_format_ && desc_.find_attribute("compression"))
    out.attribute("compression", desc_.get_string_attribute("compression"));
  if (!settings.compression.empty()) out.attribute("compression", settings.compression);
  out.erase_attribute("oiio:UnassociatedAlpha");
  std::vector<std::string> text_notes;  // a matte beside the output: the output's own notes say it
  LeaveOutPngText(format.name, &out, is_output ? notes : &text_notes);
  if (is_output) {
    std::string dropped;
    for (int c = 0; c < desc_.nchannels; ++c)
      if (std::find(map_, map_ + 4, c) == map_ + 4)
        dropped += (dropped.empty() ? "" : ", ") + Printable(desc_.channel_name(c));
    if (!dropped.empty()) notes->push_back(DropNote("channels " + dropped, "the output is the matte alone", true));
    if (!parts_.empty() && !animated_)  // an animation's frames have their note
      notes->push_back(
          DropNote(std::to_string(parts_.size()) + " further part(s)", "the output is the matte alone", true));
  }
  // 8-bit and float alpha is read where it lies, the first channel of every
  // host pixel; 16-bit alpha needs the file's scale.
  hostcore::WorldPixels& buf = result.buffer();
  if (bitdepth_ != 16)
    return EncodeImage(path, {out}, {buf.PixelAt(0, 0)}, bitdepth_ == 8 ? TypeDesc::UINT8 : TypeDesc::FLOAT,
                       settings.replace, error, static_cast<OIIO::stride_t>(buf.bytes_per_pixel()),
                       buf.rowbytes());
  if (exr) {  // as for the colour: straight to floats, then the file's type
    std::vector<unsigned char> grey(static_cast<std::size_t>(w) * h * t.size());
    std::vector<float> row(static_cast<std::size_t>(w));
    void* const alpha[4] = {nullptr, nullptr, nullptr, row.data()};
    for (std::int32_t y = 0; y < h; ++y) {
      HostRowToFile<float>(buf.PixelAt(0, y), w, 16, PlanarTargets(alpha, sizeof(float)));
      OIIO::convert_image(1, w, 1, 1, row.data(), TypeDesc::FLOAT, OIIO::AutoStride, OIIO::AutoStride,
                          OIIO::AutoStride, grey.data() + static_cast<std::size_t>(y) * w * t.size(), t,
                          OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride);
    }
    return EncodeImage(path, {out}, {grey.data()}, t, settings.replace, error);
  }
  std::vector<std::uint16_t> grey(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y) {
    void* const alpha[4] = {nullptr, nullptr, nullptr, grey.data() + static_cast<std::size_t>(y) * w};
    HostRowToFile<std::uint16_t>(buf.PixelAt(0, y), w, 16, PlanarTargets(alpha, 2));
  }
  return EncodeImage(path, {out}, {grey.data()}, TypeDesc::UINT16, settings.replace, error);
}

bool WritePreview(const std::string& path, hostcore::HostWorld& input, hostcore::HostWorld& output,
                  const WorkingSpace& space, bool replace, std::string* error) {
  const std::int32_t w = input.buffer().width(), h = input.buffer().height();
  const int bitdepth = input.bitdepth();
  static constexpr int kRgba[4] = {0, 4, 8, 12};
  std::vector<float> in_row(static_cast<std::size_t>(w) * 4), out_row(in_row.size());
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * 2 * h * 3);
  for (std::int32_t y = 0; y < h; ++y) {
    HostRowToFile<float>(input.buffer().PixelAt(0, y), w, bitdepth, PackedTargets(in_row.data(), 16, kRgba));
    HostRowToFile<float>(output.buffer().PixelAt(0, y), w, bitdepth, PackedTargets(out_row.data(), 16, kRgba));
    if (space.display && (!space.display->ApplyPacked(in_row.data(), w, error) ||
                          !space.display->ApplyPacked(out_row.data(), w, error)))
      return false;
    for (std::int32_t x = 0; x < w; ++x) {
      const float* in = &in_row[static_cast<std::size_t>(x) * 4];
      const float* out = &out_row[static_cast<std::size_t>(x) * 4];
      const float check = ((x / 16 + y / 16) % 2) ? 0.45f : 0.25f;
      std::uint8_t* left = &px[(static_cast<std::size_t>(y) * 2 * w + x) * 3];
      std::uint8_t* right = left + static_cast<std::size_t>(w) * 3;
      const float a = std::clamp(out[3], 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        left[c] = FloatTo8(in[c] * in[3]);
        right[c] = FloatTo8(out[c] * a + check * (1.0f - a));
      }
    }
  }
  OIIO::ImageSpec layout(2 * w, h, 3, TypeDesc::UINT8);
  if (space.display_srgb) layout.attribute("oiio:ColorSpace", "sRGB");
  return EncodeImage(path, {layout}, {px.data()}, TypeDesc::UINT8, replace, error);
}

}  // namespace fendri::tool
