#include "tools/fendri/image_io.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/ae_abi.h"
#include "tools/fendri/convert.h"

#if defined(_WIN32)
#include <process.h>
#define FENDRI_GETPID _getpid
#else
#include <unistd.h>
#define FENDRI_GETPID getpid
#endif

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

// The host's largest layer side.
constexpr int kMaxSide = 30000;

bool PickChannels(const OIIO::ImageSpec& layout, const std::vector<std::string>& names, int map[4],
                  std::string* error) {
  const int n = layout.nchannels;
  if (!names.empty()) {
    map[3] = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      int index = -1;
      if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        index = name.size() <= 4 ? std::stoi(name) : n;
      } else {
        for (int c = 0; c < n; ++c)
          if (layout.channel_name(c) == name) index = c;
      }
      if (index < 0 || index >= n) {
        *error = "no channel '" + name + "' (the file has " + std::to_string(n) + ")";
        return false;
      }
      map[i] = index;
    }
    return true;
  }
  switch (n) {
    case 1: map[0] = map[1] = map[2] = 0, map[3] = -1; return true;
    case 2: map[0] = map[1] = map[2] = 0, map[3] = 1; return true;
    case 3: map[0] = 0, map[1] = 1, map[2] = 2, map[3] = -1; return true;
    case 4: {
      const int alpha = layout.alpha_channel >= 0 ? layout.alpha_channel : 3;
      int k = 0;
      for (int c = 0; c < 4; ++c)
        if (c != alpha) map[k++] = c;
      map[3] = alpha;
      return true;
    }
    default:
      *error = "has " + std::to_string(n) + " channels; pick R,G,B[,A] with --channels";
      return false;
  }
}

float HostToFloat(const unsigned char* px, int channel, int bitdepth) {
  if (bitdepth == 8) return px[channel] / 255.0f;
  if (bitdepth == 16) {
    std::uint16_t v;
    std::memcpy(&v, px + 2 * channel, 2);
    return v / 32768.0f;
  }
  float f;
  std::memcpy(&f, px + 4 * channel, 4);
  return f;
}

// Straight host pixel (alpha first) as RGBA floats.
void HostPixelRgba(const unsigned char* px, int bitdepth, float rgba[4]) {
  rgba[3] = HostToFloat(px, 0, bitdepth);
  for (int c = 0; c < 3; ++c) rgba[c] = HostToFloat(px, c + 1, bitdepth);
}

std::string TempPathFor(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // Same folder, so the rename cannot cross file systems; same extension, so
  // the writer picks the same format.
  const std::string name = "." + path.stem().string() + ".fendri-" +
                           std::to_string(FENDRI_GETPID()) + "-" + std::to_string(counter++) +
                           path.extension().string();
  return (dir / name).string();
}

bool WriteAtomically(const std::string& path, const OIIO::ImageSpec& layout, TypeDesc type,
                     const void* data, bool replace, std::string* error) {
  std::error_code ec;
  if (!replace && fs::exists(path, ec)) {
    *error = "exists; use --force to replace it";
    return false;
  }
  const std::string tmp = TempPathFor(path);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    *error = "cannot write this format: " + OIIO::geterror();
    return false;
  }
  bool ok = out->open(tmp, layout) && out->write_image(type, data);
  ok = out->close() && ok;
  if (!ok) {
    *error = out->geterror();
    fs::remove(tmp, ec);
    return false;
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    *error = "cannot move the finished file into place: " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

bool ReadImage(const std::string& path, int depth, const std::vector<std::string>& channels,
               LoadedImage* out, std::string* error) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);  // keep straight files straight
  // Opening fills in the file's header: size, channels, format and metadata.
  OIIO::ImageSpec layout;
  auto in = OIIO::ImageInput::create(path, false, &config);
  if (!in || !in->open(path, layout, config)) {
    *error = in ? in->geterror() : OIIO::geterror();
    if (error->empty()) *error = "cannot read this file";
    return false;
  }
  if (layout.width <= 0 || layout.height <= 0 || layout.width > kMaxSide || layout.height > kMaxSide ||
      layout.depth > 1) {
    *error = "unsupported size " + std::to_string(layout.width) + "x" + std::to_string(layout.height);
    return false;
  }
  int map[4];
  if (!PickChannels(layout, channels, map, error)) return false;
  const TypeDesc::BASETYPE base = static_cast<TypeDesc::BASETYPE>(layout.format.basetype);
  const int file_depth = base == TypeDesc::UINT8 ? 8 : base == TypeDesc::UINT16 ? 16 : 32;
  const int bitdepth = depth != 0 ? depth : file_depth;
  const bool associated = map[3] >= 0 && layout.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  const bool native = !associated && bitdepth == file_depth && bitdepth != 32;

  const std::size_t n = static_cast<std::size_t>(layout.width) * layout.height;
  const int nc = layout.nchannels;
  auto world = std::make_unique<sim::SimWorld>(layout.width, layout.height, bitdepth, 16);
  sim::WorldBuffer& buf = world->buffer();
  bool ok = true;
  if (native && bitdepth == 8) {
    std::vector<std::uint8_t> px(n * nc);
    ok = in->read_image(0, 0, 0, nc, TypeDesc::UINT8, px.data());
    for (std::size_t i = 0; ok && i < n; ++i) {
      const std::uint8_t* s = &px[i * nc];
      buf.Set(static_cast<std::int32_t>(i % layout.width), static_cast<std::int32_t>(i / layout.width),
              PF_Pixel8{map[3] >= 0 ? s[map[3]] : std::uint8_t{255}, s[map[0]], s[map[1]], s[map[2]]});
    }
  } else if (native && bitdepth == 16) {
    std::vector<std::uint16_t> px(n * nc);
    ok = in->read_image(0, 0, 0, nc, TypeDesc::UINT16, px.data());
    for (std::size_t i = 0; ok && i < n; ++i) {
      const std::uint16_t* s = &px[i * nc];
      buf.Set(static_cast<std::int32_t>(i % layout.width), static_cast<std::int32_t>(i / layout.width),
              PF_Pixel16{map[3] >= 0 ? FileToHost16(s[map[3]]) : std::uint16_t{32768},
                         FileToHost16(s[map[0]]), FileToHost16(s[map[1]]), FileToHost16(s[map[2]])});
    }
  } else {
    std::vector<float> px(n * nc);
    ok = in->read_image(0, 0, 0, nc, TypeDesc::FLOAT, px.data());
    for (std::size_t i = 0; ok && i < n; ++i) {
      const float* s = &px[i * nc];
      const float a = map[3] >= 0 ? s[map[3]] : 1.0f;
      float c[3] = {s[map[0]], s[map[1]], s[map[2]]};
      if (associated && a != 0.0f)
        for (float& v : c) v /= a;
      const auto x = static_cast<std::int32_t>(i % layout.width);
      const auto y = static_cast<std::int32_t>(i / layout.width);
      if (bitdepth == 8)
        buf.Set(x, y, PF_Pixel8{FloatTo8(a), FloatTo8(c[0]), FloatTo8(c[1]), FloatTo8(c[2])});
      else if (bitdepth == 16)
        buf.Set(x, y, PF_Pixel16{FloatToHost16(a), FloatToHost16(c[0]), FloatToHost16(c[1]),
                                 FloatToHost16(c[2])});
      else
        buf.Set(x, y, PF_PixelFloat{a, c[0], c[1], c[2]});
    }
  }
  if (!ok) {
    *error = in->geterror();
    return false;
  }
  out->bitdepth = bitdepth;
  out->half_float = base == TypeDesc::HALF;
  out->world = std::move(world);
  return true;
}

bool WriteImage(const std::string& path, sim::SimWorld& world, int bitdepth, bool half_float,
                bool replace, std::string* error) {
  auto probe = OIIO::ImageOutput::create(path);
  if (!probe) {
    *error = "cannot write this format: " + OIIO::geterror();
    return false;
  }
  const std::string format = probe->format_name();
  const bool exr = format == "openexr";
  const bool takes_float = exr || format == "tiff";
  sim::WorldBuffer& buf = world.buffer();
  const std::int32_t w = buf.width(), h = buf.height();
  const std::size_t n = static_cast<std::size_t>(w) * h;

  OIIO::ImageSpec layout(w, h, 4, TypeDesc::UINT8);
  layout.alpha_channel = 3;
  if (!exr) layout.attribute("oiio:UnassociatedAlpha", 1);

  if (exr || bitdepth == 32) {
    // Float data: associated for OpenEXR, straight for everything else.
    std::vector<float> px(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      HostPixelRgba(buf.PixelAt(static_cast<std::int32_t>(i % w), static_cast<std::int32_t>(i / w)),
                    bitdepth, &px[i * 4]);
      if (exr)
        for (int c = 0; c < 3; ++c) px[i * 4 + c] *= px[i * 4 + 3];
    }
    layout.set_format(exr ? (bitdepth == 32 && !half_float ? TypeDesc::FLOAT : TypeDesc::HALF)
                        : (takes_float ? TypeDesc::FLOAT : TypeDesc::UINT16));
    return WriteAtomically(path, layout, TypeDesc::FLOAT, px.data(), replace, error);
  }
  if (bitdepth == 16) {
    std::vector<std::uint16_t> px(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      const auto p = buf.Get<PF_Pixel16>(static_cast<std::int32_t>(i % w), static_cast<std::int32_t>(i / w));
      const std::uint16_t rgba[4] = {HostToFile16(p.red), HostToFile16(p.green), HostToFile16(p.blue),
                                     HostToFile16(p.alpha)};
      std::memcpy(&px[i * 4], rgba, sizeof rgba);
    }
    layout.set_format(TypeDesc::UINT16);
    return WriteAtomically(path, layout, TypeDesc::UINT16, px.data(), replace, error);
  }
  std::vector<std::uint8_t> px(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = buf.Get<PF_Pixel8>(static_cast<std::int32_t>(i % w), static_cast<std::int32_t>(i / w));
    const std::uint8_t rgba[4] = {p.red, p.green, p.blue, p.alpha};
    std::memcpy(&px[i * 4], rgba, sizeof rgba);
  }
  return WriteAtomically(path, layout, TypeDesc::UINT8, px.data(), replace, error);
}

bool WritePreview(const std::string& path, sim::SimWorld& input, sim::SimWorld& output,
                  int bitdepth, std::string* error) {
  const std::int32_t w = input.buffer().width(), h = input.buffer().height();
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * 2 * h * 3);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      float in[4], out[4];
      HostPixelRgba(input.buffer().PixelAt(x, y), bitdepth, in);
      HostPixelRgba(output.buffer().PixelAt(x, y), bitdepth, out);
      const float check = ((x / 16 + y / 16) % 2) ? 0.45f : 0.25f;
      std::uint8_t* left = &px[(static_cast<std::size_t>(y) * 2 * w + x) * 3];
      std::uint8_t* right = left + static_cast<std::size_t>(w) * 3;
      const float a = std::clamp(out[3], 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        left[c] = FloatTo8(in[c] * in[3]);
        right[c] = FloatTo8(out[c] * a + check * (1.0f - a));
      }
    }
  OIIO::ImageSpec layout(2 * w, h, 3, TypeDesc::UINT8);
  return WriteAtomically(path, layout, TypeDesc::UINT8, px.data(), true, error);
}

}  // namespace fendri::tool
