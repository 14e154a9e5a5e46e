// How the values' encoding reaches each output when they are written as they
// are: the tags every sink states, the one note where its readers would take
// them for something else, and pixels that are those of an untagged source.
#include "tests/tool/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

// The chunk types of a PNG file, in order.
std::vector<std::string> PngChunks(const std::string& bytes) {
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const std::size_t n = static_cast<std::size_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    types.push_back(bytes.substr(at + 4, 4));
    at += 12 + n;
  }
  return types;
}

std::vector<float> Pixels(const std::string& path, OIIO::ImageSpec* desc) {
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << path;
  if (!in) return {};
  *desc = in->spec();
  std::vector<float> px(desc->image_pixels() * static_cast<std::size_t>(desc->nchannels));
  EXPECT_TRUE(in->read_image(0, 0, 0, desc->nchannels, OIIO::TypeDesc::FLOAT, px.data()));
  return px;
}

class ColourRunTest : public VideoRunTest {
 protected:
  static constexpr int kW = 8, kH = 4, kFrames = 2;
  // Light-on-black frames in a clip tagged `tags` (ffmpeg's options).
  void Clip(const std::string& name, const std::string& tags) {
    MakeClip(P(name), kW, kH, "rgba", Glow(kW, kH, kFrames), "-c:v ffv1 " + tags);
  }
  // The same glow as a PNG sequence, stating sRGB or nothing, and as a
  // linear half OpenEXR sequence.
  void Images(const std::string& prefix, const char* ext, const char* space) {
    fs::create_directories(fs::path(P(prefix)).parent_path());
    const std::vector<std::uint8_t> glow = Glow(kW, kH, kFrames);
    for (int f = 0; f < kFrames; ++f) {
      const std::string path = P(prefix) + "." + std::to_string(f + 1) + "." + ext;
      const bool exr = std::string(ext) == "exr";
      OIIO::ImageSpec desc(kW, kH, 4, exr ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8);
      desc.alpha_channel = 3;
      if (*space) desc.attribute("oiio:ColorSpace", space);
      auto out = OIIO::ImageOutput::create(path);
      ASSERT_TRUE(out && out->open(path, desc)) << OIIO::geterror();
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, glow.data() + f * kW * kH * 4)) << out->geterror();
      ASSERT_TRUE(out->close());
    }
  }
};

// Sources in every encoding the studio meets × the sinks: OpenEXR
// frames state the encoding (chromaticities, colorInteropID) and a note says
// code values land in a file read as linear; PNG states what its chunks can
// (sRGB, a gamma of 1) and the rest is one drop note; clips carry the tags,
// with a note only for linear values. The pixels are, bit for bit, those
// of the same frames written from a source that states nothing.
TEST_F(ColourRunTest, EverySinkSaysWhatTheValuesAre) {
  Clip("bt709.mkv", "-color_primaries bt709 -color_trc bt709 -colorspace bt709");
  Clip("pq.mkv", "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc");
  Clip("hlg.mkv", "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc");
  Clip("plain.mkv", "");
  Clip("plain2020.mkv", "-colorspace bt2020nc");  // the same matrix, so the same YUV in ProRes
  Images("srgb/f", "png", "sRGB");
  Images("lin/f", "exr", "");
  Images("plainpng/f", "png", "");
  struct Source {
    const char* in;
    const char* plain;       // the same values, stating nothing of them
    const char* space;       // colorInteropID in OpenEXR frames
    const char* primaries;   // as ffprobe names the tags
    const char* transfer;
    const char* png_chunk;   // that states them in PNG, or empty: dropped
    const char* note;        // the one colour note into OpenEXR, PNG, clips
  };
  const std::string code = "-encoded code values are written as they are into openexr files";
  const std::string linear = "the input's linear values are written as they are, not encoded for display";
  const Source sources[] = {
      {"bt709.mkv", "plain.mkv", "rec709", "bt709", "bt709", "", "BT.709"},
      {"pq.mkv", "plain2020.mkv", "pq_rec2020", "bt2020", "smpte2084", "", "PQ"},
      {"hlg.mkv", "plain2020.mkv", "hlg_rec2020", "bt2020", "arib-std-b67", "", "HLG"},
      {"srgb/f.#.png", "plainpng/f.#.png", "srgb_rec709", "bt709", "iec61966-2-1", "sRGB", "sRGB"},
      {"lin/f.#.exr", "", "", "bt709", "linear", "gAMA", ""},
  };
  struct Sink {
    const char* out;
    const char* format;
  };
  const Sink sinks[] = {{"e/f.####.exr", "exr"}, {"p/f.####.png", "png"}, {"c.mov", "mov"}, {"c.mkv", "mkv"}};
  for (const Source& src : sources)
    for (const Sink& sink : sinks) {
      const std::string fmt = sink.format;
      const bool clip_in = std::string(src.in).ends_with(".mkv");
      if (!clip_in && fmt == src.in + std::string(src.in).size() - 3) continue;  // its own format: kept as it is
      SCOPED_TRACE(std::string(src.in) + " -> " + sink.out);
      fs::remove_all(P("e")), fs::remove_all(P("p")), fs::remove_all(P("q"));
      ASSERT_EQ(Fendri(P(src.in) + " " + P(sink.out) + " --force --quiet"), 0) << Stderr();
      const std::string err = Stderr();
      std::string expected_note;  // a part of the one colour note
      if (fmt == "exr" && *src.note) expected_note = std::string(src.note) + code;
      if (fmt == "png" && !*src.png_chunk) expected_note = std::string("transfer ") + src.transfer + ") are dropped";
      if (fmt != "exr" && !*src.note) expected_note = linear;
      const std::string rest = StderrBesidesColour();
      const auto colour_lines = std::count(err.begin(), err.end(), '\n') - std::count(rest.begin(), rest.end(), '\n');
      if (expected_note.empty()) {
        EXPECT_EQ(colour_lines, 0) << err;
        EXPECT_EQ(err.find("colour tags"), std::string::npos) << err;
      } else {
        EXPECT_NE(err.find(expected_note), std::string::npos) << err;
        EXPECT_EQ(colour_lines, 1) << err;
      }
      const std::string index = clip_in ? "0000" : "0001";
      const std::string first = P((fmt == "exr" ? "e/f." : "p/f.") + index + "." + fmt);
      const std::string plain_out = fmt == "exr" ? P("q/f.####.exr") : fmt == "png" ? P("q/f.####.png") : P("q.") + fmt;
      if (fmt == "exr" || fmt == "png") {
        OIIO::ImageSpec desc, plain_desc;
        const std::vector<float> px = Pixels(first, &desc);
        if (fmt == "exr") {
          EXPECT_EQ(desc.get_string_attribute("colorInteropID"), src.space);
          const OIIO::ParamValue* xy = desc.find_attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8));
          ASSERT_TRUE(xy);
          EXPECT_NEAR(static_cast<const float*>(xy->data())[0], std::string(src.primaries) == "bt2020" ? 0.708f : 0.64f,
                      1e-6f);
        } else {
          const std::vector<std::string> chunks = PngChunks(Slurp(first));
          for (const char* c : {"sRGB", "gAMA"})
            EXPECT_EQ(std::count(chunks.begin(), chunks.end(), c), std::string(src.png_chunk) == c ||
                                                                        (std::string(c) == "gAMA" && *src.png_chunk));
        }
        if (!*src.plain) continue;
        ASSERT_EQ(Fendri(P(src.plain) + " " + plain_out + " --force --quiet"), 0) << Stderr();
        EXPECT_EQ(Pixels(P("q/f." + index + "." + fmt), &plain_desc), px);
      } else {
        auto m = Probe(P(sink.out));
        EXPECT_EQ(m["color_primaries"], src.primaries);
        EXPECT_EQ(m["color_transfer"], src.transfer);
        if (!*src.plain) continue;
        ASSERT_EQ(Fendri(P(src.plain) + " " + plain_out + " --force --quiet"), 0) << Stderr();
        EXPECT_EQ(Decode<std::uint16_t>(P(sink.out), "rgba64le"), Decode<std::uint16_t>(plain_out, "rgba64le"));
      }
    }
}

}  // namespace
}  // namespace fendri::tool
