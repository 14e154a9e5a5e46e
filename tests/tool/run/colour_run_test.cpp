// How the values' encoding reaches each output: written as they are, the
// tags every sink states, the one note where its readers would take them
// for something else, and pixels that are those of an untagged source; in a
// working space, values decoded and encoded as OpenColorIO converts them.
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

// As the file stores them: straight colour stays straight.
std::vector<float> Pixels(const std::string& path, OIIO::ImageSpec* desc) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << path;
  if (!in || !in->seek_subimage(0, 0, *desc)) return {};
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

// Sources in the encodings a studio meets × the sinks: OpenEXR frames state
// the encoding (chromaticities, colorInteropID) and a note says code values
// land in a file read as linear; PNG states what its chunks can (sRGB, a
// gamma of 1), DPX what its transfer codes can, the rest is one drop note;
// clips carry the tags,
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
    const char* png_chunk;   // that states them in PNG
    const char* dpx;         // DPX's transfer for them, or empty: dropped
    const char* note;        // the one colour note into OpenEXR, PNG, clips
  };
  const std::string code = "-encoded code values are written as they are into openexr files";
  const std::string linear = "the input's linear values are written as they are, not encoded for display";
  const Source sources[] = {
      {"bt709.mkv", "plain.mkv", "rec709", "bt709", "bt709", "cICP", "ITU-R 709-4", "BT.709"},
      {"pq.mkv", "plain2020.mkv", "pq_rec2020", "bt2020", "smpte2084", "cICP", "", "PQ"},
      {"hlg.mkv", "plain2020.mkv", "hlg_rec2020", "bt2020", "arib-std-b67", "cICP", "", "HLG"},
      {"srgb/f.#.png", "plainpng/f.#.png", "srgb_rec709", "bt709", "iec61966-2-1", "sRGB", "", "sRGB"},
      {"lin/f.#.exr", "", "", "bt709", "linear", "gAMA", "Linear", ""},
  };
  struct Sink {
    const char* out;
    const char* format;
  };
  const Sink sinks[] = {{"e/f.####.exr", "exr"}, {"p/f.####.png", "png"}, {"d/f.####.dpx", "dpx"}, {"c.mov", "mov"},
                        {"c.mkv", "mkv"}};
  for (const Source& src : sources)
    for (const Sink& sink : sinks) {
      const std::string fmt = sink.format;
      const bool clip_in = std::string(src.in).ends_with(".mkv");
      if (!clip_in && fmt == src.in + std::string(src.in).size() - 3) continue;  // its own format: kept as it is
      SCOPED_TRACE(std::string(src.in) + " -> " + sink.out);
      for (const char* dir : {"e", "p", "d", "q"}) fs::remove_all(P(dir));
      ASSERT_EQ(Fendri(P(src.in) + " " + P(sink.out) + " --force --no-progress"), 0) << Stderr();
      const std::string err = Stderr();
      std::string expected_note;  // a part of the one colour note
      if (fmt == "exr" && *src.note) expected_note = std::string(src.note) + code;
      if (fmt == "dpx" && !*src.dpx)
        expected_note = std::string("transfer ") + src.transfer + ") are dropped";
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
      const bool images = fmt == "exr" || fmt == "png" || fmt == "dpx";
      const std::string first = P(std::string(1, sink.out[0]) + "/f." + index + "." + fmt);
      const std::string plain_out = images ? P("q/f.####." + fmt) : P("q.") + fmt;
      if (images) {
        OIIO::ImageSpec desc, plain_desc;
        const std::vector<float> px = Pixels(first, &desc);
        if (fmt == "exr") {
          EXPECT_EQ(desc.get_string_attribute("colorInteropID"), src.space);
          const OIIO::ParamValue* xy = desc.find_attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8));
          ASSERT_TRUE(xy);
          EXPECT_NEAR(static_cast<const float*>(xy->data())[0], std::string(src.primaries) == "bt2020" ? 0.708f : 0.64f,
                      1e-6f);
        } else if (fmt == "dpx") {
          EXPECT_EQ(desc.get_string_attribute("dpx:Transfer"), *src.dpx ? src.dpx : "Undefined");
        } else {
          // The chunk right after IHDR, as PNG wants cICP; sRGB comes with gAMA.
          const std::vector<std::string> chunks = PngChunks(Slurp(first));
          const std::string chunk = src.png_chunk;
          for (const std::string c : {"sRGB", "gAMA", "cICP"}) {
            const bool stated = chunk == c || (chunk == "sRGB" && c == "gAMA");
            EXPECT_EQ(std::count(chunks.begin(), chunks.end(), c), stated ? 1 : 0) << c;
          }
          if (chunk == "cICP") {
            ASSERT_GE(chunks.size(), 2u);
            EXPECT_EQ(chunks[1], "cICP");
          }
        }
        if (!*src.plain) continue;
        ASSERT_EQ(Fendri(P(src.plain) + " " + plain_out + " --force --no-progress"), 0) << Stderr();
        EXPECT_EQ(Pixels(P("q/f." + index + "." + fmt), &plain_desc), px);
      } else {
        auto m = Probe(P(sink.out));
        EXPECT_EQ(m["color_primaries"], src.primaries);
        EXPECT_EQ(m["color_transfer"], src.transfer);
        if (!*src.plain) continue;
        ASSERT_EQ(Fendri(P(src.plain) + " " + plain_out + " --force --no-progress"), 0) << Stderr();
        EXPECT_EQ(Decode<std::uint16_t>(P(sink.out), "rgba64le"), Decode<std::uint16_t>(plain_out, "rgba64le"));
      }
    }
  // What the frames state comes back into a clip made of them: PNG's cICP
  // as OpenEXR's colorInteropID.
  for (const char* frames : {"e/f.####.exr", "p/f.####.png"}) {
    SCOPED_TRACE(frames);
    for (const char* dir : {"e", "p"}) fs::remove_all(P(dir));
    ASSERT_EQ(Fendri(P("hlg.mkv") + " " + P(frames) + " --no-progress"), 0) << Stderr();
    ASSERT_EQ(Fendri(P(frames) + " " + P("back.mkv") + " --force --no-progress"), 0) << Stderr();
    auto m = Probe(P("back.mkv"));
    EXPECT_EQ(m["color_primaries"], "bt2020");
    EXPECT_EQ(m["color_transfer"], "arib-std-b67");
  }
  // A PNG written as PNG keeps the cICP chunk, which OpenImageIO drops.
  ASSERT_EQ(Fendri(P("p/f.####.png") + " " + P("p2/f.####.png") + " --no-progress"), 0) << Stderr();
  const std::vector<std::string> chunks = PngChunks(Slurp(P("p2/f.0000.png")));
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], "cICP");
}

// Float RGBA pixels of a w×h image through `command`, which converts
// P("ref_in.exr") into P("ref_out.exr"): its colour as the command makes it,
// alpha kept.
class WorkingSpaceTest : public ColourRunTest {
 protected:
  std::vector<float> Converted(const std::vector<float>& rgba, int w, int h, const std::string& command) {
    std::vector<float> opaque = rgba;
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 1.0f;
    OIIO::ImageSpec desc(w, h, 4, OIIO::TypeDesc::FLOAT);
    desc.alpha_channel = 3;
    auto out = OIIO::ImageOutput::create(P("ref_in.exr"));
    EXPECT_TRUE(out && out->open(P("ref_in.exr"), desc) && out->write_image(OIIO::TypeDesc::FLOAT, opaque.data()) &&
                out->close());
    EXPECT_EQ(Sh(command + " >/dev/null 2>&1"), 0) << command;
    OIIO::ImageSpec got;
    std::vector<float> px = Pixels(P("ref_out.exr"), &got);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = rgba[i];
    return px;
  }
  // OpenColorIO's own program with the shipped config, or OpenImageIO's
  // built-in conversions (no config), from `from` to `to`.
  std::string Ocio(const std::string& from, const std::string& to) const {
    return "OCIO=" FENDRI_OCIO_CONFIG " ocioconvert " + P("ref_in.exr") + " " + from + " " + P("ref_out.exr") + " " +
           to;
  }
  std::string Oiio(const std::string& from, const std::string& to) const {
    return "env -u OCIO oiiotool " + P("ref_in.exr") + " --colorconvert " + from + " " + to + " -o " + P("ref_out.exr");
  }
  // The effect's float rule on straight RGBA, the result straight, or
  // associated as OpenEXR stores it.
  static std::vector<float> Effect(std::vector<float> px, bool associated) {
    for (std::size_t i = 0; i < px.size(); i += 4) {
      const float m = std::max({px[i], px[i + 1], px[i + 2]});
      const float alpha = px[i + 3] * m;
      for (int c = 0; c < 3; ++c) px[i + c] = m > 0.00001f ? px[i + c] / m * (associated ? alpha : 1.0f) : 0.0f;
      px[i + 3] = alpha;
    }
    return px;
  }
  static float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      if (std::abs(a[i] - b[i]) > worst) worst = std::abs(a[i] - b[i]), at = i;
    if (worst > 1e-4f) {
      const std::size_t p = at / 4 * 4;
      ADD_FAILURE() << "worst at " << at << ": " << a[p] << "," << a[p + 1] << "," << a[p + 2] << "," << a[p + 3]
                    << " against " << b[p] << "," << b[p + 1] << "," << b[p + 2] << "," << b[p + 3];
    }
    return worst;
  }
};

// --working-space linear: each source decoded from the encoding it states,
// the effect in linear light, each output in its format's convention
// (OpenEXR linear and associated, a clip Rec.709 and straight), against
// OpenColorIO's and OpenImageIO's own conversions of the same pixels and
// the effect's float rule: within 2e-4 in float (OpenColorIO's CPU
// processor takes fast approximations of its power functions), and half a
// 16-bit step more into 16-bit integers.
TEST_F(WorkingSpaceTest, ValuesAreThoseOfTheLibrariesConversions) {
  const int w = 16, h = 4;
  std::vector<std::uint8_t> rgba8 = Glow(w, h, 1);
  std::vector<std::uint16_t> rgba16(rgba8.size());
  for (std::size_t i = 0; i < rgba8.size(); ++i) rgba16[i] = static_cast<std::uint16_t>(rgba8[i] * 257 + (i % 7) * 31);
  std::vector<float> f8(rgba8.begin(), rgba8.end()), f16(rgba16.begin(), rgba16.end());
  for (float& v : f8) v /= 255.0f;
  for (float& v : f16) v /= 65535.0f;
  // 16-bit clips: 8-bit frames reach the host through swscale's v·256.
  MakeClip(P("bt709.mkv"), w, h, "rgba64le", rgba16,
           "-c:v ffv1 -color_primaries bt709 -color_trc bt709 -colorspace bt709");
  MakeClip(P("pq.mkv"), w, h, "rgba64le", rgba16,
           "-c:v ffv1 -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc");
  fs::create_directories(P("src"));
  {
    OIIO::ImageSpec desc(w, h, 4, OIIO::TypeDesc::UINT8);
    desc.alpha_channel = 3;
    desc.attribute("oiio:ColorSpace", "sRGB");
    desc.attribute("oiio:UnassociatedAlpha", 1);  // the values are straight already
    auto out = OIIO::ImageOutput::create(P("src/s.png"));
    ASSERT_TRUE(out && out->open(P("src/s.png"), desc) && out->write_image(OIIO::TypeDesc::UINT8, rgba8.data()) &&
                out->close());
    OIIO::ImageSpec lin(w, h, 4, OIIO::TypeDesc::FLOAT);
    lin.alpha_channel = 3;
    auto exr = OIIO::ImageOutput::create(P("src/l.1.exr"));
    ASSERT_TRUE(exr && exr->open(P("src/l.1.exr"), lin) && exr->write_image(OIIO::TypeDesc::FLOAT, f16.data()) &&
                exr->close());
  }
  // The linear OpenEXR's colour is associated: the effect takes it as the
  // light with alpha full.
  std::vector<float> lin_light = f16;
  for (std::size_t i = 3; i < lin_light.size(); i += 4) lin_light[i] = 1.0f;
  struct Case {
    std::string in, out;
    std::vector<float> source;  // the input's values, straight
    std::string reference;      // its conversion into linear light
    bool clip_in;
  };
  const Case cases[] = {
      {"src/s.png", "o/s.exr", f8, Oiio("sRGB", "linear"), false},
      {"src/s.png", "o/s2.exr", f8, Ocio("srgb_rec709", "lin_rec709"), false},
      {"bt709.mkv", "o/c.####.exr", f16, Oiio("Rec709", "linear"), true},
      {"pq.mkv", "o/p.####.exr", f16, Ocio("pq_rec2020", "lin_rec709"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    ASSERT_EQ(Fendri(P(c.in) + " " + P(c.out) + " --working-space linear --force --no-progress"), 0) << Stderr();
    const std::vector<float> expected = Effect(Converted(c.source, w, h, c.reference), true);
    OIIO::ImageSpec desc;
    const std::string file = c.clip_in ? P(c.out.substr(0, c.out.find('#')) + "0000.exr") : P(c.out);
    EXPECT_LT(MaxDifference(Pixels(file, &desc), expected), 2e-4f);
    EXPECT_EQ(desc.get_string_attribute("colorInteropID"), "lin_rec709");
  }
  // Out of linear light: the clip takes Rec.709 and a PNG sRGB, each with a note.
  struct Out {
    std::string out, space, file, transfer;
  };
  for (const Out& o : {Out{"l.mkv", "rec709", "", "bt709"}, Out{"o/l.#.png", "srgb_rec709", "o/l.1.png", ""}}) {
    SCOPED_TRACE(o.out);
    ASSERT_EQ(Fendri(P("src/l.#.exr") + " " + P(o.out) + " --working-space linear --force --no-progress"), 0) << Stderr();
    EXPECT_NE(Stderr().find("it is encoded as " + o.space + " (--output-space names another)"), std::string::npos)
        << Stderr();
    std::vector<float> straight = Effect(lin_light, false);
    const std::vector<float> expected = Converted(straight, w, h, Ocio("lin_rec709", o.space));
    std::vector<float> got;
    if (o.file.empty()) {
      for (std::uint16_t v : Decode<std::uint16_t>(P(o.out), "rgba64le")) got.push_back(v / 65535.0f);
      EXPECT_EQ(Probe(P(o.out))["color_transfer"], o.transfer);
    } else {
      OIIO::ImageSpec desc;
      got = Pixels(P(o.file), &desc);
      EXPECT_EQ(desc.get_string_attribute("oiio:ColorSpace"), "sRGB");
    }
    std::vector<float> clamped = expected;
    for (float& v : clamped) v = std::clamp(v, 0.0f, 1.0f);
    EXPECT_LT(MaxDifference(got, clamped), 2e-4f + 0.5f / 65535);
  }
}

// A clip through linear OpenEXR frames and back into a clip keeps its code
// values within one step where the effect changes nothing (opaque pixels
// whose largest channel is full). 16-bit, since 8-bit frames reach the
// host through swscale's v·256, where full is not 1.
TEST_F(WorkingSpaceTest, AClipThroughLinearFramesComesBack) {
  const int w = 16, h = 4;
  std::vector<std::uint16_t> rgba = Random<std::uint16_t>(static_cast<std::size_t>(w) * h * 4, 7);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i + (i / 4) % 3] = 65535, rgba[i + 3] = 65535;
  MakeClip(P("in.mkv"), w, h, "rgba64le", rgba,
           "-c:v ffv1 -color_primaries bt709 -color_trc bt709 -colorspace bt709");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("lin/f.####.exr") + " --working-space linear --no-progress"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("lin/f.####.exr") + " " + P("back.mkv") + " --working-space linear --output-space rec709 --no-progress"),
            0)
      << Stderr();
  const std::vector<std::uint16_t> back = Decode<std::uint16_t>(P("back.mkv"), "rgba64le");
  ASSERT_EQ(back.size(), rgba.size());
  int worst = 0;
  for (std::size_t i = 0; i < rgba.size(); ++i) worst = std::max(worst, std::abs(back[i] - rgba[i]));
  EXPECT_LE(worst, 1);
  EXPECT_EQ(Probe(P("back.mkv"))["color_transfer"], "bt709");
}

// $OCIO's config drives the working space, and a space it lacks is a usage
// error that names the config and its spaces.
TEST_F(WorkingSpaceTest, OcioNamesTheConfig) {
  std::ofstream(P("studio.ocio")) << "ocio_profile_version: 2.1\n"
                                     "roles: {default: scene, scene_linear: scene}\n"
                                     "file_rules: [!<Rule> {name: Default, colorspace: default}]\n"
                                     "displays: {d: [!<View> {name: v, colorspace: scene}]}\n"
                                     "colorspaces:\n"
                                     "  - !<ColorSpace> {name: scene}\n"
                                     "  - !<ColorSpace>\n"
                                     "    name: quarter\n"
                                     "    to_scene_reference: !<MatrixTransform> {matrix: [4, 0, 0, 0, 0, 4, 0, 0, "
                                     "0, 0, 4, 0, 0, 0, 0, 1]}\n";
  OIIO::ImageSpec desc(2, 1, 4, OIIO::TypeDesc::FLOAT);
  desc.alpha_channel = 3;
  const float px[8] = {0.5f, 0.25f, 0.125f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  auto out = OIIO::ImageOutput::create(P("in.exr"));
  ASSERT_TRUE(out && out->open(P("in.exr"), desc) && out->write_image(OIIO::TypeDesc::FLOAT, px) && out->close());
  const std::string ocio = "OCIO=" + P("studio.ocio") + " ";
  ASSERT_EQ(Sh(ocio + FENDRI_TOOL " " + P("in.exr") + " " + P("out.exr") +
               " --working-space quarter --input-space scene --no-progress 2>" + P("stderr.txt")),
            0)
      << Stderr();
  OIIO::ImageSpec got;
  // In the working space the colour is a quarter; OpenEXR takes the working
  // space, associated: the light a quarter, alpha its largest channel.
  EXPECT_EQ(Pixels(P("out.exr"), &got), (std::vector<float>{0.125f, 0.0625f, 0.03125f, 0.125f, 0, 0, 0, 0}));
  EXPECT_EQ(Sh(ocio + FENDRI_TOOL " " + P("in.exr") + " " + P("out2.exr") + " --working-space linear 2>" +
               P("stderr.txt")),
            64);
  EXPECT_NE(Stderr().find("no colour space 'linear' in the OpenColorIO config $OCIO (" + P("studio.ocio") +
                          ") (it has scene, quarter)"),
            std::string::npos)
      << Stderr();
}

// Every view of a stereo OpenEXR and every part of a multi-part one that
// holds colour is decoded and encoded like the first, and says so: the
// same values in each give the same result in each.
TEST_F(WorkingSpaceTest, EveryViewAndPartIsConverted) {
  const std::vector<float> rgba = {0.5f, 0.25f, 0.1f, 1.0f, 0.9f, 0.3f, 0.05f, 0.5f};
  const std::vector<std::string> rgba_names = {"R", "G", "B", "A"};
  {
    OIIO::ImageSpec d(2, 1, 8, OIIO::TypeDesc::FLOAT);
    d.channelnames = {"R", "G", "B", "A", "right.R", "right.G", "right.B", "right.A"};
    d.alpha_channel = 3;
    const OIIO::ustring views[2] = {OIIO::ustring("left"), OIIO::ustring("right")};
    d.attribute("multiView", OIIO::TypeDesc(OIIO::TypeDesc::STRING, 2), views);
    d.attribute("colorInteropID", "srgb_rec709");
    std::vector<float> px;
    for (std::size_t p = 0; p < 2; ++p)
      for (int view = 0; view < 2; ++view) px.insert(px.end(), rgba.begin() + 4 * p, rgba.begin() + 4 * p + 4);
    auto o = OIIO::ImageOutput::create(P("views.exr"));
    ASSERT_TRUE(o && o->open(P("views.exr"), d) && o->write_image(OIIO::TypeDesc::FLOAT, px.data()) && o->close());
  }
  {
    std::vector<OIIO::ImageSpec> parts(2, OIIO::ImageSpec(2, 1, 4, OIIO::TypeDesc::FLOAT));
    for (int k = 0; k < 2; ++k) {
      parts[k].alpha_channel = 3;
      parts[k].attribute("name", k ? "right" : "left");
      parts[k].attribute("view", k ? "right" : "left");
      parts[k].attribute("colorInteropID", "srgb_rec709");
    }
    auto o = OIIO::ImageOutput::create(P("parts.exr"));
    ASSERT_TRUE(o && o->open(P("parts.exr"), 2, parts.data()));
    for (int k = 0; k < 2; ++k)
      ASSERT_TRUE((k == 0 || o->open(P("parts.exr"), parts[k], OIIO::ImageOutput::AppendSubimage)) &&
                  o->write_image(OIIO::TypeDesc::FLOAT, rgba.data()))
          << o->geterror();
    ASSERT_TRUE(o->close());
  }
  for (const char* name : {"views", "parts"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Fendri(P(std::string(name) + ".exr") + " " + P(std::string(name) + "_out.exr") +
                     " --working-space linear --force --no-progress"),
              0)
        << Stderr();
    auto in = OIIO::ImageInput::open(P(std::string(name) + "_out.exr"));
    ASSERT_TRUE(in);
    std::vector<std::vector<float>> images;  // each view's or part's R, G, B, A
    OIIO::ImageSpec d;
    for (int part = 0; in->seek_subimage(part, 0, d); ++part) {
      EXPECT_EQ(d.get_string_attribute("colorInteropID"), "lin_rec709") << part;
      std::vector<float> px(static_cast<std::size_t>(d.nchannels) * 2);
      ASSERT_TRUE(in->read_image(part, 0, 0, d.nchannels, OIIO::TypeDesc::FLOAT, px.data()));
      for (int first = 0; first < d.nchannels; first += 4) {
        std::vector<float> image;
        for (int p = 0; p < 2; ++p)
          image.insert(image.end(), &px[p * d.nchannels + first], &px[p * d.nchannels + first + 4]);
        images.push_back(image);
      }
    }
    ASSERT_EQ(images.size(), 2u);
    // The first is decoded from sRGB: its red is no longer the file's.
    EXPECT_GT(std::abs(images[0][0] - rgba[0]), 0.1f);
    EXPECT_LT(MaxDifference(images[1], images[0]), 1e-6f);
  }
}

// Floats into ProRes: as they are, the result itself is clamped; in a
// working space it is encoded first, and the note says so; nor are the
// values "as they are" there, even linear ones that --output-space asks for.
TEST_F(WorkingSpaceTest, TheFloatsNoteSaysWhatIsClipped) {
  Images("lin/f", "exr", "");
  const std::pair<const char*, const char*> cases[] = {
      {"", "ProRes 4444 holds no floats: the result is clamped to 0..1 and stored as integers"},
      {" --working-space linear",
       "ProRes 4444 holds no floats: the result is encoded as bt709 and stored as integers, encoded values "
       "outside 0..1 clipped"},
      {" --working-space linear --output-space pq_rec2020",
       "ProRes 4444 holds no floats: the result is encoded as smpte2084 and stored as integers, encoded values "
       "outside 0..1 clipped"},
      {" --working-space linear --output-space lin_rec709",
       "the output's values are linear light, not encoded for display; the file says they are linear"},
  };
  for (const auto& [options, note] : cases) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Fendri(P("lin/f.#.exr") + " " + P("c.mov") + options + " --force --no-progress"), 0) << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find(note), std::string::npos) << err;
    EXPECT_EQ(err.find("holds no floats"), err.rfind("holds no floats")) << err;
    if (*options) {
      EXPECT_EQ(err.find("as they are"), std::string::npos) << err;
    }
  }
}

// The preview in a working space is the display's encoding (sRGB) of what
// it shows, and says so: opaque pixels whose largest channel is full, which
// the effect leaves as they are, show as OpenImageIO encodes them, on both
// sides.
TEST_F(WorkingSpaceTest, ThePreviewIsEncodedForTheDisplay) {
  const int w = 4, h = 1;
  const std::vector<float> rgba = {1, 0.5f, 0.2f, 1, 0.05f, 1, 0.3f, 1, 0.01f, 0.1f, 1, 1, 1, 1, 1, 1};
  OIIO::ImageSpec desc(w, h, 4, OIIO::TypeDesc::FLOAT);
  desc.alpha_channel = 3;
  auto out = OIIO::ImageOutput::create(P("in.exr"));
  ASSERT_TRUE(out && out->open(P("in.exr"), desc) && out->write_image(OIIO::TypeDesc::FLOAT, rgba.data()) &&
              out->close());
  ASSERT_EQ(Fendri(P("in.exr") + " " + P("out.exr") + " --preview " + P("preview.png") +
                   " --working-space linear --force --no-progress"),
            0)
      << Stderr();
  const std::vector<float> shown = Converted(rgba, w, h, Oiio("linear", "sRGB"));
  OIIO::ImageSpec got;
  const std::vector<float> px = Pixels(P("preview.png"), &got);
  EXPECT_EQ(got.get_string_attribute("oiio:ColorSpace"), "sRGB");
  ASSERT_EQ(px.size(), static_cast<std::size_t>(2 * w * h * 3));
  float worst = 0;
  for (int side = 0; side < 2; ++side)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(px[(side * w + x) * 3 + c] - shown[x * 4 + c]));
  EXPECT_LE(worst, 0.5f / 255 + 2e-4f);
}

// An OpenEXR output in a space of $OCIO's config outside the tool's names
// states the config's name as its colorInteropID, with the chromaticities
// where the config relates the space to CIE XYZ by a matrix (its
// interchange role; here XYZ to Rec.709's primaries), else one note; what
// the input's header said of its own values is gone. A clip's frames too.
TEST_F(WorkingSpaceTest, AConfigsOwnSpaceIsNamedInOpenExr) {
  const std::string spaces =
      "displays: {d: [!<View> {name: v, colorspace: scene}]}\n"
      "colorspaces:\n"
      "  - !<ColorSpace> {name: scene}\n"
      "  - !<ColorSpace>\n"
      "    name: quarter\n"
      "    to_scene_reference: !<MatrixTransform> {matrix: [4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1]}\n"
      "  - !<ColorSpace>\n"
      "    name: xyz\n"
      "    to_scene_reference: !<MatrixTransform> {matrix: [3.2409699, -1.5373832, -0.4986108, 0, -0.9692436, "
      "1.8759675, 0.0415551, 0, 0.0556301, -0.2039770, 1.0569715, 0, 0, 0, 0, 1]}\n"
      "  - !<ColorSpace>\n"
      "    name: curve\n"
      "    to_scene_reference: !<ExponentTransform> {value: 2.2, style: mirror}\n";
  const std::string rules = "file_rules: [!<Rule> {name: Default, colorspace: default}]\n";
  std::ofstream(P("xyz.ocio")) << "ocio_profile_version: 2.1\n"
                               << "roles: {default: scene, scene_linear: scene, cie_xyz_d65_interchange: xyz}\n"
                               << rules << spaces;
  std::ofstream(P("plain.ocio")) << "ocio_profile_version: 2.1\nroles: {default: scene, scene_linear: scene}\n"
                                 << rules << spaces;
  OIIO::ImageSpec desc(2, 1, 4, OIIO::TypeDesc::FLOAT);
  desc.alpha_channel = 3;
  desc.attribute("colorInteropID", "lin_rec2020");
  desc.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), Chromaticities(h273::kBt2020));
  const float px[8] = {0.5f, 0.25f, 0.125f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  auto out = OIIO::ImageOutput::create(P("in.exr"));
  ASSERT_TRUE(out && out->open(P("in.exr"), desc) && out->write_image(OIIO::TypeDesc::FLOAT, px) && out->close());
  const std::vector<float> rec709(Chromaticities(h273::kBt709), Chromaticities(h273::kBt709) + 8);
  const std::vector<float> xyz = {1, 0, 0, 1, 0, 0, 1 / 3.0f, 1 / 3.0f};
  struct Case {
    const char* config;
    const char* space;
    std::vector<float> xy;  // empty: none stated, and the note says so
    bool clip = false;      // a clip's frames instead of the image
  };
  Clip("c.mkv", "");
  const Case cases[] = {
      {"xyz.ocio", "scene", rec709},        {"xyz.ocio", "quarter", rec709}, {"xyz.ocio", "xyz", xyz},
      {"xyz.ocio", "curve", {}},            {"plain.ocio", "quarter", {}},   {"xyz.ocio", "quarter", rec709, true},
      {"xyz.ocio", "curve", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + " " + c.space + (c.clip ? " clip" : ""));
    const std::string in = c.clip ? P("c.mkv") : P("in.exr"), out = c.clip ? P("o/f.####.exr") : P("out.exr");
    ASSERT_EQ(Sh("OCIO=" + P(c.config) + " " FENDRI_TOOL " " + in + " " + out +
                 " --working-space scene --input-space scene --output-space " + c.space + " --force --no-progress 2>" +
                 P("stderr.txt")),
              0)
        << Stderr();
    OIIO::ImageSpec got;
    Pixels(c.clip ? P("o/f.0000.exr") : out, &got);
    EXPECT_EQ(got.get_string_attribute("colorInteropID"), c.space);
    const OIIO::ParamValue* stated = got.find_attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8));
    const std::string note = std::string("the chromaticities of ") + c.space + " are not stated";
    const std::size_t at = Stderr().find(note);
    if (c.xy.empty()) {
      EXPECT_FALSE(stated);
      EXPECT_NE(at, std::string::npos) << Stderr();
      EXPECT_EQ(at, Stderr().rfind(note));
      continue;
    }
    ASSERT_TRUE(stated);
    EXPECT_EQ(at, std::string::npos) << Stderr();
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(static_cast<const float*>(stated->data())[i], c.xy[i], 1e-4f) << i;
  }
}

// PQ and HLG clips into clips in linear light: each output keeps its
// source's encoding, the values those of OpenColorIO's conversions around
// the effect's straight rule (the light clipped where the encoding leaves
// 0..1). FFV1 holds 16 bits: within 2e-4 and half a step (measured 7.6e-6);
// ProRes 4444 is 10-bit YUV and lossy: within 1e-2 (measured at most 4.6e-3,
// in the colour of pixels with no alpha left).
TEST_F(WorkingSpaceTest, HdrClipsIntoClipsKeepTheirEncoding) {
  const int w = 16, h = 4;
  std::vector<std::uint8_t> rgba8 = Glow(w, h, 1);
  std::vector<std::uint16_t> rgba16(rgba8.size());
  for (std::size_t i = 0; i < rgba8.size(); ++i) rgba16[i] = static_cast<std::uint16_t>(rgba8[i] * 257 + (i % 7) * 31);
  std::vector<float> source(rgba16.begin(), rgba16.end());
  for (float& v : source) v /= 65535.0f;
  struct Case {
    std::string in, transfer, space, out;  // the transfer as ffmpeg names it
    float tolerance;
  };
  const Case cases[] = {
      {"pq.mkv", "smpte2084", "pq_rec2020", "pq_out.mkv", 2e-4f + 0.5f / 65535},
      {"hlg.mkv", "arib-std-b67", "hlg_rec2020", "hlg_out.mkv", 2e-4f + 0.5f / 65535},
      {"pq.mkv", "smpte2084", "pq_rec2020", "pq_out.mov", 1e-2f},
      {"hlg.mkv", "arib-std-b67", "hlg_rec2020", "hlg_out.mov", 1e-2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    MakeClip(P(c.in), w, h, "rgba64le", rgba16,
             "-c:v ffv1 -color_primaries bt2020 -color_trc " + c.transfer + " -colorspace bt2020nc");
    ASSERT_EQ(Fendri(P(c.in) + " " + P(c.out) + " --working-space linear --force --no-progress"), 0) << Stderr();
    const auto m = Probe(P(c.out));
    EXPECT_EQ(m.at("color_transfer"), c.transfer);
    EXPECT_EQ(m.at("color_primaries"), "bt2020");
    const std::vector<float> light = Effect(Converted(source, w, h, Ocio(c.space, "lin_rec709")), false);
    std::vector<float> expected = Converted(light, w, h, Ocio("lin_rec709", c.space));
    for (std::size_t i = 0; i < expected.size(); ++i)
      expected[i] = std::clamp(i % 4 == 3 ? light[i] : expected[i], 0.0f, 1.0f);
    std::vector<float> got;
    for (std::uint16_t v : Decode<std::uint16_t>(P(c.out), "rgba64le")) got.push_back(v / 65535.0f);
    ASSERT_EQ(got.size(), expected.size());
    float worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LT(worst, c.tolerance);
  }
}

}  // namespace
}  // namespace fendri::tool
