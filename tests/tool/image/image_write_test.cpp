// What each image writer stores, and outputs that cannot hold the result.
#include "tests/tool/tool_fixture.h"

namespace fendri::tool {
namespace {

using namespace tool_testing;

// ---- what each writer stores ---------------------------------------------------
// The pixels of `path` as FFmpeg decodes them (a decoder of its own, beside
// OpenImageIO's readers), in `pix_fmt`; empty when it cannot.
std::vector<std::uint8_t> DecodedByFfmpeg(const std::string& path, const char* pix_fmt) {
  const std::string raw = path + ".raw";
  const std::string cmd = "ffmpeg -v error -y -i " + path + " -f rawvideo -pix_fmt " + pix_fmt + " " + raw;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(raw, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Every writer stores the result as its format says: straight colour beside
// the alpha, the same pixels as PNG (WebP used to come out divided by alpha
// again), at every width (10-bit DPX with an alpha added, read by FFmpeg,
// holds every pixel of a row whatever its width).
TEST_F(ToolRunTest, EveryWriterStoresTheStraightResult) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  std::vector<std::uint8_t> px = Noise(7 * 3 * 4, 5);
  px[3] = 100, px[7] = 0;  // part and no alpha
  Write(P("in.png"), 7, 3, 4, TypeDesc::UINT8, px);
  ASSERT_EQ(Fendri(P("in.png") + " " + P("ref.png")), 0) << Stderr();
  const std::vector<std::uint8_t> ref = DecodedByFfmpeg(P("ref.png"), "rgba");
  ASSERT_EQ(ref.size(), px.size());
  for (const char* ext : {"tif", "webp", "tga", "dpx", "ico", "bmp"}) {
    SCOPED_TRACE(ext);
    const std::string out = P(std::string("out.") + ext);
    ASSERT_EQ(Fendri(P("in.png") + " " + out), 0) << Stderr();
    EXPECT_EQ(DecodedByFfmpeg(out, "rgba"), ref);
  }
  // Widths as frame numbers: one run for each output.
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 301};
  for (int w : widths) {
    std::mt19937 rng(static_cast<unsigned>(w));
    std::vector<std::uint16_t> rgb(static_cast<std::size_t>(w) * 2 * 3);
    for (auto& v : rgb) v = static_cast<std::uint16_t>(rng() % 1024 * 64);
    const std::string in = P("rgb." + std::to_string(w) + ".dpx");
    auto o = OIIO::ImageOutput::create(in);
    OIIO::ImageSpec layout(w, 2, 3, TypeDesc::UINT16);
    layout.attribute("oiio:BitsPerSample", 10);
    ASSERT_TRUE(o && o->open(in, layout) && o->write_image(TypeDesc::UINT16, rgb.data()) && o->close());
  }
  ASSERT_EQ(Fendri(P("rgb.#.dpx") + " " + P("o10.#.dpx")), 0) << Stderr();
  ASSERT_EQ(Fendri(P("rgb.#.dpx") + " " + P("o16.#.png")), 0) << Stderr();
  for (int w : widths) {
    SCOPED_TRACE(w);
    const std::string dpx = P("o10." + std::to_string(w) + ".dpx");
    ASSERT_EQ(DescOf(dpx).get_int_attribute("oiio:BitsPerSample"), 10);
    const std::vector<std::uint8_t> got = DecodedByFfmpeg(dpx, "rgba64le"),
                                    want = DecodedByFfmpeg(P("o16." + std::to_string(w) + ".png"), "rgba64le");
    ASSERT_EQ(got.size(), static_cast<std::size_t>(w) * 2 * 8);
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < got.size(); i += 2) {  // within a 10-bit step
      const int a = got[i] | got[i + 1] << 8, b = want[i] | want[i + 1] << 8;
      EXPECT_NEAR(a, b, 65535 / 1023) << "pixel " << i / 8 % static_cast<std::size_t>(w) << ", channel " << i / 2 % 4;
    }
  }
}

// Every format into itself, GIF both ways, colour or a matte alone into ICO
// and WebP, JPEG 2000 refused: the process never ends on an input or output
// choice, nor reports a file no reader opens as done
// (OpenImageIO 2.4's GIF writer used to end it on a GIF's own pixels). GIF
// keeps no alpha, so it takes colour alone, with one note of its palette.
TEST_F(ToolRunTest, EveryFormatIntoItselfAndGifNeverEndTheProcess) {
  const char* const exts[] = {"png", "gif", "tif", "exr", "dpx", "webp", "ico", "tga", "bmp", "sgi", "jpg"};
  std::string inputs;
  for (const char* ext : exts) {
    const std::string in = P(std::string("in_") + ext + "." + ext);
    Write(in, 6, 5, ext == std::string("jpg") ? 3 : 4, TypeDesc::UINT8, Noise(6 * 5 * 4, 3));
    inputs += " " + in;
  }
  fs::create_directories(P("out"));
  EXPECT_EQ(Fendri(inputs + " " + P("out") + " --colour-only"), 0) << Stderr();
  EXPECT_EQ(StderrLines("palette").size(), 1u) << Stderr();
  for (const char* ext : exts) EXPECT_TRUE(fs::exists(P(std::string("out/in_") + ext + "." + ext))) << ext;
  EXPECT_EQ(Fendri(P("in_gif.gif") + " " + P("a.gif")), 64) << Stderr();
  EXPECT_EQ(StderrLines("gif holds no alpha").size(), 1u) << Stderr();
  EXPECT_EQ(Fendri(P("in_gif.gif") + " " + P("a.png")), 0) << Stderr();
  EXPECT_EQ(Fendri(P("in_png.png") + " " + P("b.gif") + " --colour-only"), 0) << Stderr();
  // OpenImageIO 2.4's ICO writer overran its buffers on colour or a matte alone.
  for (const char* choice : {"--colour-only", "--output-channels a"})
    for (const char* ext : {"ico", "webp"}) {
      const std::string out = P(std::string("c.") + ext);
      EXPECT_EQ(Fendri(P("in_png.png") + " " + out + " --force " + choice), 0) << choice << Stderr();
      EXPECT_EQ(DescOf(out).width, 6) << choice;
    }
  // OpenImageIO 2.4's JPEG 2000 writer makes files no reader opens: refused,
  // nothing left, never reported done.
  EXPECT_EQ(Fendri(P("in_png.png") + " " + P("d.jp2")), 64) << Stderr();
  EXPECT_EQ(StderrLines("cannot write JPEG 2000").size(), 1u) << Stderr();
  EXPECT_FALSE(fs::exists(P("d.jp2")));
}

// A grey image into its own format reads back as grey with its new alpha
// where the format holds the two (PNG, TIFF), else as RGBA: Targa's and
// SGI's grey and alpha used to read back as R, G with no alpha, BMP's writer
// refused it and DPX's ended the process.
TEST_F(ToolRunTest, GreyIntoItsOwnFormatReadsBackAsGreyWithAlpha) {
  const std::pair<const char*, int> cases[] = {{"tga", 4}, {"sgi", 4}, {"bmp", 4}, {"dpx", 4}, {"png", 2}, {"tif", 2}};
  const int w = 7, h = 3;
  std::vector<std::uint8_t> grey = Noise(w * h, 11);
  grey[0] = 0, grey[1] = 255;
  std::vector<Pixel8> expected;
  for (std::uint8_t v : grey) expected.push_back({255, v, v, v});
  Reference(expected, kTagArgb);
  for (const auto& [ext, channels] : cases) {
    SCOPED_TRACE(ext);
    const std::string in = P(std::string("grey.") + ext), out = P(std::string("out.") + ext);
    Write(in, w, h, 1, TypeDesc::UINT8, grey);
    ASSERT_EQ(DescOf(in).nchannels, 1);
    ASSERT_EQ(Fendri(in + " " + out), 0) << Stderr();
    const OIIO::ImageSpec d = DescOf(out);
    ASSERT_EQ(d.nchannels, channels);
    EXPECT_EQ(d.channelnames.back(), "A");
    EXPECT_EQ(d.alpha_channel, channels - 1);
    int nc = 0;
    const std::vector<std::uint8_t> got = Read<std::uint8_t>(out, &nc);
    ASSERT_EQ(got.size(), expected.size() * static_cast<std::size_t>(nc));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      for (int c = 0; c + 1 < nc; ++c) EXPECT_EQ(got[i * nc + c], expected[i].red) << "pixel " << i;
      EXPECT_EQ(got[i * nc + nc - 1], expected[i].alpha) << "pixel " << i;
    }
  }
}

// Text under keywords that PNG cannot hold as they are is left out of a PNG,
// named in one line, and the rest is copied: libpng used to refuse the
// write (its three errors joined by raw newlines) or change the keyword
// without a word.
TEST_F(ToolRunTest, APngKeepsTheTextItCanHoldAndNamesWhatItLeavesOut) {
  Write(P("plain.png"), 4, 2, 4, TypeDesc::UINT8, Noise(4 * 2 * 4, 2));
  std::ifstream f(P("plain.png"), std::ios::binary);
  const std::string png(std::istreambuf_iterator<char>(f), {});
  const std::pair<std::string, const char*> keys[] = {
      {"Good one", nullptr},          {"caf\xe9", nullptr},  // Latin-1
      {" lead", "' lead'"},           {"double  space", "'double  space'"},
      {std::string(80, 'k'), "'kkk"}, {"\x7f", "'\\x7f'"},
      {"line\nbreak", "'line\\x0abreak'"},
  };
  std::string text;
  for (const auto& [key, named] : keys) text += PngChunk("tEXt", key + std::string(1, '\0') + "value");
  std::ofstream(P("text.png"), std::ios::binary) << png.substr(0, 33) + text + png.substr(33);  // after IHDR
  ASSERT_EQ(DescOf(P("text.png")).get_string_attribute("double  space"), "value");
  ASSERT_EQ(Fendri(P("text.png") + " " + P("out.png") + " --matte " + P("matte.png")), 0) << Stderr();
  const OIIO::ImageSpec out = DescOf(P("out.png"));
  const std::vector<std::string> notes = StderrLines("is dropped: a PNG keyword");
  ASSERT_EQ(notes.size(), 1u) << Stderr();
  for (const auto& [key, named] : keys) {
    SCOPED_TRACE(key);
    if (!named) {
      EXPECT_EQ(out.get_string_attribute(key), "value");
      EXPECT_EQ(notes[0].find("'" + key + "'"), std::string::npos);
    } else {
      EXPECT_EQ(out.find_attribute(key), nullptr);
      EXPECT_NE(notes[0].find(named), std::string::npos) << notes[0];
    }
  }
  EXPECT_TRUE(fs::exists(P("matte.png")));
}

// What an OpenEXR states that another format cannot hold is said once per
// run, one line each, whatever the frame count; linear values keep their tag where the
// format has one (PNG used to read back as sRGB) and are said to be written
// as they are.
TEST_F(ToolRunTest, WhatAnOutputCannotHoldIsSaidOncePerRun) {
  OIIO::ImageSpec desc(6, 4, 4, TypeDesc::HALF);
  desc.alpha_channel = 3;
  desc.x = 2, desc.y = 1, desc.full_width = 12, desc.full_height = 8;
  desc.attribute("compression", "zip");
  desc.attribute("PixelAspectRatio", 2.0f);
  desc.attribute("oiio:ColorSpace", "Linear");
  const int rate[2] = {24, 1};
  desc.attribute("FramesPerSecond", OIIO::TypeRational, rate);
  const std::uint32_t tc[2] = {0x01000001u, 0};
  desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, tc);
  const std::vector<float> px(6 * 4 * 4, 0.25f);
  for (int f = 1; f <= 3; ++f) {
    const std::string path = P("l." + std::to_string(f) + ".exr");
    auto o = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(o && o->open(path, desc) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
  }
  struct Case {
    const char* ext;
    std::vector<const char*> left_out, kept;  // in the note
    const char* space;                        // the output's colour space as read
  };
  const Case cases[] = {
      {"png", {"timecode", "frame rate", "windows"}, {"pixel aspect", "compression zip"}, "Linear"},
      {"tif", {"timecode", "frame rate"}, {"windows", "pixel aspect", "compression zip"}, ""},
      {"dpx", {"compression zip"}, {"timecode", "frame rate", "windows", "pixel aspect"}, "Linear"},
      {"tga", {"timecode", "frame rate", "compression zip", "windows"}, {"pixel aspect"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    ASSERT_EQ(Fendri(P("l.#.exr") + " " + P(std::string("o.#.") + c.ext) + " --jobs 3"), 0) << Stderr();
    // One line for each thing left out, and none for what is kept.
    const std::vector<std::string> notes = StderrLines(" dropped: ");
    EXPECT_EQ(notes.size(), c.left_out.size()) << Stderr();
    const auto lines_naming = [&](const char* what) {
      return std::count_if(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(what) != n.npos; });
    };
    for (const char* what : c.left_out) EXPECT_EQ(lines_naming(what), 1) << what;
    for (const char* what : c.kept) EXPECT_EQ(lines_naming(what), 0) << what;
    EXPECT_EQ(StderrLines("linear values are written as they are").size(), 1u) << Stderr();
    const OIIO::ImageSpec got = DescOf(P(std::string("o.1.") + c.ext));
    EXPECT_EQ(got.get_string_attribute("oiio:ColorSpace"), c.space);
    if (std::string(c.ext) == "dpx") {
      EXPECT_EQ(got.get_float_attribute("dpx:FrameRate"), 24.0f);
    }
  }
}

// The input's compression goes into another format that holds the same
// method, and a note about it says what the output gets: OpenEXR's zip into
// TIFF used to be "dropped" while the TIFF was written with Deflate.
TEST_F(ToolRunTest, TheCompressionIsKeptWhereTheOutputHoldsItAndNotesSayWhatIsTrue) {
  struct Case {
    const char* in;           // its compression after the dot
    const char* out;
    const char* compression;  // the input's
    const char* options;
    const char* written;      // the output's, as its reader says
    const char* note;         // the one line about it, or none
  };
  const Case cases[] = {
      {"exr", "tif", "zip", "", "zip", nullptr},
      {"tif", "exr", "zip", "", "zip", nullptr},
      {"exr", "png", "zip", "", "", nullptr},
      {"tif", "tif", "lzw", "--depth 16", "lzw", nullptr},  // rewritten as into another format
      {"exr", "tif", "none", "", "zip", nullptr},
      {"exr", "sgi", "rle", "", "", "the compression rle is dropped: sgi files cannot carry it; the output's compression is none"},
      {"tif", "exr", "lzw", "", "zip", "the compression lzw is dropped: openexr files cannot carry it; the output's compression is zip"},
      {"exr", "tif", "dwaa", "", "zip", "the compression dwaa is dropped: tiff files cannot carry it; the output's compression is zip"},
      {"tif", "tif", "jpeg", "--depth 16", "zip",
       "the compression jpeg is dropped: it is lossy, and only lossless compression is carried into the output; the "
       "output's compression is zip"},
  };
  for (const Case& c : cases) {
    const std::string in = P(std::string(c.compression) + "." + c.in), out = P(std::string("out.") + c.out);
    SCOPED_TRACE(in + " -> " + out);
    const bool exr = std::string(c.in) == "exr";
    OIIO::ImageSpec desc(4, 4, exr ? 4 : 3, exr ? TypeDesc::HALF : TypeDesc::UINT8);  // JPEG in TIFF is RGB
    desc.alpha_channel = exr ? 3 : -1;
    desc.attribute("compression", c.compression);
    std::vector<float> px(4 * 4 * 4, 0.5f);
    {
      auto o = OIIO::ImageOutput::create(in);
      ASSERT_TRUE(o && o->open(in, desc) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
    }
    ASSERT_EQ(DescOf(in).get_string_attribute("compression", "none"), c.compression);
    ASSERT_EQ(Fendri(in + " " + out + " --force " + c.options), 0) << Stderr();
    EXPECT_EQ(DescOf(out).get_string_attribute("compression"), c.written);
    const std::vector<std::string> notes = StderrLines("compression");
    if (!c.note) {
      EXPECT_TRUE(notes.empty()) << Stderr();
    } else {
      ASSERT_EQ(notes.size(), 1u) << Stderr();
      EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
    }
  }
}

// A clip's frames written as images go through the image path's own writer:
// the same pixels as a sequence's (to within the clip decoder's rounding at
// other depths), in the same type at every depth (a clip into a TIFF
// sequence at --depth 32 used to get 16-bit integers where an image got
// float), with the same channels.
TEST_F(ToolRunTest, AClipsFramesAndImagesAreWrittenAlike) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  for (int f = 0; f < 3; ++f)
    Write(P("seq." + std::to_string(f) + ".png"), 6, 4, 4, TypeDesc::UINT8, Noise(6 * 4 * 4, f + 1));
  // Lossless, RGBA: the clip's frames are the sequence's pixels.
  ASSERT_EQ(std::system(("ffmpeg -v error -framerate 24 -start_number 0 -i " + P("seq.%d.png") +
                         " -c:v png -pix_fmt rgba " + P("clip.mov")).c_str()),
            0);
  struct Case {
    const char* ext;
    const char* depth;
  };
  const Case cases[] = {{"tif", ""}, {"tif", "16"}, {"tif", "32"}, {"png", "16"}, {"exr", ""},
                        {"exr", "32"}, {"dpx", "16"}, {"webp", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.depth);
    const std::string depth = *c.depth ? std::string(" --depth ") + c.depth : "";
    const std::string out = std::string("/o.#.") + c.ext;
    fs::remove_all(P("from_images")), fs::remove_all(P("from_clip"));
    ASSERT_EQ(Fendri(P("seq.#.png") + " " + P("from_images") + out + depth), 0) << Stderr();
    ASSERT_EQ(Fendri(P("clip.mov") + " " + P("from_clip") + out + depth), 0) << Stderr();
    for (int f = 0; f < 3; ++f) {
      const std::string name = "/o." + std::to_string(f) + "." + c.ext;
      const OIIO::ImageSpec a = DescOf(P("from_images") + name), b = DescOf(P("from_clip") + name);
      EXPECT_EQ(a.format, b.format) << name;
      EXPECT_EQ(a.channelnames, b.channelnames) << name;
      EXPECT_EQ(a.get_int_attribute("oiio:BitsPerSample"), b.get_int_attribute("oiio:BitsPerSample")) << name;
      // A clip's decoder brings 8-bit pixels to other depths by rules of its
      // own, which the effect's alpha, a product, carries further.
      EXPECT_TRUE(SameImages(P("from_images") + name, P("from_clip") + name, *c.depth ? 2.0f / 255 : 0.0f)) << name;
    }
  }
}

// ---- outputs that cannot hold the result ---------------------------------------
TEST_F(ToolRunTest, AnOutputWithoutAlphaNeedsTheUserToSaySo) {
  Write(P("in.png"), 8, 8, 4, TypeDesc::UINT8, Noise(256, 7));
  ASSERT_EQ(Fendri(P("in.png") + " " + P("ref.png")), 0) << Stderr();
  struct Case {
    const char* output;
    const char* options;
    int status;
  };
  const Case cases[] = {
      {"o.jpg", "", 64}, {"o.ppm", "", 64}, {"o.jpg", "--colour-only", 0}, {"o2.jpg", "--matte m.png", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.options);
    std::string options = c.options;
    if (options.find("m.png") != std::string::npos) options = "--matte " + P("m.png");
    EXPECT_EQ(Fendri(P("in.png") + " " + P(c.output) + " " + options), c.status) << Stderr();
    if (c.status == 64) {
      EXPECT_FALSE(fs::exists(P(c.output)));
      const auto lines = StderrLines("holds no alpha");
      ASSERT_EQ(lines.size(), 1u) << Stderr();
      for (const char* f : {"OpenEXR", "PNG", "TIFF", "BMP", "--matte", "--colour-only", "--output-channels a"})
        EXPECT_NE(lines[0].find(f), std::string::npos) << lines[0];
      continue;
    }
    EXPECT_EQ(DescOf(P(c.output)).nchannels, 3);
  }
  // The matte is the result's alpha.
  int nc = 0;
  const auto matte = Read<std::uint8_t>(P("m.png"), &nc);
  const auto ref = Read<std::uint8_t>(P("ref.png"));
  ASSERT_EQ(nc, 1);
  ASSERT_EQ(matte.size() * 4, ref.size());
  for (std::size_t i = 0; i < matte.size(); ++i) ASSERT_EQ(matte[i], ref[i * 4 + 3]) << i;
}

// The plug-in's result for each pixel of an input, straight, as a reader
// normalises it: R, G, B, A from 0 to 1 (8-bit v/255, 16-bit the file's v/65535).
template <typename T, typename Px, typename Pass>
std::vector<std::array<float, 4>> ExpectedStraight(const std::vector<T>& file, int nc, PixelFormatTag tag,
                                                   bool associated, Pass pass) {
  const std::size_t n = file.size() / static_cast<std::size_t>(nc);
  std::vector<Px> host(n);
  for (std::size_t i = 0; i < n; ++i) {
    T rgba[4];
    for (int c = 0; c < 4; ++c) rgba[c] = file[i * nc + c];
    // Associated colour is the light, with alpha full.
    host[i] = ToHost<Px>(rgba, associated ? 3 : 4);
  }
  pass(host, tag);
  std::vector<std::array<float, 4>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Px& p = host[i];
    if constexpr (std::is_same_v<Px, Pixel8>)
      out[i] = {p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f, p.alpha / 255.0f};
    else if constexpr (std::is_same_v<Px, Pixel16>)
      out[i] = {HostToFile16(p.red) / 65535.0f, HostToFile16(p.green) / 65535.0f,
                HostToFile16(p.blue) / 65535.0f, HostToFile16(p.alpha) / 65535.0f};
    else
      out[i] = {p.red, p.green, p.blue, p.alpha};
  }
  return out;
}

TEST_F(ToolRunTest, TheOutputChannelsChooseWhatTheOutputHolds) {
  const int w = 37, h = 5;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::mt19937 rng(11);
  // 8-bit PNG and 16-bit TIFF with straight alpha; a cropped float OpenEXR,
  // associated, with a depth channel that goes through untouched.
  std::vector<std::uint8_t> png(n * 4);
  for (auto& v : png) v = static_cast<std::uint8_t>(rng());
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, png);
  std::vector<std::uint16_t> tif(n * 4);
  for (auto& v : tif) v = static_cast<std::uint16_t>(rng());
  Write(P("in.tif"), w, h, 4, TypeDesc::UINT16, tif);
  std::vector<float> exr(n * 5);
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    for (int c = 0; c < 3; ++c) exr[i * 5 + c] = a * std::uniform_real_distribution<float>(0.0f, 1.5f)(rng);
    exr[i * 5 + 3] = a;
    exr[i * 5 + 4] = 100.0f + static_cast<float>(i);
  }
  {
    OIIO::ImageSpec d(w, h, 5, TypeDesc::FLOAT);
    d.channelnames = {"R", "G", "B", "A", "Z"};
    d.alpha_channel = 3, d.z_channel = 4;
    d.x = 3, d.y = 2, d.full_width = 60, d.full_height = 20;
    auto o = OIIO::ImageOutput::create(P("in.exr"));
    ASSERT_TRUE(o && o->open(P("in.exr"), d) && o->write_image(TypeDesc::FLOAT, exr.data()) && o->close());
  }
  std::vector<float> rgba_of_exr(n * 4);  // the first four channels, for the expected result
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) rgba_of_exr[i * 4 + c] = exr[i * 5 + c];
  const auto pass = [](auto& px, PixelFormatTag tag) { Reference(px, tag); };
  const std::map<std::string, std::vector<std::array<float, 4>>> expected = {
      {"in.png", ExpectedStraight<std::uint8_t, Pixel8>(png, 4, kTagArgb, false, pass)},
      {"in.tif", ExpectedStraight<std::uint16_t, Pixel16>(tif, 4, kTagAe16, false, pass)},
      {"in.exr", ExpectedStraight<float, PixelFloat>(rgba_of_exr, 4, kTagAe32, true, pass)},
  };
  using Names = std::vector<std::string>;
  const Names rgba{"R", "G", "B", "A"}, rgb{"R", "G", "B"}, y{"Y"};
  struct Case {
    const char* input;
    const char* output;
    const char* choice;
    int status;
    Names names;   // the output's channels
    float within;  // relative tolerance: 0 where the file holds the values exactly
  };
  const float half = 1e-3f;
  const Case cases[] = {
      {"in.png", "png", "rgba", 0, rgba, 0},      {"in.png", "png", "rgb", 0, rgb, 0},
      {"in.png", "png", "a", 0, y, 0},            {"in.png", "jpg", "rgba", 64, {}, 0},
      {"in.png", "jpg", "rgb", 0, rgb, 0},        {"in.png", "jpg", "a", 0, y, 0},
      {"in.tif", "tif", "rgba", 0, rgba, 0},      {"in.tif", "tif", "rgb", 0, rgb, 0},
      {"in.tif", "tif", "a", 0, y, 0},            {"in.exr", "exr", "rgba", 0, {"R", "G", "B", "A", "Z"}, 0},
      {"in.exr", "exr", "rgb", 0, {"R", "G", "B", "Z"}, 0}, {"in.exr", "exr", "a", 0, y, 0},
      {"in.png", "exr", "rgb", 0, rgb, half},     {"in.tif", "exr", "a", 0, y, half},
      {"in.exr", "tif", "rgb", 0, rgb, 0},        {"in.exr", "png", "a", 0, y, 1.0f / 65535},
  };
  for (const Case& c : cases) {
    const std::string out = P(std::string("out_") + c.choice + "_" + c.input + "." + c.output);
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " --output-channels " + c.choice);
    EXPECT_EQ(Fendri(P(c.input) + " " + out + " --output-channels " + c.choice), c.status) << Stderr();
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(StderrLines("holds no alpha").size(), 1u) << Stderr();
      continue;
    }
    const OIIO::ImageSpec desc = DescOf(out);
    ASSERT_EQ(desc.channelnames, c.names);
    const bool exr_out = std::string(c.output) == "exr", exr_in = std::string(c.input) == "in.exr";
    if (exr_out && exr_in) {
      EXPECT_EQ(std::vector<int>({desc.x, desc.y, desc.full_width, desc.full_height}),
                std::vector<int>({3, 2, 60, 20}));
    }
    // What the tool wrote against the plug-in's result, with colour held
    // associated only where the output has an alpha and is OpenEXR.
    const bool alpha_only = std::string(c.choice) == "a";
    const int nc = static_cast<int>(c.names.size());
    const int roles = alpha_only ? 1 : std::min(nc, std::string(c.choice) == "rgb" ? 3 : 4);
    const bool integers = std::string(c.output) == "png" || std::string(c.output) == "jpg";
    std::vector<float> want(n * roles);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& e = expected.at(c.input)[i];
      for (int r = 0; r < roles; ++r) {
        const int role = alpha_only ? 3 : r;
        const bool associate = exr_out && roles == 4 && role < 3;
        const float v = e[role] * (associate ? e[3] : 1.0f);
        want[i * roles + r] = integers ? std::clamp(v, 0.0f, 1.0f) : v;
      }
    }
    const auto got = Read<float>(out);
    ASSERT_EQ(got.size(), n * nc);
    if (std::string(c.output) == "jpg") {
      // Lossy: against the same encoder's file of the expected values.
      std::vector<std::uint8_t> bytes(want.size());
      for (std::size_t k = 0; k < want.size(); ++k) bytes[k] = static_cast<std::uint8_t>(std::lround(want[k] * 255.0f));
      Write(P("ref.jpg"), w, h, roles, TypeDesc::UINT8, bytes);
      EXPECT_EQ(got, Read<float>(P("ref.jpg")));
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (int r = 0; r < roles; ++r) {
        const float g = got[i * nc + r], e = want[i * roles + r];
        ASSERT_NEAR(g, e, 1e-6f + c.within * std::max(1.0f, std::abs(e)))
            << "pixel " << i << " channel " << c.names[r];
      }
      if (exr_in && exr_out && !alpha_only) {
        ASSERT_EQ(got[i * nc + nc - 1], exr[i * 5 + 4]) << "Z of pixel " << i;
      }
    }
    if (alpha_only && exr_in) {
      const auto notes = StderrLines("matte alone");
      ASSERT_EQ(notes.size(), 1u) << Stderr();
      EXPECT_NE(notes[0].find("Z"), std::string::npos) << notes[0];
    }
  }
  // --colour-only is the short form of rgb, and contradicts the other choices.
  ASSERT_EQ(Fendri(P("in.png") + " " + P("short.png") + " --colour-only"), 0) << Stderr();
  EXPECT_EQ(Read<std::uint8_t>(P("short.png")), Read<std::uint8_t>(P("out_rgb_in.png.png")));
  EXPECT_EQ(Fendri(P("in.png") + " " + P("x.png") + " --colour-only --output-channels a"), 64);
  EXPECT_EQ(Fendri(P("in.png") + " " + P("x.png") + " --output-channels rgbx"), 64);
}

}  // namespace
}  // namespace fendri::tool
